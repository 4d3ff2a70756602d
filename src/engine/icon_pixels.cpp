// ICO and CUR: the directory of icon_entries.cpp; entry i's block length and offset at
// 6 + 16 i + 8 and + 12. A 32-bit BMP block, numbers little-endian:
//   0   4   header size h (at least 40); the pixels follow it, there is no colour table
//   4   4   width w;  8  4  height 2 h' (colour rows and mask rows; positive: bottom up)
//   14  2   bits per pixel, 32;  16  4  compression, 0
//   h   4 w h'  rows bottom first, each pixel B, G, R, A
//
// ICNS: "icns", the file length, then blocks of type (4 letters), length (8 included) and
// data. An RGB block holds three planes (red, green, blue) of w x w bytes, each run-length
// coded: a byte b < 0x80 starts b + 1 literal bytes, b >= 0x80 repeats the next byte
// b - 125 times. it32 data starts with four zero bytes. Its mask block (s8mk, l8mk, h8mk,
// t8mk) holds w x w alpha bytes.

#include "engine/icon_pixels.h"

#include <array>
#include <cstdint>

#include <QFile>

#include "engine/image_limits.h"

namespace tessavo {
namespace {

uint32_t u8(QByteArrayView b, qsizetype at) {
    return uint8_t(b[at]);
}
uint32_t u16_le(QByteArrayView b, qsizetype at) {
    return u8(b, at) | u8(b, at + 1) << 8;
}
uint32_t u32_le(QByteArrayView b, qsizetype at) {
    return u16_le(b, at) | u16_le(b, at + 2) << 16;
}
uint32_t u32_be(QByteArrayView b, qsizetype at) {
    return u8(b, at) << 24 | u8(b, at + 1) << 16 | u8(b, at + 2) << 8 | u8(b, at + 3);
}

QByteArray read_at(QFile& file, qint64 offset, qint64 length) {
    if (offset < 0 || length < 0 || offset + length > file.size() || !file.seek(offset)) return {};
    QByteArray bytes = file.read(length);
    return bytes.size() == length ? bytes : QByteArray();
}

struct RgbType {
    const char* rgb;
    const char* mask;
    int side;
};
constexpr std::array<RgbType, 4> kRgbTypes = {
    {{"is32", "s8mk", 16}, {"il32", "l8mk", 32}, {"ih32", "h8mk", 48}, {"it32", "t8mk", 128}}};

// The planes of run-length data, or nothing when it does not fill them exactly.
std::optional<QByteArray> unpack_planes(QByteArrayView data, qsizetype plane_bytes) {
    QByteArray out;
    out.reserve(plane_bytes * 3);
    qsizetype at = 0;
    while (out.size() < plane_bytes * 3) {
        if (at >= data.size()) return std::nullopt;
        const uint32_t header = u8(data, at++);
        const qsizetype count = header < 0x80 ? header + 1 : header - 125;
        if (out.size() + count > plane_bytes * 3) return std::nullopt;
        if (header < 0x80) {
            if (at + count > data.size()) return std::nullopt;
            out.append(data.sliced(at, count));
            at += count;
        } else {
            if (at >= data.size()) return std::nullopt;
            out.append(count, data[at++]);
        }
    }
    return out;
}

}  // namespace

std::optional<QImage> read_ico_bmp32_entry(const QString& path, int index) {
    QFile file(path);
    if (index < 0 || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray entry = read_at(file, 6 + 16 * qint64(index), 16);
    if (entry.isEmpty()) return std::nullopt;
    const qint64 length = u32_le(entry, 8), offset = u32_le(entry, 12);
    const QByteArray head = read_at(file, offset, 40);
    if (head.isEmpty()) return std::nullopt;
    const uint32_t header_bytes = u32_le(head, 0);
    const int32_t w = int32_t(u32_le(head, 4)), h2 = int32_t(u32_le(head, 8));
    if (header_bytes < 40 || u16_le(head, 14) != 32 || u32_le(head, 16) != 0 || w <= 0 || h2 < 2 ||
        h2 % 2 != 0)
        return std::nullopt;
    const QSize size(w, h2 / 2);
    const qint64 colour_bytes = qint64(w) * size.height() * 4;
    if (header_bytes + colour_bytes > length) return std::nullopt;
    check_image_size(size, path);
    const QByteArray pixels = read_at(file, offset + header_bytes, colour_bytes);
    if (pixels.isEmpty()) return std::nullopt;
    QImage image(size, QImage::Format_ARGB32);
    if (image.isNull()) return std::nullopt;
    bool any_alpha = false;
    for (int y = 0; y < size.height(); ++y) {
        const char* row = pixels.constData() + qint64(size.height() - 1 - y) * w * 4;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x, row += 4) {
            out[x] = qRgba(uint8_t(row[2]), uint8_t(row[1]), uint8_t(row[0]), uint8_t(row[3]));
            any_alpha = any_alpha || row[3] != 0;
        }
    }
    if (!any_alpha) return std::nullopt;
    return image;
}

std::optional<QImage> read_icns_rgb_entry(const QString& path, QByteArrayView type) {
    const RgbType* kind = nullptr;
    for (const RgbType& candidate : kRgbTypes)
        if (type == QByteArrayView(candidate.rgb)) kind = &candidate;
    if (!kind) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray header = read_at(file, 0, 8);
    if (header.isEmpty() || !header.startsWith("icns")) return std::nullopt;
    const qint64 end = std::min<qint64>(u32_be(header, 4), file.size());
    QByteArray rgb, mask;
    for (qint64 at = 8; at + 8 <= end;) {
        const QByteArray block = read_at(file, at, 8);
        const qint64 length = u32_be(block, 4);
        if (block.isEmpty() || length < 8 || at + length > end) break;
        const QByteArrayView name = QByteArrayView(block).first(4);
        if (name == QByteArrayView(kind->rgb) && rgb.isEmpty())
            rgb = read_at(file, at + 8, length - 8);
        else if (name == QByteArrayView(kind->mask) && mask.isEmpty())
            mask = read_at(file, at + 8, length - 8);
        at += length;
    }
    const qsizetype plane = qsizetype(kind->side) * kind->side;
    if (mask.size() != plane) return std::nullopt;
    QByteArrayView data(rgb);
    if (type == QByteArrayView("it32")) {
        if (data.size() < 4) return std::nullopt;
        data = data.sliced(4);
    }
    // Data exactly as long as raw interleaved pixels is raw, which Qt's reader takes.
    if (data.size() == plane * 4) return std::nullopt;
    const std::optional<QByteArray> planes = unpack_planes(data, plane);
    if (!planes) return std::nullopt;
    QImage image(kind->side, kind->side, QImage::Format_ARGB32);
    for (int y = 0; y < kind->side; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kind->side; ++x) {
            const qsizetype i = qsizetype(y) * kind->side + x;
            out[x] = qRgba(uint8_t((*planes)[i]), uint8_t((*planes)[plane + i]),
                           uint8_t((*planes)[2 * plane + i]), uint8_t(mask[i]));
        }
    }
    return image;
}

}  // namespace tessavo
