/*
 * Checks a block index against the file size and turns neighbouring entries into byte spans.
 * BlockIndex::span fetches entries i and i + 1 through one TableReader window, so calls in
 * ascending order do not reread the table.
 */
#include "index.h"

#include <string>

#include "errors.h"

namespace orvanel::codec {

Error check_index_fits(Source& src, uint64_t header_size, uint64_t blocks) {
    // Dividing the space avoids an overflow in 4 * (blocks + 1). The header must already fit in
    // the file, as the subtraction is unsigned.
    if (blocks + 1 > (src.size() - header_size) / 4) {
        return make_error(Errc::truncated, "truncated: the index of " + std::to_string(blocks) +
                                               " blocks ends past the end of the file");
    }
    return {};
}

BlockIndex::BlockIndex(Source& src, uint64_t header_size, uint64_t blocks, uint32_t mask,
                       unsigned shift)
    : entries_(src, header_size, 4, blocks + 1, "the index"),
      data_start_(header_size + 4 * (blocks + 1)),
      file_size_(src.size()),
      mask_(mask),
      shift_(shift) {}

Error BlockIndex::span(uint64_t i, uint64_t& start, uint64_t& end, uint32_t& entry) {
    uint32_t next = 0;
    if (Error e = entries_.get(i, entry)) return e;
    if (Error e = entries_.get(i + 1, next)) return e;
    // Widening before the shift keeps positions past 4 GiB. Mask 0x7fffffff and shift 2 turn entry
    // 0x80000100 into 0x400.
    start = uint64_t(entry & mask_) << shift_;
    end = uint64_t(next & mask_) << shift_;
    if (start < data_start_) return bad_index_entry(i, "points into the header or the index");
    // Equal entries pass and give an empty span.
    if (end < start) return bad_index_entry(i + 1, "is smaller than the one before it");
    if (end > file_size_) {
        return make_error(Errc::truncated, "truncated: block " + std::to_string(i) +
                                               " ends past the end of the file");
    }
    return {};
}

}  // namespace orvanel::codec
