// The compressors behind the formats: Debian's libdeflate or our small-block
// encoder for raw deflate (CSO, JSO method 1) and zlib streams (DAX), liblzo2
// for LZO1X (JSO method 0), each with the choice of algorithm that a level 1
// to 9 stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "blocks.h"

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace orvanel::codec {

class SmallDeflate;

// The deflate encoder behind a converter level: libdeflate at one of its
// levels (1 to 12), or our small-block encoder (small_deflate.h) at one of
// its own (8 or 9).
struct DeflateLevel {
    bool small_blocks = false;
    int level = 1;
};

// The encoder behind a converter level (1 to 9).
DeflateLevel deflate_level_for(int level);

// One deflate compressor at a fixed level. Not shareable between threads.
class DeflateCompressor {
  public:
    explicit DeflateCompressor(DeflateLevel level);
    explicit DeflateCompressor(int libdeflate_level)
        : DeflateCompressor(DeflateLevel{false, libdeflate_level}) {}
    ~DeflateCompressor();
    DeflateCompressor(const DeflateCompressor&) = delete;
    DeflateCompressor& operator=(const DeflateCompressor&) = delete;

    bool ok() const { return c_ != nullptr || small_ != nullptr; }
    // Raw deflate of n bytes into at most cap bytes; 0 when it does not fit.
    size_t raw(const uint8_t* in, size_t n, uint8_t* out, size_t cap);
    // A zlib stream of n bytes into at most cap bytes; 0 when it does not fit.
    size_t zlib(const uint8_t* in, size_t n, uint8_t* out, size_t cap);

  private:
    libdeflate_compressor* c_ = nullptr;
    std::unique_ptr<SmallDeflate> small_;
};

// Remembers how an encoder stores a block of zeros: images hold long runs of
// them, and starting a compressor costs more than a 2 KiB block itself.
class ZeroBlockCache {
  public:
    static bool is_zero(const uint8_t* in, size_t n);
    // The stored form of n zeros, when known; returns its size or
    // kEncodeFailed when not cached.
    size_t get(size_t n, uint8_t* out) const;
    void put(size_t n, const uint8_t* stored, size_t size);

  private:
    size_t plain_ = 0;  // size of the block cached, 0 for none
    std::vector<uint8_t> stored_;
    size_t size_ = 0;
};

// Encodes with `encode`, serving blocks of zeros from the cache.
template <class Encode>
size_t encode_cached(ZeroBlockCache& cache, const uint8_t* in, size_t n, uint8_t* out,
                     Encode encode) {
    const bool zero = ZeroBlockCache::is_zero(in, n);
    if (zero) {
        size_t size = cache.get(n, out);
        if (size != kEncodeFailed) return size;
    }
    size_t size = encode();
    if (zero && size != kEncodeFailed) cache.put(n, out, size);
    return size;
}

// Makes a codec of type T, or nullptr when it could not get its memory
// (T::ok() is false): the pipeline reports a missing codec as out of memory.
template <class T, class... Args>
std::unique_ptr<T> make_checked(Args&&... args) {
    auto p = std::make_unique<T>(std::forward<Args>(args)...);
    return p->ok() ? std::move(p) : nullptr;
}

// Raw deflate that stores a block plain unless compressing makes it smaller.
std::unique_ptr<Encoder> make_raw_deflate_encoder(int level);

// LZO1X at the algorithm of a level (1 to 9). Not shareable between threads.
class LzoCompressor {
  public:
    explicit LzoCompressor(int level);
    // The most bytes compress() writes for n plain bytes.
    static size_t bound(size_t n) { return n + n / 16 + 64 + 3; }
    // Writes one LZO1X stream of the n bytes to out (room for bound(n)
    // bytes), whatever its length; returns that length, or kEncodeFailed.
    size_t compress(const uint8_t* in, size_t n, uint8_t* out);

  private:
    int level_;
    std::vector<unsigned char> work_;
};

std::unique_ptr<Decoder> make_raw_deflate_decoder();
std::unique_ptr<Decoder> make_zlib_decoder();
std::unique_ptr<Decoder> make_lzo_decoder();

}  // namespace orvanel::codec
