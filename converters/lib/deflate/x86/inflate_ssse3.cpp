// The inflater's symbol loops with a match copy of SSSE3: the 16 bytes at a
// match's source, shuffled so that a distance below 16 repeats its bytes,
// are the match's first 16, so that a match of up to 16 bytes (most
// matches of real images) takes no branch on its distance. The shuffle is written
// as asm: a function that the compiler may use SSSE3 in could not be inlined
// into the symbol loop, which is shared with the other sets and built for
// the baseline; only decoders made for a processor with SSSE3 run this.
#include <emmintrin.h>

#include "deflate/inflate_kernels.h"

namespace orvanel::codec::inflate {

namespace {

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

// The bytes of the source at and past `out` are read but not used; up to
// 15 bytes past the match are written.
struct ShuffledCopy {
    [[gnu::always_inline]] static void copy(uint8_t* out, size_t distance, size_t length) {
        const uint8_t* from = out - distance;
        const size_t d = distance < 16 ? distance : 16;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        asm("pshufb %1, %0" : "+x"(v) : "m"(*reinterpret_cast<const __m128i*>(kRepeat.shuffle[d])));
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
};

}  // namespace

InflateResult symbols_ssse3(Stream& s, const uint32_t* litlen, const uint32_t* dist) {
    return decode_symbols_with<ShuffledCopy>(s, litlen, dist);
}

int symbols_two_ssse3(Stream& s0, const uint32_t* litlen0, const uint32_t* dist0, Stream& s1,
                      const uint32_t* litlen1, const uint32_t* dist1, InflateResult& r) {
    return decode_symbols_two_with<ShuffledCopy>(s0, litlen0, dist0, s1, litlen1, dist1, r);
}

}  // namespace orvanel::codec::inflate
