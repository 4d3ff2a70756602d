#pragma once
// The icon-directory container shared by ICO and CUR files: a header, one 16-byte entry
// per image, then the image blocks back to back.

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QSize>

namespace tessavo {

enum class IconResourceType : uint16_t { Icon = 1, Cursor = 2 };

struct IconDirectoryEntry {
    QSize size;  // pixels; a side of 256 or more is stored as 0
    // Entry bytes 4-7: colour planes and bits per pixel for an icon, the hot spot's x and y
    // for a cursor.
    uint16_t word_at_4 = 0;
    uint16_t word_at_6 = 0;
    QByteArray block;  // the image data, stored as is
};

// The whole file. Throws Error when the entries or their offsets do not fit their fields.
QByteArray assemble_icon_directory(IconResourceType type,
                                   const std::vector<IconDirectoryEntry>& entries);

}  // namespace tessavo
