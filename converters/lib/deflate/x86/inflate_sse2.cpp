// The inflater's code sets with SSE2: each length is compared with 16
// symbols at once, where counting one symbol at a time would wait on the
// counter it just changed.
#include <emmintrin.h>

#include "deflate/inflate_kernels.h"

namespace orvanel::codec::inflate {

namespace {

// The largest of 16 bytes.
unsigned largest_byte(__m128i v) {
    v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
    return unsigned(_mm_cvtsi128_si32(v)) & 0xff;
}

}  // namespace

CodeSets find_codes_sse2(const uint8_t* lens, unsigned n) {
    CodeSets c;
    c.words = (n + 63) / 64;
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
    return c;
}

}  // namespace orvanel::codec::inflate
