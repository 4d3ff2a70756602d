#include "preview/output_preview.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/resize.h"
#include "engine/save_image.h"

namespace tessavo {

namespace {

// The readers of AVIF and SVG take a path: the bytes are put in an unnamed memory file,
// so nothing is written to disk and nothing is left behind.
class MemoryFile {
public:
    explicit MemoryFile(const QByteArray& bytes)
        : fd_(memfd_create("tessavo-output", MFD_CLOEXEC)) {
        qsizetype written = 0;
        while (fd_ >= 0 && written < bytes.size()) {
            const ssize_t n =
                ::write(fd_, bytes.constData() + written, size_t(bytes.size() - written));
            if (n <= 0) throw Error(QStringLiteral("cannot read the output back: write failed"));
            written += n;
        }
        if (fd_ < 0) throw Error(QStringLiteral("cannot read the output back: no memory file"));
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    QString path() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_); }

private:
    int fd_;
};

std::vector<QImage> read_with_qt(const QByteArray& bytes, const QByteArray& format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    std::vector<QImage> pictures;
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        QImage picture = reader.read();
        if (picture.isNull()) break;
        pictures.push_back(std::move(picture));
    }
    if (pictures.empty())
        throw Error(QStringLiteral("cannot read the output back: %1").arg(reader.errorString()));
    return pictures;
}

// Largest first, one picture per size (an ICNS may hold a size twice).
void sort_entries(std::vector<QImage>& pictures) {
    std::stable_sort(pictures.begin(), pictures.end(), [](const QImage& a, const QImage& b) {
        return qint64(a.width()) * a.height() > qint64(b.width()) * b.height();
    });
    pictures.erase(
        std::unique(pictures.begin(), pictures.end(),
                    [](const QImage& a, const QImage& b) { return a.size() == b.size(); }),
        pictures.end());
}

}  // namespace

std::vector<QImage> decode_output(const QByteArray& bytes, const QString& format) {
    const QString name = format.toUpper();
    if (name == QLatin1String("AVIF")) return {load_heif(MemoryFile(bytes).path())};
    if (name == QLatin1String("SVG")) {
        const MemoryFile file(bytes);
        return render_svg(file.path(), [](QSizeF document) {
            return std::vector<QSize>{QSize(std::max(1, int(std::lround(document.width()))),
                                            std::max(1, int(std::lround(document.height()))))};
        });
    }
    const QByteArray reader_format =
        name == QLatin1String("JPG") ? QByteArray("jpeg") : name.toLower().toLatin1();
    return read_with_qt(bytes, reader_format);
}

OutputPreview preview_output(const PreparedSource& prepared, const QString& format,
                             const ConvertOptions& options, QSize box) {
    const QByteArray bytes = encode_prepared(prepared, format, options);
    std::vector<QImage> pictures = decode_output(bytes, format);
    sort_entries(pictures);
    OutputPreview preview;
    preview.bytes = bytes.size();
    preview.size = prepared.image.size();

    // The row of smaller entries: as many as fit across, dropping the largest first,
    // since the small sizes are the ones worth checking by eye.
    std::vector<QImage> row(pictures.begin() + 1, pictures.end());
    const auto row_width = [&] {
        int width = 0;
        for (const QImage& entry : row) width += entry.width() + ENTRY_GAP;
        return width - ENTRY_GAP;
    };
    while (!row.empty() && row_width() > box.width()) row.erase(row.begin());
    int row_height = 0;
    for (const QImage& entry : row) row_height = std::max(row_height, entry.height());
    const QSize main_box(box.width(),
                         std::max(1, box.height() - (row.empty() ? 0 : row_height + ENTRY_GAP)));

    QImage main = pictures.front().convertToFormat(QImage::Format_ARGB32);
    const QSize shown = fit_within(main.size(), main_box);
    preview.picture = shown == main.size() ? main : resize_lanczos(main, shown);
    for (QImage& entry : row)
        preview.smaller_entries.push_back(entry.convertToFormat(QImage::Format_ARGB32));
    return preview;
}

QString byte_size_text(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

}  // namespace tessavo
