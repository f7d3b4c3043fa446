#include "deflate/levels.h"

#include <libdeflate.h>

#include <new>

#include "deflate/encoder.h"

namespace orvanel::codec {

DeflateLevel deflate_level_for(int level) {
    // Up to 7, libdeflate at rising levels; from 8 on our encoder, which
    // writes smaller blocks than libdeflate's slowest levels in less time
    // (bench_block_encoder compares every level of both).
    static const DeflateLevel map[10] = {{false, 1}, {false, 1}, {false, 2}, {false, 4}, {false, 6},
                                         {false, 7}, {false, 8}, {false, 9}, {true, 8},  {true, 9}};
    return map[level < 1 ? 1 : level > 9 ? 9 : level];
}

DeflateCompressor::DeflateCompressor(DeflateLevel level, size_t block) {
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
    return ours_ ? ours_->raw(in, n, out, cap) : libdeflate_deflate_compress(c_, in, n, out, cap);
}

size_t DeflateCompressor::zlib(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    return ours_ ? ours_->zlib(in, n, out, cap) : libdeflate_zlib_compress(c_, in, n, out, cap);
}

}  // namespace orvanel::codec
