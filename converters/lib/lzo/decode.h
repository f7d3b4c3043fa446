// An LZO1X decoder for the small blocks of JSO images, with room past the
// end of its input and output (kDecodeSlack) so that it copies literals and
// matches in whole words instead of byte by byte. It checks every length and
// distance, like liblzo2's safe decoder, and decodes what liblzo2's
// compressors write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coded_block.h"

namespace orvanel::codec {

enum class LzoResult {
    ok,         // exactly n bytes, and the stream ends within its len bytes
    damaged,    // a distance before the start, a stream past its len bytes
    too_long,   // the stream decodes to more than n bytes
    too_short,  // the stream ends before n bytes
};

// Decodes the LZO1X stream in in[0, len) into exactly n bytes at out. It may
// read up to kDecodeSlack bytes past in + len and write as many past out + n;
// bytes of the input after the end of the stream are padding.
LzoResult lzo1x_decode(const uint8_t* in, size_t len, uint8_t* out, size_t n);

}  // namespace orvanel::codec
