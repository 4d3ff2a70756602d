// Writes the seed corpora of the fuzz targets: one small valid file of every source kind
// (prefixed with fuzz_convert's two selector bytes), a few images for fuzz_readback, and
// PNG and JPEG files of the kinds the engine's own readers decode for fuzz_png and fuzz_jpeg.
// Usage: fuzz_make_seeds OUT_DIR  ->  OUT_DIR/{convert,readback,png,jpeg}/*

#include <cstdio>
#include <string_view>

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include "engine/formats.h"
#include "engine/save_image.h"

namespace {

using namespace tessavo;

// A gradient with an XOR pattern in blue, so neighbouring pixels differ. The left half is opaque
// and the right half has alpha 96, which gives an encoder both kinds of pixel. Red and green stop
// short of 255: at w = 20 the last column has red 19 * 255 / 20 = 242.
QImage sample(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgba(x * 255 / w, y * 255 / h, (x ^ y) & 255, x < w / 2 ? 255 : 96));
    return image;
}

// Encodes in memory with Qt's own writer. A failure is only printed, and the caller gets whatever
// was written up to then, which may be nothing.
QByteArray qt_bytes(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        std::fprintf(stderr, "%s: %s\n", format, qPrintable(writer.errorString()));
    return bytes;
}

// WriteOnly empties an existing file, so a second run into the same folder replaces the seeds. A
// failure goes to stderr and the run carries on with the next seed.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// The index is a position in INPUT_FORMATS, so seeds already written mean another extension once
// that table is reordered, and have to be made again. An extension not in the table gives 0, the
// same as its first entry.
char extension_index(std::string_view extension) {
    for (size_t i = 0; i < INPUT_FORMATS.size(); ++i)
        if (INPUT_FORMATS[i] == extension) return char(i);
    return 0;
}

void convert_seed(const QString& dir, std::string_view extension, char flags,
                  const QByteArray& file) {
    // Counts over all calls, so two seeds with one extension get different names: the encoded icon
    // is 11.ico and the one read from the test data 15.ico. A call added in between renumbers
    // those after it.
    static int n = 0;
    const QString name = QStringLiteral("%1/%2%3")
                             .arg(dir)
                             .arg(++n, 2, 10, QLatin1Char('0'))
                             .arg(QLatin1String(extension.data(), qsizetype(extension.size())));
    // The two selector bytes come first: the extension's index, then the flags. QByteArray(1, c)
    // is one byte of value c.
    write(name, QByteArray(1, extension_index(extension)) + QByteArray(1, flags) + file);
}

// The svg delimiter is needed because the text itself contains a bracket followed by a quote, as
// in url(#g)", which would end a plain raw string.
constexpr char kSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="24" height="16" viewBox="0 0 48 32">
<defs><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue" stop-opacity=".5"/></linearGradient>
<filter id="f"><feGaussianBlur stdDeviation="1"/></filter><clipPath id="c"><circle cx="24" cy="16" r="14"/></clipPath></defs>
<rect width="48" height="32" fill="url(#g)" clip-path="url(#c)"/><path d="M4 4 L44 28 Q24 0 4 28 Z" fill="rgba(0,128,0,.6)" filter="url(#f)"/>
<use xlink:href="#c" x="2"/><text x="2" y="30" font-size="8">Aa</text></svg>
)svg";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Checked after the application object is made: it takes argc by reference and may remove
    // options of Qt's own.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds OUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString convert = out + QStringLiteral("/convert"),
                  readback = out + QStringLiteral("/readback"), png = out + QStringLiteral("/png"),
                  jpeg = out + QStringLiteral("/jpeg");
    QDir().mkpath(jpeg);
    QDir().mkpath(convert);
    QDir().mkpath(readback);
    QDir().mkpath(png);

    const QImage image = sample(20, 12);
    const ConvertOptions options;
    // Flags 0x06: a 256 box, conversion to PNG; 0x41: a 7 px box, GIF keeping the palette.
    convert_seed(convert, ".png", 0x06, qt_bytes(image, "png"));
    convert_seed(convert, ".jpg", 0x06, qt_bytes(image, "jpeg"));
    // Grey pixels make this a JPEG of one component, where the seed before it has colour.
    convert_seed(convert, ".jpeg", 0x2b,
                 qt_bytes(image.convertToFormat(QImage::Format_Grayscale8), "jpeg"));
    convert_seed(convert, ".bmp", 0x06,
                 qt_bytes(image.convertToFormat(QImage::Format_Indexed8), "bmp"));
    convert_seed(convert, ".webp", 0x06, qt_bytes(image, "webp"));
    convert_seed(convert, ".tiff", 0x06, qt_bytes(image, "tiff"));
    // Made by the engine's encoder, while the .tiff seed above comes from Qt's writer.
    convert_seed(convert, ".tif", 0x03, encode_image(image, QStringLiteral("TIFF"), options));
    convert_seed(convert, ".gif", 0x41, encode_image(image, QStringLiteral("GIF"), options));
    convert_seed(convert, ".xbm", 0x06, encode_image(image, QStringLiteral("XBM"), options));
    convert_seed(convert, ".xpm", 0x06, encode_image(image, QStringLiteral("XPM"), options));
    convert_seed(convert, ".ico", 0x06,
                 encode_image(sample(40, 40), QStringLiteral("ICO"), options));
    convert_seed(convert, ".cur", 0x16, encode_image(image, QStringLiteral("CUR"), options));
    convert_seed(convert, ".icns", 0x06, encode_image(image, QStringLiteral("ICNS"), options));
    convert_seed(convert, ".svg", 0x06, QByteArray(kSvg));
    // Icon files made by other programs.
    for (const std::string_view extension : {".ico", ".icns"}) {
        QFile file(QStringLiteral(TESSAVO_TEST_DATA "/multi") +
                   QLatin1String(extension.data(), qsizetype(extension.size())));
        // A file that cannot be opened is passed over without a message, and the counter does not
        // move.
        if (file.open(QIODevice::ReadOnly)) convert_seed(convert, extension, 0x06, file.readAll());
    }

    // fuzz_readback: width - 1 and height - 1 little-endian, the format/mode byte, pixels.
    const auto readback_seed = [&](const char* name, int w, int h, char mode,
                                   const QByteArray& pixels) {
        // Sizes are stored less one, low byte first, so a side of 1 is stored as 0. A width of 300
        // is stored as 299 = 0x012B, that is 0x2B then 0x01.
        const char head[] = {char((w - 1) & 255), char((w - 1) >> 8), char((h - 1) & 255),
                             char((h - 1) >> 8), mode};
        write(readback + QLatin1Char('/') + QLatin1String(name),
              QByteArray(head, sizeof head) + pixels);
    };
    // 20 x 12 pixels of 4 bytes make 960 bytes, with no padding between rows. Every seed below
    // carries the same 960, whatever size its head names: the 300x40 one has far fewer bytes than
    // its 12000 pixels.
    const QByteArray pixels(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    readback_seed("ico_argb_20x12", 20, 12, 0x00, pixels);
    readback_seed("ico_rgb_300x40_single", 300, 40, 0x09, pixels);
    readback_seed("cur_palette_17x17", 17, 17, 0x12, pixels);
    readback_seed("cur_argb_260x8_single", 260, 8, 0x18, pixels);
    readback_seed("icns_grey_9x260", 9, 260, 0x24, pixels);
    readback_seed("icns_mono_1x1", 1, 1, 0x23, pixels);
    readback_seed("gif_premultiplied_30x30", 30, 30, 0x35, pixels);
    readback_seed("xpm_rgba64_33x5", 33, 5, 0x46, pixels);
    readback_seed("svg_rgb888_40x40", 40, 40, 0x57, pixels);

    // fuzz_png: true colour with and without alpha, with an ICC profile, and one left to Qt.
    write(png + QStringLiteral("/rgba.png"), qt_bytes(image, "png"));
    write(png + QStringLiteral("/rgb.png"),
          qt_bytes(image.convertToFormat(QImage::Format_RGB32), "png"));
    QImage tagged = image.convertToFormat(QImage::Format_RGB32);
    // This only labels the pixels as Display P3 and does not convert them. The label is what makes
    // Qt's writers embed a profile, here and in the JPEG seed further down.
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    write(png + QStringLiteral("/rgb_icc.png"), qt_bytes(tagged, "png"));
    write(png + QStringLiteral("/palette.png"),
          qt_bytes(image.convertToFormat(QImage::Format_Indexed8), "png"));

    // fuzz_jpeg: colour, with an ICC profile, progressive, and a grey one left to Qt. The
    // odd-sized file is decoded at half size.
    write(jpeg + QStringLiteral("/rgb.jpg"), qt_bytes(image, "jpeg"));
    write(jpeg + QStringLiteral("/rgb_icc.jpg"), qt_bytes(tagged, "jpeg"));
    QByteArray progressive;
    QBuffer buffer(&progressive);
    buffer.open(QIODevice::WriteOnly);
    // Written out by hand because qt_bytes has no way to pass the progressive option, which must
    // be set before write(). The buffer writes straight into the array, so the bytes are complete
    // without closing it.
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    write(jpeg + QStringLiteral("/progressive.jpg"), progressive);
    // Odd means the length in bytes, not the picture's sides: a file of 700 bytes becomes 701, and
    // one of 701 stays as it is.
    QByteArray odd = qt_bytes(image, "jpeg");
    if (odd.size() % 2 == 0) odd += '\0';  // a byte after the end marker is ignored
    write(jpeg + QStringLiteral("/odd.jpg"), odd);
    write(jpeg + QStringLiteral("/grey.jpg"),
          qt_bytes(image.convertToFormat(QImage::Format_Grayscale8), "jpeg"));
    return 0;
}
