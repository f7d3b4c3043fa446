// How an encoder stores a block of zeros, remembered: images hold long runs
// of them, and encoding one costs more than a copy of the stored form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "run/worker_codec.h"

namespace orvanel::codec {

class ZeroBlockCache {
  public:
    // Room for stored forms of up to `most` bytes.
    explicit ZeroBlockCache(size_t most) { stored_.reserve(most); }

    static bool is_zero(const uint8_t* in, size_t n) {
        static const uint8_t zeros[4096] = {};
        for (size_t at = 0; at < n; at += sizeof zeros) {
            if (std::memcmp(in + at, zeros, std::min(sizeof zeros, n - at)) != 0) return false;
        }
        return true;
    }

    // Encodes n bytes with `encode` (which returns a size, 0 to store the
    // block plain, or kEncodeFailed), unless they are zeros stored before.
    template <class Encode>
    size_t encode(const uint8_t* in, size_t n, uint8_t* out, Encode encode) {
        const bool zero = is_zero(in, n);
        if (zero && plain_ == n) {
            std::memcpy(out, stored_.data(), stored_.size());
            return stored_.size();
        }
        const size_t size = encode();
        if (zero && size != kEncodeFailed) {
            plain_ = n;
            stored_.assign(out, out + size);
        }
        return size;
    }

  private:
    size_t plain_ = 0;  // size of the block cached, 0 for none
    std::vector<uint8_t> stored_;
};

}  // namespace orvanel::codec
