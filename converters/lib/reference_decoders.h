// Decoders the library did not write, for Options::reference_decoders:
// Debian's libdeflate for raw deflate and zlib streams, liblzo2's safe
// decoder for LZO1X. A fault that our writers and our own decoders share
// cannot pass them.
#pragma once

#include <memory>

#include "blocks.h"

namespace orvanel::codec {

// Each stream must give exactly its block's plain size and end inside its
// stored bytes; an LZO1X stream must end exactly at them.
std::unique_ptr<Decoder> make_reference_raw_deflate_decoder();
std::unique_ptr<Decoder> make_reference_zlib_decoder();
std::unique_ptr<Decoder> make_reference_lzo_decoder();

}  // namespace orvanel::codec
