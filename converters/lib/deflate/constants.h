// The constants of the deflate format (RFC 1951) that the inflater and the
// encoder share: the alphabets, the base and extra bits of each length and
// distance symbol, the code length code, the fixed code, and the bit
// reversal that turns a Huffman code, sent first bit first, into the index
// of a reader that takes the least significant bit first.
#pragma once

#include <cstdint>

namespace orvanel::codec::deflate {

constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kWindow = 32768;

constexpr unsigned kNumLitLen = 288;  // 286 used, 2 more in the fixed code
constexpr unsigned kNumDist = 32;     // 30 used, 2 more in the fixed code
constexpr unsigned kUsedLitLen = 286;
constexpr unsigned kUsedDist = 30;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kFirstLength = 257;  // the symbol of the first length slot
constexpr unsigned kNumLengthSlots = 29;
constexpr unsigned kNumDistSlots = 30;
constexpr unsigned kMaxCodeLength = 15;

constexpr uint16_t kLengthBase[kNumLengthSlots] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                   15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[kNumLengthSlots] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[kNumDistSlots] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[kNumDistSlots] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The code length code (the precode): 19 symbols, lengths 0-15 and three
// repeat symbols, sent in this order with codes of at most 7 bits.
constexpr unsigned kNumPrecode = 19;
constexpr unsigned kMaxPrecodeLength = 7;
constexpr uint8_t kPrecodeOrder[kNumPrecode] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kRepeatPrevious = 16;   // the previous length 3-6 times
constexpr unsigned kRepeatZeros = 17;      // 3-10 zeros
constexpr unsigned kRepeatManyZeros = 18;  // 11-138 zeros
constexpr uint8_t kPrecodeExtra[kNumPrecode] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr uint8_t kPrecodeRepeatBase[kNumPrecode] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                     1, 1, 1, 1, 1, 1, 3, 3, 11};

// The fixed Huffman code's lengths.
constexpr uint8_t fixed_litlen_length(unsigned symbol) {
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
constexpr uint8_t kFixedDistLength = 5;

struct ReversedBytes {
    uint8_t of[256] = {};
    constexpr ReversedBytes() {
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < 8; ++k)
                if (b >> k & 1) of[b] |= uint8_t(0x80 >> k);
    }
};
inline constexpr ReversedBytes kReversedBytes{};

// The `len` low bits of a code (len at most 16), reversed.
inline uint32_t reverse_bits(uint32_t code, unsigned len) {
    const uint32_t r =
        uint32_t(kReversedBytes.of[code & 0xff]) << 8 | kReversedBytes.of[code >> 8 & 0xff];
    return r >> (16 - len);
}

}  // namespace orvanel::codec::deflate
