#pragma once
// What an icon container holds, read from its directory without decoding any picture: the
// size of each entry, so that the largest can be chosen and decoded alone. Parses source
// bytes: call it only where untrusted input may be parsed (the decode helper, tests).

#include <vector>

#include <QByteArrayView>
#include <QSize>
#include <QString>

namespace tessavo {

struct IconEntryInfo {
    int index = 0;         // the entry's number in Qt's reader (QImageReader::jumpToImage)
    QSize size;            // pixels; empty when the directory does not say
    int depth = 0;         // bits per pixel, 32 for PNG and JPEG 2000 pictures; 0 when unknown
    bool variant = false;  // an ICNS state variant (open, dropped...), not the icon itself
    bool retina = false;   // an ICNS block for a point size at twice its pixels ("16 at 2x")
};

// The entries of an ICO or CUR file, in directory order (Qt's reader numbers them so), each
// with the size its block's own header gives (a PNG's may exceed 256), or else the
// directory's, where a side byte of 0 means 256.
// Only the entries whose 16 bytes lie inside the file are listed, whatever count the header
// claims; none for a file that is not an icon directory.
std::vector<IconEntryInfo> ico_entries(const QString& path);

// The picture an ICNS block type holds (the reader's sub-type, "ic08", or "drop-ic08" for
// a block inside a state variant), its size and depth; an empty size for a type it does
// not know. `index` is left 0.
IconEntryInfo icns_entry_by_type(QByteArrayView subtype);

// The order in which entries are worth decoding: most pixels first, then the deeper
// colour, then the icon before its variants, then the earlier entry.
void sort_largest_first(std::vector<IconEntryInfo>& entries);

}  // namespace tessavo
