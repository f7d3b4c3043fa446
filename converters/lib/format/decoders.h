// The decoders of the formats' compressed blocks: our own, or the
// reference decoders the library did not write (Debian's libdeflate,
// liblzo2's safe decoder), so that a fault our writers and our own decoders
// share cannot pass them.
#pragma once

#include <memory>

#include "cpu_features.h"
#include "run/worker_codec.h"

namespace orvanel::codec {

enum class BlockStream {
    raw_deflate,  // CSO, and JSO's method 1
    zlib,         // DAX
    lzo1x,        // JSO's method 0
};

// A worker's decoder of such blocks; with `reference` the decoder the
// library did not write. Each stream must give exactly its block's plain
// size and end inside its stored bytes (an LZO1X stream of the reference
// decoder exactly at their end). Ours uses the paths of `set`.
std::unique_ptr<Decoder> make_decoder(BlockStream stream, bool reference, CpuSet set = cpu_set());

}  // namespace orvanel::codec
