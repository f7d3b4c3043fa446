#include "codecs.h"

#include <libdeflate.h>
#include <lzo1x.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "deflate_blocks.h"
#include "lzo_decode.h"
#include "small_deflate.h"
#include "small_inflate.h"

namespace orvanel::codec {

namespace {

const char* deflate_failure(libdeflate_result r) {
    switch (r) {
        case LIBDEFLATE_SHORT_OUTPUT:
            return "it inflates to fewer bytes than its plain size";
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            return "it inflates to more bytes than its plain size";
        default:
            return "its compressed data is damaged";
    }
}

class RawDeflateEncoder : public Encoder {
  public:
    explicit RawDeflateEncoder(int level) : c_(deflate_level_for(level)) {}
    bool ok() const { return c_.ok(); }
    size_t bound(size_t n) const override { return n; }
    size_t encode(uint64_t, const uint8_t* in, size_t n, uint8_t* out) override {
        // A buffer one byte short of the block: what does not fit is stored plain.
        return encode_cached(zeros_, in, n, out,
                             [&] { return n > 1 ? c_.raw(in, n, out, n - 1) : 0; });
    }

  private:
    DeflateCompressor c_;
    ZeroBlockCache zeros_;
};

// Our own inflater for the raw deflate blocks of CSO and JSO (2 KiB) and the
// zlib frames of DAX (8 KiB): it builds small tables, which is most of the
// work for a block this size, and decodes them faster than libdeflate, and
// faster again two lists at a time (bench_block_decoders).
class SmallBlockDecoder : public Decoder {
  public:
    explicit SmallBlockDecoder(bool wrapped) : wrapped_(wrapped) {}

    const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) override {
        return failure(wrapped_ ? inflate_.zlib(in, len, out, n) : inflate_.raw(in, len, out, n));
    }
    bool decodes_lists() const override { return true; }
    void decode_lists(const DecodeJob* a, size_t na, const DecodeJob* b, size_t nb, DecodeReach& ra,
                      DecodeReach& rb) override {
        SmallInflate::ListResult r0, r1;
        if (wrapped_) {
            inflate_.zlib_lists(a, na, b, nb, r0, r1);
        } else {
            inflate_.raw_lists(a, na, b, nb, r0, r1);
        }
        ra = {r0.done, failure(r0.why)};
        rb = {r1.done, failure(r1.why)};
    }

  private:
    static const char* failure(InflateResult r) {
        switch (r) {
            case InflateResult::ok:
                return nullptr;
            case InflateResult::too_short:
                return deflate_failure(LIBDEFLATE_SHORT_OUTPUT);
            case InflateResult::too_long:
                return deflate_failure(LIBDEFLATE_INSUFFICIENT_SPACE);
            case InflateResult::damaged:
                break;
        }
        return deflate_failure(LIBDEFLATE_BAD_DATA);
    }

    const bool wrapped_;  // zlib streams (DAX), not raw deflate
    SmallInflate inflate_;
};

// Our own LZO1X decoder: on JSO's 2 KiB blocks it copies in whole words
// where liblzo2 copies byte by byte, and decodes them in about two thirds of
// the time.
class LzoDecoder : public Decoder {
  public:
    const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) override {
        switch (lzo1x_decode(in, len, out, n)) {
            case LzoResult::ok:
                return nullptr;
            case LzoResult::too_long:
                return "it decompresses to more bytes than its plain size";
            case LzoResult::too_short:
                return "it decompresses to fewer bytes than its plain size";
            case LzoResult::damaged:
                break;
        }
        return "its compressed data is damaged";
    }
};

}  // namespace

bool ZeroBlockCache::is_zero(const uint8_t* in, size_t n) {
    static const uint8_t zeros[4096] = {};
    for (size_t at = 0; at < n; at += sizeof zeros) {
        if (std::memcmp(in + at, zeros, std::min(sizeof zeros, n - at)) != 0) return false;
    }
    return true;
}

size_t ZeroBlockCache::get(size_t n, uint8_t* out) const {
    if (plain_ != n) return kEncodeFailed;
    std::memcpy(out, stored_.data(), size_);
    return size_;
}

void ZeroBlockCache::put(size_t n, const uint8_t* stored, size_t size) {
    plain_ = n;
    size_ = size;
    stored_.assign(stored, stored + size);
}

DeflateLevel deflate_level_for(int level) {
    // Up to 7, libdeflate at rising levels; from 8 on our encoder, which
    // writes smaller blocks than libdeflate's slowest levels in less time
    // (bench_block_encoder compares every level of both).
    static const DeflateLevel map[10] = {{false, 1}, {false, 1}, {false, 2}, {false, 4}, {false, 6},
                                         {false, 7}, {false, 8}, {false, 9}, {true, 8},  {true, 9}};
    return map[level < 1 ? 1 : level > 9 ? 9 : level];
}

DeflateCompressor::DeflateCompressor(DeflateLevel level) {
    if (level.small_blocks) {
        small_ = std::make_unique<SmallDeflate>(level.level);
    } else {
        c_ = libdeflate_alloc_compressor(level.level);
    }
}

DeflateCompressor::~DeflateCompressor() {
    libdeflate_free_compressor(c_);
}

size_t DeflateCompressor::raw(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    return small_ ? small_->raw(in, n, out, cap) : libdeflate_deflate_compress(c_, in, n, out, cap);
}

size_t DeflateCompressor::zlib(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    return small_ ? small_->zlib(in, n, out, cap) : libdeflate_zlib_compress(c_, in, n, out, cap);
}

std::unique_ptr<Encoder> make_raw_deflate_encoder(int level) {
    return make_checked<RawDeflateEncoder>(level);
}

LzoCompressor::LzoCompressor(int level) : level_(level) {
    static std::once_flag once;
    std::call_once(once, [] { lzo_init(); });
    work_.resize(level_ >= 3 ? LZO1X_999_MEM_COMPRESS : LZO1X_1_15_MEM_COMPRESS);
}

size_t LzoCompressor::compress(const uint8_t* in, size_t n, uint8_t* out) {
    lzo_uint out_len = 0;
    int r = level_ >= 3   ? lzo1x_999_compress_level(in, n, out, &out_len, work_.data(), nullptr, 0,
                                                     nullptr, level_ - 2 + (level_ == 9))
            : level_ == 1 ? lzo1x_1_compress(in, n, out, &out_len, work_.data())
                          : lzo1x_1_15_compress(in, n, out, &out_len, work_.data());
    return r == LZO_E_OK ? out_len : kEncodeFailed;
}

std::unique_ptr<Decoder> make_raw_deflate_decoder() {
    return std::make_unique<SmallBlockDecoder>(false);
}

std::unique_ptr<Decoder> make_zlib_decoder() {
    return std::make_unique<SmallBlockDecoder>(true);
}

std::unique_ptr<Decoder> make_lzo_decoder() {
    return std::make_unique<LzoDecoder>();
}

}  // namespace orvanel::codec
