// The deflate encoder behind each converter level, for raw deflate (CSO) and
// zlib streams (DAX): Debian's libdeflate, or our small-block encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_compressor;

namespace orvanel::codec {

class SmallDeflate;

// libdeflate at one of its levels (1 to 12), or our encoder at one of its
// own (8 or 9). With plain_lengths, libdeflate's streams take a header that
// sends each code length as itself where that makes them shorter
// (shrink_header).
struct DeflateLevel {
    bool ours = false;
    int level = 1;
    bool plain_lengths = false;
};

// The encoder behind a converter level (1 to 9).
DeflateLevel deflate_level_for(int level);

// One deflate compressor at a fixed level. Not shareable between threads.
class DeflateCompressor {
  public:
    // For blocks of up to `block` bytes, whose memory it takes now; throws
    // std::bad_alloc when it cannot.
    DeflateCompressor(DeflateLevel level, size_t block);
    ~DeflateCompressor();
    DeflateCompressor(const DeflateCompressor&) = delete;
    DeflateCompressor& operator=(const DeflateCompressor&) = delete;

    // Raw deflate of n bytes into at most cap bytes; 0 when it does not fit.
    size_t raw(const uint8_t* in, size_t n, uint8_t* out, size_t cap);
    // A zlib stream of n bytes into at most cap bytes; 0 when it does not fit.
    size_t zlib(const uint8_t* in, size_t n, uint8_t* out, size_t cap);

  private:
    libdeflate_compressor* c_ = nullptr;
    std::unique_ptr<SmallDeflate> ours_;
    bool plain_lengths_ = false;
};

}  // namespace orvanel::codec
