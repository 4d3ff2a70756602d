// The icon-directory container, all numbers little-endian and unsigned:
//
//   offset        bytes  field
//   0             2      reserved, 0
//   2             2      resource type: 1 icon, 2 cursor
//   4             2      image count N
//   6 + 16 i      16     entry i:
//     +0          1        width, 0 meaning 256 or more
//     +1          1        height, 0 meaning 256 or more
//     +2          1        colour count, 0
//     +3          1        reserved, 0
//     +4          2        icon: colour planes / cursor: hot spot x
//     +6          2        icon: bits per pixel / cursor: hot spot y
//     +8          4        block size
//     +12         4        block offset from the start of the file
//   6 + 16 N      ...    the blocks, in entry order, back to back

#include "engine/writers/icon_directory.h"

#include <limits>

#include "engine/errors.h"
#include "engine/writers/byte_writer.h"

namespace tessavo {
namespace {

constexpr qint64 kHeaderBytes = 6;
constexpr qint64 kEntryBytes = 16;

uint32_t side_byte(int side) {
    return side < 256 ? uint32_t(side) : 0;
}

}  // namespace

QByteArray assemble_icon_directory(IconResourceType type,
                                   const std::vector<IconDirectoryEntry>& entries) {
    if (entries.size() > std::numeric_limits<uint16_t>::max())
        throw Error(Failure::IconTooManyImages, {QString::number(entries.size())});

    qint64 total = kHeaderBytes + kEntryBytes * qint64(entries.size());
    for (const IconDirectoryEntry& entry : entries) total += entry.block.size();
    if (total > std::numeric_limits<uint32_t>::max())
        throw Error(Failure::IconFileTooLarge, {QString::number(total)});

    QByteArray out;
    out.reserve(total);
    put_u16_le(out, 0);
    put_u16_le(out, uint32_t(type));
    put_u16_le(out, uint32_t(entries.size()));

    qint64 offset = kHeaderBytes + kEntryBytes * qint64(entries.size());
    for (const IconDirectoryEntry& entry : entries) {
        put_u8(out, side_byte(entry.size.width()));
        put_u8(out, side_byte(entry.size.height()));
        put_u8(out, 0);
        put_u8(out, 0);
        put_u16_le(out, entry.word_at_4);
        put_u16_le(out, entry.word_at_6);
        put_u32_le(out, uint32_t(entry.block.size()));
        put_u32_le(out, uint32_t(offset));
        offset += entry.block.size();
    }
    for (const IconDirectoryEntry& entry : entries) out.append(entry.block);
    return out;
}

}  // namespace tessavo
