#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>

namespace tessavo {

// Appends the `count` bytes at `data` in the run-length code of the ICNS is32/il32
// channels, a PackBits variant:
//   header h < 0x80:  h + 1 literal bytes follow (1 to 128)
//   header h >= 0x80: one byte follows, repeated h - 125 times (3 to 130)
// With `literals_only` the data is stored as literal packets alone (never shorter, but
// its length is then known in advance).
void append_icns_packbits(QByteArray& out, const uint8_t* data, size_t count,
                          bool literals_only = false);

}  // namespace tessavo
