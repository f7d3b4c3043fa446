#include "deflate/header_rewrite.h"

#include <cstring>

#include "bytes.h"
#include "deflate/bit_writer.h"
#include "deflate/constants.h"
#include "deflate/header.h"
#include "deflate/huffman.h"

namespace orvanel::codec::deflate {

namespace {

// A precode table entry for the next 7 bits of a header: the bits of its
// code, those with its extra bits, the length it sends (kPrevious for symbol
// 16) and its least repeat count. code_bits is 0 where no code begins so.
struct PrecodeEntry {
    uint8_t code_bits, bits, value, base;
};
constexpr uint8_t kPrevious = 0xff;

// A dynamic block's header as it was sent.
struct SentHeader {
    CodeLengths code;
    uint32_t counts[kNumPrecode] = {};  // how many lengths are 0, 1, ... 15
    size_t end = 0;                     // the bit after the header; 0 when unreadable
    uint32_t eob = 0;                   // the end-of-block code, reversed
    unsigned eob_len = 0;
};

// Reads the header from bit 3 of `in` (n bytes, 8 readable past them).
SentHeader read_header(const uint8_t* in, size_t n) {
    SentHeader h;
    const uint64_t first = load64(in);
    const unsigned num_litlen = unsigned(first >> 3 & 31) + kFirstLength;
    const unsigned num_dist = unsigned(first >> 8 & 31) + 1;
    const unsigned num_precode = unsigned(first >> 13 & 15) + 4;
    uint8_t precode[kNumPrecode] = {};
    const uint64_t lengths = load64(in + 2) >> 1;  // from bit 17: 19 lengths of 3 bits
    for (unsigned i = 0; i < num_precode; i++) precode[kPrecodeOrder[i]] = lengths >> (3 * i) & 7;
    uint16_t codes[kNumPrecode];
    canonical_codes(precode, kNumPrecode, codes);
    PrecodeEntry table[1 << kMaxPrecodeLength] = {};
    for (unsigned s = 0; s < kNumPrecode; s++) {
        if (!precode[s]) continue;
        const uint8_t value = s < kRepeatPrevious    ? uint8_t(s)
                              : s == kRepeatPrevious ? kPrevious
                                                     : 0;
        const PrecodeEntry e = {precode[s], uint8_t(precode[s] + kPrecodeExtra[s]), value,
                                kPrecodeRepeatBase[s]};
        for (unsigned i = codes[s]; i < (1u << kMaxPrecodeLength); i += 1u << precode[s]) {
            table[i] = e;
        }
    }
    // Bits least significant first from a 64-bit buffer, refilled to at
    // least 56 whenever fewer are left than the 14 a symbol may take. The
    // lengths go into one sequence with room for a 16-byte store past its
    // end; for the end-of-block code, how many literal/length codes have
    // each length, and how many of them come before symbol 256.
    const size_t start = 17 + 3 * num_precode;
    // A stream too short for its own precode lengths.
    if (start / 8 > n) return h;
    const uint8_t* p = in + start / 8 + 8;
    uint64_t buf = load64(in + start / 8) >> (start % 8);
    unsigned left = 64 - unsigned(start % 8);
    const unsigned total = num_litlen + num_dist;
    uint8_t seq[kNumLitLen + kNumDist + 16];
    uint32_t in_litlen[16] = {}, before_eob[16] = {};
    uint8_t last = kPrevious;
    unsigned eob_len = 0;
    for (unsigned i = 0; i < total;) {
        if (left < 14) {
            if (p > in + n) return h;
            buf |= load64(p) << left;
            p += (63 - left) / 8;
            left |= 56;
        }
        const PrecodeEntry e = table[buf & ((1u << kMaxPrecodeLength) - 1)];
        const unsigned extra = unsigned(buf >> e.code_bits) & ((1u << (e.bits - e.code_bits)) - 1);
        const unsigned run = e.base + extra;
        buf >>= e.bits;
        left -= e.bits;
        const uint8_t v = e.value == kPrevious ? last : e.value;
        if (!e.code_bits || run > total - i || v == kPrevious) return h;
        last = v;
        std::memset(seq + i, v, 16);
        if (run > 16) std::memset(seq + i, v, run);
        const unsigned to = i + run;
        h.counts[v] += run;
        in_litlen[v] += (to < num_litlen ? to : num_litlen) - (i < num_litlen ? i : num_litlen);
        before_eob[v] +=
            (to < kEndOfBlock ? to : kEndOfBlock) - (i < kEndOfBlock ? i : kEndOfBlock);
        eob_len = i <= kEndOfBlock && kEndOfBlock < to ? v : eob_len;
        i = to;
    }
    const size_t end = size_t(p - in) * 8 - left;
    if (end > 8 * n) return h;
    h.end = end;
    std::memcpy(h.code.litlen, seq, num_litlen);
    std::memcpy(h.code.dist, seq + num_litlen, num_dist);
    h.code.num_litlen = num_litlen;
    h.code.num_dist = num_dist;
    if (eob_len) {
        // Its canonical code: every code of a shorter length, each taking
        // 2^(eob_len - its length) codes of this one, then the codes of this
        // length before symbol 256.
        uint32_t code = before_eob[eob_len];
        for (unsigned l = 1; l < eob_len; l++) code += in_litlen[l] << (eob_len - l);
        h.eob_len = eob_len;
        h.eob = reverse_bits(code, eob_len);
    }
    return h;
}

}  // namespace

size_t shrink_header(uint8_t* stream, size_t n, size_t room) {
    // Only a final block: a stored block after it would lose the byte
    // boundary it begins at when the bits move.
    if (n < 8 || room < n + 8 || (stream[0] & 7) != (1 | 2 << 1)) return n;
    std::memset(stream + n, 0, 8);
    const SentHeader sent = read_header(stream, n);
    const size_t body = sent.end;
    // An end-of-block code of only zeros cannot be told from the zeros that
    // pad the last byte: the end found could be a byte late, and in a zlib
    // stream the Adler-32 must follow the stream's last byte.
    if (!body || !sent.eob_len || sent.eob == 0) return n;
    const LengthsHeader header = header_for_counts(sent.counts, 0);
    if (header.bits + 3 >= body) return n;
    const size_t shift = body - 3 - header.bits;
    // The data end with the end-of-block code, and zeros pad the last byte.
    // The latest end in that byte that follows the code is taken: never
    // before the true end, and, as the code has a 1 bit, never past it.
    size_t end = 8 * n;
    const uint64_t tail = load64(stream + n - 8);  // bits 8 n - 64 to 8 n
    const uint32_t mask = (1u << sent.eob_len) - 1;
    for (unsigned pad = 0; pad < 8; pad++) {
        if ((tail >> (64 - pad - sent.eob_len) & mask) == sent.eob) {
            end -= pad;
            break;
        }
    }
    if ((end - shift + 7) / 8 >= n) return n;
    // The new header is shorter than the old, so each byte written lies
    // before the bits still to be read.
    BitWriter w(stream);
    w.put(1 | 2 << 1, 3);
    put_header(w, header, sent.code);
    w.copy_bits(stream, body, end);
    return w.flush();
}

}  // namespace orvanel::codec::deflate
