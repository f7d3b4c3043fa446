// The batches of blocks a run moves through its pipeline: their buffers and
// where each block's bytes lie in them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "coded_block.h"

namespace orvanel::codec {

// Where a block's stored bytes are: len bytes at `at` (of the compressed
// file, or of a batch's buffer), and whether they are the plain bytes.
struct Stored {
    uint64_t at = 0;
    uint32_t len = 0;
    bool plain = false;
};

// A batch's bytes. Unlike a vector, resizing leaves new bytes unset (every
// byte is written before it is read, and batches are resized for every
// fill), and kDecodeSlack bytes past the end are always there to use.
class ByteBuffer {
  public:
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    // Room for n bytes (and the slack), so that resizing up to n allocates
    // nothing.
    void reserve(size_t n) {
        if (n + kDecodeSlack <= room_) return;
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[n + kDecodeSlack]);
        if (size_) std::memcpy(bigger.get(), bytes_.get(), size_);
        bytes_ = std::move(bigger);
        room_ = n + kDecodeSlack;
    }
    void resize(size_t n) {
        if (n + kDecodeSlack > room_) reserve(std::max(n, room_ + room_ / 2));
        size_ = n;
    }

  private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0, room_ = 0;
};

// A run of consecutive blocks on its way through the pipeline.
struct Batch {
    uint64_t first = 0;  // number of the first block
    uint32_t count = 0;  // blocks in the batch; 0 ends the run
    ByteBuffer in;
    std::vector<Stored> in_blocks;
    ByteBuffer out;
    std::vector<Stored> out_blocks;
    // Set by a worker that fails: the block and a short reason.
    uint64_t bad_block = 0;
    const char* bad_why = nullptr;
};

}  // namespace orvanel::codec
