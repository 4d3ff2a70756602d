/*
 * Encodes bytes in one pass, keeping a pending literal that starts at literal_from and is written
 * only when a long enough run or the end of the data is reached.
 */
#include "engine/writers/packbits.h"

#include <algorithm>

namespace tessavo {
namespace {

constexpr size_t kMaxLiteral = 128;
constexpr size_t kMinRun = 3;
// The longest run gives the header 0x80 + (130 - 3) = 0xff, the largest a byte can hold.
constexpr size_t kMaxRun = 130;

}  // namespace

void append_icns_packbits(QByteArray& out, const uint8_t* data, size_t count, bool literals_only) {
    const auto run_length = [&](size_t i) {
        size_t n = 1;
        while (i + n < count && n < kMaxRun && data[i + n] == data[i]) ++n;
        return n;
    };
    const auto flush_literal = [&](size_t from, size_t to) {
        while (from < to) {
            const size_t n = std::min(kMaxLiteral, to - from);
            out.append(char(n - 1));
            out.append(reinterpret_cast<const char*>(data + from), qsizetype(n));
            from += n;
        }
    };

    if (literals_only) {
        flush_literal(0, count);
        return;
    }
    // Runs of two stay in literals: as a run they would cost as much and split the literal.
    size_t literal_from = 0;
    size_t i = 0;
    while (i < count) {
        const size_t run = run_length(i);
        if (run < kMinRun) {
            // literal_from stays put, so these bytes join the pending literal.
            i += run;
            continue;
        }
        // The literal must go out before the run to keep the bytes in order.
        flush_literal(literal_from, i);
        out.append(char(0x80 + (run - kMinRun)));
        out.append(char(data[i]));
        i += run;
        literal_from = i;
    }
    flush_literal(literal_from, count);
}

}  // namespace tessavo
