// The inflater's code sets with AVX2: one comparison of 32 lengths gives
// half a word of a code set, half as many steps as with SSE2. A last chunk
// of up to 16 lengths is read as 16 bytes, so nothing past the next multiple
// of 16 is read.
#include <immintrin.h>

#include "deflate/inflate_kernels.h"

namespace orvanel::codec::inflate {

[[gnu::target("avx2,popcnt")]] CodeSets find_codes_avx2(const uint8_t* lens, unsigned n) {
    CodeSets c;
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
    // The largest length: the largest byte of `top`.
    __m128i m = _mm_max_epu8(_mm256_castsi256_si128(top), _mm256_extracti128_si256(top, 1));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
    c.max_len = unsigned(_mm_cvtsi128_si32(m)) & 0xff;
    for (unsigned l = 1; l <= c.max_len; ++l) {
        const __m256i want = _mm256_set1_epi8(char(l));
        unsigned count = 0;
        for (unsigned w = 0; w < c.words; ++w) {
            const uint64_t lo = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[2 * w], want)));
            const uint64_t hi =
                uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v[2 * w + 1], want)));
            const uint64_t bits = lo | hi << 32;
            c.with[l][w] = bits;
            count += unsigned(__builtin_popcountll(bits));
        }
        c.count[l] = uint16_t(count);
    }
    return c;
}

}  // namespace orvanel::codec::inflate
