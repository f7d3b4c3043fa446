// What a run asks of the compressor or decompressor that each of its
// workers owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coded_block.h"

namespace orvanel::codec {

class Encoder {
  public:
    virtual ~Encoder() = default;
    // The most bytes encode() may write for n plain bytes.
    virtual size_t bound(size_t n) const = 0;
    // Encodes block `index` (n plain bytes) into out, which has room for
    // bound(n) bytes. Returns the encoded size, 0 to store the block plain,
    // or kEncodeFailed.
    virtual size_t encode(uint64_t index, const uint8_t* in, size_t n, uint8_t* out) = 0;
};
constexpr size_t kEncodeFailed = size_t(-1);

// How far a list of blocks got: how many of its first blocks are whole, and
// why the one after them is not (nullptr when all are).
struct DecodeReach {
    size_t done = 0;
    const char* why = nullptr;
};

class Decoder {
  public:
    virtual ~Decoder() = default;
    // Decodes len stored bytes into exactly n plain bytes. Returns nullptr,
    // or a short reason when the data is corrupt. It may read up to
    // kDecodeSlack bytes past in + len and write as many past out + n, but a
    // block whose data runs past its len stored bytes is corrupt.
    virtual const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) = 0;
    // Whether decode_lists() is faster than decode() on each block.
    virtual bool decodes_lists() const { return false; }
    // Two lists of blocks at once, each block as decode() would; a list
    // stops at its first block that is not whole, and the other goes on. A
    // block's output, with the kDecodeSlack bytes after it, may overlap only
    // the outputs of the blocks after it in its own list.
    virtual void decode_lists(const CodedBlock* a, size_t na, const CodedBlock* b, size_t nb,
                              DecodeReach& ra, DecodeReach& rb) {
        auto one_list = [this](const CodedBlock* blocks, size_t n, DecodeReach& r) {
            r = DecodeReach{};
            for (; r.done < n; ++r.done) {
                const CodedBlock& j = blocks[r.done];
                if ((r.why = decode(j.in, j.len, j.out, j.n))) return;
            }
        };
        one_list(a, na, ra);
        one_list(b, nb, rb);
    }
};

}  // namespace orvanel::codec
