/*
 * Compresses blocks through liblzo2, with algorithm and working memory chosen by level; the
 * constructor prepares both the library and the memory that compress() relies on.
 */
#include "lzo/compress.h"

#include <lzo1x.h>

#include <mutex>

namespace orvanel::codec {

void lzo_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { lzo_init(); });
}

LzoCompressor::LzoCompressor(int level) : level_(level) {
    lzo_init_once();
    // One size serves levels 1 and 2, as LZO1X-1(15) needs the larger table.
    work_.resize(level_ >= 3 ? LZO1X_999_MEM_COMPRESS : LZO1X_1_15_MEM_COMPRESS);
}

size_t LzoCompressor::compress(const uint8_t* in, size_t n, uint8_t* out) {
    lzo_uint out_len = 0;
    // Levels 3 to 8 become 1 to 6, and 9 becomes 8.
    int r = level_ >= 3   ? lzo1x_999_compress_level(in, n, out, &out_len, work_.data(), nullptr, 0,
                                                     nullptr, level_ - 2 + (level_ == 9))
            : level_ == 1 ? lzo1x_1_compress(in, n, out, &out_len, work_.data())
                          : lzo1x_1_15_compress(in, n, out, &out_len, work_.data());
    return r == LZO_E_OK ? out_len : size_t(-1);
}

}  // namespace orvanel::codec
