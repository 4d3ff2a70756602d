#include "decode/image_transfer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/errors.h"
#include "engine/image_limits.h"

namespace tessavo::decode {
namespace {

constexpr qint64 PAGE = 4096;
constexpr qint32 MAX_IMAGES = 64;
// Small pictures (most icons) travel inside the message: a memfd and a mapping cost more
// system calls than copying them.
constexpr qint64 INLINE_BYTES = 48 * 1024;

qint64 round_to_page(qint64 bytes) {
    return (bytes + PAGE - 1) / PAGE * PAGE;
}

qint64 image_bytes(const QImage& image) {
    return image.bytesPerLine() * qint64(image.height());
}

// Pixels up to this size are read out of the memfd rather than mapped: a mapping's pages are
// fresh, and the faults that fill them cost far more than copying into memory this process
// has touched before. Larger pictures are mapped, which spares holding them twice.
constexpr qint64 COPY_BYTES = qint64(8) << 20;

// The memory the received images point into: a private mapping of the memfd, or a copy of
// the pixels (read from the memfd, or come inside the message).
struct Mapping {
    void* base = MAP_FAILED;
    size_t size = 0;
    std::unique_ptr<quint32[]> copy;
    ~Mapping() {
        if (base != MAP_FAILED && !copy) munmap(base, size);
    }
    void* copy_of_size(size_t bytes) {
        copy.reset(new quint32[(bytes + 3) / 4]);
        base = copy.get();
        size = bytes;
        return base;
    }
};

// Reads the whole memfd into `mapping`; false when it does not give its size in full.
bool read_all(int fd, Mapping& mapping, size_t size) {
    char* into = static_cast<char*>(mapping.copy_of_size(size));
    for (size_t done = 0; done < size;) {
        const ssize_t n = pread(fd, into + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void release_mapping(void* info) {
    delete static_cast<std::shared_ptr<Mapping>*>(info);
}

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
    if (total <= INLINE_BYTES) {
        QByteArray pixels;
        for (const QImage& image : images) {
            out << qint32(image.width()) << qint32(image.height()) << qint32(image.format())
                << qint64(image.bytesPerLine()) << qint64(pixels.size()) << image.colorTable();
            pixels.append(reinterpret_cast<const char*>(image.constBits()), image_bytes(image));
            pixels.append(QByteArray(round_to_page(pixels.size()) - pixels.size(), '\0'));
        }
        out << pixels;
        return -1;
    }
    const int fd = memfd_create("tessavo-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, total) != 0) {
        if (fd >= 0) close(fd);
        throw Error(Failure::OutOfMemoryHandingOver);
    }
    qint64 offset = 0;
    for (const QImage& image : images) {
        const qint64 bytes = image_bytes(image);
        const char* pixels = reinterpret_cast<const char*>(image.constBits());
        for (qint64 done = 0; done < bytes;) {
            const ssize_t n = pwrite(fd, pixels + done, size_t(bytes - done), offset + done);
            if (n <= 0) {
                close(fd);
                throw Error(Failure::OutOfMemoryHandingOver);
            }
            done += n;
        }
        out << qint32(image.width()) << qint32(image.height()) << qint32(image.format())
            << qint64(image.bytesPerLine()) << offset << image.colorTable();
        offset += round_to_page(bytes);
    }
    out << QByteArray();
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
    const auto bad = [] { return Error(Failure::DecoderInconsistent); };

    struct Described {
        qint32 width = 0, height = 0, format = 0;
        qint64 bytes_per_line = 0, offset = 0;
        QList<QRgb> colors;
    };
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > MAX_IMAGES) throw bad();
    std::vector<Described> described(static_cast<size_t>(count));
    for (Described& d : described)
        in >> d.width >> d.height >> d.format >> d.bytes_per_line >> d.offset >> d.colors;
    QByteArray inline_pixels;
    in >> inline_pixels;
    if (in.status() != QDataStream::Ok) throw bad();

    auto mapping = std::make_shared<Mapping>();
    if (fd >= 0) {
        // Without a shrink seal the helper could cut the file under the mapping, and the
        // first read past the cut would kill the client with SIGBUS.
        struct stat info {};
        if (!inline_pixels.isEmpty() || (fcntl(fd, F_GET_SEALS) & F_SEAL_SHRINK) == 0 ||
            fstat(fd, &info) != 0 || info.st_size <= 0)
            throw bad();
        if (info.st_size <= COPY_BYTES) {
            if (!read_all(fd, *mapping, size_t(info.st_size))) throw bad();
        } else {
            mapping->size = size_t(info.st_size);
            mapping->base =
                mmap(nullptr, mapping->size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
            if (mapping->base == MAP_FAILED) throw Error(Failure::OutOfMemoryMapping);
        }
    } else if (!inline_pixels.isEmpty()) {
        std::memcpy(mapping->copy_of_size(size_t(inline_pixels.size())), inline_pixels.constData(),
                    size_t(inline_pixels.size()));
    }

    std::vector<QImage> images;
    for (const Described& d : described) {
        if (!valid_format(d.format) || d.width < 0 || d.height < 0) throw bad();
        if (d.width == 0 || d.height == 0) {
            images.emplace_back();
            continue;
        }
        const QImage::Format qformat = QImage::Format(d.format);
        const qint64 min_line =
            (qint64(d.width) * QImage::toPixelFormat(qformat).bitsPerPixel() + 31) / 32 * 4;
        if (mapping->base == MAP_FAILED || d.bytes_per_line < min_line ||
            d.bytes_per_line % 4 != 0 || d.offset < 0 || d.offset % PAGE != 0 ||
            d.bytes_per_line > MAX_IMAGE_BYTES ||
            qint64(d.height) * d.bytes_per_line > qint64(mapping->size) - d.offset ||
            d.colors.size() > 256)
            throw bad();
        auto* keep = new std::shared_ptr<Mapping>(mapping);
        QImage image(static_cast<uchar*>(mapping->base) + d.offset, d.width, d.height,
                     d.bytes_per_line, qformat, release_mapping, keep);
        if (image.isNull()) {
            delete keep;
            throw bad();
        }
        if (!d.colors.isEmpty()) image.setColorTable(d.colors);
        if (!indices_within_table(image)) throw bad();
        images.push_back(std::move(image));
    }
    return images;
}

}  // namespace tessavo::decode
