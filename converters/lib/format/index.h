// The block index of CSO and JSO: blocks + 1 entries of 4 bytes after the
// header, entry i where block i starts and entry i + 1 where it ends.
#pragma once

#include <cstdint>

#include "format/tables.h"
#include "orvanel/codec.h"

namespace orvanel::codec {

// Checks that the index of `blocks` blocks fits in the file after a header
// of `header_size` bytes; truncated when it does not.
Error check_index_fits(Source& src, uint64_t header_size, uint64_t blocks);

// Where one block's stored bytes lie: [start, end) of the file.
struct BlockSpan {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t entry = 0;  // the block's first entry as stored (flags outside the mask)
    // The last entry pointed past the end of the file, within the padding a
    // writer may leave out after the last block; `end` is the end of the
    // file, and the format must check that the block's data is complete.
    bool cut_at_end_of_file = false;
};

// Reads the index in order and checks each block's span: it starts after the
// index, no entry is smaller than the one before, and it ends within the
// file. A position is (entry & mask) << shift. With a shift, a writer that
// did not pad after the last block leaves the last entry up to 2^shift - 1
// bytes past the end of the file: such a last block is cut at the end of the
// file.
class BlockIndex {
  public:
    BlockIndex(Source& src, uint64_t header_size, uint64_t blocks, uint32_t mask, unsigned shift);
    // Block i's span. Errors are bad_index, truncated or a failed read.
    Error span(uint64_t i, BlockSpan& s);

  private:
    TableReader entries_;
    uint64_t blocks_;
    uint64_t data_start_;
    uint64_t file_size_;
    uint32_t mask_;
    unsigned shift_;
};

// Checks where the data end against the end of the file: the last entry of
// an index of `blocks` blocks marks the end of the last block. An entry
// (a position is (entry & mask) << shift) more than 2^shift - 1 bytes past
// the end of the file is truncated, whatever the number of blocks, none
// included; more than 2^shift - 1 + `trailing` bytes of the file after it
// mean that the image size in the header (too small, down to 0) or the
// index is damaged (bad_index): reading would give a short image.
Error check_data_end(Source& src, uint64_t header_size, uint64_t blocks, uint32_t mask,
                     unsigned shift, uint64_t trailing);

// The message for a block that ends past the end of the file.
Error block_past_end(uint64_t i);

}  // namespace orvanel::codec
