// Bytes against quality and CPU for AVIF settings: every EVERY-th image in DIR is fitted in a
// BOX pixel square as a conversion does it, then written as AVIF at each quality of QUALITIES
// under each SETTING:
//   tessavo                   what a conversion writes (encode_avif with its own choices)
//   SPEED:420|444[:k=v,...]   our writer at that libaom speed and chroma layout, with
//                             libaom's own key=value options, and alphaq=N|same for the
//                             alpha plane's quantizer (0 lossless, same: the colour's)
//   avifenc[:ARG,...]         libavif's command-line encoder at its defaults (speed 6, 4:4:4
//                             for PNG input) and the same quantizer, plus the ARGs given; it
//                             reads the fitted picture from a PNG, and its CPU time includes
//                             reading that (a few milliseconds a photo)
// Each file is decoded back with libavif and compared with the pixels that were encoded: PSNR
// of the premultiplied RGBA channels and SSIM of the luma (8 x 8 windows, 4 apart).
//
// One line per setting and quality goes to standard output (bytes of all files, PSNR of all
// pixels together and of the worst file, mean SSIM, CPU seconds encoding); --csv FILE also
// writes one row per file for bench/bd_rate.py.
//
//   avif_effort [--every N] [--csv FILE] DIR BOX 50,70,90 tessavo 8:444 avifenc

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include <avif/avif.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/process_image.h"
#include "engine/writers/writers.h"

namespace {

// One column of the comparison, built by parse() from a command-line word. The kind decides which
// other field matters: main() passes tuning to the encoder just for Tuned, and run_avifenc() is
// what reads avifenc_args.
struct Setting {
    QString name;
    enum Kind { Ours, Tuned, Avifenc } kind = Ours;
    tessavo::AvifTuning tuning;
    QStringList avifenc_args;
};

// Running sums over the files for one pair of setting and quality. Squared error and the number of
// values are kept apart so that a single PSNR can be worked out at the end over all pixels.
// worst_db starts at infinity, so the first file with any error replaces it, and it stays infinite
// if every file comes back exact.
struct Totals {
    double bytes = 0, seconds = 0, squared_error = 0, values = 0, ssim = 0, files = 0;
    double worst_db = std::numeric_limits<double>::infinity();
};

// CPU time of the calling thread, so other load on the machine adds nothing to it. Only the
// difference between two calls on the same thread means anything, and work done on other threads
// is not in it.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// User and system time of child processes that have ended and been waited for. The counter
// accumulates over all earlier children, so a caller takes a difference and must wait for the
// process before the second reading.
double children_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Takes the error as a sum over `values` samples, so it serves one file and a whole batch alike. A
// mean squared error of 1 gives 48.13 dB. Zero error gives infinity instead of a division by zero.
double psnr(double squared_error, double values) {
    return squared_error > 0 ? 10 * std::log10(255.0 * 255.0 * values / squared_error)
                             : std::numeric_limits<double>::infinity();
}

// Turns quality 100 to 0 into quantizer 0 to 63, with the 50 rounding to nearest in integer
// arithmetic: quality 90 gives (630 + 50) / 100 = 6, and quality 50 gives (3150 + 50) / 100 = 32.
int quantizer_for(int quality) {  // the writer's own mapping
    return ((100 - quality) * AVIF_QUANTIZER_WORST_QUALITY + 50) / 100;
}

// libavif's decode of `bytes` as ARGB32 (B, G, R, A in memory on this little-endian machine).
QImage decode(const QByteArray& bytes) {
    std::unique_ptr<avifDecoder, void (*)(avifDecoder*)> decoder(avifDecoderCreate(),
                                                                 avifDecoderDestroy);
    std::unique_ptr<avifImage, void (*)(avifImage*)> image(avifImageCreateEmpty(),
                                                           avifImageDestroy);
    if (avifDecoderReadMemory(decoder.get(), image.get(),
                              reinterpret_cast<const uint8_t*>(bytes.constData()),
                              size_t(bytes.size())) != AVIF_RESULT_OK)
        throw tessavo::Error(QStringLiteral("libavif does not read back what was written"));
    QImage out(int(image->width), int(image->height), QImage::Format_ARGB32);
    avifRGBImage rgb;
    // Must come before the assignments below: it fills in the whole structure, including the size
    // taken from the image, and would overwrite them.
    avifRGBImageSetDefaults(&rgb, image.get());
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    // libavif writes straight into the QImage's own buffer, so the row stride has to be Qt's and
    // `out` must outlive the conversion.
    rgb.pixels = out.bits();
    rgb.rowBytes = uint32_t(out.bytesPerLine());
    if (avifImageYUVToRGB(image.get(), &rgb) != AVIF_RESULT_OK)
        throw tessavo::Error(QStringLiteral("libavif cannot convert its decode to RGB"));
    return out;
}

// Squared error of the premultiplied channels: what is under transparency does not count.
double squared_error(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const double aa = qAlpha(pa[x]) / 255.0, ab = qAlpha(pb[x]) / 255.0;
            const double d[4] = {
                qRed(pa[x]) * aa - qRed(pb[x]) * ab, qGreen(pa[x]) * aa - qGreen(pb[x]) * ab,
                qBlue(pa[x]) * aa - qBlue(pb[x]) * ab, double(qAlpha(pa[x]) - qAlpha(pb[x]))};
            for (double v : d) sum += v * v;
        }
    }
    return sum;
}

// Brightness with the Rec. 601 weights, scaled by alpha, so the picture is judged as if laid on
// black: white at alpha 128 counts as 128, not 255.
std::vector<double> luma(const QImage& image) {
    std::vector<double> y(size_t(image.width()) * size_t(image.height()));
    for (int row = 0; row < image.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(row));
        for (int x = 0; x < image.width(); ++x) {
            const double a = qAlpha(p[x]) / 255.0;
            y[size_t(row) * size_t(image.width()) + size_t(x)] =
                a * (0.299 * qRed(p[x]) + 0.587 * qGreen(p[x]) + 0.114 * qBlue(p[x]));
        }
    }
    return y;
}

// Averages the SSIM index over square windows that overlap by half. It expects two pictures of the
// same size, as the width and height of a index both luma arrays.
double ssim(const QImage& a, const QImage& b) {
    const std::vector<double> ya = luma(a), yb = luma(b);
    // A picture narrower or lower than 8 pixels gets a smaller window, so at least one fits. The
    // step is then half of that, but never 0, or the loops would not advance.
    const int w = a.width(), h = a.height(), win = std::min({8, w, h});
    // The usual SSIM constants for a range of 255. They keep the quotient defined in flat or black
    // windows, where means and variances are 0 and the result becomes 1.
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    int windows = 0;
    // Only whole windows count. At a width of 22 they start at 0, 4, 8 and 12, so the last two
    // columns are in none of them.
    for (int y0 = 0; y0 + win <= h; y0 += std::max(1, win / 2)) {
        for (int x0 = 0; x0 + win <= w; x0 += std::max(1, win / 2)) {
            double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
            for (int y = y0; y < y0 + win; ++y)
                for (int x = x0; x < x0 + win; ++x) {
                    const double va = ya[size_t(y) * size_t(w) + size_t(x)];
                    const double vb = yb[size_t(y) * size_t(w) + size_t(x)];
                    sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
                }
            const double n = win * win, ma = sa / n, mb = sb / n;
            // Variance and covariance come from the sums gathered in one pass, as the mean of the
            // products less the product of the means.
            const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
            total +=
                ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            ++windows;
        }
    }
    return windows ? total / windows : 1;
}

// Fills *s from one SETTING word and returns false if it is malformed, in which case *s may be
// half filled and main() stops with the usage text. For `tessavo` the default kind, Ours, is left
// as it is.
bool parse(const QString& text, Setting* s) {
    s->name = text;
    if (text == QLatin1String("tessavo")) return true;
    if (text.startsWith(QLatin1String("avifenc"))) {
        s->kind = Setting::Avifenc;
        if (text.size() > 7) {
            if (text[7] != QLatin1Char(':')) return false;
            // Each comma separates one argument of the process, so `avifenc:-s,8` passes `-s` and
            // `8` as two words.
            s->avifenc_args = text.mid(8).split(QLatin1Char(','));
        }
        return true;
    }
    s->kind = Setting::Tuned;
    const QStringList parts = text.split(QLatin1Char(':'));
    bool ok = parts.size() >= 2;
    if (ok) s->tuning.speed = parts[0].toInt(&ok);
    // The test of ok comes first for a reason: with fewer than two parts it is false, and parts[1]
    // is not touched.
    if (!ok || (parts[1] != QLatin1String("420") && parts[1] != QLatin1String("444"))) return false;
    s->tuning.full_chroma = parts[1] == QLatin1String("444");
    if (parts.size() > 2) {
        // The rest is joined again with the colons it was split at, so a value may contain one:
        // `8:444:a=b:c` gives the key a with the value b:c.
        for (const QString& option : parts.mid(2).join(QLatin1Char(':')).split(QLatin1Char(','))) {
            const qsizetype eq = option.indexOf(QLatin1Char('='));
            // Rejects an option without `=` as well as one with an empty key. Only the first `=`
            // divides, so later ones belong to the value.
            if (eq <= 0) return false;
            if (option.left(eq) == QLatin1String("alphaq")) {  // ours, not libaom's
                s->tuning.alpha_quantizer =
                    option.mid(eq + 1) == QLatin1String("same") ? -1 : option.mid(eq + 1).toInt();
                continue;
            }
            s->tuning.options.emplace_back(option.left(eq).toUtf8(), option.mid(eq + 1).toUtf8());
        }
    }
    return true;
}

// Encodes through files in `temp`, whose fixed names are overwritten by each call, so two calls
// must not share the directory at the same time. *seconds is set only once the process has
// succeeded; failures are thrown.
QByteArray run_avifenc(const Setting& s, const QImage& image, int quality,
                       const QTemporaryDir& temp, double* seconds) {
    const QString png = temp.filePath(QStringLiteral("in.png"));
    const QString avif = temp.filePath(QStringLiteral("out.avif"));
    if (!image.save(png)) throw tessavo::Error(QStringLiteral("cannot write %1").arg(png));
    const QString q = QString::number(quantizer_for(quality));
    // One job, and the same lower and upper limit, which pins the colour quantizer to the one
    // quantizer_for() gives for this quality.
    QStringList args = {QStringLiteral("-j"),    QStringLiteral("1"),
                        QStringLiteral("--min"), q,
                        QStringLiteral("--max"), q};
    args << s.avifenc_args << png << avif;
    const double start = children_seconds();
    QProcess avifenc;
    avifenc.start(QStringLiteral("avifenc"), args);
    // Waits up to ten minutes. A program that could not be started also ends up here, since the
    // wait then returns false.
    if (!avifenc.waitForFinished(600000) || avifenc.exitCode() != 0)
        throw tessavo::Error(QStringLiteral("avifenc failed: %1")
                                 .arg(QString::fromLocal8Bit(avifenc.readAllStandardError())));
    *seconds = children_seconds() - start;
    QFile file(avif);
    if (!file.open(QIODevice::ReadOnly))
        throw tessavo::Error(QStringLiteral("cannot read %1").arg(avif));
    return file.readAll();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int every = 1;
    QString csv_path;
    // Options come in pairs of name and value ahead of DIR. An unknown one ends the loop and stays
    // in args[0], where the check for a leading `--` below turns it into the usage message.
    while (args.size() >= 2 && args[0].startsWith(QLatin1String("--"))) {
        if (args[0] == QLatin1String("--every"))
            every = std::max(1, args[1].toInt());
        else if (args[0] == QLatin1String("--csv"))
            csv_path = args[1];
        else
            break;
        args = args.mid(2);
    }
    std::vector<Setting> settings;
    std::vector<int> qualities;
    bool usable = args.size() >= 4 && !args[0].startsWith(QLatin1String("--"));
    if (usable)
        for (const QString& q : args[2].split(QLatin1Char(','))) qualities.push_back(q.toInt());
    for (qsizetype i = 3; i < args.size() && usable; ++i) {
        Setting s;
        usable = parse(args[i], &s);
        settings.push_back(s);
    }
    if (!usable) {
        std::fprintf(stderr,
                     "usage: avif_effort [--every N] [--csv FILE] DIR BOX Q,Q,... "
                     "tessavo|SPEED:420|444[:key=value,...]|avifenc[:ARG,...]...\n");
        return 2;
    }
    const QDir dir(args[0]);
    tessavo::ConvertOptions options;
    options.resize_w = options.resize_h = args[1].toInt();
    QTemporaryDir temp;
    QFile csv(csv_path);
    if (!csv_path.isEmpty()) {
        if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
        csv.write("file,setting,quality,bytes,psnr,ssim,seconds\n");
    }

    // Indexed by setting, then quality, both in command-line order, which is also the order of the
    // printed lines.
    std::vector<std::vector<Totals>> totals(settings.size(), std::vector<Totals>(qualities.size()));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (qsizetype n = 0; n < names.size(); n += every) {
        const QString& name = names[n];
        // A failure anywhere drops the remaining settings and qualities of this image only. What
        // was already added stays in the totals, and each cell keeps its own count of files.
        try {
            const QImage image = tessavo::process_image(
                tessavo::open_for_conversion(dir.filePath(name), QStringLiteral("AVIF"), &options),
                options);
            // The common reference for every setting, and what avifenc is given as PNG. The
            // built-in writer takes `image` itself, so this conversion is outside its timing.
            const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
            for (size_t si = 0; si < settings.size(); ++si) {
                const Setting& s = settings[si];
                for (size_t qi = 0; qi < qualities.size(); ++qi) {
                    const int quality = qualities[qi];
                    QByteArray avif;
                    double seconds = 0;
                    if (s.kind == Setting::Avifenc) {
                        avif = run_avifenc(s, argb, quality, temp, &seconds);
                    } else {
                        const double start = thread_seconds();
                        avif = s.kind == Setting::Ours
                                   ? tessavo::encode_avif(image, quality)
                                   : tessavo::encode_avif(image, quality, s.tuning);
                        seconds = thread_seconds() - start;
                    }
                    const QImage back = decode(avif);
                    const double error = squared_error(argb, back);
                    const double values = double(argb.width()) * argb.height() * 4;
                    const double similarity = ssim(argb, back);
                    Totals& t = totals[si][qi];
                    t.bytes += double(avif.size());
                    t.seconds += seconds;
                    // Errors are pooled, not averaged in dB, so large pictures weigh more. Two
                    // files of equal size with mean squared errors of 1 and 3 pool to 2, or 45.12
                    // dB, where averaging their dB values would give 45.75.
                    t.squared_error += error;
                    t.values += values;
                    t.ssim += similarity;
                    t.files += 1;
                    t.worst_db = std::min(t.worst_db, psnr(error, values));
                    // The setting is written in quotes because its options may contain commas,
                    // which would otherwise split the column.
                    if (csv.isOpen())
                        csv.write(QStringLiteral("%1,\"%2\",%3,%4,%5,%6,%7\n")
                                      .arg(name, s.name)
                                      .arg(quality)
                                      .arg(avif.size())
                                      .arg(psnr(error, values), 0, 'f', 4)
                                      .arg(similarity, 0, 'f', 6)
                                      .arg(seconds, 0, 'f', 4)
                                      .toUtf8());
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), e.what());
        }
    }
    for (size_t si = 0; si < settings.size(); ++si)
        for (size_t qi = 0; qi < qualities.size(); ++qi) {
            const Totals& t = totals[si][qi];
            // PSNR is computed here from the pooled sums, while SSIM is a plain mean per file. The
            // lower limit of 1 avoids dividing by zero when no file got through.
            std::printf(
                "%-28s q%-3d bytes %10.0f psnr %7.3f dB worst %7.3f dB ssim %.5f "
                "encode %7.2f s\n",
                qPrintable(settings[si].name), qualities[qi], t.bytes,
                psnr(t.squared_error, t.values), t.worst_db, t.ssim / std::max(1.0, t.files),
                t.seconds);
        }
    return 0;
}
