// The small-block encoder's minimum-cost parse: the cost of each symbol
// under a code, and the cheapest way from every position of a stretch to its
// end over every length of every match found there. The portable form is
// here; x86/parse_avx2.cpp weighs eight lengths at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "deflate/block_writer.h"
#include "deflate/match_finder.h"

namespace orvanel::codec::deflate {

// Bits (in 1/16) of each literal, length and distance under one code.
struct CostModel {
    uint32_t lit[256];
    uint32_t len[kMaxMatch + 1 + 7] = {};  // 7 more that vector code may read and ignore
    uint32_t dist[30];

    void set(const uint8_t* litlen_lens, const uint8_t* dist_lens) {
        // A symbol the code lacks would take about one bit more than the
        // longest code in use.
        const unsigned lit_unused = 1 + *std::max_element(litlen_lens, litlen_lens + 286);
        const unsigned dist_unused = 1 + *std::max_element(dist_lens, dist_lens + 30);
        auto bits = [](unsigned code_len, unsigned unused) {
            return 16 * (code_len ? code_len : unused);
        };
        for (unsigned b = 0; b < 256; b++) lit[b] = bits(litlen_lens[b], lit_unused);
        for (unsigned l = kMinMatch; l <= kMaxMatch; l++) {
            const unsigned slot = kSlots.len_slot[l];
            len[l] = bits(litlen_lens[257 + slot], lit_unused) + 16 * kLengthExtra[slot];
        }
        for (unsigned s = 0; s < 30; s++) {
            dist[s] = bits(dist_lens[s], dist_unused) + 16 * kDistExtra[s];
        }
    }

    // Each symbol's share of its alphabet in the counts of a parse, -log2 of
    // it in 1/16 bits (one bit more than a single occurrence for a symbol
    // that does not occur, at least 1 and at most 15 bits): closer to what
    // the next parse will pay than whole Huffman code lengths, which round
    // every symbol and make the ones the parse left out dear.
    void set(const Frequencies& f) {
        uint32_t lit_total = 0, dist_total = 0;
        for (unsigned s = 0; s < 286; s++) lit_total += f.litlen[s];
        for (unsigned s = 0; s < 30; s++) dist_total += f.dist[s];
        const uint32_t lit_log = log2_16(lit_total), dist_log = log2_16(std::max(dist_total, 1u));
        auto bits = [](uint32_t count, uint32_t total_log) {
            const uint32_t b = count ? total_log - log2_16(count) : total_log + 16;
            return std::clamp<uint32_t>(b, 16, 15 * 16);
        };
        for (unsigned b = 0; b < 256; b++) lit[b] = bits(f.litlen[b], lit_log);
        for (unsigned l = kMinMatch; l <= kMaxMatch; l++) {
            const unsigned slot = kSlots.len_slot[l];
            len[l] = bits(f.litlen[257 + slot], lit_log) + 16 * kLengthExtra[slot];
        }
        for (unsigned s = 0; s < 30; s++) {
            dist[s] = bits(f.dist[s], dist_log) + 16 * kDistExtra[s];
        }
    }

    // log2 x in 1/16 bits, x > 0: the position of the top bit and the next
    // four bits through a table, in integers so that the costs are the same
    // on every machine.
    static uint32_t log2_16(uint32_t x) {
        static constexpr uint8_t kFraction[16] = {0, 1,  3,  4,  5,  6,  7,  8,
                                                  9, 10, 11, 12, 13, 14, 15, 15};
        const unsigned top = 31 - unsigned(__builtin_clz(x));
        const unsigned next = top >= 4 ? (x >> (top - 4)) & 15 : (x << (4 - top)) & 15;
        return 16 * top + kFraction[next];
    }
};

// What the minimum-cost parse weighs: the costs, the input and every match
// of every position.
struct Ways {
    const CostModel& model;
    const uint8_t* in;
    const Match* found;           // the matches of every position, each position's longest last
    const uint32_t* match_start;  // where each position's matches start in found
    unsigned nice, full;
};

// For every position from `to` back to `from`, the cheapest way from it to
// `to` and that way's first step (choice; a literal's step holds its byte,
// dist 0). to_end has room for to + 1 entries.
void cheapest_ways_portable(const Ways& w, size_t from, size_t to, uint64_t* to_end, Step* choice);

#if defined(__x86_64__)
// The same with AVX2, for stretches of up to kPackedMax bytes (the costs
// then fit 32-bit keys), the same choices; to_end has room for to + 8
// entries, and the cost model's length costs for 7 past the longest match.
constexpr size_t kPackedMax = 16384;
void cheapest_ways_avx2(const Ways& w, size_t from, size_t to, uint32_t* to_end, Step* choice);
#endif

}  // namespace orvanel::codec::deflate
