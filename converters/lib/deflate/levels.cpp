#include "deflate/levels.h"

#include <libdeflate.h>

#include <cstring>
#include <new>

#include "deflate/encoder.h"
#include "deflate/header_rewrite.h"

namespace orvanel::codec {

DeflateLevel deflate_level_for(int level) {
    // Up to 7, libdeflate at rising levels, level 5 with its headers made
    // smaller; from 8 on our encoder, which writes smaller blocks than
    // libdeflate's slowest levels in less time (bench_block_encoder compares
    // every level of both).
    static const DeflateLevel map[10] = {{false, 1}, {false, 1},       {false, 2}, {false, 4},
                                         {false, 6}, {false, 7, true}, {false, 8}, {false, 9},
                                         {true, 8},  {true, 9}};
    return map[level < 1 ? 1 : level > 9 ? 9 : level];
}

DeflateCompressor::DeflateCompressor(DeflateLevel level, size_t block)
    : plain_lengths_(level.plain_lengths) {
    if (level.ours) {
        ours_ = std::make_unique<SmallDeflate>(level.level);
        ours_->reserve(block);
    } else if (!(c_ = libdeflate_alloc_compressor(level.level))) {
        throw std::bad_alloc();
    }
}

DeflateCompressor::~DeflateCompressor() {
    libdeflate_free_compressor(c_);
}

size_t DeflateCompressor::raw(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    if (ours_) return ours_->raw(in, n, out, cap);
    const size_t size = libdeflate_deflate_compress(c_, in, n, out, cap);
    return plain_lengths_ && size ? deflate::shrink_header(out, size, cap) : size;
}

size_t DeflateCompressor::zlib(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    if (ours_) return ours_->zlib(in, n, out, cap);
    const size_t size = libdeflate_zlib_compress(c_, in, n, out, cap);
    if (!plain_lengths_ || size == 0) return size;
    // The raw stream between the 2-byte header and the 4-byte Adler-32.
    uint8_t adler[4];
    std::memcpy(adler, out + size - 4, 4);
    const size_t raw = deflate::shrink_header(out + 2, size - 6, cap - 2);
    std::memcpy(out + 2 + raw, adler, 4);
    return raw + 6;
}

}  // namespace orvanel::codec
