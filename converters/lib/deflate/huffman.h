// Huffman codes for the encoder: optimal code lengths within a limit, and
// the canonical codes they stand for.
#pragma once

#include <cstdint>

namespace orvanel::codec::deflate {

// Code lengths of a Huffman code for the n symbols of freq (n at most 288),
// none longer than max_len; symbols of frequency 0 get 0. The code is always
// complete: when fewer than two symbols occur, one or two more get a 1-bit
// code.
void huffman_lengths(const uint32_t* freq, unsigned n, unsigned max_len, uint8_t* lens);

// The canonical codes of the code lengths lens[0, n), their bits reversed for
// writing least significant bit first.
void canonical_codes(const uint8_t* lens, unsigned n, uint16_t* codes);

}  // namespace orvanel::codec::deflate
