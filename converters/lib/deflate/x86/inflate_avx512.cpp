// The inflater's code sets with AVX-512 (BW): one comparison of 64 lengths
// gives a word of a code set, and a masked load reads nothing past n.
#include <immintrin.h>

#include "deflate/inflate_kernels.h"

namespace orvanel::codec::inflate {

[[gnu::target("avx512f,avx512bw,popcnt")]] CodeSets find_codes_avx512(const uint8_t* lens,
                                                                      unsigned n) {
    CodeSets c;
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

}  // namespace orvanel::codec::inflate
