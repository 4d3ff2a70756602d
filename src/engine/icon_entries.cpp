// ICO and CUR files open with a directory, all numbers little-endian:
//   offset      bytes  field
//   0           2      reserved, 0
//   2           2      resource type: 1 icon, 2 cursor
//   4           2      entry count n
//   6 + 16 i    16     entry i:
//     +0        1        width, 0 for 256
//     +1        1        height, 0 for 256
//     +2        2        colour count, reserved
//     +4        2        icon: colour planes; cursor: hot spot x
//     +6        2        icon: bits per pixel; cursor: hot spot y
//     +8        4        block length
//     +12       4        block offset from the start of the file
// A block is a PNG stream or a BMP info header and its pixels. The PNG header gives the
// width and height at bytes 16 and 20 (big-endian), bit depth at 24 and colour type at 25;
// the BMP header (at least 40 bytes, its length first) the width and twice the height at
// bytes 4 and 8 (signed), bits per pixel at 14.
//
// The count is the writer's word: the entries listed are those the file can hold, so a
// directory that claims 65535 entries in a few bytes costs a few look-ups, and the work
// is bounded by the file's length.

#include "engine/icon_entries.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <tuple>

#include <QByteArray>
#include <QFile>

namespace tessavo {
namespace {

constexpr qint64 kHeaderBytes = 6;
constexpr qint64 kEntryBytes = 16;
constexpr qint64 kBlockHeadBytes = 26;

uint32_t u8(const QByteArray& b, qsizetype at) {
    return uint8_t(b[at]);
}
uint32_t u16_le(const QByteArray& b, qsizetype at) {
    return u8(b, at) | u8(b, at + 1) << 8;
}
uint32_t u32_le(const QByteArray& b, qsizetype at) {
    return u16_le(b, at) | u16_le(b, at + 2) << 16;
}
uint32_t u32_be(const QByteArray& b, qsizetype at) {
    return u8(b, at) << 24 | u8(b, at + 1) << 16 | u8(b, at + 2) << 8 | u8(b, at + 3);
}

int png_bits_per_pixel(uint32_t bit_depth, uint32_t colour_type) {
    switch (colour_type) {
        case 0:
            return int(bit_depth);  // grey
        case 2:
            return int(bit_depth) * 3;  // RGB
        case 3:
            return int(bit_depth);  // palette
        case 4:
            return int(bit_depth) * 2;  // grey and alpha
        case 6:
            return int(bit_depth) * 4;  // RGBA
        default:
            return 0;
    }
}

// What the block itself says of the entry, which is what decoding it gives: its true size
// (a PNG's may exceed 256, which the directory cannot say) and depth.
void read_block_head(QFile& file, uint32_t offset, IconEntryInfo& entry) {
    if (qint64(offset) + kBlockHeadBytes > file.size() || !file.seek(offset)) return;
    const QByteArray head = file.read(kBlockHeadBytes);
    if (head.size() < kBlockHeadBytes) return;
    if (head.startsWith("\x89PNG\r\n\x1a\n") && head.mid(12, 4) == "IHDR") {
        const uint32_t w = u32_be(head, 16), h = u32_be(head, 20);
        // A size no picture can have leaves the directory's word; the decode refuses it.
        if (w > 0 && h > 0 && w <= uint32_t(INT32_MAX) && h <= uint32_t(INT32_MAX))
            entry.size = QSize(int(w), int(h));
        entry.depth = png_bits_per_pixel(u8(head, 24), u8(head, 25));
    } else if (u32_le(head, 0) >= 40) {
        // The height counts the colour rows and the mask rows; top-down bitmaps say it
        // negative.
        const int64_t w = int32_t(u32_le(head, 4)), h = std::abs(int64_t(int32_t(u32_le(head, 8))));
        if (w > 0 && h >= 2) entry.size = QSize(int(w), int(h / 2));
        if (const uint32_t bits = u16_le(head, 14); bits > 0 && bits <= 32) entry.depth = int(bits);
    }
}

struct IcnsType {
    const char* name;
    int width, height, depth;
    bool retina = false;
};

// Block types by the picture they hold; retina types ("16 at 2x") by their pixels.
constexpr std::array<IcnsType, 30> kIcnsTypes = {{
    {"ICON", 32, 32, 1},          {"ICN#", 32, 32, 1},
    {"icm#", 16, 12, 1},          {"icm4", 16, 12, 4},
    {"icm8", 16, 12, 8},          {"ics#", 16, 16, 1},
    {"ics4", 16, 16, 4},          {"ics8", 16, 16, 8},
    {"is32", 16, 16, 32},         {"icl4", 32, 32, 4},
    {"icl8", 32, 32, 8},          {"il32", 32, 32, 32},
    {"ich#", 48, 48, 1},          {"ich4", 48, 48, 4},
    {"ich8", 48, 48, 8},          {"ih32", 48, 48, 32},
    {"it32", 128, 128, 32},       {"icp4", 16, 16, 32},
    {"icp5", 32, 32, 32},         {"icp6", 64, 64, 32},
    {"ic04", 16, 16, 32},         {"ic05", 32, 32, 32},
    {"ic07", 128, 128, 32},       {"ic08", 256, 256, 32},
    {"ic09", 512, 512, 32},       {"ic10", 1024, 1024, 32, true},
    {"ic11", 32, 32, 32, true},   {"ic12", 64, 64, 32, true},
    {"ic13", 256, 256, 32, true}, {"ic14", 512, 512, 32, true},
}};

}  // namespace

std::vector<IconEntryInfo> ico_entries(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    const QByteArray header = file.read(kHeaderBytes);
    if (header.size() < kHeaderBytes || u16_le(header, 0) != 0) return {};
    const uint32_t type = u16_le(header, 2);
    if (type != 1 && type != 2) return {};
    const qint64 room = (file.size() - kHeaderBytes) / kEntryBytes;
    const qint64 count = std::clamp<qint64>(room, 0, u16_le(header, 4));
    const QByteArray directory = file.read(count * kEntryBytes);
    if (directory.size() < count * kEntryBytes) return {};

    std::vector<IconEntryInfo> entries;
    entries.reserve(size_t(count));
    for (int i = 0; i < int(count); ++i) {
        const qsizetype at = qsizetype(i) * kEntryBytes;
        IconEntryInfo entry;
        entry.index = i;
        const uint32_t w = u8(directory, at), h = u8(directory, at + 1);
        entry.size = QSize(w ? int(w) : 256, h ? int(h) : 256);
        if (type == 1) entry.depth = int(std::min<uint32_t>(u16_le(directory, at + 6), 32));
        read_block_head(file, u32_le(directory, at + 12), entry);
        entries.push_back(entry);
    }
    return entries;
}

IconEntryInfo icns_entry_by_type(QByteArrayView subtype) {
    IconEntryInfo entry;
    if (const qsizetype dash = subtype.indexOf('-'); dash >= 0) {
        entry.variant = true;
        subtype = subtype.sliced(dash + 1);
    }
    for (const IcnsType& type : kIcnsTypes) {
        if (subtype == QByteArrayView(type.name)) {
            entry.size = QSize(type.width, type.height);
            entry.depth = type.depth;
            entry.retina = type.retina;
            break;
        }
    }
    return entry;
}

void sort_largest_first(std::vector<IconEntryInfo>& entries) {
    const auto key = [](const IconEntryInfo& e) {
        const qint64 pixels = e.size.isValid() ? qint64(e.size.width()) * e.size.height() : 0;
        return std::tuple(-pixels, -e.depth, e.variant, e.index);
    };
    std::sort(entries.begin(), entries.end(),
              [&](const IconEntryInfo& a, const IconEntryInfo& b) { return key(a) < key(b); });
}

}  // namespace tessavo
