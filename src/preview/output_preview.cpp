/*
 * Turns encoded bytes back into pictures and arranges them for a box. The bytes are decoded by a
 * reader chosen by format, the pictures are sorted so that the largest becomes the main one, and
 * that one is shrunk to what later layouts can need. Laying out then works from the stored preview
 * alone, so it can be repeated for another box without decoding again.
 */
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
            // A write may take fewer bytes than asked for, so each pass carries on where the last
            // one ended.
            const ssize_t n =
                ::write(fd_, bytes.constData() + written, size_t(bytes.size() - written));
            if (n <= 0)
                throw Error(Reason(Failure::CannotReadOutputBack).then(Failure::WriteFailed));
            written += n;
        }
        if (fd_ < 0) throw Error(Reason(Failure::CannotReadOutputBack).then(Failure::NoMemoryFile));
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    // Usable only while this object lives, as the destructor closes the descriptor. Opening the
    // path starts at the first byte, though fd_ itself stands at the end after writing.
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
    // A reader that cannot tell its count gives 0, and one read is still tried.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        // A later entry that cannot be reached or read ends the list but keeps those before it;
        // only a failure on the first is an error.
        if (i > 0 && !reader.jumpToImage(i)) break;
        QImage picture = reader.read();
        if (picture.isNull()) break;
        pictures.push_back(std::move(picture));
    }
    if (pictures.empty())
        throw Error(Reason(Failure::CannotReadOutputBack).then(reader_error(reader)));
    return pictures;
}

// Largest first, one picture per size (an ICNS may hold a size twice).
void sort_entries(std::vector<QImage>& pictures) {
    // The sort is stable, so of two entries of the same size the one earlier in the file comes
    // first and is the one kept: 32, 16, 32 becomes 32, 16.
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
    // The temporary file lasts until the end of this statement, so it is still open while
    // load_avif reads it.
    if (name == QLatin1String("AVIF")) return {load_avif(MemoryFile(bytes).path())};
    if (name == QLatin1String("SVG")) {
        const MemoryFile file(bytes);
        // Drawn at the document's own size, rounded, with at least 1 pixel a side: a height of 0.4
        // rounds to 0 and becomes 1.
        return render_svg(file.path(), [](QSizeF document) {
            return std::vector<QSize>{QSize(std::max(1, int(std::lround(document.width()))),
                                            std::max(1, int(std::lround(document.height()))))};
        });
    }
    const QByteArray reader_format =
        name == QLatin1String("JPG") ? QByteArray("jpeg") : name.toLower().toLatin1();
    return read_with_qt(bytes, reader_format);
}

namespace {
// The smallest size of `size`'s aspect that covers `cover`, never larger than `size`.
QSize covering(QSize size, QSize cover) {
    // The larger of the two ratios is taken so that both sides are covered: 1000 x 500 for a cover
    // of 200 x 200 gives 0.2 and 0.4, so 400 x 200.
    const double scale = std::min(1.0, std::max(double(cover.width()) / size.width(),
                                                double(cover.height()) / size.height()));
    return {std::clamp(int(std::ceil(size.width() * scale)), 1, size.width()),
            std::clamp(int(std::ceil(size.height() * scale)), 1, size.height())};
}

// `entries` (largest first) flowed into rows no wider than `width`.
std::vector<std::vector<QImage>> flow(const std::vector<QImage>& entries, int width) {
    std::vector<std::vector<QImage>> rows;
    int used = 0;
    for (const QImage& entry : entries) {
        // With a width of 100, entries of 48 and 32 take 48 + 8 + 32 = 88; a 16 would make 112 and
        // starts a new row.
        if (rows.empty() || used + ENTRY_GAP + entry.width() > width) {
            rows.emplace_back();
            // Cancels the gap added with the row's first entry, which has no neighbour on its
            // left.
            used = -ENTRY_GAP;
        }
        rows.back().push_back(entry);
        used += ENTRY_GAP + entry.width();
    }
    return rows;
}

int rows_height(const std::vector<std::vector<QImage>>& rows) {
    int height = 0;
    for (const auto& row : rows) {
        int tallest = 0;
        for (const QImage& entry : row) tallest = std::max(tallest, entry.height());
        // The gap counts above each row, so the one under the picture is included: rows 48 and 16
        // tall take 56 + 24 = 80.
        height += ENTRY_GAP + tallest;
    }
    return height;
}
}  // namespace

OutputLayout lay_out_output(const OutputPreview& output, QSize box) {
    OutputLayout layout;
    // The small sizes are the ones worth checking by eye: the largest go first.
    auto first = output.smaller_entries.begin();
    while (first != output.smaller_entries.end() && first->width() > box.width()) ++first;
    std::vector<QImage> shown(first, output.smaller_entries.end());
    layout.rows = flow(shown, box.width());
    // In a box of 100 x 100, entries 48, 32 and 16 make two rows, 80 high, which is over 50.
    // Without the 48 the others share one row, 40 high, and the picture gets the remaining 60.
    while (!shown.empty() && rows_height(layout.rows) > box.height() / 2) {
        shown.erase(shown.begin());
        layout.rows = flow(shown, box.width());
    }
    const QSize main_box(box.width(), std::max(1, box.height() - rows_height(layout.rows)));
    // Fitted from the size in the file, as the stored picture may already be shrunk and its
    // rounded sides could give a slightly different result.
    const QSize fitted = fit_within(output.written, main_box);
    layout.picture =
        fitted == output.picture.size() ? output.picture : resize_lanczos(output.picture, fitted);
    return layout;
}

OutputPreview preview_output(const PreparedSource& prepared, const QString& format,
                             const ConvertOptions& options, QSize box, QSize cover) {
    return preview_written(encode_prepared(prepared, format, options), format, box, cover);
}

OutputPreview preview_written(const QByteArray& bytes, const QString& format, QSize box,
                              QSize cover) {
    std::vector<QImage> pictures = decode_output(bytes, format);
    // Must come before front is taken as the main picture and the rest as smaller entries.
    sort_entries(pictures);
    OutputPreview preview;
    preview.bytes = bytes.size();
    const QImage main = pictures.front().convertToFormat(QImage::Format_ARGB32);
    preview.written = main.size();
    // The cover is widened to the box where it is smaller, so the layout made below never lacks
    // pixels: a box of 300 x 100 and a cover of 200 x 200 give 300 x 200.
    const QSize kept = covering(main.size(), cover.expandedTo(box));
    preview.picture = kept == main.size() ? main : resize_lanczos(main, kept);
    for (auto entry = pictures.begin() + 1; entry != pictures.end(); ++entry)
        preview.smaller_entries.push_back(entry->convertToFormat(QImage::Format_ARGB32));
    preview.box = box;
    preview.layout = lay_out_output(preview, box);
    return preview;
}

// Units step at 1024, and bytes are shown whole: 1023 gives "1023 B", 1536 gives "1.5 KB".
QString byte_size_text(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(bytes / (1024.0 * 1024.0), 0, 'f', 1);
}

}  // namespace tessavo
