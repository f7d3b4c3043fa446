// One compressed block as a decoder takes it, and the room past it that a
// decoder may use: what the decoders and the runs that feed them share.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanel::codec {

// Bytes a decoder may read past the end of a block's stored bytes and write
// past the end of its plain bytes, so that it need not slow down near the
// end of each block; a block whose stream needs bytes past its stored ones
// is corrupt all the same. Whoever hands a decoder a block gives it this
// room.
constexpr size_t kDecodeSlack = 1024;

// len stored bytes at in, to be decoded into exactly n plain bytes at out.
struct CodedBlock {
    const uint8_t* in;
    size_t len;
    uint8_t* out;
    size_t n;
};

}  // namespace orvanel::codec
