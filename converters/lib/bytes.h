// Little-endian loads and stores for the on-disk headers and tables.
#pragma once

#include <cstdint>

namespace orvanel::codec {

inline uint16_t load16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t load32(const uint8_t* p) {
    // Each byte is widened before its shift: as an int, a p[3] of 0x80 or more would reach the
    // sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t load64(const uint8_t* p) {
    return load32(p) | uint64_t(load32(p + 4)) << 32;
}

inline void store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline void store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline void store64(uint8_t* p, uint64_t v) {
    store32(p, uint32_t(v));
    store32(p + 4, uint32_t(v >> 32));
}

inline uint64_t ceil_div(uint64_t a, uint64_t b) {
    // Testing the remainder avoids the overflow that a + b - 1 could cause; b must not be 0. 2049
    // / 2048 gives 1 + 1 = 2.
    return a / b + (a % b != 0);
}

inline uint64_t align_up(uint64_t v, uint64_t a) {
    // A multiple of a stays as it is.
    return ceil_div(v, a) * a;
}

}  // namespace orvanel::codec
