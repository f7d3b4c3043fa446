// One deflate block from a parse of literals and matches: the symbols a
// parse stands for and their counts, the exact size of a dynamic, static or
// stored block, and the writing of its bits. The small-block encoder
// chooses the parse; this part turns it into bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate/bit_writer.h"
#include "deflate/constants.h"
#include "deflate/header.h"

namespace orvanel::codec::deflate {

// One step of a parse: a match of `len` bytes `dist` bytes back, or, when
// dist is 0, the literal byte held in `len`.
struct Step {
    uint16_t len;
    uint16_t dist;
};

// The length and distance slot of each length and distance (the symbol
// less its first).
struct Slots {
    uint8_t len_slot[kMaxMatch + 1] = {};
    uint8_t dist_slot_near[256] = {};  // by dist - 1 for dist <= 256
    uint8_t dist_slot_far[256] = {};   // by (dist - 1) >> 7 beyond

    constexpr Slots() {
        for (unsigned slot = 0; slot < kNumLengthSlots; slot++) {
            const unsigned end = slot == kNumLengthSlots - 1
                                     ? kMaxMatch + 1
                                     : kLengthBase[slot] + (1u << kLengthExtra[slot]);
            for (unsigned len = kLengthBase[slot]; len < end && len <= kMaxMatch; len++) {
                len_slot[len] = uint8_t(slot);
            }
        }
        len_slot[kMaxMatch] = kNumLengthSlots - 1;  // 258 has a symbol of its own
        for (unsigned slot = 0; slot < kNumDistSlots; slot++) {
            const unsigned first = kDistBase[slot] - 1u, last = first + (1u << kDistExtra[slot]);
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

inline constexpr Slots kSlots{};

// How often each symbol occurs in a parse (end of block included).
struct Frequencies {
    uint32_t litlen[kNumLitLen];
    uint32_t dist[kNumDist];

    void count(const Step* steps, size_t count);
    // Extra bits of all lengths and distances counted.
    uint64_t extra_bits() const;
};

// A dynamic Huffman block's codes and header, and its size in bits.
struct DynamicCode : CodeLengths {
    LengthsHeader header;
    uint64_t bits = 0;  // the whole block: 3 header bits, code lengths, data, end

    // The code of freq's counts. With every_way, its header is the smallest
    // of every way of run-length coding the code lengths (a few bytes
    // smaller now and then, eight times the work).
    void build(const Frequencies& freq, bool every_way = false);
    // Tries the code of freq's counts evened out over runs of neighbouring
    // symbols whose counts are alike (see even_out), each with the smallest
    // of every header, and keeps whichever makes the block smaller. freq is
    // what the block holds, as for build.
    void build_for_small_header(const Frequencies& freq);

  private:
    // The code of `lengths_from`'s counts, sized for the symbols `counted`.
    void build_sized(const Frequencies& lengths_from, const Frequencies& counted, bool every_way);
    // Takes the header chosen for the code as it stands.
    void set_header(bool every_way);
};

// Bits of a static Huffman block holding what freq counts.
uint64_t static_block_bits(const Frequencies& freq);
// Code lengths of the static Huffman code.
const uint8_t* static_litlen_lengths();
const uint8_t* static_dist_lengths();
// Bytes of the stored blocks that hold n bytes.
size_t stored_size(size_t n);

// Block writers: `out` must have room for the sizes computed above (all
// blocks' bits rounded up to whole bytes).
void put_dynamic_block(BitWriter& w, const DynamicCode& code, const Step* steps, size_t count,
                       bool final);
void put_static_block(BitWriter& w, const Step* steps, size_t count, bool final);
// Stored blocks holding n bytes, the last one final; returns the bytes written.
size_t write_stored(const uint8_t* in, size_t n, uint8_t* out);

}  // namespace orvanel::codec::deflate
