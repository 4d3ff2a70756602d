// Placing metadata laid out by the decode helper (see metadata.h for what each format gets)
// into our own encoders' output. Nothing here reads the source's metadata: the blocks are
// walked only to check that their sizes add up and their kinds are the format's, so that a
// helper that was taken over can spoil at most the metadata of its own file's output.
//
// JPG: the APP1 segments go right after SOI, or after the JFIF APP0 segment that our
// encoder writes first.
// PNG: the chunks go right after IHDR (which our PNG writer always writes first, with 13
// bytes of data); all numbers big-endian:
//   offset  bytes  field
//   0       4      data length n
//   4       4      type
//   8       n      data
//   8 + n   4      CRC-32 of type and data
// WebP: libwebpmux turns the simple file into the extended one and adds the chunks.
// TIFF (little-endian, as libtiff writes it here): the blocks are appended to the file, the
// offsets that point into them moved by where they land, and a new first directory is
// written after them: the output's own entries and the metadata's, merged in ascending tag
// order (the output's own entry wins a tag both have), followed by the old directory's
// next-directory offset. The header's first-directory offset then points at it; the old
// directory stays, unreferenced.

#include "engine/metadata.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>

#include <QDataStream>
#include <QtEndian>

#include <webp/mux.h>

#include "engine/errors.h"
#include "engine/writers/byte_writer.h"

namespace tessavo {
namespace {

Error cannot_write(const QString& format, const Reason& why) {
    return Error(Reason(Failure::CannotWriteMetadata, {format}).then(why));
}

// Byte by byte: the callers have checked that the bytes are there.
quint32 byte_at(const QByteArray& bytes, qsizetype at) {
    return quint32(uchar(bytes.at(at)));
}

quint32 be32(const QByteArray& bytes, qsizetype at) {
    return byte_at(bytes, at) << 24 | byte_at(bytes, at + 1) << 16 | byte_at(bytes, at + 2) << 8 |
           byte_at(bytes, at + 3);
}

quint32 le32(const QByteArray& bytes, qsizetype at) {
    return byte_at(bytes, at) | byte_at(bytes, at + 1) << 8 | byte_at(bytes, at + 2) << 16 |
           byte_at(bytes, at + 3) << 24;
}

quint16 le16(const QByteArray& bytes, qsizetype at) {
    return quint16(byte_at(bytes, at) | byte_at(bytes, at + 1) << 8);
}

void set_le32(QByteArray& bytes, qsizetype at, quint32 value) {
    qToLittleEndian<quint32>(value, bytes.data() + at);
}

// Each block of `blocks` by the length that its header (read by `length`, which returns
// the whole block's size or 0) gives; throws when they do not end exactly where `blocks`
// does. `accept` checks each block's kind.
template <typename Length, typename Accept>
void check_blocks(const QByteArray& blocks, qsizetype header, const QString& format,
                  const QString& kind, Length length, Accept accept) {
    for (qsizetype at = 0; at < blocks.size();) {
        if (blocks.size() - at < header || !accept(at))
            throw cannot_write(format, Reason(Failure::DecoderSentNoBlock, {kind}));
        const qint64 bytes = length(at);
        if (bytes < header || bytes > blocks.size() - at)
            throw cannot_write(format, Reason(Failure::DecoderBlockWrongSize, {kind}));
        at += bytes;
    }
}

QByteArray embed_in_jpeg(const QByteArray& jpeg, const QByteArray& segments) {
    const QString format = QStringLiteral("JPG");
    check_blocks(
        segments, 4, format, QStringLiteral("APP1 segment"),
        [&](qsizetype at) {
            return 2 + qint64(qFromBigEndian<quint16>(segments.constData() + at + 2));
        },
        [&](qsizetype at) { return segments.mid(at, 2) == "\xff\xe1"; });
    if (!jpeg.startsWith("\xff\xd8"))
        throw cannot_write(format,
                           Reason(Failure::OutputDoesNotStartWith, {QStringLiteral("SOI")}));
    qsizetype at = 2;
    if (jpeg.mid(2, 2) == "\xff\xe0" && jpeg.size() >= 6) at = 4 + qint64(be32(jpeg, 2) & 0xffff);
    if (at > jpeg.size()) throw cannot_write(format, Failure::App0CutShort);
    QByteArray out = jpeg;
    return out.insert(at, segments);
}

QByteArray embed_in_png(const QByteArray& png, const QByteArray& chunks) {
    const QString format = QStringLiteral("PNG");
    check_blocks(
        chunks, 12, format, QStringLiteral("eXIf or iTXt chunk"),
        [&](qsizetype at) { return 12 + qint64(be32(chunks, at)); },
        [&](qsizetype at) {
            const QByteArray type = chunks.mid(at + 4, 4);
            return type == "eXIf" || type == "iTXt";
        });
    constexpr qsizetype kAfterIhdr = 8 + 4 + 4 + 13 + 4;
    if (!png.startsWith("\x89PNG\r\n\x1a\n") || png.mid(8, 8) != QByteArray("\0\0\0\x0dIHDR", 8))
        throw cannot_write(format,
                           Reason(Failure::OutputDoesNotStartWith, {QStringLiteral("IHDR")}));
    QByteArray out = png;
    return out.insert(kAfterIhdr, chunks);
}

QByteArray embed_in_webp(const QByteArray& webp, const QByteArray& chunks) {
    const QString format = QStringLiteral("WebP");
    check_blocks(
        chunks, 8, format, QStringLiteral("EXIF or XMP chunk"),
        [&](qsizetype at) {
            const qint64 size = le32(chunks, at + 4);
            return 8 + size + (size & 1);
        },
        [&](qsizetype at) {
            const QByteArray type = chunks.mid(at, 4);
            return type == "EXIF" || type == "XMP ";
        });
    struct MuxDelete {
        void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
    };
    const WebPData image{reinterpret_cast<const uint8_t*>(webp.constData()), size_t(webp.size())};
    const std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxCreate(&image, 0));
    if (!mux) throw cannot_write(format, Failure::OutputNotWebP);
    for (qsizetype at = 0; at < chunks.size();) {
        const quint32 size = le32(chunks, at + 4);
        const WebPData data{reinterpret_cast<const uint8_t*>(chunks.constData() + at + 8), size};
        if (WebPMuxSetChunk(mux.get(), chunks.mid(at, 4).constData(), &data, 1) != WEBP_MUX_OK)
            throw cannot_write(format, Failure::WebPRefusedChunk);
        at += 8 + size + (size & 1);
    }
    WebPData assembled{};
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
        throw cannot_write(format, Failure::WebPCouldNotAssemble);
    QByteArray out(reinterpret_cast<const char*>(assembled.bytes), qsizetype(assembled.size));
    WebPDataClear(&assembled);
    return out;
}

// The size of `count` values of the TIFF field type `type` (1 to 13, BYTE to IFD; others
// are taken as bytes).
qint64 field_bytes(quint16 type, quint32 count) {
    static constexpr int sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return qint64(type < std::size(sizes) ? sizes[type] : 1) * count;
}

QByteArray embed_in_tiff(const QByteArray& tiff, const OutputMetadata& metadata) {
    const QString format = QStringLiteral("TIFF");
    const QByteArray& added = metadata.tiff_entries;
    QByteArray blocks = metadata.blocks;
    const auto bad = [&](Failure why) { return cannot_write(format, why); };
    if (added.size() % 12 != 0) throw bad(Failure::TiffEntriesWrongSize);
    for (qsizetype at = 12; at < added.size(); at += 12)
        if (le16(added, at) <= le16(added, at - 12)) throw bad(Failure::TiffEntriesNotAscending);

    if (!tiff.startsWith(QByteArray("II*\0", 4)) || tiff.size() < 8)
        throw bad(Failure::OutputNotLittleEndianTiff);
    const qint64 directory = le32(tiff, 4);
    if (directory < 8 || directory > tiff.size() - 2) throw bad(Failure::OutputDamaged);
    const int count = le16(tiff, directory);
    if (directory + 2 + 12 * qint64(count) + 4 > tiff.size()) throw bad(Failure::OutputDamaged);

    // Offsets are even in TIFF, and the blocks are laid out for that.
    QByteArray out = tiff;
    if (out.size() % 2) out.append('\0');
    const qint64 base = out.size();
    if (base + blocks.size() + 12 * (count + qint64(added.size() / 12)) + 6 > UINT32_MAX)
        throw bad(Failure::TiffPast4GiB);
    QByteArray entries = added;
    for (const quint32 position : metadata.tiff_offsets) {
        const bool in_entries = position < quint32(added.size());
        QByteArray& holder = in_entries ? entries : blocks;
        const qint64 at = in_entries ? position : qint64(position) - added.size();
        // An entry's data must lie within the blocks too.
        const qint64 extent =
            in_entries && at + 4 <= holder.size()
                ? std::max<qint64>(field_bytes(le16(holder, at - 6), le32(holder, at - 4)), 1)
                : 1;
        if ((in_entries && position % 12 != 8) || at + 4 > holder.size() ||
            le32(holder, at) + extent > blocks.size())
            throw bad(Failure::OffsetOutsideData);
        set_le32(holder, at, quint32(le32(holder, at) + base));
    }
    out.append(blocks);
    if (out.size() % 2) out.append('\0');

    std::map<quint16, QByteArray> merged;
    for (qsizetype at = 0; at < entries.size(); at += 12)
        merged[le16(entries, at)] = entries.mid(at, 12);
    for (int i = 0; i < count; ++i) {
        const QByteArray entry = tiff.mid(directory + 2 + 12 * i, 12);
        merged[le16(entry, 0)] = entry;
    }
    const quint32 next = le32(tiff, directory + 2 + 12 * count);
    set_le32(out, 4, quint32(out.size()));
    put_u16_le(out, quint32(merged.size()));
    for (const auto& [tag, entry] : merged) out.append(entry);
    put_u32_le(out, next);
    return out;
}

}  // namespace

bool carries_metadata(const QString& format) {
    const QString f = format.toUpper();
    return f == QLatin1String("JPG") || f == QLatin1String("PNG") || f == QLatin1String("WEBP") ||
           f == QLatin1String("TIFF");
}

QDataStream& operator<<(QDataStream& out, const OutputMetadata& metadata) {
    return out << metadata.blocks << metadata.tiff_entries << metadata.tiff_offsets;
}

QDataStream& operator>>(QDataStream& in, OutputMetadata& metadata) {
    return in >> metadata.blocks >> metadata.tiff_entries >> metadata.tiff_offsets;
}

void throw_metadata_too_large(const QString& path) {
    throw Error(path, Failure::MetadataLargerThanMiB,
                {QString::number(MAX_METADATA_ITEM_BYTES >> 20)});
}

QByteArray embed_metadata(const QByteArray& encoded, const QString& format,
                          const OutputMetadata& metadata) {
    if (metadata.isEmpty() || !carries_metadata(format)) return encoded;
    const QString f = format.toUpper();
    if (f != QLatin1String("TIFF") &&
        (!metadata.tiff_entries.isEmpty() || !metadata.tiff_offsets.isEmpty()))
        throw cannot_write(format, Failure::DecoderSentTiffEntries);
    if (f == QLatin1String("JPG")) return embed_in_jpeg(encoded, metadata.blocks);
    if (f == QLatin1String("PNG")) return embed_in_png(encoded, metadata.blocks);
    if (f == QLatin1String("WEBP")) return embed_in_webp(encoded, metadata.blocks);
    return embed_in_tiff(encoded, metadata);
}

}  // namespace tessavo
