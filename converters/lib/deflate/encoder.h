// A deflate encoder for small independent blocks (the 2 KiB blocks of CSO,
// the 8 KiB frames of DAX). General-purpose encoders set up match finders
// and parser state sized for large inputs on every call, which costs more
// than such a block itself; this one keeps its tables between calls, sizes
// them for the block and clears only that much.
//
// A minimum-cost parse over every match that a binary tree finds, its costs
// first taken from the symbol counts of a lazy parse over the same matches
// (and, at level 9 on blocks over 4 KiB, once more from the Huffman code of
// the parse before), then a try at two blocks with a code each. It ends
// with the smallest of a dynamic Huffman block, the static block, the two
// blocks and stored blocks, whose codes are then tried with their counts
// evened out for a smaller header (DynamicCode::build_for_small_header).
// Level 8 searches less deeply than level 9. The output is standard raw
// deflate (RFC 1951) and depends only on the level and the input, whatever
// the instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cpu_features.h"

namespace orvanel::codec {

class SmallDeflate {
  public:
    // level 8 or 9 (below 9 counts as 8); the parse uses the vector code of
    // `set` where it has some.
    explicit SmallDeflate(int level, CpuSet set = cpu_set());
    ~SmallDeflate();
    SmallDeflate(const SmallDeflate&) = delete;
    SmallDeflate& operator=(const SmallDeflate&) = delete;

    // Takes the memory for blocks of up to n bytes now (about 100 bytes per
    // byte), so that encoding them allocates nothing.
    void reserve(size_t n);

    // Raw deflate of n bytes into out, which has room for cap bytes. Returns
    // the size written, or 0 when it does not fit in cap. n may be up to
    // 16 MiB (costs are 32-bit); the tables grow to the largest n seen. Not
    // safe to share between threads.
    size_t raw(const uint8_t* in, size_t n, uint8_t* out, size_t cap);
    // The same data as a zlib stream (2-byte header, Adler-32 trailer).
    size_t zlib(const uint8_t* in, size_t n, uint8_t* out, size_t cap);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvanel::codec
