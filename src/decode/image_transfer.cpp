#include "decode/image_transfer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "engine/errors.h"
#include "engine/image_limits.h"

namespace tessavo::decode {
namespace {

constexpr qint64 PAGE = 4096;
constexpr qint32 MAX_IMAGES = 64;

qint64 round_to_page(qint64 bytes) { return (bytes + PAGE - 1) / PAGE * PAGE; }

qint64 image_bytes(const QImage& image) { return image.bytesPerLine() * qint64(image.height()); }

struct Mapping {
    void* base = MAP_FAILED;
    size_t size = 0;
    ~Mapping() {
        if (base != MAP_FAILED) munmap(base, size);
    }
};

void release_mapping(void* info) { delete static_cast<std::shared_ptr<Mapping>*>(info); }

bool valid_format(qint32 format) {
    return format > QImage::Format_Invalid && format < QImage::NImageFormats;
}

// Our writers index the colour table with the pixels as they stand.
bool indices_within_table(const QImage& image) {
    const qsizetype colors = image.colorCount();
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return colors >= 2;
    case QImage::Format_Indexed8:
        for (int y = 0; y < image.height(); ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                if (row[x] >= colors) return false;
        }
        return true;
    default:
        return true;
    }
}

}  // namespace

int write_images(const std::vector<QImage>& images, QDataStream& out) {
    qint64 total = 0;
    for (const QImage& image : images) total += round_to_page(image_bytes(image));
    out << qint32(images.size());
    if (total == 0) {
        for (const QImage& image : images)
            out << qint32(image.width()) << qint32(image.height()) << qint32(image.format()) << qint64(0) << qint64(0)
                << image.colorTable();
        return -1;
    }
    const int fd = memfd_create("tessavo-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, total) != 0) {
        if (fd >= 0) close(fd);
        throw Error(QStringLiteral("out of memory handing the pixels over"));
    }
    qint64 offset = 0;
    for (const QImage& image : images) {
        const qint64 bytes = image_bytes(image);
        const char* pixels = reinterpret_cast<const char*>(image.constBits());
        for (qint64 done = 0; done < bytes;) {
            const ssize_t n = pwrite(fd, pixels + done, size_t(bytes - done), offset + done);
            if (n <= 0) {
                close(fd);
                throw Error(QStringLiteral("out of memory handing the pixels over"));
            }
            done += n;
        }
        out << qint32(image.width()) << qint32(image.height()) << qint32(image.format())
            << qint64(image.bytesPerLine()) << offset << image.colorTable();
        offset += round_to_page(bytes);
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

std::vector<QImage> read_images(int fd, QDataStream& in) {
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } closer{fd};
    const auto bad = [] { return Error(QStringLiteral("the decoder sent an inconsistent result")); };

    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > MAX_IMAGES) throw bad();
    std::shared_ptr<Mapping> mapping;
    if (fd >= 0) {
        // Without a shrink seal the helper could cut the file under the mapping, and the
        // first read past the cut would kill the client with SIGBUS.
        struct stat info {};
        if ((fcntl(fd, F_GET_SEALS) & F_SEAL_SHRINK) == 0 || fstat(fd, &info) != 0 || info.st_size <= 0) throw bad();
        mapping = std::make_shared<Mapping>();
        mapping->size = size_t(info.st_size);
        mapping->base = mmap(nullptr, mapping->size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (mapping->base == MAP_FAILED) throw Error(QStringLiteral("out of memory mapping the decoded pixels"));
    }

    std::vector<QImage> images;
    for (qint32 i = 0; i < count; ++i) {
        qint32 width = 0, height = 0, format = 0;
        qint64 bytes_per_line = 0, offset = 0;
        QList<QRgb> colors;
        in >> width >> height >> format >> bytes_per_line >> offset >> colors;
        if (in.status() != QDataStream::Ok || !valid_format(format) || width < 0 || height < 0) throw bad();
        if (width == 0 || height == 0) {
            images.emplace_back();
            continue;
        }
        const QImage::Format qformat = QImage::Format(format);
        const qint64 min_line = (qint64(width) * QImage::toPixelFormat(qformat).bitsPerPixel() + 31) / 32 * 4;
        if (!mapping || bytes_per_line < min_line || bytes_per_line % 4 != 0 || offset < 0 || offset % PAGE != 0 ||
            bytes_per_line > MAX_IMAGE_BYTES || qint64(height) * bytes_per_line > qint64(mapping->size) - offset ||
            colors.size() > 256)
            throw bad();
        auto* keep = new std::shared_ptr<Mapping>(mapping);
        QImage image(static_cast<uchar*>(mapping->base) + offset, width, height, bytes_per_line, qformat,
                     release_mapping, keep);
        if (image.isNull()) {
            delete keep;
            throw bad();
        }
        if (!colors.isEmpty()) image.setColorTable(colors);
        if (!indices_within_table(image)) throw bad();
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace tessavo::decode
