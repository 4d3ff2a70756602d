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

}  // namespace tessavo
