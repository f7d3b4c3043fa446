// One deflate block (RFC 1951) from a parse of literals and matches: the
// symbol tables, Huffman code lengths limited to 15 bits (7 for the code
// length code), the exact size of a dynamic, static or stored block, and the
// writing of its bits. The small-block encoder chooses the parse; this part
// turns it into bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvanel::codec::deflate {

constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kWindow = 32768;
constexpr unsigned kNumLitLen = 288;  // 286 used, 2 more in the static code
constexpr unsigned kNumDist = 32;     // 30 used
constexpr unsigned kEndOfBlock = 256;

// One step of a parse: a match of `len` bytes `dist` bytes back, or, when
// dist is 0, the literal byte held in `len`.
struct Step {
    uint16_t len;
    uint16_t dist;
};

// Length and distance slots (the symbol less its base) with their extra bits.
struct SymbolTables {
    uint8_t len_slot[kMaxMatch + 1] = {};
    uint8_t dist_slot_near[256] = {};  // by dist - 1 for dist <= 256
    uint8_t dist_slot_far[256] = {};   // by (dist - 1) >> 7 beyond
    uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                              33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                              6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

    constexpr SymbolTables() {
        for (unsigned slot = 0; slot < 29; slot++) {
            const unsigned end = slot == 28 ? 259 : len_base[slot] + (1u << len_extra[slot]);
            for (unsigned len = len_base[slot]; len < end && len <= kMaxMatch; len++) {
                len_slot[len] = uint8_t(slot);
            }
        }
        len_slot[kMaxMatch] = 28;  // 258 has a symbol of its own
        for (unsigned slot = 0; slot < 30; slot++) {
            const unsigned first = dist_base[slot] - 1u, last = first + (1u << dist_extra[slot]);
            for (unsigned d = first; d < last; d++) {
                if (d < 256) {
                    dist_slot_near[d] = uint8_t(slot);
                } else {
                    dist_slot_far[d >> 7] = uint8_t(slot);
                }
            }
        }
    }

    // Both tables are read and one value selected, without a branch: near
    // and far distances alternate at random in a parse.
    unsigned dist_slot(unsigned dist) const {
        const unsigned d = dist - 1;
        const unsigned near = dist_slot_near[d & 255], far = dist_slot_far[(d >> 7) & 255];
        return d < 256 ? near : far;
    }
};

inline constexpr SymbolTables kSymbols{};

// How often each symbol occurs in a parse (end of block included).
struct Frequencies {
    uint32_t litlen[kNumLitLen];
    uint32_t dist[kNumDist];

    void count(const Step* steps, size_t count);
    // Extra bits of all lengths and distances counted.
    uint64_t extra_bits() const;
};

// Code lengths of a Huffman code for the n symbols of freq, none longer than
// max_len; symbols of frequency 0 get 0. The code is always complete: when
// fewer than two symbols occur, one or two more get a 1-bit code.
void huffman_lengths(const uint32_t* freq, unsigned n, unsigned max_len, uint8_t* lens);

// A dynamic Huffman block's codes and header, and its size in bits.
struct DynamicCode {
    uint8_t litlen[kNumLitLen];
    uint8_t dist[kNumDist];
    unsigned num_litlen = 0, num_dist = 0;
    uint8_t codelen[19];
    unsigned num_codelen = 0;
    unsigned repeats = 7;      // the repeat symbols the header uses (see code_length_tokens)
    uint64_t header_bits = 0;  // code lengths
    uint64_t bits = 0;         // the whole block: 3 header bits, code lengths, data, end

    // With all_headers, tries every way of run-length coding the code
    // lengths (a few bytes smaller now and then, eight times the work).
    void build(const Frequencies& freq, bool all_headers = false);
    // Chooses the header for the code built: the smallest of every way of
    // run-length coding the code lengths with all_headers, else the one with
    // all repeat symbols. Updates header_bits and bits.
    void choose_header(bool all_headers);
    // Tries the code of freq's counts evened out over runs of neighbouring
    // symbols whose counts are alike (see even_out), each with the smallest
    // of every header, and keeps whichever makes the block smaller. freq is
    // what the block holds, as for build.
    void build_for_small_header(const Frequencies& freq);

  private:
    // The code of `lengths_from`'s counts, sized for the symbols `counted`.
    void build_sized(const Frequencies& lengths_from, const Frequencies& counted, bool all_headers);
};

// Evens out the counts of runs of at least 4 neighbouring symbols that all
// occur and whose counts are near the mean of the run so far (within 6, or
// 35 % for larger counts): each takes the run's mean. Their code lengths then
// mostly repeat, which a header sends with its repeat symbol in a few bits
// where it would send each length on its own. In a small block the header is
// a large share of the whole, and this gives up less in the data than it
// saves there more often than not.
void even_out(uint32_t* counts, unsigned n);

// Bits of a static Huffman block holding what freq counts.
uint64_t static_block_bits(const Frequencies& freq);
// Code lengths of the static Huffman code.
const uint8_t* static_litlen_lengths();
const uint8_t* static_dist_lengths();
// Bytes of the stored blocks that hold n bytes.
size_t stored_size(size_t n);

// Appends bits least significant first. Writes only whole bytes, so it never
// passes the size computed beforehand.
class BitWriter {
  public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void put(uint32_t bits, unsigned n) {
        acc_ |= uint64_t(bits) << n_;
        n_ += n;
        if (n_ >= 32) {
            const uint32_t word = uint32_t(acc_);
            const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                      uint8_t(word >> 24)};
            std::memcpy(out_ + pos_, bytes, 4);
            pos_ += 4;
            acc_ >>= 32;
            n_ -= 32;
        }
    }
    // Pads with zero bits to a byte boundary and returns the bytes written.
    size_t flush() {
        for (; n_ > 0; n_ = n_ > 8 ? n_ - 8 : 0, acc_ >>= 8) out_[pos_++] = uint8_t(acc_);
        acc_ = 0;
        return pos_;
    }
    void bytes(const uint8_t* p, size_t n) {
        std::memcpy(out_ + pos_, p, n);
        pos_ += n;
    }

  private:
    uint8_t* out_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    unsigned n_ = 0;
};

// Block writers: `out` must have room for the sizes computed above (all
// blocks' bits rounded up to whole bytes).
void put_dynamic_block(BitWriter& w, const DynamicCode& code, const Step* steps, size_t count,
                       bool final);
void put_static_block(BitWriter& w, const Step* steps, size_t count, bool final);
// Stored blocks holding n bytes, the last one final; returns the bytes written.
size_t write_stored(const uint8_t* in, size_t n, uint8_t* out);

}  // namespace orvanel::codec::deflate
