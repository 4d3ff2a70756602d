#pragma once
// Appending integers to a byte buffer with the byte order spelled out at each call, so a
// layout never depends on the host's endianness or a struct's padding.

#include <cstdint>

#include <QByteArray>

namespace tessavo {

inline void put_u8(QByteArray& out, uint32_t value) {
    out.append(char(value & 0xFF));
}

inline void put_u16_le(QByteArray& out, uint32_t value) {
    put_u8(out, value);
    put_u8(out, value >> 8);
}

inline void put_u32_le(QByteArray& out, uint32_t value) {
    put_u8(out, value);
    put_u8(out, value >> 8);
    put_u8(out, value >> 16);
    put_u8(out, value >> 24);
}

inline void put_u32_be(QByteArray& out, uint32_t value) {
    put_u8(out, value >> 24);
    put_u8(out, value >> 16);
    put_u8(out, value >> 8);
    put_u8(out, value);
}

// Overwrites the 4 bytes at `at` (a length written before it was known).
inline void set_u32_be(QByteArray& out, qsizetype at, uint32_t value) {
    out[at] = char(value >> 24);
    out[at + 1] = char(value >> 16);
    out[at + 2] = char(value >> 8);
    out[at + 3] = char(value);
}

}  // namespace tessavo
