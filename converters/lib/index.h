// The block index of CSO and JSO: blocks + 1 entries of 4 bytes after the
// header, entry i where block i starts and entry i + 1 where it ends.
#pragma once

#include <cstdint>

#include "orvanel/codec.h"
#include "tables.h"

namespace orvanel::codec {

// Checks that the index of `blocks` blocks fits in the file after a header
// of `header_size` bytes; truncated when it does not.
Error check_index_fits(Source& src, uint64_t header_size, uint64_t blocks);

// Reads the index in order and checks each block's span: it starts after the
// index, no entry is smaller than the one before, and it ends within the
// file. A position is (entry & mask) << shift.
class BlockIndex {
  public:
    BlockIndex(Source& src, uint64_t header_size, uint64_t blocks, uint32_t mask, unsigned shift);
    // Block i's stored bytes [start, end), and its first entry as stored (for
    // the flags a format keeps outside the mask). Errors are bad_index,
    // truncated or a failed read.
    Error span(uint64_t i, uint64_t& start, uint64_t& end, uint32_t& entry);

  private:
    TableReader entries_;
    uint64_t data_start_;
    uint64_t file_size_;
    uint32_t mask_;
    unsigned shift_;
};

}  // namespace orvanel::codec
