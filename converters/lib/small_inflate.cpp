#include "small_inflate.h"

#include <libdeflate.h>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ORVANEL_PORTABLE_ONLY)
#include <immintrin.h>
#define ORVANEL_WIDE_CODES 1
#endif

#include "blocks.h"

namespace orvanel::codec {

namespace {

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
constexpr uint32_t kEndOfBlock = 0x4000;
constexpr uint32_t kInvalid = 0x8000;

constexpr uint32_t make_entry(uint32_t value, uint32_t extra, uint32_t kind) {
    return value << 16 | extra | kind;
}

// What a code of `len` bits adds to its symbol's entry.
constexpr uint32_t code_bits(uint32_t len) {
    return len | len << 8;
}

// What each symbol of the three alphabets stands for, without its code
// length (RFC 1951, 3.2.5 and 3.2.7).
struct Symbols {
    uint32_t litlen[288] = {};
    uint32_t dist[32] = {};
    uint32_t precode[19] = {};

    constexpr Symbols() {
        constexpr uint16_t length_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                              15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                              67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        constexpr uint16_t dist_base[30] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        for (uint32_t s = 0; s < 256; ++s) litlen[s] = make_entry(s, 0, kLiteral);
        litlen[256] = make_entry(0, 0, kEndOfBlock);
        for (uint32_t s = 0; s < 29; ++s)
            litlen[257 + s] = make_entry(length_base[s], length_extra[s], 0);
        litlen[286] = litlen[287] = make_entry(0, 0, kInvalid);  // in the fixed code only
        for (uint32_t s = 0; s < 30; ++s)
            dist[s] = make_entry(dist_base[s], s < 2 ? 0 : s / 2 - 1, 0);
        dist[30] = dist[31] = make_entry(0, 0, kInvalid);
        // A code length symbol's value is the length and how many times it
        // is repeated, before the extra bits; 16 stands for the previous one.
        for (uint32_t s = 0; s < 16; ++s) precode[s] = make_entry(1 << 8 | s, 0, 0);
        precode[16] = make_entry(3 << 8 | 16, 2, 0);  // the previous length 3-6 times
        precode[17] = make_entry(3 << 8, 3, 0);       // 3-10 zeros
        precode[18] = make_entry(11 << 8, 7, 0);      // 11-138 zeros
    }
};
constexpr Symbols kSymbols;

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

// Bytes with their bits reversed: RFC 1951 sends Huffman codes first bit
// first, and the bit reader takes the least significant bit first, so a
// code's table index is its bits reversed.
struct ReversedBytes {
    uint8_t r[256] = {};
    constexpr ReversedBytes() {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < 8; ++k)
                if (b >> k & 1) r[b] |= uint8_t(0x80 >> k);
    }
};
constexpr ReversedBytes kReversed;

inline uint32_t reversed(uint32_t code, unsigned len) {
    return (uint32_t(kReversed.r[code & 0xff]) << 8 | kReversed.r[code >> 8]) >> (16 - len);
}

// The symbols that have a code of each length, as bits (symbol s is bit
// s % 64 of word s / 64), so that they come out in canonical order without
// a sort, and how many there are. Only the rows of lengths 1 to max_len and
// their first `words` words are set: clearing all of `with` for every table
// cost more than counting.
struct Codes {
    uint64_t with[16][5];
    uint16_t count[16] = {};
    unsigned max_len = 0;
    unsigned words = 0;  // words of `with` in use
};

#ifdef __SSE2__
// The largest of 16 bytes.
inline unsigned largest_byte(__m128i v) {
    v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
    return unsigned(_mm_cvtsi128_si32(v)) & 0xff;
}
#endif

// Finds the codes of lens[0, n); lens is readable up to the next multiple
// of 16 bytes. With SSE2 each length is compared with 16 symbols at once:
// counting one symbol at a time would wait on the counter it just changed.
Codes find_codes(const uint8_t* lens, unsigned n) {
    Codes c;
    c.words = (n + 63) / 64;
#ifdef __SSE2__
    const unsigned chunks = (n + 15) / 16;
    __m128i v[18];
    __m128i top = _mm_setzero_si128();
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (unsigned k = 0; k < chunks; ++k) {
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lens + 16 * k));
        if (16 * k + 16 > n)  // bytes past n are not lengths
            v[k] = _mm_and_si128(v[k], _mm_cmplt_epi8(iota, _mm_set1_epi8(char(n - 16 * k))));
        top = _mm_max_epu8(top, v[k]);
    }
    c.max_len = largest_byte(top);
    for (unsigned l = 1; l <= c.max_len; ++l) {
        const __m128i want = _mm_set1_epi8(char(l));
        __m128i sum = _mm_setzero_si128();
        for (unsigned w = 0; w < c.words; ++w) {
            uint64_t bits = 0;
            for (unsigned k = 4 * w; k < chunks && k < 4 * w + 4; ++k) {
                const __m128i eq = _mm_cmpeq_epi8(v[k], want);
                sum = _mm_sub_epi8(sum, eq);
                bits |= uint64_t(unsigned(_mm_movemask_epi8(eq))) << (16 * (k % 4));
            }
            c.with[l][w] = bits;
        }
        const __m128i sad = _mm_sad_epu8(sum, _mm_setzero_si128());
        c.count[l] = uint16_t(_mm_cvtsi128_si32(sad) + _mm_extract_epi16(sad, 4));
    }
#else
    std::memset(c.with, 0, sizeof c.with);
    for (unsigned s = 0; s < n; ++s) {
        if (lens[s] == 0) continue;
        c.with[lens[s]][s / 64] |= uint64_t(1) << (s % 64);
        c.count[lens[s]]++;
        if (lens[s] > c.max_len) c.max_len = lens[s];
    }
#endif
    return c;
}

#ifdef ORVANEL_WIDE_CODES
// The same with AVX-512 (BW), chosen at run time where the processor has
// it: one comparison of 64 lengths gives a word of `with`, and a masked
// load reads nothing past n. It halves the time of building the tables of
// a 2 KiB block (bench_block_decoders).
__attribute__((target("avx512bw,popcnt"))) Codes find_codes_avx512(const uint8_t* lens,
                                                                   unsigned n) {
    Codes c;
    c.words = (n + 63) / 64;
    __m512i v[5];
    for (unsigned w = 0; w < c.words; ++w) {
        const unsigned left = n - 64 * w;
        const __mmask64 valid = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
        v[w] = _mm512_maskz_loadu_epi8(valid, lens + 64 * w);
    }
    for (unsigned l = 1; l <= 15; ++l) {
        const __m512i want = _mm512_set1_epi8(char(l));
        unsigned count = 0;
        for (unsigned w = 0; w < c.words; ++w) {
            const uint64_t m = _mm512_cmpeq_epi8_mask(v[w], want);
            c.with[l][w] = m;
            count += unsigned(__builtin_popcountll(m));
        }
        c.count[l] = uint16_t(count);
        if (count) c.max_len = l;
    }
    return c;
}

// The same with AVX2, chosen at run time where the processor has it but not
// AVX-512: one comparison of 32 lengths gives half a word of `with`, half as
// many steps as with SSE2. A last chunk of up to 16 lengths is read as 16
// bytes, so nothing past the next multiple of 16 is read.
__attribute__((target("avx2,popcnt"))) Codes find_codes_avx2(const uint8_t* lens, unsigned n) {
    Codes c;
    c.words = (n + 63) / 64;
    const unsigned chunks = (n + 31) / 32;
    __m256i v[10];
    __m256i top = _mm256_setzero_si256();
    const __m256i iota =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    for (unsigned k = 0; k < chunks; ++k) {
        const unsigned left = n - 32 * k;
        if (left > 16) {
            v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lens + 32 * k));
        } else {
            v[k] = _mm256_zextsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(lens + 32 * k)));
        }
        if (left < 32)  // bytes past n are not lengths
            v[k] = _mm256_and_si256(v[k], _mm256_cmpgt_epi8(_mm256_set1_epi8(char(left)), iota));
        top = _mm256_max_epu8(top, v[k]);
    }
    v[chunks] = _mm256_setzero_si256();  // the other half of an odd chunk's word
    c.max_len =
        largest_byte(_mm_max_epu8(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1)));
    for (unsigned l = 1; l <= c.max_len; ++l) {
        const __m256i want = _mm256_set1_epi8(char(l));
        unsigned count = 0;
        for (unsigned w = 0; w < c.words; ++w) {
            const uint64_t lo = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[2 * w], want)));
            const uint64_t hi =
                uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[2 * w + 1], want)));
            const uint64_t m = lo | hi << 32;
            c.with[l][w] = m;
            count += unsigned(__builtin_popcountll(m));
        }
        c.count[l] = uint16_t(count);
    }
    return c;
}
#endif

// The way this processor finds the codes.
inline Codes find_codes_here(const uint8_t* lens, unsigned n) {
#ifdef ORVANEL_WIDE_CODES
    static const int best = __builtin_cpu_supports("avx512bw") ? 2
                            : __builtin_cpu_supports("avx2")   ? 1
                                                               : 0;
    if (best == 2) return find_codes_avx512(lens, n);
    if (best == 1) return find_codes_avx2(lens, n);
#endif
    return find_codes(lens, n);
}

// Calls f(symbol) for each symbol with a code of length len, in order.
template <class F>
inline void for_each_code(const Codes& c, unsigned len, F f) {
    for (unsigned w = 0; w < c.words; ++w)
        for (uint64_t m = c.with[len][w]; m; m &= m - 1) f(64 * w + unsigned(__builtin_ctzll(m)));
}

// Fills the second-level tables of the codes longer than `bits`; `code` is
// the first of them, at length bits + 1.
void fill_long_codes(Codes& c, uint32_t code, const uint32_t* symbols, unsigned bits,
                     uint32_t* table) {
    const uint32_t mask = (1u << bits) - 1;
    uint32_t prefix = ~0u, next = 1u << bits;
    uint32_t* sub = nullptr;
    unsigned sub_bits = 0;
    for (unsigned len = bits + 1; len <= c.max_len; ++len, code <<= 1) {
        for_each_code(c, len, [&](unsigned symbol) {
            const uint32_t index = reversed(code++, len);
            if ((index & mask) != prefix) {
                // A new second-level table: as many index bits as it takes
                // for the codes that share this prefix to fill it.
                prefix = index & mask;
                sub_bits = len - bits;
                int room = 1 << sub_bits;
                for (unsigned l = len; (room -= c.count[l]) > 0 && l < 15; ++l) {
                    room <<= 1;
                    sub_bits++;
                }
                table[prefix] = make_entry(next, bits, kSubtable) | sub_bits << 8;
                sub = table + next;
                next += 1u << sub_bits;
            }
            const uint32_t e = symbols[symbol] + code_bits(len - bits);
            for (uint32_t k = index >> bits; k < (1u << sub_bits); k += 1u << (len - bits))
                sub[k] = e;
            c.count[len]--;
        });
    }
}

// Builds the decoding table of a canonical Huffman code from the code
// lengths lens[0, n) (readable up to the next multiple of 16 bytes). An
// over-subscribed code is refused, and so is an incomplete one, except,
// where `sparse` allows, no code at all or a single code of one bit (what
// encoders write for an alphabet of one symbol).
bool build_table(const uint8_t* lens, unsigned n, const uint32_t* symbols, unsigned bits,
                 uint32_t* table, bool sparse) {
    Codes c = find_codes_here(lens, n);
    int left = 1;
    unsigned total = 0;
    for (unsigned l = 1; l <= 15; ++l) {
        left = 2 * left - c.count[l];
        total += c.count[l];
        if (left < 0) return false;
    }
    if (left > 0) {
        if (!sparse || total > 1 || (total == 1 && c.count[1] != 1)) return false;
        for (uint32_t k = 0; k < (1u << bits); ++k) table[k] = kInvalid;
        if (total == 1)
            for_each_code(c, 1, [&](unsigned symbol) {
                for (uint32_t k = 0; k < (1u << bits); k += 2)
                    table[k] = symbols[symbol] + code_bits(1);
            });
        return true;
    }
    // Codes up to `bits` long, one entry each at the table size of their
    // length; the table doubles from one length to the next, which repeats
    // each entry for every value of the bits after its code.
    unsigned len = 1;
    while (len < bits && c.count[len] == 0) ++len;
    uint32_t code = 0;  // the next code, first bit most significant
    for (;; ++len, code <<= 1) {
        if (len <= c.max_len)
            for_each_code(c, len, [&](unsigned symbol) {
                table[reversed(code++, len)] = symbols[symbol] + code_bits(len);
            });
        if (len == bits) break;
        std::memcpy(table + (1u << len), table, sizeof(uint32_t) << len);
    }
    if (c.max_len > bits) fill_long_codes(c, code << 1, symbols, bits, table);
    return true;
}

// The fixed code's longest codes fit the first level: 9 and 5 bits.
static_assert(SmallInflate::kLitLenBits >= 9 && SmallInflate::kDistBits >= 5);

struct FixedTables {
    uint32_t litlen[1u << SmallInflate::kLitLenBits];
    uint32_t dist[1u << SmallInflate::kDistBits];

    FixedTables() {
        uint8_t lens[288] = {};
        std::memset(lens, 8, 144);
        std::memset(lens + 144, 9, 112);
        std::memset(lens + 256, 7, 24);
        std::memset(lens + 280, 8, 8);
        build_table(lens, 288, kSymbols.litlen, SmallInflate::kLitLenBits, litlen, false);
        std::memset(lens, 5, 32);
        build_table(lens, 32, kSymbols.dist, SmallInflate::kDistBits, dist, false);
    }
};

const FixedTables& fixed_tables() {
    static const FixedTables tables;
    return tables;
}

// Copies a match of `length` bytes from `distance` bytes back, in 16- or
// 8-byte steps where the distance allows (each step reads only bytes already
// written); up to 15 bytes past the match are written. Most matches are
// short: one step covers them, without a loop to mispredict.
inline void copy_match(uint8_t* out, size_t distance, size_t length) {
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

#ifdef ORVANEL_WIDE_CODES
// For each distance d below 16, the byte shuffle that repeats the d bytes at
// the start of a 16-byte word over the whole word, and the largest multiple
// of d up to 16, where the pattern starts over; for 16 and more, the word as
// it is.
struct RepeatPatterns {
    alignas(16) uint8_t shuffle[17][16] = {};
    uint8_t period[17] = {};
    constexpr RepeatPatterns() {
        for (unsigned d = 1; d <= 16; ++d) {
            for (unsigned i = 0; i < 16; ++i) shuffle[d][i] = uint8_t(i % d);
            period[d] = uint8_t(16 / d * d);
        }
    }
};
constexpr RepeatPatterns kRepeat;

// The same copy, where the processor has SSSE3, without a branch on the
// distance for a match of up to 16 bytes (nine in ten on real images): the
// 16 bytes at the match's source, shuffled so that a distance below 16
// repeats its bytes, are the match's first 16. The bytes of the source at
// and past `out` are read but not used. Unless the build targets SSSE3
// anyway, the shuffle is written as asm, so that nothing else in this file
// needs more than the baseline instruction set; only decoders chosen where
// the processor has SSSE3 reach it.
inline void copy_match_shuffled(uint8_t* out, size_t distance, size_t length) {
    const uint8_t* from = out - distance;
    const size_t d = distance < 16 ? distance : 16;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
#ifdef __SSSE3__
    v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kRepeat.shuffle[d])));
#else
    asm("pshufb %1, %0" : "+x"(v) : "m"(*reinterpret_cast<const __m128i*>(kRepeat.shuffle[d])));
#endif
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (__builtin_expect(length > 16, 0)) {
        if (distance >= 16) {
            for (size_t k = 16; k < length; k += 16) std::memcpy(out + k, from + k, 16);
        } else {
            // The pattern starts over at each multiple of its period.
            const size_t period = kRepeat.period[distance];
            for (size_t k = period; k < length; k += period)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), v);
        }
    }
}
#endif

// The match copy of the symbol loops: with Shuffled, copy_match_shuffled
// where this build has it.
template <bool Shuffled>
inline void copy_match_as(uint8_t* out, size_t distance, size_t length) {
#ifdef ORVANEL_WIDE_CODES
    if constexpr (Shuffled) {
        copy_match_shuffled(out, distance, length);
        return;
    }
#endif
    copy_match(out, distance, length);
}

// Whether this processor copies matches with copy_match_shuffled.
inline bool shuffles_here() {
#ifdef ORVANEL_WIDE_CODES
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
#else
    return false;
#endif
}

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

// The state of decoding the symbols of one block, held in locals while it
// runs: the bits, the output, and the first-level entry of the next symbol.
// `Shuffled` copies matches with copy_match_shuffled (copy_match_as).
template <bool Shuffled>
struct SymbolSteps {
    BitReader b;
    uint8_t* out;
    uint32_t e;
    const uint32_t* litlen;
    const uint32_t* dist;
    uint8_t* start;
    uint8_t* end;
    const uint8_t* limit;

    SymbolSteps(const Stream& s, const uint32_t* l, const uint32_t* d)
        : b(s.bits), out(s.out), litlen(l), dist(d), start(s.start), end(s.end), limit(s.limit) {
        b.refill();  // the block's header was read within the limit
        e = litlen[b.peek(SmallInflate::kLitLenBits)];
    }
    void save(Stream& s) const {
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
    __attribute__((always_inline)) inline bool step(InflateResult& r) {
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
                if (e & (kEndOfBlock | kInvalid)) {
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
                copy_match_as<Shuffled>(out, distance, length);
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
template <bool Shuffled>
InflateResult decode_symbols_as(Stream& s, const uint32_t* litlen, const uint32_t* dist) {
    SymbolSteps<Shuffled> d(s, litlen, dist);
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
template <bool Shuffled>
int decode_symbols_two_as(Stream& s0, const uint32_t* litlen0, const uint32_t* dist0, Stream& s1,
                          const uint32_t* litlen1, const uint32_t* dist1, InflateResult& r) {
    SymbolSteps<Shuffled> d0(s0, litlen0, dist0), d1(s1, litlen1, dist1);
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

// The two above, with the copy this processor has.
InflateResult decode_symbols(Stream& s, const uint32_t* litlen, const uint32_t* dist) {
    return shuffles_here() ? decode_symbols_as<true>(s, litlen, dist)
                           : decode_symbols_as<false>(s, litlen, dist);
}

int decode_symbols_two(Stream& s0, const uint32_t* litlen0, const uint32_t* dist0, Stream& s1,
                       const uint32_t* litlen1, const uint32_t* dist1, InflateResult& r) {
    return shuffles_here()
               ? decode_symbols_two_as<true>(s0, litlen0, dist0, s1, litlen1, dist1, r)
               : decode_symbols_two_as<false>(s0, litlen0, dist0, s1, litlen1, dist1, r);
}

// A stored block: its length, the length's complement, and the bytes.
InflateResult copy_stored(Stream& s, const uint8_t* in_end) {
    BitReader& b = s.bits;
    b.drop(b.count & 7);
    const uint32_t len = b.take(16);
    if (b.take(16) != (~len & 0xffff)) return InflateResult::damaged;
    const uint8_t* from = b.p - b.count / 8;
    if (from > in_end || len > size_t(in_end - from)) return InflateResult::damaged;
    if (len > size_t(s.end - s.out)) return InflateResult::too_long;
    std::memcpy(s.out, from, len);
    s.out += len;
    b.p = from + len;
    b.buf = 0;
    b.count = 0;
    return InflateResult::ok;
}

// The code lengths of a dynamic block (RFC 1951, 3.2.7), coded themselves
// with the precode, and the tables built from them.
InflateResult read_dynamic_tables(Stream& s, uint32_t* precode, uint32_t* litlen, uint32_t* dist) {
    // A copy of the reader: as far as the compiler knows, the stores of the
    // lengths (bytes) could change the stream's fields, which would keep
    // them in memory.
    BitReader b = s.bits;
    const unsigned nlen = b.take(5) + 257, ndist = b.take(5) + 1, ncode = b.take(4) + 4;
    if (nlen > 286 || ndist > 30) return InflateResult::damaged;
    static constexpr uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
    // The precode's lengths, then those of the two codes. Each is read in
    // steps of 16 bytes, up to 15 past its end, which are not taken as
    // lengths; each code length symbol writes 16 bytes or a multiple, of
    // which those past the repeat are written over by the next.
    uint8_t lens[32 + 286 + 30 + 16];
    std::memset(lens, 0, 32);
    for (unsigned i = 0; i < ncode; ++i) {
        if (i % 8 == 0) {
            if (b.p > s.limit) return InflateResult::damaged;
            b.refill();
        }
        lens[order[i]] = uint8_t(b.take(3));
    }
    if (!build_table(lens, 19, kSymbols.precode, SmallInflate::kPrecodeBits, precode, false))
        return InflateResult::damaged;
    const unsigned total = nlen + ndist;
    uint8_t* const seq = lens + 32;
    uint32_t previous = 0;  // the length last read
    if (b.p > s.limit) return InflateResult::damaged;
    b.refill();
    uint32_t e = precode[b.peek(SmallInflate::kPrecodeBits)];
    for (unsigned i = 0; i < total;) {
        // Three symbols of at most 14 bits (7 of code, 7 extra) per refill.
        // The entry of the symbol after them is looked up from the 14 bits
        // still at hand, before the refill, which is then off the path from
        // one lookup to the next.
        for (unsigned k = 0; k < 3 && i < total; ++k) {
            const unsigned repeat = (e >> 24) + b.take_entry(e);
            // A length, 0 for the zeros of 17 and 18, or 16 for the previous
            // length again.
            const uint32_t sym = e >> 16 & 0xff;
            if (sym == 16 && i == 0) return InflateResult::damaged;
            if (repeat > total - i) return InflateResult::damaged;
            // The length, without a branch on 16 (which the processor cannot
            // predict) and without reading back the byte just stored.
            const uint32_t again = 0u - uint32_t(sym == 16);
            previous = (previous & again) | (sym & ~again);
            const uint64_t v = 0x0101010101010101ull * previous;
            for (unsigned at = 0; at < repeat; at += 16) {
                std::memcpy(seq + i + at, &v, 8);
                std::memcpy(seq + i + at + 8, &v, 8);
            }
            i += repeat;
            e = precode[b.peek(SmallInflate::kPrecodeBits)];
        }
        if (b.p > s.limit) return InflateResult::damaged;
        b.refill();
    }
    s.bits = b;
    if (seq[256] == 0) return InflateResult::damaged;  // no end-of-block code
    if (!build_table(seq, nlen, kSymbols.litlen, SmallInflate::kLitLenBits, litlen, true) ||
        !build_table(seq + nlen, ndist, kSymbols.dist, SmallInflate::kDistBits, dist, true))
        return InflateResult::damaged;
    return InflateResult::ok;
}

// One stream in the making: where its blocks are, the tables for its
// dynamic blocks, and the codes of the block whose symbols come next.
struct Lane {
    Stream s = {};
    DecodeJob job = {};  // the stream begun
    uint32_t* precode;
    uint32_t* litlen_table;
    uint32_t* dist_table;
    const uint32_t* litlen = nullptr;
    const uint32_t* dist = nullptr;
    bool last = false;     // the block begun is the stream's last
    bool symbols = false;  // a block's symbols come next

    Lane(uint32_t* pre, uint32_t* lit, uint32_t* d)
        : precode(pre), litlen_table(lit), dist_table(d) {}
    // Begins the stream in[0, len) that decodes into n bytes at out.
    void open(const DecodeJob& j) {
        s = Stream{BitReader{j.in}, j.in + j.len + 8, j.out, j.out, j.out + j.n};
        job = j;
        last = symbols = false;
    }
};

// Reads block headers up to the next block of symbols (symbols is then true)
// or the end of the stream, copying the stored blocks on the way.
InflateResult next_block(Lane& l) {
    l.symbols = false;
    while (!l.last) {
        if (!l.s.refill()) return InflateResult::damaged;
        l.last = l.s.bits.take(1) != 0;
        switch (l.s.bits.take(2)) {
            case 0:
                if (InflateResult r = copy_stored(l.s, l.job.in + l.job.len);
                    r != InflateResult::ok)
                    return r;
                break;
            case 1:
                l.litlen = fixed_tables().litlen;
                l.dist = fixed_tables().dist;
                l.symbols = true;
                return InflateResult::ok;
            case 2:
                if (InflateResult r =
                        read_dynamic_tables(l.s, l.precode, l.litlen_table, l.dist_table);
                    r != InflateResult::ok)
                    return r;
                l.litlen = l.litlen_table;
                l.dist = l.dist_table;
                l.symbols = true;
                return InflateResult::ok;
            default:
                return InflateResult::damaged;
        }
    }
    return InflateResult::ok;
}

// Decodes the rest of a stream alone, from where next_block left it. After
// the last block the stream must have ended within its bytes, and made
// exactly the bytes asked for.
InflateResult finish_alone(Lane& l, size_t& used) {
    while (l.symbols) {
        if (InflateResult r = decode_symbols(l.s, l.litlen, l.dist); r != InflateResult::ok)
            return r;
        if (InflateResult r = next_block(l); r != InflateResult::ok) return r;
    }
    used = l.s.bits.used(l.job.in);
    if (used > l.job.len) return InflateResult::damaged;
    return l.s.out == l.s.end ? InflateResult::ok : InflateResult::too_short;
}

// RFC 1950: a zlib stream's two bytes of header say deflate with a window of
// at most 32 KiB, no preset dictionary, and are a multiple of 31.
bool zlib_header_ok(const uint8_t* in, size_t len) {
    return len >= 2 && (in[0] & 0x0f) == 8 && (in[0] >> 4) <= 7 && !(in[1] & 0x20) &&
           (in[0] << 8 | in[1]) % 31 == 0;
}

// The raw deflate inside a zlib stream whose header is whole.
DecodeJob inside_zlib(const DecodeJob& j) {
    return DecodeJob{j.in + 2, j.len - 2, j.out, j.n};
}

// After the raw deflate of a zlib stream ended `used` bytes into `inside`:
// the Adler-32 of the n plain bytes must follow within the stream's bytes.
InflateResult check_adler(const DecodeJob& inside, size_t used) {
    if (inside.len - used < 4) return InflateResult::damaged;
    const uint8_t* a = inside.in + used;
    const uint32_t stored =
        uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
    return libdeflate_adler32(1, inside.out, inside.n) == stored ? InflateResult::ok
                                                                 : InflateResult::damaged;
}

// One list of streams for raw_lists and zlib_lists: the stream begun (its
// lane), those after it, and how far the list got.
struct StreamList {
    const DecodeJob* next;
    const DecodeJob* end;
    Lane lane;
    bool wrapped;  // zlib streams, not raw deflate
    size_t done = 0;
    InflateResult why = InflateResult::ok;

    StreamList(const DecodeJob* j, size_t n, uint32_t* pre, uint32_t* lit, uint32_t* d, bool z)
        : next(j), end(j + n), lane(pre, lit, d), wrapped(z) {}

    // Begins the next stream with a block of symbols to decode, finishing on
    // the way any stream without one. False once the list is done or stopped.
    bool begin() {
        while (next != end) {
            const DecodeJob& j = *next++;
            if (wrapped && !zlib_header_ok(j.in, j.len)) {
                why = InflateResult::damaged;
                return false;
            }
            lane.open(wrapped ? inside_zlib(j) : j);
            if ((why = next_block(lane)) != InflateResult::ok) return false;
            if (lane.symbols) return true;
            if (!ended()) return false;
        }
        return false;
    }
    // After a block of symbols that ended with r: the stream's next block,
    // or its end and the next stream.
    bool go_on(InflateResult r) {
        if ((why = r != InflateResult::ok ? r : next_block(lane)) != InflateResult::ok)
            return false;
        if (lane.symbols) return true;
        return ended() && begin();
    }
    // The rest of the list alone, from a stream in the middle of a block.
    void finish() {
        do {
            if (!ended()) return;
        } while (begin());
    }
    // The stream begun, decoded to its end alone; whether it is whole.
    bool ended() {
        size_t used;
        if ((why = finish_alone(lane, used)) != InflateResult::ok) return false;
        if (wrapped && (why = check_adler(lane.job, used)) != InflateResult::ok) return false;
        ++done;
        return true;
    }
};

}  // namespace

InflateResult SmallInflate::decode(const uint8_t* in, size_t len, uint8_t* out, size_t n,
                                   size_t& used) {
    Lane l(precode_, tables_[0].litlen, tables_[0].dist);
    l.open(DecodeJob{in, len, out, n});
    const InflateResult r = next_block(l);
    return r == InflateResult::ok ? finish_alone(l, used) : r;
}

void SmallInflate::raw_lists(const Job* a, size_t na, const Job* b, size_t nb, ListResult& ra,
                             ListResult& rb) {
    lists(a, na, b, nb, ra, rb, false);
}

void SmallInflate::zlib_lists(const Job* a, size_t na, const Job* b, size_t nb, ListResult& ra,
                              ListResult& rb) {
    lists(a, na, b, nb, ra, rb, true);
}

void SmallInflate::lists(const Job* a, size_t na, const Job* b, size_t nb, ListResult& ra,
                         ListResult& rb, bool wrapped) {
    StreamList lists[2] = {{a, na, precode_, tables_[0].litlen, tables_[0].dist, wrapped},
                           {b, nb, precode_, tables_[1].litlen, tables_[1].dist, wrapped}};
    bool going[2] = {lists[0].begin(), lists[1].begin()};
    // Both in the middle of a block: in turn, until one of them ends it.
    while (going[0] && going[1]) {
        Lane &l0 = lists[0].lane, &l1 = lists[1].lane;
        InflateResult why;
        const int k = decode_symbols_two(l0.s, l0.litlen, l0.dist, l1.s, l1.litlen, l1.dist, why);
        going[k] = lists[k].go_on(why);
    }
    // What is left of either alone.
    for (int k = 0; k < 2; ++k)
        if (going[k]) lists[k].finish();
    ra = {lists[0].done, lists[0].why};
    rb = {lists[1].done, lists[1].why};
}

InflateResult SmallInflate::raw(const uint8_t* in, size_t len, uint8_t* out, size_t n) {
    size_t used = 0;
    return decode(in, len, out, n, used);
}

InflateResult SmallInflate::zlib(const uint8_t* in, size_t len, uint8_t* out, size_t n) {
    if (!zlib_header_ok(in, len)) return InflateResult::damaged;
    const DecodeJob inside = inside_zlib(DecodeJob{in, len, out, n});
    size_t used = 0;
    const InflateResult r = decode(inside.in, inside.len, out, n, used);
    return r == InflateResult::ok ? check_adler(inside, used) : r;
}

}  // namespace orvanel::codec
