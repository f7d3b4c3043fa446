#include "deflate/inflate.h"

#include <libdeflate.h>

#include <cstring>

#include "deflate/constants.h"
#include "deflate/inflate_kernels.h"

namespace orvanel::codec {

namespace inflate {

namespace {

// What each symbol of the three alphabets stands for, without its code
// length.
struct Symbols {
    uint32_t litlen[deflate::kNumLitLen] = {};
    uint32_t dist[deflate::kNumDist] = {};
    uint32_t precode[deflate::kNumPrecode] = {};

    constexpr Symbols() {
        using namespace deflate;
        for (uint32_t s = 0; s < 256; ++s) litlen[s] = make_entry(s, 0, kLiteral);
        litlen[kEndOfBlock] = make_entry(0, 0, kBlockEnd);
        for (uint32_t s = 0; s < kNumLengthSlots; ++s)
            litlen[kFirstLength + s] = make_entry(kLengthBase[s], kLengthExtra[s], 0);
        for (uint32_t s = kUsedLitLen; s < kNumLitLen; ++s) litlen[s] = make_entry(0, 0, kInvalid);
        for (uint32_t s = 0; s < kNumDistSlots; ++s)
            dist[s] = make_entry(kDistBase[s], kDistExtra[s], 0);
        for (uint32_t s = kUsedDist; s < kNumDist; ++s) dist[s] = make_entry(0, 0, kInvalid);
        // A code length symbol's value is the length and how many times it
        // is repeated, before the extra bits; 16 stands for the previous
        // one, 17 and 18 for zeros.
        for (uint32_t s = 0; s < kNumPrecode; ++s) {
            const uint32_t length = s <= kRepeatPrevious ? s : 0;
            precode[s] =
                make_entry(uint32_t(kPrecodeRepeatBase[s]) << 8 | length, kPrecodeExtra[s], 0);
        }
    }
};
constexpr Symbols kSymbols;

// Calls f(symbol) for each symbol with a code of length len, in order.
template <class F>
inline void for_each_code(const CodeSets& c, unsigned len, F f) {
    for (unsigned w = 0; w < c.words; ++w)
        for (uint64_t m = c.with[len][w]; m; m &= m - 1) f(64 * w + unsigned(__builtin_ctzll(m)));
}

// Fills the second-level tables of the codes longer than `bits`; `code` is
// the first of them, at length bits + 1.
void fill_long_codes(CodeSets& c, uint32_t code, const uint32_t* symbols, unsigned bits,
                     uint32_t* table) {
    const uint32_t mask = (1u << bits) - 1;
    uint32_t prefix = ~0u, next = 1u << bits;
    uint32_t* sub = nullptr;
    unsigned sub_bits = 0;
    for (unsigned len = bits + 1; len <= c.max_len; ++len, code <<= 1) {
        for_each_code(c, len, [&](unsigned symbol) {
            const uint32_t index = deflate::reverse_bits(code++, len);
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
bool build_table(FindCodes find_codes, const uint8_t* lens, unsigned n, const uint32_t* symbols,
                 unsigned bits, uint32_t* table, bool sparse) {
    CodeSets c = find_codes(lens, n);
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
                table[deflate::reverse_bits(code++, len)] = symbols[symbol] + code_bits(len);
            });
        if (len == bits) break;
        std::memcpy(table + (1u << len), table, sizeof(uint32_t) << len);
    }
    if (c.max_len > bits) fill_long_codes(c, code << 1, symbols, bits, table);
    return true;
}

// The fixed code's longest codes fit the first level: 9 and 5 bits.
static_assert(SmallInflate::kLitLenBits >= 9 &&
              SmallInflate::kDistBits >= deflate::kFixedDistLength);

struct FixedTables {
    uint32_t litlen[1u << SmallInflate::kLitLenBits];
    uint32_t dist[1u << SmallInflate::kDistBits];

    FixedTables() {
        uint8_t lens[deflate::kNumLitLen];
        for (unsigned s = 0; s < deflate::kNumLitLen; ++s)
            lens[s] = deflate::fixed_litlen_length(s);
        build_table(find_codes_portable, lens, deflate::kNumLitLen, kSymbols.litlen,
                    SmallInflate::kLitLenBits, litlen, false);
        std::memset(lens, deflate::kFixedDistLength, deflate::kNumDist);
        build_table(find_codes_portable, lens, deflate::kNumDist, kSymbols.dist,
                    SmallInflate::kDistBits, dist, false);
    }
};

const FixedTables& fixed_tables() {
    static const FixedTables tables;
    return tables;
}

InflateResult symbols_portable(Stream& s, const uint32_t* litlen, const uint32_t* dist) {
    return decode_symbols_with<PortableCopy>(s, litlen, dist);
}

int symbols_two_portable(Stream& s0, const uint32_t* litlen0, const uint32_t* dist0, Stream& s1,
                         const uint32_t* litlen1, const uint32_t* dist1, InflateResult& r) {
    return decode_symbols_two_with<PortableCopy>(s0, litlen0, dist0, s1, litlen1, dist1, r);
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

// The code lengths of a dynamic block, coded themselves with the precode,
// and the tables built from them.
InflateResult read_dynamic_tables(Stream& s, FindCodes find_codes, uint32_t* precode,
                                  uint32_t* litlen, uint32_t* dist) {
    using namespace deflate;
    // A copy of the reader: as far as the compiler knows, the stores of the
    // lengths (bytes) could change the stream's fields, which would keep
    // them in memory.
    BitReader b = s.bits;
    const unsigned nlen = b.take(5) + 257, ndist = b.take(5) + 1, ncode = b.take(4) + 4;
    if (nlen > kUsedLitLen || ndist > kUsedDist) return InflateResult::damaged;
    // The precode's lengths, then those of the two codes. Each is read in
    // steps of 16 bytes, up to 15 past its end, which are not taken as
    // lengths; each code length symbol writes 16 bytes or a multiple, of
    // which those past the repeat are written over by the next.
    uint8_t lens[32 + kUsedLitLen + kUsedDist + 16];
    std::memset(lens, 0, 32);
    for (unsigned i = 0; i < ncode; ++i) {
        if (i % 8 == 0) {
            if (b.p > s.limit) return InflateResult::damaged;
            b.refill();
        }
        lens[kPrecodeOrder[i]] = uint8_t(b.take(3));
    }
    if (!build_table(find_codes, lens, kNumPrecode, kSymbols.precode, SmallInflate::kPrecodeBits,
                     precode, false))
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
            if (sym == kRepeatPrevious && i == 0) return InflateResult::damaged;
            if (repeat > total - i) return InflateResult::damaged;
            // The length, without a branch on 16 (which the processor cannot
            // predict) and without reading back the byte just stored.
            const uint32_t again = 0u - uint32_t(sym == kRepeatPrevious);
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
    if (seq[kEndOfBlock] == 0) return InflateResult::damaged;  // no end-of-block code
    if (!build_table(find_codes, seq, nlen, kSymbols.litlen, SmallInflate::kLitLenBits, litlen,
                     true) ||
        !build_table(find_codes, seq + nlen, ndist, kSymbols.dist, SmallInflate::kDistBits, dist,
                     true))
        return InflateResult::damaged;
    return InflateResult::ok;
}

// One stream in the making: where its blocks are, the tables for its
// dynamic blocks, and the codes of the block whose symbols come next.
struct Lane {
    const Kernels& k;
    Stream s = {};
    CodedBlock job = {};  // the stream begun
    uint32_t* precode;
    uint32_t* litlen_table;
    uint32_t* dist_table;
    const uint32_t* litlen = nullptr;
    const uint32_t* dist = nullptr;
    bool last = false;     // the block begun is the stream's last
    bool symbols = false;  // a block's symbols come next

    Lane(const Kernels& kernels, uint32_t* pre, uint32_t* lit, uint32_t* d)
        : k(kernels), precode(pre), litlen_table(lit), dist_table(d) {}
    // Begins the stream in[0, len) that decodes into n bytes at out.
    void open(const CodedBlock& j) {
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
                if (InflateResult r = read_dynamic_tables(l.s, l.k.find_codes, l.precode,
                                                          l.litlen_table, l.dist_table);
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
        if (InflateResult r = l.k.symbols(l.s, l.litlen, l.dist); r != InflateResult::ok) return r;
        if (InflateResult r = next_block(l); r != InflateResult::ok) return r;
    }
    used = l.s.bits.used(l.job.in);
    if (used > l.job.len) return InflateResult::damaged;
    return l.s.out == l.s.end ? InflateResult::ok : InflateResult::too_short;
}

// A zlib stream's two bytes of header say deflate with a window of at most
// 32 KiB, no preset dictionary, and are a multiple of 31.
bool zlib_header_ok(const uint8_t* in, size_t len) {
    return len >= 2 && (in[0] & 0x0f) == 8 && (in[0] >> 4) <= 7 && !(in[1] & 0x20) &&
           (in[0] << 8 | in[1]) % 31 == 0;
}

// The raw deflate inside a zlib stream whose header is whole.
CodedBlock inside_zlib(const CodedBlock& j) {
    return CodedBlock{j.in + 2, j.len - 2, j.out, j.n};
}

// After the raw deflate of a zlib stream ended `used` bytes into `inside`:
// the Adler-32 of the n plain bytes must follow within the stream's bytes.
InflateResult check_adler(const CodedBlock& inside, size_t used) {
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
    const CodedBlock* next;
    const CodedBlock* end;
    Lane lane;
    bool wrapped;  // zlib streams, not raw deflate
    size_t done = 0;
    InflateResult why = InflateResult::ok;

    StreamList(const CodedBlock* j, size_t n, Lane l, bool z)
        : next(j), end(j + n), lane(l), wrapped(z) {}

    // Begins the next stream with a block of symbols to decode, finishing on
    // the way any stream without one. False once the list is done or stopped.
    bool begin() {
        while (next != end) {
            const CodedBlock& j = *next++;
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

CodeSets find_codes_portable(const uint8_t* lens, unsigned n) {
    CodeSets c;
    c.words = (n + 63) / 64;
    for (unsigned s = 0; s < n; ++s) c.max_len = lens[s] > c.max_len ? lens[s] : c.max_len;
    for (unsigned l = 1; l <= c.max_len; ++l)
        for (unsigned w = 0; w < c.words; ++w) c.with[l][w] = 0;
    for (unsigned s = 0; s < n; ++s) {
        if (lens[s] == 0) continue;
        c.with[lens[s]][s / 64] |= uint64_t(1) << (s % 64);
        c.count[lens[s]]++;
    }
    return c;
}

const Kernels& kernels_for(CpuSet set) {
    static const Kernels portable = {find_codes_portable, symbols_portable, symbols_two_portable};
#if defined(__x86_64__)
    static const Kernels sse2 = {find_codes_sse2, symbols_portable, symbols_two_portable};
    static const Kernels ssse3 = {find_codes_sse2, symbols_ssse3, symbols_two_ssse3};
    static const Kernels avx2 = {find_codes_avx2, symbols_ssse3, symbols_two_ssse3};
    switch (set) {
        case CpuSet::portable:
            break;
        case CpuSet::sse2:
            return sse2;
        case CpuSet::ssse3:
            return ssse3;
        case CpuSet::avx2:
            return avx2;
    }
#else
    (void)set;
#endif
    return portable;
}

}  // namespace inflate

using namespace inflate;

SmallInflate::SmallInflate(CpuSet set) : kernels_(kernels_for(set)) {}

InflateResult SmallInflate::decode(const uint8_t* in, size_t len, uint8_t* out, size_t n,
                                   size_t& used) {
    Lane l(kernels_, precode_, tables_[0].litlen, tables_[0].dist);
    l.open(CodedBlock{in, len, out, n});
    const InflateResult r = next_block(l);
    return r == InflateResult::ok ? finish_alone(l, used) : r;
}

void SmallInflate::raw_lists(const CodedBlock* a, size_t na, const CodedBlock* b, size_t nb,
                             ListResult& ra, ListResult& rb) {
    lists(a, na, b, nb, ra, rb, false);
}

void SmallInflate::zlib_lists(const CodedBlock* a, size_t na, const CodedBlock* b, size_t nb,
                              ListResult& ra, ListResult& rb) {
    lists(a, na, b, nb, ra, rb, true);
}

void SmallInflate::lists(const CodedBlock* a, size_t na, const CodedBlock* b, size_t nb,
                         ListResult& ra, ListResult& rb, bool wrapped) {
    StreamList lists[2] = {
        {a, na, Lane(kernels_, precode_, tables_[0].litlen, tables_[0].dist), wrapped},
        {b, nb, Lane(kernels_, precode_, tables_[1].litlen, tables_[1].dist), wrapped}};
    bool going[2] = {lists[0].begin(), lists[1].begin()};
    // Both in the middle of a block: in turn, until one of them ends it.
    while (going[0] && going[1]) {
        Lane &l0 = lists[0].lane, &l1 = lists[1].lane;
        InflateResult why;
        const int k = kernels_.symbols_two(l0.s, l0.litlen, l0.dist, l1.s, l1.litlen, l1.dist, why);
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
    const CodedBlock inside = inside_zlib(CodedBlock{in, len, out, n});
    size_t used = 0;
    const InflateResult r = decode(inside.in, inside.len, out, n, used);
    return r == InflateResult::ok ? check_adler(inside, used) : r;
}

}  // namespace orvanel::codec
