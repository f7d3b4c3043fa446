// The small-block encoder's cheapest ways with AVX2, for stretches of up to kPackedMax bytes: there
// every cost to the end is at most 2^22 (at most 16 bits a byte, in 1/16
// bits), so that a way fits in one 32-bit key, its cost << 9 and its length
// less 2 (0 for a literal). The smallest key is then the cheapest way, the
// shorter one on a tie, and the minimum over every length of every match
// takes one horizontal step per position. to_end holds the costs << 9.
#include <immintrin.h>

#include "deflate/parse.h"

namespace orvanel::codec::deflate {

namespace {

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

[[gnu::target("avx2")]] void cheapest_ways_avx2(const Ways& w, size_t from, size_t to,
                                                uint32_t* to_end, Step* choice) {
    const CostModel& model = w.model;
    uint32_t len_key[kMaxMatch + 1 + 7] = {};  // 7 more that the last eight may read
    for (unsigned len = kMinMatch; len <= kMaxMatch; len++) {
        len_key[len] = model.len[len] << 9 | (len - 2);
    }
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    to_end[to] = 0;
    for (size_t i = to; i-- > from;) {
        uint32_t best = to_end[i + 1] + (model.lit[w.in[i]] << 9);
        const uint32_t start = w.match_start[i], end = w.match_start[i + 1];
        const uint32_t* ahead = to_end + i;
        const unsigned room = unsigned(std::min<size_t>(to - i, kMaxMatch));
        if (start != end) {
            __m256i low = _mm256_set1_epi32(-1);
            uint32_t k = start;
            for (unsigned len = kMinMatch; k < end && len <= room; k++) {
                const unsigned match_len = std::min<unsigned>(w.found[k].len, room);
                const uint32_t dist_key = model.dist[kSlots.dist_slot(w.found[k].dist)] << 9;
                // Every length up to `full`; past it (and for a match of
                // `nice` bytes) only the match's own length.
                const unsigned last = match_len >= w.nice ? 0 : std::min(match_len, w.full);
                if (len <= last) {
                    const __m256i d = _mm256_set1_epi32(int(dist_key));
                    const unsigned tail = (last - len) & ~7u;
                    for (unsigned o = len; o < len + tail; o += 8) {
                        low = _mm256_min_epu32(
                            low, _mm256_add_epi32(
                                     _mm256_add_epi32(load(len_key + o), load(ahead + o)), d));
                    }
                    // The last eight, the lanes past `last` at the largest key.
                    const unsigned o = len + tail;
                    const __m256i past = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(int(last - o)));
                    low = _mm256_min_epu32(
                        low, _mm256_or_si256(
                                 _mm256_add_epi32(
                                     _mm256_add_epi32(load(len_key + o), load(ahead + o)), d),
                                 past));
                    len = last + 1;
                }
                if (len <= match_len) {
                    len = match_len;
                    best = std::min(best, len_key[len] + dist_key + ahead[len]);
                    len++;
                }
            }
            __m128i m =
                _mm_min_epu32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
            m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4e));
            m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xb1));
            best = std::min(best, uint32_t(_mm_cvtsi128_si32(m)));
        }
        to_end[i] = best & ~511u;
        const unsigned code = best & 511;
        if (code == 0) {
            choice[i] = {w.in[i], 0};
            continue;
        }
        // The match whose lengths hold the one chosen: lengths rise from
        // match to match.
        const unsigned len = code + 2;
        uint32_t k = start;
        while (std::min<unsigned>(w.found[k].len, room) < len) k++;
        choice[i] = {uint16_t(len), w.found[k].dist};
    }
}

}  // namespace orvanel::codec::deflate
