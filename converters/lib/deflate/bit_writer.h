// Bits appended least significant first, as deflate packs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvanel::codec::deflate {

// Writes only whole bytes, so it never passes the size computed beforehand.
class BitWriter {
  public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void put(uint32_t bits, unsigned n) {
        acc_ |= uint64_t(bits) << n_;
        n_ += n;
        if (n_ >= 32) {
            const uint32_t word = uint32_t(acc_);
            const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                      uint8_t(word >> 24)};
            std::memcpy(out_ + pos_, bytes, 4);
            pos_ += 4;
            acc_ >>= 32;
            n_ -= 32;
        }
    }
    // Pads with zero bits to a byte boundary and returns the bytes written.
    size_t flush() {
        for (; n_ > 0; n_ = n_ > 8 ? n_ - 8 : 0, acc_ >>= 8) out_[pos_++] = uint8_t(acc_);
        acc_ = 0;
        return pos_;
    }
    void bytes(const uint8_t* p, size_t n) {
        std::memcpy(out_ + pos_, p, n);
        pos_ += n;
    }

  private:
    uint8_t* out_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    unsigned n_ = 0;
};

}  // namespace orvanel::codec::deflate
