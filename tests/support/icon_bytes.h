#pragma once
// Reading back the byte formats the icon writers lay out: the ICO/CUR directory, PNG
// stream lengths, ICNS blocks and their run-length planes. Parsers throw
// std::runtime_error on data that runs past its end, so a test can ASSERT_NO_THROW.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>

namespace tessavo::test {

inline uint32_t byte_at(const QByteArray& b, qsizetype at) {
    if (at < 0 || at >= b.size())
        throw std::runtime_error("read past the end at offset " + std::to_string(at));
    return uint8_t(b[at]);
}
inline uint32_t u16_le(const QByteArray& b, qsizetype at) {
    return byte_at(b, at) | byte_at(b, at + 1) << 8;
}
inline uint32_t u32_le(const QByteArray& b, qsizetype at) {
    return u16_le(b, at) | u16_le(b, at + 2) << 16;
}
inline uint32_t u32_be(const QByteArray& b, qsizetype at) {
    return byte_at(b, at) << 24 | byte_at(b, at + 1) << 16 | byte_at(b, at + 2) << 8 |
           byte_at(b, at + 3);
}

struct IconDirEntry {
    uint32_t width_byte = 0, height_byte = 0, colour_count = 0, reserved = 0, word_at_4 = 0,
             word_at_6 = 0, size = 0, offset = 0;
    QByteArray block;
};

struct IconDir {
    uint32_t reserved = 0, type = 0, count = 0;
    std::vector<IconDirEntry> entries;
};

inline IconDir parse_icon_dir(const QByteArray& b) {
    IconDir dir{u16_le(b, 0), u16_le(b, 2), u16_le(b, 4), {}};
    for (uint32_t i = 0; i < dir.count; ++i) {
        const qsizetype at = 6 + 16 * qsizetype(i);
        IconDirEntry e{byte_at(b, at),     byte_at(b, at + 1), byte_at(b, at + 2),
                       byte_at(b, at + 3), u16_le(b, at + 4),  u16_le(b, at + 6),
                       u32_le(b, at + 8),  u32_le(b, at + 12), {}};
        if (qint64(e.offset) + e.size > b.size()) throw std::runtime_error("block past the end");
        e.block = b.mid(e.offset, e.size);
        dir.entries.push_back(e);
    }
    return dir;
}

// Length of the PNG stream at the start of `b`, through its IEND chunk; nullopt when `b`
// does not start with one.
inline std::optional<qsizetype> png_stream_length(const QByteArray& b) {
    if (!b.startsWith("\x89PNG\r\n\x1a\n")) return std::nullopt;
    qsizetype at = 8;
    while (at + 12 <= b.size()) {
        const qsizetype next = at + 12 + qsizetype(u32_be(b, at));
        if (b.mid(at + 4, 4) == "IEND") return next;
        at = next;
    }
    return std::nullopt;
}

struct IcnsBlock {
    QByteArray type;
    uint32_t length;
    QByteArray data;
};

// The blocks of an ICNS file; throws when the magic or the lengths are wrong.
inline std::vector<IcnsBlock> parse_icns(const QByteArray& b) {
    if (!b.startsWith("icns")) throw std::runtime_error("no icns magic");
    if (u32_be(b, 4) != uint32_t(b.size())) throw std::runtime_error("file length field is wrong");
    std::vector<IcnsBlock> blocks;
    for (qsizetype at = 8; at < b.size();) {
        const uint32_t length = u32_be(b, at + 4);
        if (length < 8 || at + length > b.size()) throw std::runtime_error("bad block length");
        blocks.push_back({b.mid(at, 4), length, b.mid(at + 8, length - 8)});
        at += length;
    }
    return blocks;
}

// Expands ICNS run-length data (header < 0x80: that many plus one literals; otherwise one
// byte repeated header - 125 times) into `planes` planes of `pixels` bytes each. nullopt
// when a plane overruns or the data does not end exactly after the last plane.
inline std::optional<QByteArray> unpack_icns_rle(const QByteArray& data, int pixels,
                                                 int planes = 3) {
    QByteArray out;
    qsizetype at = 0;
    for (int plane = 0; plane < planes; ++plane) {
        qsizetype filled = 0;
        while (filled < pixels) {
            if (at >= data.size()) return std::nullopt;
            const uint32_t header = uint8_t(data[at++]);
            if (header < 0x80) {
                const qsizetype n = header + 1;
                if (filled + n > pixels || at + n > data.size()) return std::nullopt;
                out.append(data.mid(at, n));
                at += n;
                filled += n;
            } else {
                const qsizetype n = header - 125;
                if (filled + n > pixels || at >= data.size()) return std::nullopt;
                out.append(n, data[at++]);
                filled += n;
            }
        }
    }
    if (at != data.size()) return std::nullopt;
    return out;
}

}  // namespace tessavo::test
