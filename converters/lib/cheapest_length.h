// The inner step of the minimum-cost parse: of the lengths a match allows,
// the one whose own cost plus the cost from where it ends is smallest. Most
// of the parse's time goes here, over runs of up to 256 lengths, so besides
// the portable loop there is an AVX2 one, chosen at run time where the
// processor has it. Both give the same answer: the smallest sum, and on a
// tie the shortest length.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVANEL_HAVE_AVX2_PATH 1
#else
#define ORVANEL_HAVE_AVX2_PATH 0
#endif

namespace orvanel::codec {

// The smallest len_cost[k] + ahead[k] for k < count (count > 0) in the high
// half and the first k that reaches it in the low half. When that sum is
// not below beat, the low half may be 0: the caller will not take it.
[[gnu::always_inline]] inline uint64_t cheapest_length_portable(const uint32_t* len_cost,
                                                                const uint32_t* ahead,
                                                                unsigned count, uint32_t beat) {
    (void)beat;
    // Two minima over alternate lengths, so that neighbouring comparisons do
    // not wait for each other.
    uint64_t even = UINT64_MAX, odd = UINT64_MAX;
    unsigned k = 0;
    for (; k + 1 < count; k += 2) {
        even = std::min(even, uint64_t(len_cost[k] + ahead[k]) << 32 | k);
        odd = std::min(odd, uint64_t(len_cost[k + 1] + ahead[k + 1]) << 32 | (k + 1));
    }
    if (k < count) even = std::min(even, uint64_t(len_cost[k] + ahead[k]) << 32 | k);
    return std::min(even, odd);
}

#if ORVANEL_HAVE_AVX2_PATH
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i sum8_avx2(const uint32_t* a,
                                                                     const uint32_t* b) {
    return _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

// Reads len_cost and ahead up to 7 entries past count (the caller keeps
// them readable); those lanes are masked off.
[[gnu::target("avx2")]] inline uint64_t cheapest_length_avx2(const uint32_t* len_cost,
                                                             const uint32_t* ahead, unsigned count,
                                                             uint32_t beat) {
#define sum(k) sum8_avx2(len_cost + (k), ahead + (k))
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // The last eight, with the lanes past count at the largest value.
    const unsigned last = (count - 1) & ~7u;
    const __m256i past = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(int(count - 1 - last)));
    const __m256i tail = _mm256_or_si256(sum(last), past);
    __m256i low = tail;
    for (unsigned k = 0; k < last; k += 8) low = _mm256_min_epu32(low, sum(k));
    __m128i m = _mm_min_epu32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4e));
    m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xb1));
    const uint32_t least = uint32_t(_mm_cvtsi128_si32(m));
    if (least >= beat) return uint64_t(least) << 32;
    const __m256i want = _mm256_set1_epi32(int(least));
    for (unsigned k = 0;; k += 8) {
        const __m256i v = k == last ? tail : sum(k);
        const unsigned hit =
            unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, want))));
        if (hit) return uint64_t(least) << 32 | (k + unsigned(__builtin_ctz(hit)));
    }
#undef sum
}
#endif

}  // namespace orvanel::codec
