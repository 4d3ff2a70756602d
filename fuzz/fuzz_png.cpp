// Bytes -> a .png file -> the engine's own PNG reader. A damaged file must be a clean Error
// or be left to Qt's reader; an image it decodes must have the pixels and the format that
// Qt's reader gives for the same bytes whenever Qt's reader decodes them too. (Not the colour
// space: libpng salvages some damaged iCCP chunks that this reader drops.)
//
// Input: the whole file, signature included.

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>

#include <QColorSpace>
#include <QImage>

#include "engine/errors.h"
#include "engine/load_png.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tessavo::fuzz::start_qt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavo;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // A header may declare up to the 1 GiB decode limit by design; the time here goes to the
    // chunks and the rows, not to clearing a gigabyte.
    constexpr quint64 kMaxFuzzPixels = 4096 * 4096;
    if (bytes.size() >= 24) {
        const auto be32 = [&](int at) {
            return quint64(uchar(bytes[at])) << 24 | quint64(uchar(bytes[at + 1])) << 16 |
                   quint64(uchar(bytes[at + 2])) << 8 | uchar(bytes[at + 3]);
        };
        if (be32(16) * be32(20) > kMaxFuzzPixels) return 0;
    }
    const QString path = fuzz::scratch_file(bytes, ".png");
    std::optional<QImage> ours;
    try {
        ours = load_png(path, bytes.left(8));
    } catch (const Error&) {
        return 0;  // a counted failure: what a bad source should give
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!ours) return 0;
    if (ours->isNull()) __builtin_trap();  // "decoded" into nothing
    QImage qt = QImage::fromData(bytes, "PNG");
    if (qt.isNull()) return 0;
    qt.setColorSpace(QColorSpace());
    ours->setColorSpace(QColorSpace());
    if (qt.format() != ours->format() || qt != *ours) __builtin_trap();
    return 0;
}
