// Bytes against encoding CPU for ways of compressing a TIFF: every image in DIR is fitted in a
// BOX pixel square as a conversion does it, then compressed under each SETTING:
//   writer        what a conversion writes (encode_tiff, the whole file)
//   zL[r|f|h]     zlib at level L (memLevel 9), default strategy or run-length, filtered,
//                 Huffman only
//   dL            libdeflate at level L
//   r             RowDeflater, the writer's own compressor
// followed by `p` for separate colour planes and `@KIB` for strips of that many KiB (0: one
// strip per plane); contiguous samples in strips of 256 KiB otherwise. Every setting but
// `writer` counts the compressed strips only (no header, directory or metadata: a few hundred
// bytes a file). All of them use the horizontal predictor and the fewest channels that hold
// every pixel, and are timed from the ARGB32 picture to the last compressed strip.
//
// The reference is Pillow's RGB PNG at zlib level 6 (optimize off) of the same pixels,
// for the opaque pictures. Each line gives the bytes of all files, the opaque files' bytes
// against that reference, and the CPU seconds of the encoding over all files: the median of
// ROUNDS passes (each pass runs every setting on a photo before the next photo, so a load
// from elsewhere falls on all settings alike) with the fastest and slowest pass.
//
//   tiff_effort [--verify] [--rounds N] DIR BOX writer z1r d6 d6p d4@1024 r

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/process_image.h"
#include "engine/writers/image_modes.h"
#include "engine/writers/row_deflate.h"
#include "engine/writers/writers.h"

namespace {

using tessavo::Channels;

struct Setting {
    QString name;
    bool writer = false;
    bool libdeflate = false;
    bool rows = false;
    int level = 1;
    int strategy = Z_DEFAULT_STRATEGY;
    bool planar = false;
    qsizetype strip_bytes = 256 << 10;
    double bytes = 0, opaque_bytes = 0;
    std::vector<double> seconds;  // one per round
};

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bool parse(const QString& text, Setting& s) {
    s.name = text;
    if (text == QLatin1String("writer")) return s.writer = true;
    QString rest = text;
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        bool ok = false;
        const qsizetype kib = rest.mid(at + 1).toLongLong(&ok);
        if (!ok || kib < 0) return false;
        s.strip_bytes = kib << 10;
        rest.truncate(at);
    }
    if (rest.endsWith(QLatin1Char('p'))) {
        s.planar = true;
        rest.chop(1);
    }
    if (rest.isEmpty()) return false;
    const QChar kind = rest[0];
    if (kind == QLatin1Char('z')) {
        const QChar last = rest.back();
        if (last == QLatin1Char('r')) s.strategy = Z_RLE;
        if (last == QLatin1Char('f')) s.strategy = Z_FILTERED;
        if (last == QLatin1Char('h')) s.strategy = Z_HUFFMAN_ONLY;
        if (!last.isDigit()) rest.chop(1);
    } else if (kind == QLatin1Char('r')) {
        s.rows = true;
        return true;
    } else if (kind == QLatin1Char('d')) {
        s.libdeflate = true;
    } else {
        return false;
    }
    bool ok = false;
    s.level = rest.mid(1).toInt(&ok);
    return ok && s.level >= 0 && s.level <= 12;
}

// Sample `c` (in the file's order: grey or R, G, B, then alpha) of a pixel.
int sample(QRgb p, Channels channels, int c) {
    const bool grey = channels == Channels::Grey || channels == Channels::GreyAlpha;
    if (grey) return c == 0 ? qGreen(p) : qAlpha(p);
    return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : c == 2 ? qBlue(p) : qAlpha(p);
}

// Samples `first` to `first + count - 1` of a row, interleaved and horizontally predicted.
void pack_row(const QRgb* in, int width, Channels channels, int first, int count, uchar* out) {
    uchar before[4] = {};
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < count; ++c) {
            const auto value = uchar(sample(in[x], channels, first + c));
            *out++ = uchar(value - before[c]);
            before[c] = value;
        }
}

class Compressor {
public:
    explicit Compressor(const Setting& s) : libdeflate_(s.libdeflate) {
        if (libdeflate_) {
            deflater_ = libdeflate_alloc_compressor(s.level);
            ready_ = deflater_ != nullptr;
        } else {
            ready_ = deflateInit2(&stream_, s.level, Z_DEFLATED, 15, 9, s.strategy) == Z_OK;
        }
    }
    ~Compressor() {
        if (deflater_) libdeflate_free_compressor(deflater_);
        if (!libdeflate_ && ready_) deflateEnd(&stream_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    size_t compress(uchar* in, size_t bytes) {
        if (!ready_) throw tessavo::Error(QStringLiteral("no compressor"));
        if (libdeflate_) {
            out_.resize(libdeflate_zlib_compress_bound(deflater_, bytes));
            return libdeflate_zlib_compress(deflater_, in, bytes, out_.data(), out_.size());
        }
        out_.resize(deflateBound(&stream_, uLong(bytes)));
        if (deflateReset(&stream_) != Z_OK) return 0;
        stream_.next_in = in;
        stream_.avail_in = uInt(bytes);
        stream_.next_out = out_.data();
        stream_.avail_out = uInt(out_.size());
        return deflate(&stream_, Z_FINISH) == Z_STREAM_END ? size_t(stream_.total_out) : 0;
    }

private:
    bool libdeflate_;
    bool ready_ = false;
    libdeflate_compressor* deflater_ = nullptr;
    z_stream stream_{};
    std::vector<uchar> out_;
};

bool verify = false;  // --verify: inflate what RowDeflater writes (slower: not for timing)

void check_inflates(std::span<const uint8_t> stream, const uint8_t* original, size_t size) {
    std::vector<uint8_t> back(size + 1);
    uLongf back_size = uLongf(back.size());
    if (uncompress(back.data(), &back_size, stream.data(), uLong(stream.size())) != Z_OK ||
        back_size != size || std::memcmp(back.data(), original, size) != 0)
        throw tessavo::Error(QStringLiteral("zlib does not inflate RowDeflater's stream"));
}

bool opaque(const QImage& image) {
    const Channels channels =
        tessavo::channels_needed(tessavo::to_untagged_rgba(image), image.hasAlphaChannel());
    return channels == Channels::Grey || channels == Channels::Rgb;
}

// The compressed bytes of `image` under `s`.
size_t encode(const QImage& image, const Setting& s) {
    if (s.writer) return size_t(tessavo::encode_tiff(image).size());
    const QImage rgba = tessavo::to_untagged_rgba(image);
    const Channels channels = tessavo::channels_needed(rgba, image.hasAlphaChannel());
    const int samples = samples_of(channels);
    const int planes = s.planar ? samples : 1;
    const int per_row = s.planar ? 1 : samples;
    const qsizetype row_bytes = qsizetype(rgba.width()) * per_row;
    const int height = std::max(rgba.height(), 1);
    const int rows_per_strip =
        s.strip_bytes == 0 ? height
                           : int(std::clamp<qsizetype>(
                                 s.strip_bytes / std::max<qsizetype>(row_bytes, 1), 1, height));
    Compressor compressor(s);
    tessavo::RowDeflater row_deflater{size_t(row_bytes), size_t(per_row)};
    std::vector<uchar> strip(size_t(row_bytes) * size_t(rows_per_strip));
    size_t total = 0;
    for (int plane = 0; plane < planes; ++plane)
        for (int top = 0; top < rgba.height(); top += rows_per_strip) {
            const int rows = std::min(rows_per_strip, rgba.height() - top);
            for (int y = 0; y < rows; ++y)
                pack_row(reinterpret_cast<const QRgb*>(rgba.constScanLine(top + y)), rgba.width(),
                         channels, s.planar ? plane : 0, per_row, strip.data() + y * row_bytes);
            size_t size = 0;
            if (s.rows) {
                const auto stream = row_deflater.compress(strip.data(), size_t(rows * row_bytes));
                size = stream.size();
                if (verify) check_inflates(stream, strip.data(), size_t(rows * row_bytes));
            } else {
                size = compressor.compress(strip.data(), size_t(rows * row_bytes));
            }
            if (size == 0) throw tessavo::Error(QStringLiteral("compression failed"));
            total += size;
        }
    return total;
}

// Pillow's RGB PNG at level 6 for each PNG in `dir`, by name.
std::vector<double> pillow_sizes(const QString& dir, int count) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import io, sys\n"
                                 "from PIL import Image\n"
                                 "for i in range(int(sys.argv[2])):\n"
                                 "    out = io.BytesIO()\n"
                                 "    Image.open(f'{sys.argv[1]}/{i}.png').convert('RGB').save(\n"
                                 "        out, 'PNG', optimize=False, compress_level=6)\n"
                                 "    print(len(out.getvalue()))\n"),
                  dir, QString::number(count)});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        throw tessavo::Error(QStringLiteral("python3 with PIL failed: ") +
                             QString::fromLocal8Bit(python.readAllStandardError()));
    std::vector<double> sizes;
    for (const QByteArray& line : python.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) sizes.push_back(line.toDouble());
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int rounds = 1;
    if (!args.isEmpty() && args[0] == QLatin1String("--verify")) {
        verify = true;
        args.removeFirst();
    }
    if (args.size() >= 2 && args[0] == QLatin1String("--rounds")) {
        rounds = std::max(1, args[1].toInt());
        args = args.mid(2);
    }
    std::vector<Setting> settings;
    bool usable = args.size() >= 3;
    for (int i = 2; i < args.size() && usable; ++i) {
        Setting s;
        usable = parse(args[i], s);
        settings.push_back(s);
    }
    if (!usable) {
        std::fprintf(stderr, "usage: tiff_effort [--verify] [--rounds N] DIR BOX SETTING...\n");
        return 2;
    }
    const QDir dir(args[0]);
    tessavo::ConvertOptions options;
    options.resize_w = options.resize_h = args[1].toInt();

    std::vector<QImage> images;
    QTemporaryDir pngs;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        try {
            images.push_back(tessavo::process_image(
                tessavo::open_for_conversion(dir.filePath(name), QStringLiteral("TIFF"), &options),
                options));
            images.back().save(pngs.filePath(QString::number(images.size() - 1) + ".png"));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), e.what());
        }
    }
    const std::vector<double> pillow = pillow_sizes(pngs.path(), int(images.size()));

    double reference = 0;
    int opaque_files = 0;
    for (Setting& s : settings) s.seconds.assign(size_t(rounds), 0);
    std::vector<bool> opaque_image;
    for (const QImage& image : images) {
        opaque_image.push_back(opaque(image));
        if (opaque_image.back()) {
            reference += pillow[opaque_image.size() - 1];
            ++opaque_files;
        }
    }
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < images.size(); ++i)
            for (Setting& s : settings) {
                const double start = thread_seconds();
                const size_t bytes = encode(images[i], s);
                s.seconds[size_t(round)] += thread_seconds() - start;
                if (round > 0) continue;
                s.bytes += double(bytes);
                if (opaque_image[i]) s.opaque_bytes += double(bytes);
            }
    std::printf("%zu files, %d opaque: Pillow's RGB PNG level 6 %.0f bytes\n", images.size(),
                opaque_files, reference);
    for (Setting& s : settings) {
        std::sort(s.seconds.begin(), s.seconds.end());
        std::printf("%-10s bytes %10.0f  opaque %+6.2f %%  encode %.2f s (%.2f-%.2f)\n",
                    qPrintable(s.name), s.bytes, 100 * (s.opaque_bytes / reference - 1),
                    s.seconds[s.seconds.size() / 2], s.seconds.front(), s.seconds.back());
    }
    return 0;
}
