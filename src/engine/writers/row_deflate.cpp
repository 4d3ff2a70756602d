// The stream (RFC 1950 around RFC 1951):
//   0x78 0x01                      zlib header: Deflate, 32 KiB window, no dictionary
//   blocks                         dynamic Huffman blocks of up to kBlockSymbols symbols
//                                  each, bits packed from the least significant end
//   Adler-32 of the input          4 bytes, big-endian
// Each block: BFINAL (1 bit), BTYPE 2 (2 bits), HLIT - 257 (5), HDIST - 1 (5),
// HCLEN - 4 (4), HCLEN code-length code lengths (3 bits each, in kCodeLengthOrder), the
// literal/length and distance code lengths coded with them (16: repeat the last 3-6 times,
// 17: 3-10 zeros, 18: 11-138 zeros), then the symbols and the end-of-block symbol 256.

#include "engine/writers/row_deflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <libdeflate.h>

namespace tessavo {
namespace {

constexpr size_t kMinMatch = 3, kMaxMatch = 258, kWindow = 32768;
// Chosen with bench/tiff_effort on photos fitted in 1024 (see tiff_writer.cpp):
// Literals of predicted samples cost 3 to 6 bits, so a short match far away costs more than
// the bytes it replaces: matches one pixel or one row back count from 6 bytes, others from 8,
// which is also what the hash covers, so that a chain holds places that really match and two
// of them are enough.
constexpr size_t kShortestNear = 6, kShortestFar = 8, kHashedBytes = 8;
constexpr int kHashBits = 16, kChainDepth = 2;
// A match shorter than this is held back while the next position is searched too (lazy
// matching): 0.9 % smaller files for a tenth more time.
constexpr size_t kLazyBelow = 32;
// After 4 positions in a row without a match, 1 to 3 more are passed over unsearched (noisy
// parts of a picture): 0.5 % larger files for a fifth less time.
constexpr int kSkipAfterLog2 = 2;
constexpr size_t kMostSkipped = 3;
constexpr size_t kBlockSymbols = size_t(1) << 15;
constexpr int kLiteralLengthSymbols = 286, kDistanceSymbols = 30, kCodeLengthSymbols = 19;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length 3-258 to its symbol's index (symbol - 257). 258 has a symbol of its own.
constexpr std::array<uint8_t, kMaxMatch + 1> kLengthSymbol = [] {
    std::array<uint8_t, kMaxMatch + 1> table{};
    for (size_t s = 0; s < kLengthBase.size(); ++s)
        for (size_t n = kLengthBase[s];
             n < size_t(kLengthBase[s]) + (size_t(1) << kLengthExtra[s]) && n <= kMaxMatch; ++n)
            table[n] = uint8_t(s);
    return table;
}();

int distance_symbol(uint32_t distance) {
    const uint32_t x = distance - 1;
    if (x < 4) return int(x);
    const int log = 31 - __builtin_clz(x);
    return 2 * log + int((x >> (log - 1)) & 1);
}

// The first kHashedBytes bytes at `p`, hashed.
uint32_t hash_at(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    static_assert(kHashedBytes == 8);
    return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

size_t match_length(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + size_t(__builtin_ctzll(x ^ y) >> 3);
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Huffman code lengths for `count` symbols, none longer than `limit`. Every symbol that
// occurs gets a code, and at least two symbols do: a code of one symbol is not complete.
void code_lengths(const uint32_t* frequency, int count, int limit, uint8_t* lengths) {
    std::array<std::pair<uint32_t, int>, kLiteralLengthSymbols> leaves;
    int n = 0;
    for (int s = 0; s < count; ++s) {
        lengths[s] = 0;
        if (frequency[s]) leaves[size_t(n++)] = {frequency[s], s};
    }
    for (int s = 0; n < 2 && s < count; ++s)
        if (!frequency[s]) leaves[size_t(n++)] = {0, s};
    if (n == 2) {
        lengths[leaves[0].second] = lengths[leaves[1].second] = 1;
        return;
    }
    std::sort(leaves.begin(), leaves.begin() + n);
    // Leaves in rising frequency and the inner nodes in the order they are made are two
    // sorted queues: the two lightest nodes are at their fronts.
    std::array<uint32_t, 2 * kLiteralLengthSymbols> weight;
    std::array<int, 2 * kLiteralLengthSymbols> parent, depth;
    for (int i = 0; i < n; ++i) weight[size_t(i)] = leaves[size_t(i)].first;
    int leaf = 0, inner = n, next = n;
    const auto lightest = [&] {
        if (leaf < n && (inner >= next || weight[size_t(leaf)] <= weight[size_t(inner)]))
            return leaf++;
        return inner++;
    };
    for (; next < 2 * n - 1; ++next) {
        const int a = lightest(), b = lightest();
        weight[size_t(next)] = weight[size_t(a)] + weight[size_t(b)];
        parent[size_t(a)] = parent[size_t(b)] = next;
    }
    depth[size_t(2 * n - 2)] = 0;
    for (int i = 2 * n - 3; i >= 0; --i) depth[size_t(i)] = depth[size_t(parent[size_t(i)])] + 1;

    // Too deep leaves are lifted to `limit`; then codes at `limit` are dropped and shorter
    // ones split in two until the lengths fit a prefix code again.
    std::array<int, 16> at_length{};
    for (int i = 0; i < n; ++i) ++at_length[size_t(std::min(depth[size_t(i)], limit))];
    uint32_t total = 0;
    for (int l = 1; l <= limit; ++l) total += uint32_t(at_length[size_t(l)]) << (limit - l);
    for (; total > (uint32_t(1) << limit); --total) {
        --at_length[size_t(limit)];
        for (int l = limit - 1; l > 0; --l)
            if (at_length[size_t(l)]) {
                --at_length[size_t(l)];
                at_length[size_t(l + 1)] += 2;
                break;
            }
    }
    // The rarest symbols take the longest codes.
    int i = 0;
    for (int l = limit; l > 0; --l)
        for (int k = 0; k < at_length[size_t(l)]; ++k)
            lengths[leaves[size_t(i++)].second] = uint8_t(l);
}

// Canonical codes for the lengths, bit-reversed: Deflate sends a code's first bit first.
void canonical_codes(const uint8_t* lengths, int count, uint16_t* codes) {
    std::array<int, 16> at_length{};
    for (int s = 0; s < count; ++s) ++at_length[lengths[s]];
    at_length[0] = 0;
    std::array<uint32_t, 16> next{};
    uint32_t code = 0;
    for (int l = 1; l < 16; ++l)
        next[size_t(l)] = code = (code + uint32_t(at_length[size_t(l - 1)])) << 1;
    for (int s = 0; s < count; ++s) {
        const int length = lengths[s];
        if (!length) continue;
        uint32_t value = next[size_t(length)]++, reversed = 0;
        for (int b = 0; b < length; ++b, value >>= 1) reversed = (reversed << 1) | (value & 1);
        codes[s] = uint16_t(reversed);
    }
}

class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    // At most 32 bits at a time.
    void put(uint32_t bits, int count) {
        pending_ |= uint64_t(bits) << used_;
        used_ += count;
        if (used_ >= 32) {
            for (int b = 0; b < 4; ++b) *out_++ = uint8_t(pending_ >> (8 * b));
            pending_ >>= 32;
            used_ -= 32;
        }
    }
    uint8_t* finish() {
        for (; used_ > 0; used_ -= 8, pending_ >>= 8) *out_++ = uint8_t(pending_);
        used_ = 0;
        return out_;
    }

private:
    uint8_t* out_;
    uint64_t pending_ = 0;
    int used_ = 0;
};

// One dynamic Huffman block of `n` symbols: a literal byte where `distances` is 0, else a
// match of that length and distance.
void write_block(BitWriter& bits, const uint16_t* symbols, const uint16_t* distances, size_t n,
                 bool last) {
    std::array<uint32_t, kLiteralLengthSymbols> literal_frequency{};
    std::array<uint32_t, kDistanceSymbols> distance_frequency{};
    for (size_t i = 0; i < n; ++i) {
        if (!distances[i]) {
            ++literal_frequency[symbols[i]];
        } else {
            ++literal_frequency[257 + size_t(kLengthSymbol[symbols[i]])];
            ++distance_frequency[size_t(distance_symbol(distances[i]))];
        }
    }
    literal_frequency[256] = 1;
    std::array<uint8_t, kLiteralLengthSymbols> literal_lengths{};
    std::array<uint8_t, kDistanceSymbols> distance_lengths{};
    code_lengths(literal_frequency.data(), kLiteralLengthSymbols, 15, literal_lengths.data());
    code_lengths(distance_frequency.data(), kDistanceSymbols, 15, distance_lengths.data());
    int literal_count = kLiteralLengthSymbols, distance_count = kDistanceSymbols;
    while (literal_count > 257 && !literal_lengths[size_t(literal_count - 1)]) --literal_count;
    while (distance_count > 1 && !distance_lengths[size_t(distance_count - 1)]) --distance_count;
    // The two sets of lengths are sent as one sequence: a run may cross from one to the other.
    std::array<uint8_t, kLiteralLengthSymbols + kDistanceSymbols> lengths;
    std::copy_n(literal_lengths.begin(), literal_count, lengths.begin());
    std::copy_n(distance_lengths.begin(), distance_count, lengths.begin() + literal_count);
    const int all = literal_count + distance_count;

    // The lengths as code-length symbols, with the extra bits of 16, 17 and 18.
    std::array<std::pair<uint8_t, uint8_t>, kLiteralLengthSymbols + kDistanceSymbols> runs;
    size_t run_count = 0;
    std::array<uint32_t, kCodeLengthSymbols> run_frequency{};
    const auto emit = [&](int symbol, int extra) {
        runs[run_count++] = {uint8_t(symbol), uint8_t(extra)};
        ++run_frequency[size_t(symbol)];
    };
    for (int i = 0; i < all;) {
        const uint8_t value = lengths[size_t(i)];
        int run = 1;
        while (i + run < all && lengths[size_t(i + run)] == value) ++run;
        i += run;
        if (value == 0) {
            for (; run >= 11; run -= std::min(run, 138)) emit(18, std::min(run, 138) - 11);
            if (run >= 3) emit(17, run - 3), run = 0;
            for (; run > 0; --run) emit(0, 0);
        } else {
            emit(value, 0);
            for (--run; run >= 3; run -= std::min(run, 6)) emit(16, std::min(run, 6) - 3);
            for (; run > 0; --run) emit(value, 0);
        }
    }
    std::array<uint8_t, kCodeLengthSymbols> run_lengths{};
    std::array<uint16_t, kCodeLengthSymbols> run_codes{};
    code_lengths(run_frequency.data(), kCodeLengthSymbols, 7, run_lengths.data());
    canonical_codes(run_lengths.data(), kCodeLengthSymbols, run_codes.data());
    int order_count = kCodeLengthSymbols;
    while (order_count > 4 && !run_lengths[kCodeLengthOrder[size_t(order_count - 1)]])
        --order_count;

    bits.put(last ? 1 : 0, 1);
    bits.put(2, 2);
    bits.put(uint32_t(literal_count - 257), 5);
    bits.put(uint32_t(distance_count - 1), 5);
    bits.put(uint32_t(order_count - 4), 4);
    for (int i = 0; i < order_count; ++i) bits.put(run_lengths[kCodeLengthOrder[size_t(i)]], 3);
    static constexpr int kRunExtraBits[3] = {2, 3, 7};
    for (size_t i = 0; i < run_count; ++i) {
        const auto [symbol, extra] = runs[i];
        bits.put(run_codes[symbol], run_lengths[symbol]);
        if (symbol >= 16) bits.put(extra, kRunExtraBits[symbol - 16]);
    }

    std::array<uint16_t, kLiteralLengthSymbols> literal_codes{};
    std::array<uint16_t, kDistanceSymbols> distance_codes{};
    canonical_codes(literal_lengths.data(), kLiteralLengthSymbols, literal_codes.data());
    canonical_codes(distance_lengths.data(), kDistanceSymbols, distance_codes.data());
    for (size_t i = 0; i < n; ++i) {
        if (!distances[i]) {
            bits.put(literal_codes[symbols[i]], literal_lengths[symbols[i]]);
            continue;
        }
        const size_t length = kLengthSymbol[symbols[i]];
        bits.put(literal_codes[257 + length], literal_lengths[257 + length]);
        bits.put(symbols[i] - kLengthBase[length], kLengthExtra[length]);
        const auto distance = size_t(distance_symbol(distances[i]));
        bits.put(distance_codes[distance], distance_lengths[distance]);
        bits.put(distances[i] - kDistanceBase[distance], kDistanceExtra[distance]);
    }
    bits.put(literal_codes[256], literal_lengths[256]);
}

}  // namespace

RowDeflater::RowDeflater(size_t row_bytes, size_t pixel_bytes)
    : row_bytes_(row_bytes), pixel_bytes_(pixel_bytes) {}

std::span<uint8_t> RowDeflater::compress(const uint8_t* in, size_t size) {
    // At most 15 bits a literal and 48 a match of three or more bytes, and a block's
    // header is under 300 bytes.
    std::vector<uint8_t>& out = out_;
    out.resize(std::max(out.size(), 2 + 2 * size + 320 * (size / kBlockSymbols + 2) + 4));
    head_.assign(size_t(1) << kHashBits, -1);
    chain_.assign(kWindow, 0);
    symbols_.resize(kBlockSymbols);
    distances_.resize(kBlockSymbols);
    out[0] = 0x78;
    out[1] = 0x01;
    BitWriter bits(out.data() + 2);
    size_t n = 0;
    // The chain holds the distance from each of the last 32 KiB of positions to the one
    // before it with the same hash, 0 for none that near.
    const auto insert = [&](size_t at, uint32_t hash) {
        int32_t& head = head_[hash];
        chain_[at % kWindow] =
            head >= 0 && at - size_t(head) <= kWindow ? uint16_t(at - size_t(head)) : 0;
        head = int32_t(at);
    };
    struct Match {
        size_t length = 0, distance = 0;
    };
    const auto longest = [&](size_t at, uint32_t hash) {
        const size_t limit = std::min(kMaxMatch, size - at);
        Match best;
        if (limit < kMinMatch) return best;
        const auto try_distance = [&](size_t distance, size_t shortest) {
            if (distance == 0 || distance > at || distance > kWindow || best.length == limit)
                return;
            const size_t length = match_length(in + at, in + at - distance, limit);
            if (length >= shortest && length > best.length) best = {length, distance};
        };
        try_distance(pixel_bytes_, kShortestNear);
        try_distance(row_bytes_, kShortestNear);
        if (limit >= kHashedBytes) {
            const int32_t head = head_[hash];
            size_t distance = head >= 0 ? at - size_t(head) : 0;
            for (int depth = 0; distance && distance <= kWindow && depth < kChainDepth; ++depth) {
                if (distance != pixel_bytes_ && distance != row_bytes_)
                    try_distance(distance, kShortestFar);
                const uint16_t step = chain_[(at - distance) % kWindow];
                if (!step) break;
                distance += step;
            }
        }
        return best;
    };
    // Positions with kHashedBytes bytes from them on.
    const size_t hashed_end = size >= kHashedBytes ? size - kHashedBytes + 1 : 0;
    const auto emit = [&](const Match& match, size_t at) {
        if (match.length) {
            symbols_[n] = uint16_t(match.length);
            distances_[n] = uint16_t(match.distance);
        } else {
            symbols_[n] = in[at];
            distances_[n] = 0;
        }
        if (++n == kBlockSymbols) {
            write_block(bits, symbols_.data(), distances_.data(), n, false);
            n = 0;
        }
    };
    Match pending;
    bool have_pending = false;
    size_t misses = 0;
    for (size_t at = 0; at < size;) {
        const uint32_t hash = at < hashed_end ? hash_at(in + at) : 0;
        Match match = have_pending ? pending : longest(at, hash);
        have_pending = false;
        if (at < hashed_end) insert(at, hash);
        if (match.length && match.length < kLazyBelow && at + 1 < size) {
            pending = longest(at + 1, at + 1 < hashed_end ? hash_at(in + at + 1) : 0);
            if (pending.length > match.length) {
                emit({}, at);
                ++at;
                have_pending = true;
                continue;
            }
        }
        emit(match, at);
        size_t next = at + std::max<size_t>(match.length, 1);
        if (match.length) {
            misses = 0;
        } else if (++misses >= (size_t(1) << kSkipAfterLog2)) {
            const size_t skipped = std::min(misses >> kSkipAfterLog2, kMostSkipped);
            for (size_t k = 0; k < skipped && next < size; ++k, ++next) {
                emit({}, next);
                if (next < hashed_end) insert(next, hash_at(in + next));
            }
            at = next - 1;
        }
        for (const size_t hashed = std::min(next, hashed_end); ++at < hashed;)
            insert(at, hash_at(in + at));
        at = next;
    }
    write_block(bits, symbols_.data(), distances_.data(), n, true);
    uint8_t* end = bits.finish();
    const uint32_t adler = libdeflate_adler32(1, in, size);
    for (int b = 3; b >= 0; --b) *end++ = uint8_t(adler >> (8 * b));
    return {out.data(), size_t(end - out.data())};
}

}  // namespace tessavo
