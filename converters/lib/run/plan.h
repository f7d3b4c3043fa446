// A run over an image: its plain image cut into fixed-size blocks (frames,
// for DAX), each encoded or decoded on worker threads through the ordered
// pipeline and handed back to the format in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "orvanel/codec.h"
#include "run/batch.h"
#include "run/worker_codec.h"

namespace orvanel::codec {

// What a run is over, either way.
struct Plan {
    uint64_t image_size = 0;
    uint32_t block_size = 2048;
    uint32_t align =
        1;  // compression: each stored block is padded with zeros to a multiple of this
    unsigned threads = 0;
    const char* unit = "block";  // how messages name a block
    std::function<void(uint64_t done)> progress;
    // Sees the plain image in order (for checksums), as soon as it can,
    // from one thread of the run at a time; may be empty.
    std::function<void(const uint8_t* data, size_t n)> on_plain;
};

// The plain size of block `block` of the plan's image.
inline uint32_t plain_size_of(const Plan& plan, uint64_t block) {
    const uint64_t left = plan.image_size - block * plan.block_size;
    return uint32_t(left < plan.block_size ? left : plan.block_size);
}

// Makes one worker's compressor or decompressor, on the calling thread
// before the run's threads start; throws std::bad_alloc when it cannot.
using MakeEncoder = std::function<std::unique_ptr<Encoder>()>;
using MakeDecoder = std::function<std::unique_ptr<Decoder>()>;

// Reads the plain image and encodes it block by block. `drain` receives the
// batches in order; out_blocks give each block's stored bytes in `out`
// (padding included in len) and whether it is stored plain; `in` holds the
// plain bytes.
Error encode_image(Source& iso, const Plan& plan, const MakeEncoder& make,
                   const std::function<Error(const Batch&)>& drain);

// The format's index, checked entry by entry: where block `block` (of
// plain_size plain bytes) lies in the compressed file; `len` is what the
// decoder gets (a plain block's len is its plain size).
class BlockLocator {
  public:
    virtual ~BlockLocator() = default;
    virtual Error locate(uint64_t block, uint32_t plain_size, Stored& where) = 0;
};

// Decodes every block that `where` locates and writes the plain image to
// `iso` from offset 0.
Error decode_image(Source& image, BlockLocator& where, const Plan& plan, const MakeDecoder& make,
                   Sink& iso);

// Stored bytes a reader looks at for a compressed block of n plain bytes:
// enough for any sane encoder's worst case; anything past it is padding.
inline uint32_t max_stored_len(uint32_t n) {
    return n + n / 8 + 64;
}

// Decodes a batch's compressed blocks blocks[0, n), whose outputs lie in
// order in one buffer, in two lists at once (Decoder::decode_lists): those
// up to half the stored bytes, and the rest. The blocks of the first list
// whose slack would reach the second list's first are decoded apart and
// copied into place. Returns how many of the first blocks are whole, and
// why the next is not (nullptr when all are). Bytes of the buffer that are
// no block's output, up to kDecodeSlack past each, may be written over: the
// plain blocks go in after.
DecodeReach decode_in_two_lists(Decoder& dec, CodedBlock* blocks, size_t n, ByteBuffer& apart);

}  // namespace orvanel::codec
