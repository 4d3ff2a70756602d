// Bytes -> source file of one of the input kinds -> open -> resize -> every output format,
// all in memory, as a folder conversion would do it.
//
// Input: byte 0 picks the source extension (INPUT_FORMATS, modulo its length), which decides
// between the SVG reader and opening by content; byte 1 picks the options; the rest is the
// file.
//   byte 1 bits 0-2  target box side: 1, 7, 16, 33, 64, 100, 256, 300
//   bit 3            keep ratio off (stretch to the box)
//   bit 4            single-size icons
//   bit 5            open for preview instead of for conversion
//   bit 6            open for conversion to GIF (the source keeps its own mode)

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include <QImage>
#include <QImageReader>

#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/load_image.h"
#include "engine/process_image.h"
#include "engine/save_image.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    tessavo::fuzz::start_qt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessavo;
    fuzz::InputCursor input(data, size);
    const std::string_view extension = INPUT_FORMATS[input.take(1) % INPUT_FORMATS.size()];
    const uint32_t flags = input.take(1);
    constexpr qint64 kMaxFuzzPixels = 4096 * 4096;
    static constexpr int kSides[] = {1, 7, 16, 33, 64, 100, 256, 300};

    ConvertOptions options;
    options.resize_w = options.resize_h = kSides[flags & 7];
    options.keep_ratio = !(flags & 8);
    options.ico_mode = (flags & 16) ? IcoMode::Single : IcoMode::Multi;
    options.quality = 50;

    const QString path = fuzz::scratch_file(input.rest(), std::string(extension).c_str());
    // A header declaring up to the 1 GiB decode limit is accepted by design and then takes
    // seconds to resample; the tests in tests/data/hostile cover large sizes, so the time
    // here goes to the parsers.
    if (const QSize declared = QImageReader(path).size();
        declared.isValid() && qint64(declared.width()) * declared.height() > kMaxFuzzPixels)
        return 0;
    QImage image;
    try {
        image = (flags & 32) ? open_for_preview(path)
                             : open_for_conversion(path, (flags & 64) ? QStringLiteral("GIF")
                                                                      : QStringLiteral("PNG"));
        image = process_image(image, options);
    } catch (const Error&) {
        return 0;  // a counted failure: what a bad source should give
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const OutputFormat& format : OUTPUT_FORMATS) {
        try {
            if (encode_image(image, format.qname(), options).isEmpty())
                __builtin_trap();  // an encoder that "succeeds" with nothing
        } catch (const Error& e) {
            // The image opened and fits in 300 x 300: every format must be able to hold it.
            std::fprintf(stderr, "%s\n", e.what());
            __builtin_trap();
        }
    }
    return 0;
}
