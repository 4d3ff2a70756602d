// What another libwebp method would buy on photos: every photo in DIR is fitted in a BOX
// pixel square as a conversion does it, then written as lossy WebP at each METHOD:QUALITY
// given. For each setting it prints the bytes of all files against the first setting's, the
// PSNR of all photos together and of the worst one (premultiplied RGBA, decoded with
// libwebp, against the pixels that were encoded) and the CPU seconds spent encoding.
// A lower method is only worth it if, at some quality, it matches the first setting's bytes
// and PSNR.
//
//   webp_effort DIR BOX 4:92 3:92 2:92 2:93   -> one line per setting

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include <webp/decode.h>

#include <QCoreApplication>
#include <QDir>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/process_image.h"
#include "engine/writers/writers.h"

namespace {

struct Setting {
    int method = 4;
    int quality = 92;
    double bytes = 0, seconds = 0, squared_error = 0, values = 0;
    double worst_db = std::numeric_limits<double>::infinity();
};

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double psnr(double squared_error, double values) {
    return squared_error > 0 ? 10 * std::log10(255.0 * 255.0 * values / squared_error)
                             : std::numeric_limits<double>::infinity();
}

// Squared error of the premultiplied channels: what is under transparency does not count.
double squared_error(const QImage& encoded, const QByteArray& webp) {
    int width = 0, height = 0;
    uint8_t* decoded = WebPDecodeBGRA(reinterpret_cast<const uint8_t*>(webp.constData()),
                                      size_t(webp.size()), &width, &height);
    if (!decoded || width != encoded.width() || height != encoded.height())
        throw tessavo::Error(QStringLiteral("libwebp does not read back what it wrote"));
    const QImage pixels = encoded.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* a = pixels.constScanLine(y);
        const uint8_t* b = decoded + size_t(y) * size_t(width) * 4;
        for (int i = 0; i < width * 4; i += 4) {
            for (int c = 0; c < 4; ++c) {
                const double pa = c == 3 ? a[i + 3] : a[i + c] * a[i + 3] / 255.0;
                const double pb = c == 3 ? b[i + 3] : b[i + c] * b[i + 3] / 255.0;
                sum += (pa - pb) * (pa - pb);
            }
        }
    }
    WebPFree(decoded);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<Setting> settings;
    bool usable = argc >= 4;
    for (int i = 3; i < argc && usable; ++i) {
        Setting s;
        usable = std::sscanf(argv[i], "%d:%d", &s.method, &s.quality) == 2;
        settings.push_back(s);
    }
    if (!usable) {
        std::fprintf(stderr, "usage: webp_effort DIR BOX METHOD:QUALITY...\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    tessavo::ConvertOptions options;
    options.resize_w = options.resize_h = std::atoi(argv[2]);

    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        try {
            const QImage image = tessavo::process_image(
                tessavo::open_for_conversion(dir.filePath(name), QStringLiteral("WebP"), &options),
                options);
            for (Setting& s : settings) {
                const double start = thread_seconds();
                const QByteArray webp = tessavo::encode_webp(image, s.quality, s.method);
                s.seconds += thread_seconds() - start;
                const double error = squared_error(image, webp);
                const double values = double(image.width()) * image.height() * 4;
                s.bytes += double(webp.size());
                s.squared_error += error;
                s.values += values;
                s.worst_db = std::min(s.worst_db, psnr(error, values));
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), e.what());
        }
    }
    for (const Setting& s : settings) {
        std::printf(
            "method %d quality %d: bytes %.0f (%+.1f %%) psnr %.3f dB worst %.3f dB "
            "encode %.2f s\n",
            s.method, s.quality, s.bytes, 100 * (s.bytes / settings[0].bytes - 1),
            psnr(s.squared_error, s.values), s.worst_db, s.seconds);
    }
    return 0;
}
