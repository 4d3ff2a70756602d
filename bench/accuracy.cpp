// How close the converter's shrunk photos are to an exact Lanczos-3: every photo in DIR is
// fitted in 1024, 256, 64 and 16 pixel boxes as a conversion does it (reduced-scale JPEG
// decode, fixed-point resampler) and compared with a reference made from the full decode,
// in double-precision premultiplied colour, without rounding. Prints the mean and worst PSNR
// of the colour channels (premultiplied) per size.
//
//   accuracy DIR            -> one line per size: "size N mean DB worst DB (FILE)"
//   accuracy DIR --scales   -> also every JPEG decoded at 8/8, 4/8, 2/8 and 1/8, with the
//                              margin (decoded size / final size) and the PSNR each gives
//   accuracy DIR --each     -> also one line per photo and size

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include <QColorSpace>
#include <QCoreApplication>
#include <QDir>
#include <QImageReader>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/process_image.h"
#include "engine/resize.h"

namespace {

constexpr int kBoxes[] = {1024, 256, 64, 16};

double lanczos3(double x) {
    if (x <= -3.0 || x >= 3.0) return 0.0;
    if (x == 0.0) return 1.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The exact weights of one output index: the same window and centre as the converter's
// resampler, kept in double and normalised, never rounded.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

std::vector<Taps> exact_kernel(int in_size, int out_size) {
    const double scale = double(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    std::vector<Taps> kernel{size_t(out_size)};
    for (int i = 0; i < out_size; ++i) {
        const double centre = (i + 0.5) * scale;
        const int lo = std::max(0, int(std::floor(centre - support)));
        const int hi = std::min(in_size, int(std::ceil(centre + support)) + 1);
        Taps& t = kernel[size_t(i)];
        t.first = lo;
        double total = 0;
        for (int j = lo; j < hi; ++j) {
            t.weights.push_back(lanczos3((j + 0.5 - centre) / filter_scale));
            total += t.weights.back();
        }
        for (double& w : t.weights) w /= total;
    }
    return kernel;
}

// Premultiplied RGBA in double, 4 values a pixel.
struct Plane {
    int width = 0, height = 0;
    std::vector<double> v;
};

Plane exact_resize(const QImage& source, QSize size) {
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    const auto columns = exact_kernel(src.width(), size.width());
    const auto rows = exact_kernel(src.height(), size.height());
    // Rows first: the full-size image is read once, the narrow result filtered down.
    Plane mid{size.width(), src.height(),
              std::vector<double>(size_t(size.width()) * src.height() * 4)};
    std::vector<double> line(size_t(src.width()) * 4);
    for (int y = 0; y < src.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            const double a = qAlpha(in[x]) / 255.0;
            line[size_t(x) * 4 + 0] = qRed(in[x]) * a;
            line[size_t(x) * 4 + 1] = qGreen(in[x]) * a;
            line[size_t(x) * 4 + 2] = qBlue(in[x]) * a;
            line[size_t(x) * 4 + 3] = qAlpha(in[x]);
        }
        double* out = &mid.v[size_t(y) * size.width() * 4];
        for (int x = 0; x < size.width(); ++x) {
            const Taps& t = columns[size_t(x)];
            double acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k)
                for (int c = 0; c < 4; ++c)
                    acc[c] += t.weights[k] * line[(size_t(t.first) + k) * 4 + size_t(c)];
            std::copy(acc, acc + 4, out + size_t(x) * 4);
        }
    }
    Plane result{size.width(), size.height(),
                 std::vector<double>(size_t(size.width()) * size.height() * 4, 0.0)};
    for (int y = 0; y < size.height(); ++y) {
        const Taps& t = rows[size_t(y)];
        double* out = &result.v[size_t(y) * size.width() * 4];
        for (size_t k = 0; k < t.weights.size(); ++k) {
            const double* in = &mid.v[(size_t(t.first) + k) * size.width() * 4];
            for (size_t i = 0; i < size_t(size.width()) * 4; ++i) out[i] += t.weights[k] * in[i];
        }
    }
    return result;
}

// PSNR of the premultiplied colour channels of `image` against the exact values.
double psnr(const QImage& image, const Plane& exact) {
    const QImage ours = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int y = 0; y < ours.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
        const double* ref = &exact.v[size_t(y) * exact.width * 4];
        for (int x = 0; x < ours.width(); ++x) {
            const double want[3] = {std::clamp(ref[x * 4 + 0], 0.0, 255.0),
                                    std::clamp(ref[x * 4 + 1], 0.0, 255.0),
                                    std::clamp(ref[x * 4 + 2], 0.0, 255.0)};
            const double got[3] = {double(qRed(line[x])), double(qGreen(line[x])),
                                   double(qBlue(line[x]))};
            for (int c = 0; c < 3; ++c) sum += (got[c] - want[c]) * (got[c] - want[c]);
        }
    }
    const double mse = sum / (double(ours.width()) * ours.height() * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The photo decoded by Qt's JPEG reader at n/8 of its size, as the loader would ask for it.
QImage jpeg_at_eighths(const QString& path, int n) {
    QImageReader reader(path, "jpeg");
    reader.setAutoTransform(true);
    const QSize raw = reader.size();
    if (n < 8) reader.setScaledSize(QSize((raw.width() * n + 7) / 8, (raw.height() * n + 7) / 8));
    QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

struct Tally {
    double sum = 0, worst = std::numeric_limits<double>::infinity();
    int count = 0;
    QString worst_file;
    void add(double db, const QString& file) {
        sum += db;
        ++count;
        if (db < worst) worst = db, worst_file = file;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: accuracy DIR [--scales] [--each]\n");
        return 2;
    }
    const QStringList args = app.arguments();
    const bool scales = args.contains(QStringLiteral("--scales"));
    const bool each = args.contains(QStringLiteral("--each"));
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    std::map<int, Tally> tallies;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        try {
            const QImage full = tessavo::load_raster(path);
            const bool jpeg = QImageReader(path).format() == "jpeg";
            for (const int box : kBoxes) {
                tessavo::ConvertOptions options;
                options.resize_w = options.resize_h = box;
                const QImage ours = tessavo::process_image(
                    tessavo::open_for_conversion(path, QStringLiteral("PNG"), &options), options);
                const QSize expected = tessavo::fit_within(full.size(), QSize(box, box));
                if (ours.size() != expected)
                    std::printf("%s: %d box gives %dx%d, the full decode %dx%d\n", qPrintable(name),
                                box, ours.width(), ours.height(), expected.width(),
                                expected.height());
                const Plane exact = exact_resize(full, ours.size());
                const double db = psnr(ours, exact);
                tallies[box].add(db, name);
                if (each) std::printf("%-50s %5d %6.2f dB\n", qPrintable(name), box, db);
                if (!scales || !jpeg) continue;
                for (const int n : {8, 4, 2, 1}) {
                    const QImage decoded = jpeg_at_eighths(path, n);
                    const double margin = std::min(double(decoded.width()) / ours.width(),
                                                   double(decoded.height()) / ours.height());
                    if (margin < 1) continue;
                    std::printf("scale %-50s %5d %d/8 margin %6.2f %6.2f dB\n", qPrintable(name),
                                box, n, margin,
                                psnr(tessavo::resize_lanczos(decoded, ours.size()), exact));
                }
            }
        } catch (const tessavo::Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        std::fflush(stdout);
    }
    for (const int box : kBoxes) {
        const Tally& t = tallies[box];
        if (t.count == 0) continue;
        std::printf("size %5d  photos %3d  mean %6.2f dB  worst %6.2f dB (%s)\n", box, t.count,
                    t.sum / t.count, t.worst, qPrintable(t.worst_file));
    }
    return 0;
}
