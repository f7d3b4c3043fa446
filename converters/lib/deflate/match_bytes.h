// How far two strings of one block agree, and which sorts first: the
// byte comparisons at the heart of the small-block encoder's match finders,
// eight bytes at a time where the processor is little-endian.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvanel::codec::deflate {

// How many bytes a and b share from their start, at most limit.
[[gnu::always_inline]] inline unsigned match_length(const uint8_t* a, const uint8_t* b,
                                                    unsigned limit) {
    unsigned len = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; len + 8 <= limit; len += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) return len + unsigned(__builtin_ctzll(x ^ y) >> 3);
    }
#endif
    while (len < limit && a[len] == b[len]) len++;
    return len;
}

// Most strings differ from a candidate within the next eight bytes: then
// this adds the bytes they share to len, tells whether the candidate m
// sorts before cur, and returns true. Comparing the two words with their
// first byte most significant orders them like their first differing byte,
// without waiting for the length to load that byte. Returns false when
// the words are equal (len then counts them) or fewer than eight bytes are
// left before limit (len unchanged).
[[gnu::always_inline]] inline bool word_order(const uint8_t* m, const uint8_t* cur, unsigned& len,
                                              unsigned limit, bool& smaller) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (len + 8 > limit) return false;
    uint64_t x, y;
    std::memcpy(&x, m + len, 8);
    std::memcpy(&y, cur + len, 8);
    if (x == y) {
        len += 8;
        return false;
    }
    len += unsigned(__builtin_ctzll(x ^ y) >> 3);
    smaller = __builtin_bswap64(x) < __builtin_bswap64(y);
    return true;
#else
    (void)m, (void)cur, (void)len, (void)limit, (void)smaller;
    return false;
#endif
}

}  // namespace orvanel::codec::deflate
