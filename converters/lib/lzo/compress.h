// LZO1X compression for JSO, through liblzo2, at the algorithm of a level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanel::codec {

// Levels map to LZO1X-1 (1), LZO1X-1(15) (2) and LZO1X-999 at rising levels
// (3-9). Not shareable between threads.
class LzoCompressor {
  public:
    // Takes its working memory now; throws std::bad_alloc when it cannot.
    explicit LzoCompressor(int level);
    // The most bytes compress() writes for n plain bytes.
    static size_t bound(size_t n) { return n + n / 16 + 64 + 3; }
    // Writes one LZO1X stream of the n bytes to out (room for bound(n)
    // bytes), whatever its length; returns that length, or size_t(-1).
    size_t compress(const uint8_t* in, size_t n, uint8_t* out);

  private:
    int level_;
    std::vector<unsigned char> work_;
};

// liblzo2's one-time set-up, done once however many threads ask.
void lzo_init_once();

}  // namespace orvanel::codec
