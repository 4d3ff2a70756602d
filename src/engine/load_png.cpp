// zlib's streaming inflate was a sixth of the CPU of a photo batch; libdeflate inflates the
// whole image data in one call at three times the speed. The filtered rows are inflated into
// the tail of the buffer that becomes the image, and each row is unfiltered into a small
// row buffer and widened to 32 bits in front of the rows still to come, so the file takes
// one image-sized allocation, as with Qt's reader.
//
// Everything here reads hostile bytes: every length is checked against what the file holds
// and the declared size against the decode limit before anything is allocated for it.

#include "engine/load_png.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <libdeflate.h>

// (Not under ThreadSanitizer, whose runtime is not started when the CPU is first asked.)
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#include <immintrin.h>
#define TESSAVO_X86 1
#endif

#include <QColorSpace>
#include <QFile>

#include "engine/errors.h"
#include "engine/image_limits.h"
#include "engine/png_deep_colour_key.h"

namespace tessavo {
namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
// libpng refuses sides past a million pixels by default, and Qt's reader keeps that limit.
constexpr quint32 kMaxSide = 1000000;
// Ancillary chunks past this size are skipped unread, as libpng does.
constexpr quint32 kMaxAncillaryBytes = 8000000;
constexpr size_t kMaxProfileBytes = 8000000;

enum ColourType { kRgb = 2, kGreyAlpha = 4, kRgba = 6 };

quint32 be32(const uchar* p) {
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

bool is_critical(const char* type) {
    return !(type[0] & 0x20);
}

struct Decompressor {
    struct Free {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
    };
    std::unique_ptr<libdeflate_decompressor, Free> d{libdeflate_alloc_decompressor()};
};

// What the chunks before the image data say.
struct Header {
    quint32 width = 0, height = 0;
    int colour = 0;
    bool has_key = false;  // tRNS: an RGB colour that is transparent
    uchar key[3] = {};
    QByteArray profile;  // iCCP, still compressed
    bool srgb = false, gamma = false;
    int dots_x = 0, dots_y = 0;  // pHYs in dots per metre, 0 when absent
};

// A chunk at a time from the file, with the checks every chunk needs.
class ChunkReader {
public:
    ChunkReader(QIODevice& file, const QString& path)
        : file_(file), path_(path), left_(file.size() - 8) {}

    Error damaged(Failure what) const {
        return Error(Reason::about(path_, Failure::CannotDecode).then(what));
    }

    // Reads the next chunk's length and type; false at the end of the file.
    bool next(quint32& length, char type[4]) {
        uchar head[8];
        if (left_ == 0) return false;
        if (left_ < 8 || file_.read(reinterpret_cast<char*>(head), 8) != 8)
            throw damaged(Failure::PngTruncated);
        left_ -= 8;
        length = be32(head);
        std::memcpy(type, head + 4, 4);
        if (length > 0x7fffffffu) throw damaged(Failure::PngChunkLengthOutOfRange);
        // A file whose final IEND lacks its checksum is accepted, as Qt's reader does.
        if (length == 0 && left_ == 0 && std::memcmp(type, "IEND", 4) == 0) {
            missing_crc_ = true;
            return true;
        }
        if (qint64(length) + 4 > left_) throw damaged(Failure::PngTruncated);
        return true;
    }

    // Reads the data of the current chunk into `out` at `offset`, then checks its CRC.
    // False for a damaged ancillary chunk, which is to be ignored.
    bool read(const char type[4], quint32 length, uchar* out) {
        uchar crc_bytes[4];
        if (missing_crc_) return true;
        if (file_.read(reinterpret_cast<char*>(out), length) != qint64(length) ||
            file_.read(reinterpret_cast<char*>(crc_bytes), 4) != 4)
            throw damaged(Failure::PngTruncated);
        left_ -= qint64(length) + 4;
        const uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, type, 4), out, length);
        if (crc == be32(crc_bytes)) return true;
        if (is_critical(type)) throw damaged(Failure::PngChecksumMismatch);
        return false;
    }

    void skip(quint32 length) {
        if (!file_.seek(file_.pos() + qint64(length) + 4)) throw damaged(Failure::PngTruncated);
        left_ -= qint64(length) + 4;
    }

private:
    QIODevice& file_;
    const QString& path_;
    qint64 left_;
    bool missing_crc_ = false;
};

// The ICC profile of an iCCP chunk (name, NUL, method 0, zlib data), or an empty array when
// it does not inflate: libpng then drops the chunk with a warning.
QByteArray inflate_profile(const QByteArray& chunk) {
    const qsizetype name_end = chunk.indexOf('\0');
    if (name_end < 1 || name_end > 79 || name_end + 2 > chunk.size() || chunk[name_end + 1] != 0)
        return {};
    const auto* in = reinterpret_cast<const uchar*>(chunk.constData()) + name_end + 2;
    const size_t in_size = size_t(chunk.size() - name_end - 2);
    Decompressor inflater;
    for (size_t capacity = 64 * 1024; inflater.d && capacity <= kMaxProfileBytes; capacity *= 4) {
        QByteArray profile(qsizetype(capacity), Qt::Uninitialized);
        size_t actual = 0;
        const auto result = libdeflate_zlib_decompress(inflater.d.get(), in, in_size,
                                                       profile.data(), capacity, &actual);
        if (result == LIBDEFLATE_SUCCESS) return profile.left(qsizetype(actual));
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE) return {};
    }
    return {};
}

#ifdef TESSAVO_X86
bool has_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

// Sub, Average and Paeth on a whole RGB or RGBA pixel a step, its channels side by side in
// 16-bit lanes: one chain of vector steps from a pixel to the next instead of one chain of
// scalar steps per byte. Returns the bytes done; the last RGB pixel, whose four-byte load
// would pass the end of the row, is left to the scalar loop.
template <int BPP, int Filter>
__attribute__((target("ssse3"))) size_t from_left_ssse3(const uchar* __restrict raw,
                                                        const uchar* __restrict prev,
                                                        uchar* __restrict row, size_t size) {
    const __m128i zero = _mm_setzero_si128();
    const auto load4 = [&](const uchar* p) {
        quint32 v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero);
    };
    __m128i a = zero, c = zero;
    size_t i = 0;
    for (; i + 4 <= size; i += BPP) {
        const __m128i b = load4(prev + i);
        __m128i predicted;
        if constexpr (Filter == 1) {
            predicted = a;
        } else if constexpr (Filter == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        } else {
            // What does not depend on the pixel to the left is off the chain: pa, b - c.
            const __m128i b_c = _mm_sub_epi16(b, c), pa = _mm_abs_epi16(b_c);
            const __m128i a_c = _mm_sub_epi16(a, c);
            const __m128i pb = _mm_abs_epi16(a_c), pc = _mm_abs_epi16(_mm_add_epi16(a_c, b_c));
            // a unless pa is larger than pb or pc; else b unless pb is larger than pc; else c.
            const __m128i not_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
            const __m128i c_not_b = _mm_cmpgt_epi16(pb, pc);
            const __m128i b_or_c =
                _mm_or_si128(_mm_andnot_si128(c_not_b, b), _mm_and_si128(c_not_b, c));
            predicted = _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
            c = b;
        }
        // Bytes added in 16-bit lanes whose high bytes are zero: the sum wraps as a byte's.
        a = _mm_add_epi8(load4(raw + i), predicted);
        // An RGB step also writes the next pixel's first byte, which the next step rewrites.
        const quint32 out = quint32(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        std::memcpy(row + i, &out, 4);
    }
    return i;
}
#endif

// Reverses a filter that reads the pixel to the left (Sub, Average, Paeth). Each byte
// depends on the one a pixel before it: that pixel is carried in registers rather than read
// back from the row just written, which would put a store and a load into every step of
// the chain.
template <int BPP, int Filter>
void unfilter_from_left(const uchar* __restrict raw, const uchar* __restrict prev,
                        uchar* __restrict row, size_t size) {
    size_t start = 0;
#ifdef TESSAVO_X86
    if (BPP != 2 && has_ssse3()) start = from_left_ssse3<BPP, Filter>(raw, prev, row, size);
#endif
    int a[BPP] = {}, c[BPP] = {};  // left of the first pixel: zeros
    if (start > 0) {
        for (size_t k = 0; k < BPP; ++k) {
            a[k] = row[start - BPP + k];
            c[k] = prev[start - BPP + k];
        }
    }
    for (size_t i = start; i < size; i += BPP) {
#pragma GCC unroll 4
        for (size_t k = 0; k < BPP; ++k) {
            const int b = prev[i + k];
            int predicted;
            if constexpr (Filter == 1) {
                predicted = a[k];
            } else if constexpr (Filter == 3) {
                predicted = (a[k] + b) / 2;
            } else {
                const int pa = std::abs(b - c[k]), pb = std::abs(a[k] - c[k]),
                          pc = std::abs(a[k] + b - 2 * c[k]);
                predicted = pa <= pb && pa <= pc ? a[k] : pb <= pc ? b : c[k];
            }
            a[k] = uchar(raw[i + k] + predicted);
            row[i + k] = uchar(a[k]);
            c[k] = b;
        }
    }
}

// The Up filter: the sum of two rows, byte by byte. (The compiler leaves this loop scalar
// where it is inlined into the reader.)
void add_rows(const uchar* __restrict raw, const uchar* __restrict prev, uchar* __restrict row,
              size_t size) {
    size_t i = 0;
#ifdef TESSAVO_X86
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(a, b));
    }
#endif
    for (; i < size; ++i) row[i] = uchar(raw[i] + prev[i]);
}

// Reverses a row's filter in place of `row`, given the previous row unfiltered (zeros for
// the first). BPP is the bytes per pixel.
template <int BPP>
bool unfilter_row(int filter, const uchar* __restrict raw, const uchar* __restrict prev,
                  uchar* __restrict row, size_t size) {
    switch (filter) {
        case 0:
            std::memcpy(row, raw, size);
            return true;
        case 1:
            unfilter_from_left<BPP, 1>(raw, prev, row, size);
            return true;
        case 2:
            add_rows(raw, prev, row, size);
            return true;
        case 3:
            unfilter_from_left<BPP, 3>(raw, prev, row, size);
            return true;
        case 4:
            unfilter_from_left<BPP, 4>(raw, prev, row, size);
            return true;
        default:
            return false;
    }
}

#ifdef TESSAVO_X86
// Four RGB or RGBA pixels a step to B, G, R, A, with alpha 255 for RGB; returns the pixels
// done. RGB steps read four bytes past the last pixel they take: the row buffer has room.
template <int BPP>
__attribute__((target("ssse3"))) quint32 widen_ssse3(const uchar* row, uchar* out, quint32 width) {
    const __m128i order = BPP == 4
                              ? _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)
                              : _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(BPP == 4 ? 0 : int(0xff000000u));
    quint32 x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(x) * BPP));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4),
                         _mm_or_si128(_mm_shuffle_epi8(in, order), alpha));
    }
    return x;
}
#endif

// An unfiltered row to 32-bit pixels in QImage's layout (B, G, R, A in memory).
template <int BPP>
void widen_row(const uchar* __restrict row, uchar* __restrict out, quint32 width, const Header& h) {
    quint32 x = 0;
#ifdef TESSAVO_X86
    if (BPP != 2 && !h.has_key && has_ssse3()) x = widen_ssse3<BPP>(row, out, width);
#endif
    for (row += size_t(x) * BPP, out += size_t(x) * 4; x < width; ++x, row += BPP, out += 4) {
        if constexpr (BPP == 2) {
            out[0] = out[1] = out[2] = row[0];
            out[3] = row[1];
        } else {
            out[0] = row[2];
            out[1] = row[1];
            out[2] = row[0];
            if constexpr (BPP == 4)
                out[3] = row[3];
            else
                out[3] = h.has_key && row[0] == h.key[0] && row[1] == h.key[1] && row[2] == h.key[2]
                             ? 0
                             : 255;
        }
    }
}

template <int BPP>
bool unfilter_rows(const uchar* stream, uchar* pixels, const Header& h) {
    const size_t size = size_t(h.width) * BPP;
    // Zeros stand for the row above the first; the vectorised widening may read a few bytes
    // past the end of a row.
    std::vector<uchar> rows(2 * size + 16, 0);
    uchar* prev = rows.data();
    uchar* row = prev + size;
    for (quint32 y = 0; y < h.height; ++y, stream += size + 1) {
        if (!unfilter_row<BPP>(stream[0], stream + 1, prev, row, size)) return false;
        widen_row<BPP>(row, pixels + size_t(y) * h.width * 4, h.width, h);
        std::swap(prev, row);
    }
    return true;
}

}  // namespace

std::optional<QImage> load_png(const QString& path, const QByteArray& head) {
    if (!head.startsWith(QByteArray::fromRawData(kSignature, 8))) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(Reason::about(path, Failure::CannotOpen).then(file_error(file)));
    return load_png(file, path);
}

std::optional<QImage> load_png(QIODevice& file, const QString& path) {
    if (!file.peek(8).startsWith(QByteArray::fromRawData(kSignature, 8))) return std::nullopt;
    if (!file.seek(8)) throw Error(Reason::about(path, Failure::CannotOpen));
    ChunkReader chunks(file, path);

    Header h;
    quint32 length = 0;
    char type[4];
    uchar ihdr[13];
    if (!chunks.next(length, type) || std::memcmp(type, "IHDR", 4) != 0 || length != 13)
        throw chunks.damaged(Failure::PngNoHeader);
    chunks.read(type, length, ihdr);
    h.width = be32(ihdr);
    h.height = be32(ihdr + 4);
    const int depth = ihdr[8], interlace = ihdr[12];
    h.colour = ihdr[9];
    if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu ||
        ihdr[10] != 0 || ihdr[11] != 0 || interlace > 1)
        throw chunks.damaged(Failure::PngInvalidHeader);
    if (depth == 16 && h.colour == kRgb && h.width <= kMaxSide && h.height <= kMaxSide) {
        file.close();
        return load_png_deep_colour_key(path, h.width, h.height);
    }
    if (depth != 8 || (h.colour != kRgb && h.colour != kGreyAlpha && h.colour != kRgba) ||
        interlace != 0 || h.width > kMaxSide || h.height > kMaxSide)
        return std::nullopt;
    const int bpp = h.colour == kRgb ? 3 : h.colour == kRgba ? 4 : 2;
    const size_t row_size = size_t(h.width) * size_t(bpp);
    const size_t filtered_size = size_t(h.height) * (row_size + 1);
    // The most image data that is taken for this picture (see below), and no more than the
    // file holds. Room for it is made at once: grown chunk by chunk, the buffer would take
    // up to three times the data while it is copied.
    const size_t data_limit = filtered_size + filtered_size / 64 + 1024;
    const size_t data_room = std::min(data_limit, size_t(std::max<qint64>(file.size(), 0)));
    const size_t image_size = size_t(h.width) * h.height * 4;
    check_image_limit(QSize(int(h.width), int(h.height)), path);

    std::vector<uchar> data;  // the image data, all IDAT chunks joined
    bool data_ended = false, seen_profile = false;
    for (;;) {
        if (!chunks.next(length, type)) throw chunks.damaged(Failure::PngTruncated);
        if (std::memcmp(type, "IEND", 4) == 0) {
            uchar none[1];
            if (length == 0) chunks.read(type, 0, none);  // a bad checksum here fails in libpng too
            break;
        }
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (data_ended) throw chunks.damaged(Failure::PngDataSplit);
            if (data.empty()) {
                // Everything that decides the colours has been seen: leave gamma, and a profile
                // next to an sRGB chunk (libpng keeps whichever came first), to Qt's reader.
                if ((h.gamma && !h.srgb && h.profile.isEmpty()) || (h.srgb && seen_profile))
                    return std::nullopt;
                // Checked once this reader is sure to take the file, so that the memory budget
                // hears of this reader's needs rather than of Qt's.
                check_image_size(
                    QSize(int(h.width), int(h.height)), path,
                    qint64(data_room + (std::max(image_size, filtered_size) - image_size) +
                           2 * row_size + 16));
                data.reserve(data_room);
            }
            // Deflate expands no input by more than a few bytes in 16 KiB: more than that is not
            // this image's data. Qt's reader copes with it by streaming.
            if (data.size() + length > data_limit) return std::nullopt;
            const size_t at = data.size();
            data.resize(at + length);
            chunks.read(type, length, data.data() + at);
            continue;
        }
        if (!data.empty()) data_ended = true;
        if (is_critical(type)) {
            if (std::memcmp(type, "PLTE", 4) != 0)
                throw chunks.damaged(Failure::PngUnknownCriticalChunk);
            if (length > 768) return std::nullopt;
            uchar palette[768];  // a suggestion for true-colour images: its checksum counts, not
                                 // its colours
            chunks.read(type, length, palette);
            continue;
        }
        const bool wanted =
            data.empty() &&
            (std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0 ||
             std::memcmp(type, "sRGB", 4) == 0 || std::memcmp(type, "gAMA", 4) == 0 ||
             std::memcmp(type, "pHYs", 4) == 0);
        if (!wanted || length > kMaxAncillaryBytes) {
            chunks.skip(length);
            continue;
        }
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        if (!chunks.read(type, length, reinterpret_cast<uchar*>(body.data()))) continue;
        const auto* b = reinterpret_cast<const uchar*>(body.constData());
        if (std::memcmp(type, "tRNS", 4) == 0) {
            if (h.colour != kRgb) continue;  // alpha types ignore it, as libpng does
            // Keys past 8 bits and odd lengths: libpng's warnings and their outcome to Qt's reader.
            if (length != 6 || h.has_key || b[0] || b[2] || b[4]) return std::nullopt;
            h.has_key = true;
            h.key[0] = b[1];
            h.key[1] = b[3];
            h.key[2] = b[5];
        } else if (std::memcmp(type, "iCCP", 4) == 0) {
            // libpng checks a grey image's profile against its colour type; Qt's reader does that.
            if (h.colour == kGreyAlpha) return std::nullopt;
            if (!seen_profile) h.profile = body;
            seen_profile = true;
        } else if (std::memcmp(type, "sRGB", 4) == 0) {
            h.srgb = h.srgb || (length == 1 && b[0] <= 3);
        } else if (std::memcmp(type, "gAMA", 4) == 0) {
            h.gamma = h.gamma || (length == 4 && be32(b) != 0);
        } else if (length == 9 && b[8] == 1 && be32(b) <= 0x7fffffffu &&
                   be32(b + 4) <= 0x7fffffffu) {
            h.dots_x = int(be32(b));
            h.dots_y = int(be32(b + 4));
        }
    }
    if (data.empty()) throw chunks.damaged(Failure::PngNoImageData);

    // The colour space as Qt's reader derives it: a profile that parses, else sRGB.
    QColorSpace colour_space;
    if (!h.profile.isEmpty())
        colour_space = QColorSpace::fromIccProfile(inflate_profile(h.profile));
    if (!colour_space.isValid() && h.gamma && !h.srgb) return std::nullopt;
    if (!colour_space.isValid() && h.srgb) colour_space = QColorSpace(QColorSpace::SRgb);

    const size_t buffer_size = std::max(image_size, filtered_size);
    std::unique_ptr<uchar, decltype(&std::free)> buffer(
        static_cast<uchar*>(std::malloc(buffer_size)), &std::free);
    Decompressor inflater;
    if (!buffer || !inflater.d)
        throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("PNG")});
    uchar* stream = buffer.get() + (buffer_size - filtered_size);
    size_t inflated = 0;
    switch (libdeflate_zlib_decompress(inflater.d.get(), data.data(), data.size(), stream,
                                       filtered_size, &inflated)) {
        case LIBDEFLATE_SUCCESS:
            if (inflated != filtered_size) throw chunks.damaged(Failure::PngDataTruncated);
            break;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return std::nullopt;  // more data than rows: libpng warns and reads the rows
        default:
            throw chunks.damaged(Failure::PngDataDoesNotInflate);
    }
    data = {};

    const bool ok = h.colour == kRgb    ? unfilter_rows<3>(stream, buffer.get(), h)
                    : h.colour == kRgba ? unfilter_rows<4>(stream, buffer.get(), h)
                                        : unfilter_rows<2>(stream, buffer.get(), h);
    if (!ok) throw chunks.damaged(Failure::PngUnknownRowFilter);

    const QImage::Format format =
        h.colour == kRgb && !h.has_key ? QImage::Format_RGB32 : QImage::Format_ARGB32;
    uchar* pixels = buffer.get();
    QImage image(pixels, int(h.width), int(h.height), qsizetype(h.width) * 4, format, &std::free,
                 pixels);
    if (image.isNull()) throw Error(path, Failure::OutOfMemoryDecoding, {QStringLiteral("PNG")});
    buffer.release();  // the image frees it now
    if (h.dots_x > 0) image.setDotsPerMeterX(h.dots_x);
    if (h.dots_y > 0) image.setDotsPerMeterY(h.dots_y);
    if (colour_space.isValid()) image.setColorSpace(colour_space);
    return image;
}

}  // namespace tessavo
