// The source's EXIF and XMP, read with exiv2 (HEIF and JPEG XL files through their own
// libraries: as exiv2 sees them, they are video files, described by their name, size and
// type), made true of the output, and laid out for its format:
//
// JPG: an APP1 segment "Exif\0\0" + the TIFF-structured EXIF, and an APP1 segment
// "http://ns.adobe.com/xap/1.0/\0" + the XMP packet, each segment at most 65535 bytes from
// its length field. An XMP packet too large for its segment loses its padding; if it is
// still too large, it is written as extended XMP: the whole XMP in segments
// "http://ns.adobe.com/xmp/extension/\0" + the 32 hex digits of its MD5 + its length and
// this part's offset (4 bytes each, big-endian) + at most 65458 bytes of it, and a short
// main packet saying so (xmpNote:HasExtendedXMP, the same digits).
// PNG: an "eXIf" chunk with the EXIF as it is, and an "iTXt" chunk whose data is the keyword
// "XML:com.adobe.xmp", a NUL, compression flag 0, compression method 0, an empty language
// tag and an empty translated keyword each ended by a NUL, then the XMP packet in UTF-8.
// (exiv2 would write PNG EXIF in the older "Raw profile type exif" text chunk, which
// browsers and most viewers ignore.)
// WebP: an "EXIF" chunk with the EXIF as it is, and an "XMP " chunk with the packet.
// TIFF: the EXIF's first directory becomes entries of the output's (the ExifIFD and GPS
// pointers among them), the rest of the EXIF block is the data they point into, and the
// XMP packet is one more entry (tag 700, bytes) pointing after it.

#include "decode/source_metadata.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <zlib.h>

#include "decode/exiv2_metadata.h"
#include "decode/private_files.h"
#include "engine/errors.h"
#include "engine/load_image.h"
#include "engine/writers/byte_writer.h"

namespace tessavo {
namespace {

QByteArray read_head(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw Error(path, Failure::CannotOpenForMetadata);
    return file.read(32);
}

void append_png_chunk(QByteArray& out, const char* type, const QByteArray& data) {
    put_u32_be(out, uint32_t(data.size()));
    const qsizetype crc_from = out.size();
    out.append(type, 4);
    out.append(data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.constData() + crc_from),
                            uInt(out.size() - crc_from));
    put_u32_be(out, uint32_t(crc));
}

void append_riff_chunk(QByteArray& out, const char* type, const QByteArray& data) {
    out.append(type, 4);
    put_u32_le(out, uint32_t(data.size()));
    out.append(data);
    if (data.size() % 2) out.append('\0');
}

void put_u16_be(QByteArray& out, uint32_t value) {
    put_u8(out, value >> 8);
    put_u8(out, value);
}

// A JPEG segment's length field counts itself and what follows, in 16 bits.
constexpr qsizetype MAX_SEGMENT_DATA = 65535 - 2;
const QByteArray kExifMark("Exif\0\0", 6);
const QByteArray kXmpMark("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray kExtendedXmpMark("http://ns.adobe.com/xmp/extension/\0", 35);
// After the mark, the GUID and the two 4-byte numbers.
constexpr qsizetype MAX_EXTENDED_PART = MAX_SEGMENT_DATA - 35 - 32 - 4 - 4;

void append_app1(QByteArray& out, const QByteArray& mark, const QByteArray& data) {
    out.append("\xff\xe1", 2);
    put_u16_be(out, uint32_t(2 + mark.size() + data.size()));
    out.append(mark);
    out.append(data);
}

// `packet` without the whitespace that pads it for editing in place, which a reader does
// not need.
QByteArray without_padding(const QByteArray& packet) {
    const qsizetype end = packet.lastIndexOf("<?xpacket end");
    if (end < 0) return packet;
    qsizetype from = end;
    while (from > 0 && QByteArrayView(" \t\r\n").contains(packet[from - 1])) --from;
    return packet.left(from) + "\n" + packet.mid(end);
}

// The XMP of `packet` serialized on its own, without the packet's wrapper, as extended XMP
// is stored; empty when it holds no x:xmpmeta or rdf:RDF element.
QByteArray xmp_without_wrapper(const QByteArray& packet) {
    for (const auto& [open, close] :
         {std::pair<const char*, const char*>{"<x:xmpmeta", "</x:xmpmeta>"},
          {"<rdf:RDF", "</rdf:RDF>"}}) {
        const qsizetype from = packet.indexOf(open);
        const qsizetype to = packet.lastIndexOf(close);
        if (from < 0 || to < from) continue;
        const QByteArray element = packet.mid(from, to + qstrlen(close) - from);
        if (element.startsWith("<x:xmpmeta")) return element;
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + element + "</x:xmpmeta>";
    }
    return {};
}

void append_xmp_segments(QByteArray& out, const QByteArray& packet, const QString& path) {
    if (packet.size() <= MAX_SEGMENT_DATA - kXmpMark.size())
        return append_app1(out, kXmpMark, packet);
    if (const QByteArray trimmed = without_padding(packet);
        trimmed.size() <= MAX_SEGMENT_DATA - kXmpMark.size())
        return append_app1(out, kXmpMark, trimmed);
    const QByteArray whole = xmp_without_wrapper(packet);
    if (whole.isEmpty()) throw Error(path, Failure::XmpTooLarge);
    const QByteArray guid =
        QCryptographicHash::hash(whole, QCryptographicHash::Md5).toHex().toUpper();
    append_app1(out, kXmpMark,
                "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                "rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                "xmpNote:HasExtendedXMP=\"" +
                    guid + "\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
    for (qsizetype at = 0; at < whole.size(); at += MAX_EXTENDED_PART) {
        QByteArray part = guid;
        put_u32_be(part, uint32_t(whole.size()));
        put_u32_be(part, uint32_t(at));
        part.append(whole.mid(at, MAX_EXTENDED_PART));
        append_app1(out, kExtendedXmpMark, part);
    }
}

OutputMetadata lay_out_jpeg(const SourceMetadata& metadata, const QString& path) {
    OutputMetadata out;
    if (!metadata.exif.isEmpty()) {
        if (metadata.exif.size() > MAX_SEGMENT_DATA - kExifMark.size())
            throw Error(path, Failure::ExifTooLarge);
        append_app1(out.blocks, kExifMark, metadata.exif);
    }
    if (!metadata.xmp.isEmpty()) append_xmp_segments(out.blocks, metadata.xmp, path);
    return out;
}

// The sizes of the TIFF field types 1 to 13 (BYTE to IFD); others are taken as bytes.
qint64 field_bytes(quint16 type, quint32 count) {
    static constexpr int sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return qint64(type < std::size(sizes) ? sizes[type] : 1) * count;
}

quint16 le16(const QByteArray& b, qint64 at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 le32(const QByteArray& b, qint64 at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}

struct TiffLayout {
    QByteArray blob;  // the EXIF block: the blocks
    std::vector<quint32> block_offsets;
    struct Entry {
        QByteArray bytes;
        bool offset = false;  // its value points into the blob
    };
    std::vector<Entry> entries;

    // `at` within the blob: `bytes` readable there.
    void need(qint64 at, qint64 bytes) const {
        if (at < 0 || at + bytes > blob.size())
            throw std::runtime_error("its EXIF could not be laid out for TIFF");
    }

    // The entries of the directory at `at` that point on, with `depth` directories above.
    void walk_directory(qint64 at, int depth) {
        need(at, 2);
        const int count = le16(blob, at);
        need(at + 2, 12 * qint64(count) + 4);
        for (int i = 0; i < count; ++i) {
            const qint64 entry = at + 2 + 12 * i;
            const quint16 tag = le16(blob, entry);
            const bool pointer =
                tag == 0x8769 || tag == 0x8825 || tag == 0xa005;  // Exif, GPS, Interop
            const bool points =
                pointer || field_bytes(le16(blob, entry + 2), le32(blob, entry + 4)) > 4;
            if (points) need(le32(blob, entry + 8), 0);
            if (depth == 0)
                entries.push_back({blob.mid(entry, 12), points});
            else if (points)
                block_offsets.push_back(quint32(entry + 8));
            if (pointer && depth < 2) walk_directory(le32(blob, entry + 8), depth + 1);
        }
        // No directory chains on: the thumbnail's was dropped, and sub-directories have none.
        qToLittleEndian<quint32>(0, blob.data() + at + 2 + 12 * count);
    }
};

OutputMetadata lay_out_tiff(const SourceMetadata& metadata) {
    TiffLayout layout;
    layout.blob = metadata.exif;
    if (!layout.blob.isEmpty()) {
        if (!layout.blob.startsWith(QByteArray("II*\0", 4)) || layout.blob.size() < 8)
            throw std::runtime_error("its EXIF could not be laid out for TIFF");
        layout.walk_directory(le32(layout.blob, 4), 0);
    }
    if (!metadata.xmp.isEmpty()) {
        if (layout.blob.size() % 2) layout.blob.append('\0');
        QByteArray entry;
        put_u16_le(entry, 700);
        put_u16_le(entry, 1);  // BYTE
        put_u32_le(entry, uint32_t(metadata.xmp.size()));
        const bool points = metadata.xmp.size() > 4;
        if (points) {
            put_u32_le(entry, uint32_t(layout.blob.size()));
            layout.blob.append(metadata.xmp);
        } else {
            entry.append(metadata.xmp.leftJustified(4, '\0'));
        }
        layout.entries.push_back({entry, points});
    }
    std::stable_sort(
        layout.entries.begin(), layout.entries.end(),
        [](const auto& a, const auto& b) { return le16(a.bytes, 0) < le16(b.bytes, 0); });
    OutputMetadata out;
    for (const TiffLayout::Entry& entry : layout.entries) {
        // A tag twice would make the directory invalid; the first is kept.
        if (!out.tiff_entries.isEmpty() &&
            le16(out.tiff_entries, out.tiff_entries.size() - 12) == le16(entry.bytes, 0))
            continue;
        if (entry.offset) out.tiff_offsets.push_back(quint32(out.tiff_entries.size() + 8));
        out.tiff_entries.append(entry.bytes);
    }
    for (const quint32 at : layout.block_offsets)
        out.tiff_offsets.push_back(quint32(out.tiff_entries.size()) + at);
    out.blocks = layout.blob;
    return out;
}

}  // namespace

namespace {

bool metadata_refused = false;

std::atomic<const Exiv2Metadata*> loaded_module{nullptr};

// The module is opened once and never closed. A helper opens it inside its sandbox, which
// lets it read the module's file (see prepare_sandbox).
const Exiv2Metadata& exiv2_module() {
    static const Exiv2Metadata* const functions = [] {
        const QByteArray file = QFile::encodeName(exiv2_module_file());
        void* module = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
        const auto table = module ? reinterpret_cast<const Exiv2Metadata* (*)()>(
                                        dlsym(module, "tessavo_exiv2_metadata"))
                                  : nullptr;
        if (!table)
            throw Error(Reason(Failure::CannotOpenLibrary, {QFile::decodeName(file)})
                            .then(Failure::Detail, {QString::fromLocal8Bit(dlerror())}));
        return table();
    }();
    loaded_module.store(functions);
    return *functions;
}

const Exiv2Metadata* exiv2_module_if_loaded() {
    return loaded_module.load();
}

}  // namespace

void refuse_reading_metadata_here() {
    metadata_refused = true;
}

SourceMetadata read_metadata(const QString& path, const QString& format, QSize output_size) {
    if (metadata_refused) throw Error(path, Failure::MetadataReadByHelperOnly);
    try {
        const QByteArray head = read_head(path);
        const Exiv2Metadata& exiv2 = exiv2_module();
        SourceMetadata metadata;
        if (has_heif_signature(head) || has_jxl_signature(head)) {
            const ContainerMetadata stored =
                has_heif_signature(head) ? read_heif_metadata(path) : read_jxl_metadata(path);
            exiv2.from_items(stored.exif_item, stored.xmp, format, output_size, metadata.exif,
                             metadata.xmp);
        } else if (!exiv2.read_file(QFile::encodeName(path), format, output_size, metadata.exif,
                                    metadata.xmp)) {
            throw Error(path, Failure::CannotOpenForMetadata);
        }
        return metadata;
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(Reason::about(path, Failure::CannotReadMetadata)
                        .then(Failure::Detail, {QString::fromLocal8Bit(e.what())}));
    }
}

OutputMetadata lay_out_metadata(const SourceMetadata& metadata, const QString& format,
                                const QString& path) {
    const QString f = format.toUpper();
    OutputMetadata out;
    if (metadata.exif.isEmpty() && metadata.xmp.isEmpty()) return out;
    try {
        if (f == QLatin1String("JPG")) return lay_out_jpeg(metadata, path);
        if (f == QLatin1String("TIFF")) return lay_out_tiff(metadata);
        if (f == QLatin1String("PNG")) {
            if (!metadata.exif.isEmpty()) append_png_chunk(out.blocks, "eXIf", metadata.exif);
            if (!metadata.xmp.isEmpty())
                append_png_chunk(out.blocks, "iTXt",
                                 QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + metadata.xmp);
        } else if (f == QLatin1String("WEBP")) {
            if (!metadata.exif.isEmpty()) append_riff_chunk(out.blocks, "EXIF", metadata.exif);
            if (!metadata.xmp.isEmpty()) append_riff_chunk(out.blocks, "XMP ", metadata.xmp);
        }
    } catch (const std::exception& e) {
        if (dynamic_cast<const Error*>(&e)) throw;
        throw Error(path, Failure::Detail, {QString::fromLocal8Bit(e.what())});
    }
    return out;
}

PreparedSource prepare_for_output(const QString& name, const QString& path, const QString& format,
                                  const ConvertOptions& options) {
    PreparedSource prepared = prepare_source(name, path, format, options);
    if (options.keep_metadata && carries_metadata(format))
        prepared.metadata =
            lay_out_metadata(read_metadata(path, format, prepared.image.size()), format, name);
    return prepared;
}

PreparedSource prepare_for_output(const QString& path, const QString& format,
                                  const ConvertOptions& options) {
    return prepare_for_output(path, path, format, options);
}

void forget_xmp_namespaces() {
    if (const Exiv2Metadata* exiv2 = exiv2_module_if_loaded()) exiv2->forget_xmp_namespaces();
}

}  // namespace tessavo
