/*
 * Sizes a deflate block exactly from its symbol counts, then writes its bits from the same parse.
 * The counts feed both the dynamic code and the static size, which can be weighed against the
 * stored size before one form is written. Sizing and writing must stay in step, sharing code
 * lengths, slots and extra bits, because BitWriter does not check its room.
 */
#include "deflate/block_writer.h"

#include <algorithm>
#include <cstring>

#include "deflate/huffman.h"

namespace orvanel::codec::deflate {

namespace {

struct StaticLengths {
    uint8_t litlen[kNumLitLen];
    uint8_t dist[kNumDist];
    constexpr StaticLengths() : litlen(), dist() {
        for (unsigned s = 0; s < kNumLitLen; s++) litlen[s] = fixed_litlen_length(s);
        for (unsigned s = 0; s < kNumDist; s++) dist[s] = kFixedDistLength;
    }
};
constexpr StaticLengths kStatic{};

uint64_t data_bits(const Frequencies& f, const uint8_t* litlen, const uint8_t* dist) {
    uint64_t bits = f.extra_bits();
    for (unsigned s = 0; s < kNumLitLen; s++) bits += uint64_t(f.litlen[s]) * litlen[s];
    for (unsigned s = 0; s < kNumDist; s++) bits += uint64_t(f.dist[s]) * dist[s];
    return bits;
}

void write_steps(BitWriter& w, const Step* steps, size_t count, const uint8_t* litlen_lens,
                 const uint8_t* dist_lens) {
    uint16_t lit[kNumLitLen], dist[kNumDist];
    canonical_codes(litlen_lens, kNumLitLen, lit);
    canonical_codes(dist_lens, kNumDist, dist);
    for (size_t i = 0; i < count; i++) {
        const Step s = steps[i];
        if (s.dist == 0) {
            w.put(lit[s.len], litlen_lens[s.len]);
            continue;
        }
        const unsigned ls = kSlots.len_slot[s.len], ds = kSlots.dist_slot(s.dist);
        const unsigned len_bits = litlen_lens[kFirstLength + ls];
        // Code and extra bits go out in one put, the extra bits above the code: length 20 is slot
        // 12 with base 19, so symbol 269 is followed by the value 1 in 2 extra bits.
        w.put(lit[kFirstLength + ls] | uint32_t(s.len - kLengthBase[ls]) << len_bits,
              len_bits + kLengthExtra[ls]);
        w.put(dist[ds] | uint32_t(s.dist - kDistBase[ds]) << dist_lens[ds],
              dist_lens[ds] + kDistExtra[ds]);
    }
    w.put(lit[kEndOfBlock], litlen_lens[kEndOfBlock]);
}

}  // namespace

void Frequencies::count(const Step* steps, size_t n) {
    std::memset(litlen, 0, sizeof litlen);
    std::memset(dist, 0, sizeof dist);
    for (size_t i = 0; i < n; i++) {
        const Step s = steps[i];
        if (s.dist == 0) {
            litlen[s.len]++;
        } else {
            litlen[kFirstLength + kSlots.len_slot[s.len]]++;
            dist[kSlots.dist_slot(s.dist)]++;
        }
    }
    // Counted once per block, since write_steps ends each block with this symbol, even an empty
    // one.
    litlen[kEndOfBlock]++;
}

uint64_t Frequencies::extra_bits() const {
    uint64_t bits = 0;
    for (unsigned i = 0; i < kNumLengthSlots; i++)
        bits += uint64_t(litlen[kFirstLength + i]) * kLengthExtra[i];
    for (unsigned i = 0; i < kNumDistSlots; i++) bits += uint64_t(dist[i]) * kDistExtra[i];
    return bits;
}

void DynamicCode::build(const Frequencies& freq, bool every_way) {
    build_sized(freq, freq, every_way);
}

void DynamicCode::build_for_small_header(const Frequencies& freq) {
    // The plain code gets its best header first, so that the comparison below sets it against the
    // evened code on equal terms; a tie keeps the plain one.
    set_header(true);
    Frequencies even = freq;
    even_out(even.litlen, kUsedLitLen);
    even_out(even.dist, kUsedDist);
    if (std::memcmp(&even, &freq, sizeof even) == 0) return;
    DynamicCode other;
    other.build_sized(even, freq, true);
    if (other.bits < bits) *this = other;
}

void DynamicCode::build_sized(const Frequencies& lengths_from, const Frequencies& freq,
                              bool every_way) {
    huffman_lengths(lengths_from.litlen, kUsedLitLen, kMaxCodeLength, litlen);
    huffman_lengths(lengths_from.dist, kUsedDist, kMaxCodeLength, dist);
    std::fill(litlen + kUsedLitLen, litlen + kNumLitLen, 0);
    std::fill(dist + kUsedDist, dist + kNumDist, 0);
    // Trailing unused symbols are left out of the header, but deflate cannot announce fewer than
    // 257 literal/length codes or 1 distance code.
    num_litlen = kUsedLitLen;
    while (num_litlen > kFirstLength && litlen[num_litlen - 1] == 0) num_litlen--;
    num_dist = kUsedDist;
    while (num_dist > 1 && dist[num_dist - 1] == 0) num_dist--;
    // Clears what an earlier build left, as set_header subtracts the old header's bits before
    // adding the new ones.
    header.bits = 0;
    bits = 3 + data_bits(freq, litlen, dist);
    set_header(every_way);
}

void DynamicCode::set_header(bool every_way) {
    bits -= header.bits;
    header = choose_header(*this, every_way);
    bits += header.bits;
}

uint64_t static_block_bits(const Frequencies& freq) {
    return 3 + data_bits(freq, kStatic.litlen, kStatic.dist);
}

const uint8_t* static_litlen_lengths() {
    return kStatic.litlen;
}

const uint8_t* static_dist_lengths() {
    return kStatic.dist;
}

size_t stored_size(size_t n) {
    // Each block costs 5 bytes, 3 header bits padded to a byte and two 16-bit length fields: 65535
    // bytes take one block, 65536 take two and 65546 bytes in all.
    const size_t blocks = n == 0 ? 1 : (n + 65534) / 65535;
    return n + 5 * blocks;
}

void put_dynamic_block(BitWriter& w, const DynamicCode& code, const Step* steps, size_t count,
                       bool final) {
    w.put((final ? 1 : 0) | 2 << 1, 3);  // dynamic Huffman
    put_header(w, code.header, code);
    write_steps(w, steps, count, code.litlen, code.dist);
}

void put_static_block(BitWriter& w, const Step* steps, size_t count, bool final) {
    w.put((final ? 1 : 0) | 1 << 1, 3);  // static Huffman
    write_steps(w, steps, count, kStatic.litlen, kStatic.dist);
}

size_t write_stored(const uint8_t* in, size_t n, uint8_t* out) {
    BitWriter w(out);
    size_t at = 0;
    // Runs once even when n is 0, which gives one empty final block, as stored_size counts.
    do {
        const size_t len = std::min<size_t>(n - at, 65535);
        const bool last = at + len == n;
        w.put(last ? 1 : 0, 3);  // stored block
        // The length fields start on a byte boundary, and bytes() ignores pending bits, so nothing
        // may be left in the accumulator.
        w.flush();
        w.put(uint32_t(len) | uint32_t(len ^ 0xffff) << 16, 32);
        w.flush();
        w.bytes(in + at, len);
        at += len;
    } while (at < n);
    return w.flush();
}

}  // namespace orvanel::codec::deflate
