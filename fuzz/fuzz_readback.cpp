// Our own byte layouts read back: an image made from the input goes through one of the
// writers whose bytes we lay out ourselves (ICO, CUR, ICNS, SVG, GIF, XPM); the structure is
// walked here and its pictures are decoded by Qt's readers, which must find every entry at
// the size the icon ladder promises.
//
// Input: bytes 0-1 width - 1 and bytes 2-3 height - 1 (each modulo 300); byte 4 bits 0-2 the
// pixel format, bit 3 single-size icons, bits 4-7 the writer (modulo 6: ICO, CUR, ICNS, GIF,
// XPM, SVG); the rest the pixels (repeated to fill the image; a palette image takes its
// colour table from the front).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QXmlStreamReader>

#include "engine/errors.h"
#include "engine/icon_sizes.h"
#include "engine/resize.h"
#include "engine/writers/writers.h"
#include "fuzz_support.h"

namespace {

using tessavo::IcoMode;

[[noreturn]] void fail(const char* format, const char* what) {
    std::fprintf(stderr, "%s: %s\n", format, what);
    __builtin_trap();
}

uint32_t le(const QByteArray& b, qsizetype at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(uchar(b[at + i])) << (8 * i);
    return v;
}

uint32_t be32(const QByteArray& b, qsizetype at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | uchar(b[at + i]);
    return v;
}

QImage make_image(tessavo::fuzz::InputCursor& input) {
    const int w = int(input.take(2) % 300) + 1;
    const int h = int(input.take(2) % 300) + 1;
    static constexpr QImage::Format kFormats[] = {
        QImage::Format_ARGB32, QImage::Format_RGB32,      QImage::Format_Indexed8,
        QImage::Format_Mono,   QImage::Format_Grayscale8, QImage::Format_ARGB32_Premultiplied,
        QImage::Format_RGBA64, QImage::Format_RGB888};
    const uint32_t choice = input.take(1);
    QImage image(w, h, kFormats[choice & 7]);
    QByteArray pixels = input.rest();
    if (pixels.isEmpty()) pixels = QByteArray(1, '\x80');
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono) {
        const int colours = image.format() == QImage::Format_Mono ? 2 : 1 + uchar(pixels[0]);
        QVector<QRgb> table;
        for (int i = 0; i < colours; ++i) {
            const qsizetype at = (1 + 4 * i) % pixels.size();
            table << qRgba(uchar(pixels[at]), uchar(pixels[(at + 1) % pixels.size()]),
                           uchar(pixels[(at + 2) % pixels.size()]),
                           uchar(pixels[(at + 3) % pixels.size()]));
        }
        image.setColorTable(table);
    }
    const qsizetype row_bytes = image.bytesPerLine();
    qsizetype at = 0;
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (qsizetype x = 0; x < row_bytes; ++x) row[x] = uchar(pixels[at++ % pixels.size()]);
        if (image.format() == QImage::Format_Indexed8)
            for (int x = 0; x < w; ++x) row[x] = uchar(row[x] % image.colorCount());
    }
    // Premultiplied pixels must keep colour <= alpha.
    if (image.format() == QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

// The icon-directory container: header, entries within the file, blocks back to back.
void check_directory(const QByteArray& file, uint16_t type, const std::vector<QSize>& sizes,
                     const char* name) {
    if (file.size() < 6 || le(file, 0, 2) != 0 || le(file, 2, 2) != type) fail(name, "bad header");
    const uint32_t count = le(file, 4, 2);
    if (count != sizes.size()) fail(name, "entry count differs from the ladder");
    qsizetype expected_offset = 6 + 16 * qsizetype(count);
    if (file.size() < expected_offset) fail(name, "directory past the end");
    for (uint32_t i = 0; i < count; ++i) {
        const qsizetype e = 6 + 16 * qsizetype(i);
        const int w = uchar(file[e]) ? uchar(file[e]) : 256,
                  h = uchar(file[e + 1]) ? uchar(file[e + 1]) : 256;
        if (QSize(w, h) != QSize(std::min(sizes[i].width(), 256), std::min(sizes[i].height(), 256)))
            fail(name, "entry size differs from the ladder");
        const uint32_t bytes = le(file, e + 8, 4), offset = le(file, e + 12, 4);
        if (offset != expected_offset) fail(name, "blocks are not back to back");
        expected_offset += bytes;
    }
    if (expected_offset != file.size()) fail(name, "file length differs from the blocks");
}

void check_icns(const QByteArray& file) {
    if (file.size() < 8 || file.left(4) != "icns" || be32(file, 4) != uint32_t(file.size()))
        fail("ICNS", "bad header");
    qsizetype at = 8;
    while (at < file.size()) {
        if (file.size() - at < 8) fail("ICNS", "block header past the end");
        const uint32_t length = be32(file, at + 4);
        if (length < 8 || length > uint32_t(file.size() - at))
            fail("ICNS", "block length past the end");
        at += length;
    }
}

// Qt's reader must decode every picture; with `sizes` given, exactly those sizes.
void decode_all(const QByteArray& file, const char* qt_format, const std::vector<QSize>& sizes,
                const char* name) {
    QByteArray copy = file;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, qt_format);
    std::vector<QSize> found;
    for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
        if (i > 0 && !reader.jumpToImage(i)) fail(name, "cannot jump to an entry");
        const QImage entry = reader.read();
        if (entry.isNull()) fail(name, qPrintable(reader.errorString()));
        found.push_back(entry.size());
    }
    if (sizes.empty()) return;
    std::vector<QSize> want = sizes;
    auto by_area = [](QSize a, QSize b) { return a.width() * a.height() < b.width() * b.height(); };
    std::sort(found.begin(), found.end(), by_area);
    std::sort(want.begin(), want.end(), by_area);
    if (found != want) fail(name, "decoded sizes differ from the ladder");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tessavo::fuzz::start_qt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavo;
    fuzz::InputCursor input(data, size);
    const QImage image = make_image(input);
    const uint32_t selector = size > 4 ? data[4] : 0;
    const IcoMode mode = (selector & 8) ? IcoMode::Single : IcoMode::Multi;
    try {
        switch ((selector >> 4) % 6) {
            case 0: {
                // Single-size ICO: one entry at the image's own size, fitted within 256 x 256.
                const QByteArray ico = encode_ico(image, mode);
                check_directory(ico, 1,
                                mode == IcoMode::Multi
                                    ? _to_power2_multisizes(image)
                                    : std::vector<QSize>{fit_within(image.size(), {256, 256})},
                                "ICO");
                decode_all(ico, "ico", {}, "ICO");
                break;
            }
            case 1: {
                const QByteArray cur = encode_cur(image, mode);
                check_directory(cur, 2,
                                mode == IcoMode::Multi ? _to_power2_multisizes(image)
                                                       : std::vector<QSize>{image.size()},
                                "CUR");
                decode_all(cur, "cur", {}, "CUR");
                break;
            }
            case 2: {
                const QByteArray icns = encode_icns(image);
                check_icns(icns);
                decode_all(icns, "icns", {}, "ICNS");
                break;
            }
            case 3:
                decode_all(encode_gif(image), "gif", {image.size()}, "GIF");
                break;
            case 4:
                decode_all(encode_xpm(image), "xpm", {image.size()}, "XPM");
                break;
            default: {
                QXmlStreamReader svg(encode_svg(image));
                while (!svg.atEnd()) svg.readNext();
                if (svg.hasError()) fail("SVG", qPrintable(svg.errorString()));
            }
        }
    } catch (const Error& e) {
        fail("writer", e.what());  // every image up to 300 x 300 can be written
    }
    return 0;
}
