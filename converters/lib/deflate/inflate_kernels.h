// The inflater's inner parts, shared by its algorithm (inflate.cpp) and the
// forms that each instruction set gives some of them (x86/): the format of a
// table entry, the sets of symbols by code length that the tables are built
// from, the bit reader, and the loop over a block's symbols, written once
// over the way it copies a match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "deflate/inflate.h"

namespace orvanel::codec::inflate {

// A table entry is one 32-bit word:
//   bits 0-5    bits to drop: the code and the extra bits after it (of a
//               pointer to a second-level table: the first level's bits);
//               shifting the bit buffer by the whole entry drops them
//   bits 8-11   bits of the code alone, where the extra bits start (of a
//               pointer: the index bits of the second-level table)
//   bits 12-15  what it is, one of the flags below; none for a length or a
//               distance, whose base is the value
//   bits 16-31  the literal, the base length or distance, the code length
//               symbol, or where the second-level table starts
constexpr uint32_t kLiteral = 0x1000;
constexpr uint32_t kSubtable = 0x2000;
constexpr uint32_t kBlockEnd = 0x4000;
constexpr uint32_t kInvalid = 0x8000;

constexpr uint32_t make_entry(uint32_t value, uint32_t extra, uint32_t kind) {
    return value << 16 | extra | kind;
}

// What a code of `len` bits adds to its symbol's entry.
constexpr uint32_t code_bits(uint32_t len) {
    return len | len << 8;
}

// The symbols that have a code of each length, as bits (symbol s is bit
// s % 64 of word s / 64), so that they come out in canonical order without
// a sort, and how many there are. Only the rows of lengths 1 to max_len and
// their first `words` words are set: clearing all of `with` for every table
// cost more than counting.
struct CodeSets {
    uint64_t with[16][5];
    uint16_t count[16] = {};
    unsigned max_len = 0;
    unsigned words = 0;  // words of `with` in use
};

// Finds the code sets of the code lengths lens[0, n), which are readable up
// to the next multiple of 16 bytes.
using FindCodes = CodeSets (*)(const uint8_t* lens, unsigned n);
CodeSets find_codes_portable(const uint8_t* lens, unsigned n);

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// The input as a stream of bits, least significant first. A refill tops the
// buffer up to at least 56 bits without a branch, reading 8 bytes at p:
// enough for a length, a distance and their extra bits (48 bits at most).
// The bits above `count` are those of the bytes at p, so reading them again
// changes nothing.
struct BitReader {
    const uint8_t* p;
    uint64_t buf = 0;
    unsigned count = 0;

    void refill() {
        buf |= load_le64(p) << count;
        p += (63 - count) >> 3;
        count |= 56;
    }
    uint32_t peek(unsigned n) const { return uint32_t(buf) & ((1u << n) - 1); }
    void drop(unsigned n) {
        buf >>= n;
        count -= n;
    }
    uint32_t take(unsigned n) {
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Drops the code and the extra bits of a table entry; returns the extra bits.
    uint32_t take_entry(uint32_t e) {
        const uint32_t v = uint32_t(buf) & ((1u << (e & 63)) - 1);
        drop(e & 63);
        return v >> (e >> 8 & 15);
    }
    // Bytes from `start` up to the end of the last bit taken.
    size_t used(const uint8_t* start) const { return size_t(p - start) - count / 8; }
};

// The state of one stream: the bits, where the input may be read up to, and
// the output.
struct Stream {
    BitReader bits;
    const uint8_t* limit;  // past this, the stream has run beyond its bytes
    uint8_t* start;
    uint8_t* out;
    uint8_t* end;

    // Refills, unless the reader has passed the end of the stream's bytes
    // by more than the 8 it reads ahead: then the stream is damaged. This
    // keeps every read within 16 bytes past the end.
    bool refill() {
        if (bits.p > limit) return false;
        bits.refill();
        return true;
    }
};

// The loop over one block's symbols, and over the blocks of two streams in
// turn. Each instruction set's form is one of these over its match copy.
using DecodeSymbols = InflateResult (*)(Stream& s, const uint32_t* litlen, const uint32_t* dist);
using DecodeSymbolsTwo = int (*)(Stream& s0, const uint32_t* litlen0, const uint32_t* dist0,
                                 Stream& s1, const uint32_t* litlen1, const uint32_t* dist1,
                                 InflateResult& r);

// What an instruction set changes in the inflater.
struct Kernels {
    FindCodes find_codes;
    DecodeSymbols symbols;
    DecodeSymbolsTwo symbols_two;
};

// The parts of each instruction set (x86/), and the richest of them that
// `set` allows.
#if defined(__x86_64__)
CodeSets find_codes_sse2(const uint8_t* lens, unsigned n);
CodeSets find_codes_avx2(const uint8_t* lens, unsigned n);
InflateResult symbols_ssse3(Stream& s, const uint32_t* litlen, const uint32_t* dist);
int symbols_two_ssse3(Stream& s0, const uint32_t* litlen0, const uint32_t* dist0, Stream& s1,
                      const uint32_t* litlen1, const uint32_t* dist1, InflateResult& r);
#endif
const Kernels& kernels_for(CpuSet set);

// Copies a match of `length` bytes from `distance` bytes back, in 16- or
// 8-byte steps where the distance allows (each step reads only bytes already
// written); up to 15 bytes past the match are written. Most matches are
// short: one step covers them, without a loop to mispredict.
struct PortableCopy {
    [[gnu::always_inline]] static void copy(uint8_t* out, size_t distance, size_t length) {
        const uint8_t* from = out - distance;
        if (distance >= 16) {
            std::memcpy(out, from, 16);
            for (size_t k = 16; k < length; k += 16) std::memcpy(out + k, from + k, 16);
        } else if (distance >= 8) {
            std::memcpy(out, from, 8);
            for (size_t k = 8; k < length; k += 8) std::memcpy(out + k, from + k, 8);
        } else if (distance == 1) {
            const uint64_t run = 0x0101010101010101ull * *from;
            for (size_t k = 0; k < length; k += 8) std::memcpy(out + k, &run, 8);
        } else {
            for (size_t k = 0; k < length; ++k) out[k] = from[k];
        }
    }
};

// The state of decoding the symbols of one block, held in locals while it
// runs: the bits, the output, and the first-level entry of the next symbol.
// Copy::copy(out, distance, length) copies each match.
template <class Copy>
struct SymbolSteps {
    BitReader b;
    uint8_t* out;
    uint32_t e;
    const uint32_t* litlen;
    const uint32_t* dist;
    uint8_t* start;
    uint8_t* end;
    const uint8_t* limit;

    [[gnu::always_inline]] SymbolSteps(const Stream& s, const uint32_t* l, const uint32_t* d)
        : b(s.bits), out(s.out), litlen(l), dist(d), start(s.start), end(s.end), limit(s.limit) {
        b.refill();  // the block's header was read within the limit
        e = litlen[b.peek(SmallInflate::kLitLenBits)];
    }
    [[gnu::always_inline]] void save(Stream& s) const {
        s.bits = b;
        s.out = out;
    }

    // One step: up to three literals, or a length and a distance. The entry of
    // the next symbol is looked up before the refill, from the bits still at
    // hand, so that the refill is off the path from one lookup to the next.
    // Whether the output has room is checked once per step, with the limit of
    // the input: a step writes at most a match (258 bytes and 15 more) past
    // the end, which the slack takes, and a block that went past its end is
    // too long. Returns false at the end of the block (r ok) or on a fault.
    [[gnu::always_inline]] bool step(InflateResult& r) {
        constexpr unsigned lbits = SmallInflate::kLitLenBits, dbits = SmallInflate::kDistBits;
        // b holds 56 bits or more.
        if (e & kLiteral) {
            // Literals of the first level, each at most lbits: three and the
            // next lookup take at most 40 bits.
            b.drop(e & 63);
            *out++ = uint8_t(e >> 16);
            e = litlen[b.peek(lbits)];
            if (e & kLiteral) {
                b.drop(e & 63);
                *out++ = uint8_t(e >> 16);
                e = litlen[b.peek(lbits)];
                if (e & kLiteral) {
                    b.drop(e & 63);
                    *out++ = uint8_t(e >> 16);
                    e = litlen[b.peek(lbits)];
                }
            }
        } else {
            bool literal = false;
            if (e & kSubtable) {
                b.drop(lbits);
                e = litlen[(e >> 16) + b.peek(e >> 8 & 15)];
                if (e & kLiteral) {
                    b.drop(e & 63);
                    *out++ = uint8_t(e >> 16);
                    e = litlen[b.peek(lbits)];
                    literal = true;
                }
            }
            if (!literal) {
                if (e & (kBlockEnd | kInvalid)) {
                    b.drop(e & 63);
                    r = e & kInvalid ? InflateResult::damaged : InflateResult::ok;
                    return false;
                }
                // A length and a distance with their extra bits take at most
                // 48 bits, and the next lookup 10 more of the 64 at hand.
                const size_t length = (e >> 16) + b.take_entry(e);
                e = dist[b.peek(dbits)];
                if (e & kSubtable) {
                    b.drop(dbits);
                    e = dist[(e >> 16) + b.peek(e >> 8 & 15)];
                }
                const size_t distance = (e >> 16) + b.take_entry(e);
                if ((e & kInvalid) || distance > size_t(out - start)) {
                    r = InflateResult::damaged;
                    return false;
                }
                e = litlen[b.peek(lbits)];
                Copy::copy(out, distance, length);
                out += length;
            }
        }
        if (b.p > limit || out > end) {
            r = out > end ? InflateResult::too_long : InflateResult::damaged;
            return false;
        }
        b.refill();
        return true;
    }
};

// Decodes the symbols of one block up to its end-of-block code.
template <class Copy>
[[gnu::always_inline]] inline InflateResult decode_symbols_with(Stream& s, const uint32_t* litlen,
                                                                const uint32_t* dist) {
    SymbolSteps<Copy> d(s, litlen, dist);
    InflateResult r = InflateResult::ok;
    while (d.step(r)) {
    }
    d.save(s);
    return r;
}

// Decodes the symbols of blocks of two streams, a step of one and a step of
// the other in turn, up to the end of either block. Each step waits on the
// one before it in its block (its lookup needs the bits the last code
// left); the other block's step does not, and fills some of that time.
// Returns which stream stopped (0 or 1), with why in r.
template <class Copy>
[[gnu::always_inline]] inline int decode_symbols_two_with(Stream& s0, const uint32_t* litlen0,
                                                          const uint32_t* dist0, Stream& s1,
                                                          const uint32_t* litlen1,
                                                          const uint32_t* dist1, InflateResult& r) {
    SymbolSteps<Copy> d0(s0, litlen0, dist0), d1(s1, litlen1, dist1);
    int which;
    for (;;) {
        if (!d0.step(r)) {
            which = 0;
            break;
        }
        if (!d1.step(r)) {
            which = 1;
            break;
        }
    }
    d0.save(s0);
    d1.save(s1);
    return which;
}

}  // namespace orvanel::codec::inflate
