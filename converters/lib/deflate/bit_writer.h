// Bits appended least significant first, as deflate packs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"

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
    // Appends the bits [from, to) of src, which has 8 readable bytes past
    // bit `to`. src may be out's own bytes ahead of those this writes.
    void copy_bits(const uint8_t* src, size_t from, size_t to) {
        // Fewer than 32 bits are pending, so each 32 more fill a word. The
        // state is kept in locals, which the bytes written cannot alias.
        uint64_t acc = acc_;
        size_t pos = pos_;
        for (; from + 32 <= to; from += 32) {
            acc |= (load64(src + from / 8) >> (from % 8) & 0xffffffff) << n_;
            store32(out_ + pos, uint32_t(acc));
            pos += 4;
            acc >>= 32;
        }
        acc_ = acc;
        pos_ = pos;
        if (to > from) {
            const unsigned k = unsigned(to - from);
            put(uint32_t(load64(src + from / 8) >> (from % 8)) & ((1u << k) - 1), k);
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
