// A deflate decoder (RFC 1951, and the zlib wrapper of RFC 1950) for the
// small independent blocks of CSO (2 KiB) and DAX (8 KiB frames). A block
// this small decodes only a few hundred symbols, so building its Huffman
// tables costs as much as decoding them: the first-level tables are small
// (longer codes go through second-level tables), the fixed code's tables are
// built once, and there is no window or state carried between blocks. Every
// length, distance and code is checked, as for any untrusted input. Two
// lists of blocks can be decoded at once, their symbols in turn (raw_lists,
// zlib_lists), so that the steps of one fill the time the other waits on its
// lookups. bench_block_decoders measures it against libdeflate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coded_block.h"
#include "cpu_features.h"

namespace orvanel::codec {

enum class InflateResult {
    ok,         // exactly n bytes, and the stream ends within its len bytes
    damaged,    // not valid deflate, a distance before the start, a stream past len
    too_long,   // the stream decodes to more than n bytes
    too_short,  // the stream ends before n bytes
};

namespace inflate {
struct Kernels;
}

// One decoder with its tables (about 64 KB: a set for each of two blocks).
// Not shareable between threads; each worker owns one.
class SmallInflate {
  public:
    // Decodes with the paths of `set` (the same bytes whatever the set).
    explicit SmallInflate(CpuSet set = cpu_set());

    // Decodes the raw deflate stream in in[0, len) into exactly n bytes at
    // out. It may read up to kDecodeSlack bytes past in + len and write as
    // many past out + n; bytes of the input after the end of the stream are
    // padding.
    InflateResult raw(const uint8_t* in, size_t len, uint8_t* out, size_t n);
    // The same for a zlib stream: its header, raw deflate, and the Adler-32
    // of the n plain bytes after it, all within len bytes.
    InflateResult zlib(const uint8_t* in, size_t len, uint8_t* out, size_t n);

    // How far a list of streams got: how many of its first streams are
    // whole, and what is wrong with the one after them (ok when all are).
    struct ListResult {
        size_t done = 0;
        InflateResult why = InflateResult::ok;
    };
    // Decodes two lists of raw streams, a stream of each at once, their
    // symbols in turn. When a stream ends, the next of its list takes its
    // place. Each stream gets the result and the bytes raw() would give it;
    // a list stops at its first stream that is not ok, and the other goes on
    // to its end. A stream's output, with the kDecodeSlack bytes after it,
    // may overlap only the outputs of the streams after it in its own list.
    void raw_lists(const CodedBlock* a, size_t na, const CodedBlock* b, size_t nb, ListResult& ra,
                   ListResult& rb);
    // The same for two lists of zlib streams, each as zlib() would decode it.
    void zlib_lists(const CodedBlock* a, size_t na, const CodedBlock* b, size_t nb, ListResult& ra,
                    ListResult& rb);

    // Entries of the first-level tables index this many bits of the input.
    static constexpr unsigned kLitLenBits = 10;
    static constexpr unsigned kDistBits = 8;
    static constexpr unsigned kPrecodeBits = 7;
    // The first-level table and room for the second-level ones: each of
    // those takes at least two codes and at most 2^(15 - bits) entries.
    static constexpr size_t kLitLenTable = (1u << kLitLenBits) + 144 * (1u << (15 - kLitLenBits));
    static constexpr size_t kDistTable = (1u << kDistBits) + 16 * (1u << (15 - kDistBits));

  private:
    void lists(const CodedBlock* a, size_t na, const CodedBlock* b, size_t nb, ListResult& ra,
               ListResult& rb, bool wrapped);
    // The stream's end in bytes from `in`, after a successful decode.
    InflateResult decode(const uint8_t* in, size_t len, uint8_t* out, size_t n, size_t& used);

    const inflate::Kernels& kernels_;
    // The tables of a block of each of the two lists decoded at once; raw()
    // uses the first.
    struct Tables {
        uint32_t litlen[kLitLenTable];
        uint32_t dist[kDistTable];
    };
    Tables tables_[2];
    uint32_t precode_[1u << kPrecodeBits];
};

}  // namespace orvanel::codec
