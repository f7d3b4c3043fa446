// Judges an image that our writers made with decoders we did not write:
// every block is decoded on its own by Debian's libdeflate (CSO's raw
// deflate, DAX's zlib frames) or liblzo2's safe LZO1X decoder (JSO), and
// must give exactly its part of the plain image, its stream ending inside
// its stored bytes (a deflate stream followed by no more than the index
// shift's padding, an LZO1X stream exactly at their end); a block is stored
// as the format says every reader takes it, and nothing follows the data.
// Self-contained, for the tests and the fuzz round trip alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvanel/codec.h"

namespace orvanel::testing {

// What the judge looked at.
struct JudgeTally {
    size_t images = 0, blocks = 0;
};

// "" when the image holds exactly `iso` as described above, otherwise its
// first fault ("block 3: liblzo2 refuses it (-8)").
std::string judge_image(codec::Format format, const uint8_t* iso, size_t iso_size,
                        const uint8_t* image, size_t image_size, JudgeTally* tally = nullptr);

}  // namespace orvanel::testing
