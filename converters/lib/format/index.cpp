/*
 * Turns the entries of a block index into checked byte ranges of the file. check_index_fits comes
 * first, as the other steps read entries that it has shown to lie inside the file. check_data_end
 * then compares the last entry with the file size, and BlockIndex::span yields the range of one
 * block at a time.
 */
#include "format/index.h"

#include <string>

#include "bytes.h"
#include "errors.h"

namespace orvanel::codec {

Error check_index_fits(Source& src, uint64_t header_size, uint64_t blocks) {
    // Needs a file of at least header_size bytes, or the subtraction wraps. A 68-byte file with a
    // 48-byte header has room for 5 entries, so 4 blocks fit and 5 do not.
    if (blocks + 1 > (src.size() - header_size) / 4) {
        return make_error(Errc::truncated, "truncated: the index of " + std::to_string(blocks) +
                                               " blocks ends past the end of the file");
    }
    return {};
}

Error block_past_end(uint64_t i) {
    return make_error(Errc::truncated,
                      "truncated: block " + std::to_string(i) + " ends past the end of the file");
}

Error check_data_end(Source& src, uint64_t header_size, uint64_t blocks, uint32_t mask,
                     unsigned shift, uint64_t trailing) {
    uint8_t b[4];
    if (Error e = read_exact(src, header_size + 4 * blocks, b, 4, "the index")) return e;
    // Widened before the shift, so that high bits are not lost in 32 bits.
    const uint64_t end = uint64_t(load32(b) & mask) << shift;
    const uint64_t padding = (uint64_t(1) << shift) - 1;
    // With shift 3 and a file of 1001 bytes, an end of 1008 passes and 1016 is truncated.
    if (end > src.size() + padding) {
        if (blocks > 0) return block_past_end(blocks - 1);
        return make_error(Errc::truncated, "truncated: the index points past the end of the file");
    }
    // Past this line the file is longer than `end`, so the subtraction in the message cannot wrap.
    if (src.size() <= end + padding + trailing) return {};
    return make_error(Errc::bad_index, "bad index: the data run " +
                                           count_of(src.size() - end, "byte") +
                                           " past the end of the last block; the image "
                                           "size in the header or the index is damaged");
}

BlockIndex::BlockIndex(Source& src, uint64_t header_size, uint64_t blocks, uint32_t mask,
                       unsigned shift)
    : entries_(src, header_size, 4, blocks + 1, "the index"),
      blocks_(blocks),
      data_start_(header_size + 4 * (blocks + 1)),
      file_size_(src.size()),
      mask_(mask),
      shift_(shift) {}

// Fills `s` before checking it, so its contents count only when no error comes back.
Error BlockIndex::span(uint64_t i, BlockSpan& s) {
    uint32_t next = 0;
    if (Error e = entries_.get(i, s.entry)) return e;
    if (Error e = entries_.get(i + 1, next)) return e;
    s.start = uint64_t(s.entry & mask_) << shift_;
    s.end = uint64_t(next & mask_) << shift_;
    s.cut_at_end_of_file = false;
    if (s.start < data_start_) return bad_index_entry(i, "points into the header or the index");
    // Equal entries pass and give an empty span. As the start is already past the index, this
    // check keeps the end past it too.
    if (s.end < s.start) return bad_index_entry(i + 1, "is smaller than the one before it");
    if (s.end > file_size_) {
        const uint64_t padding = (uint64_t(1) << shift_) - 1;
        const bool last = i + 1 == blocks_;
        // A start at or past the end of the file is refused, since the cut below would leave no
        // bytes, or an end before the start.
        if (!last || s.end - file_size_ > padding || s.start >= file_size_)
            return block_past_end(i);
        s.end = file_size_;
        s.cut_at_end_of_file = true;
    }
    return {};
}

}  // namespace orvanel::codec
