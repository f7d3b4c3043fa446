// A deflate encoder for small independent blocks (the 2 KiB blocks of CSO
// and JSO, the 8 KiB frames of DAX). General-purpose encoders set up match
// finders and parser state sized for large inputs on every call, which costs
// more than such a block itself; this one keeps its tables between calls,
// sizes them for the block and clears only that much.
//
// A minimum-cost parse over every match that a binary tree finds, its costs
// first taken from the symbol counts of a lazy parse over the same matches
// (and, at level 9 on blocks over 4 KiB, once more from the Huffman code of
// the parse before), then a try at two blocks with a code each. It ends
// with the smallest of a dynamic Huffman block, the static block, the two
// blocks and stored blocks, whose codes are then tried with their counts
// evened out for a smaller header (DynamicCode::build_for_small_header).
// Level 8 searches less deeply than level 9. The output is standard raw
// deflate (RFC 1951) and depends only on the level and the input: the
// minimum-cost parse weighs every length of a position's matches at once
// with AVX2 where the processor has it (blocks up to 16 KiB), and its
// portable code gives the same parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvanel::codec {

class SmallDeflate {
  public:
    explicit SmallDeflate(int level);  // 8 or 9 (below 9 counts as 8)
    ~SmallDeflate();
    SmallDeflate(const SmallDeflate&) = delete;
    SmallDeflate& operator=(const SmallDeflate&) = delete;

    // Raw deflate of n bytes into out, which has room for cap bytes. Returns
    // the size written, or 0 when it does not fit in cap. n may be up to
    // 16 MiB (costs are 32-bit); the tables grow to the largest n seen
    // (about 60 bytes per input byte). Not safe to share between threads.
    size_t raw(const uint8_t* in, size_t n, uint8_t* out, size_t cap);
    // The same data as a zlib stream (2-byte header, Adler-32 trailer).
    size_t zlib(const uint8_t* in, size_t n, uint8_t* out, size_t cap);

    // With false, every encoder of the process keeps to portable code even
    // where the processor has vector instructions (AVX2) that it would use;
    // the output is the same either way. For tests and benchmarks.
    static void allow_vector_code(bool allow);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace orvanel::codec
