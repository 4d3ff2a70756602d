// Bytes -> a .jpg file -> the engine's own JPEG reader, at full size or (odd-sized inputs) at
// half size. A damaged file must be a clean Error or be left to Qt's reader; an image it
// decodes must have the pixels and the format that Qt's reader gives for the same bytes
// whenever Qt's reader decodes them too (at half size, for even sides only: Qt's reader
// rescales odd ones on its own).
//
// Input: the whole file.

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include "engine/errors.h"
#include "engine/load_jpeg.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tessavo::fuzz::start_qt(argc, argv);
    return 0;
}

namespace {

// The size in the first frame header, or 0: a header may declare up to the 1 GiB decode
// limit by design, and the time here goes to the markers and the scans, not to clearing it.
quint64 declared_pixels(const QByteArray& bytes) {
    for (qsizetype i = 0; i + 9 <= bytes.size(); ++i) {
        const uchar marker = uchar(bytes[i + 1]);
        if (uchar(bytes[i]) == 0xff && marker >= 0xc0 && marker <= 0xc2) {
            const auto be16 = [&](qsizetype at) {
                return quint64(uchar(bytes[at])) << 8 | uchar(bytes[at + 1]);
            };
            return be16(i + 5) * be16(i + 7);
        }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavo;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    constexpr quint64 kMaxFuzzPixels = 4096 * 4096;
    if (declared_pixels(bytes) > kMaxFuzzPixels) return 0;
    const bool half = size % 2;
    const QString path = fuzz::scratch_file(bytes, ".jpg");
    std::optional<QImage> ours;
    try {
        ours = load_jpeg(path, bytes.left(32), half);
    } catch (const Error&) {
        return 0;  // a counted failure: what a bad source should give
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!ours) return 0;
    if (ours->isNull()) __builtin_trap();  // "decoded" into nothing
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    if (half) {
        const QSize full = reader.size();
        if (full.width() % 2 || full.height() % 2) return 0;
        reader.setScaledSize(full / 2);
    }
    const QImage qt = reader.read();
    if (qt.isNull()) return 0;
    if (qt.format() != ours->format() || qt != *ours) __builtin_trap();
    return 0;
}
