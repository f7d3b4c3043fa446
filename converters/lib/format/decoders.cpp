/*
 * Gives each compressed block stream a Decoder that turns it into exactly n plain bytes.
 * make_decoder picks one of four classes by the kind of stream and by whether a reference library
 * is wanted. Each class hands the block to its inflater or LZO routine and translates the result
 * code: nullptr for success, otherwise a phrase saying why the block is corrupt. The phrases are
 * string literals, so a caller may keep the pointer and must not free it.
 */
#include "format/decoders.h"

#include <libdeflate.h>
#include <lzo1x.h>

#include <new>

#include "deflate/inflate.h"
#include "lzo/compress.h"
#include "lzo/decode.h"

namespace orvanel::codec {

namespace {

// Why a block is corrupt.
const char* const kInflatesShort = "it inflates to fewer bytes than its plain size";
const char* const kInflatesLong = "it inflates to more bytes than its plain size";
// The libdeflate decoder uses these two as well, so an overlong deflate block is worded
// differently with and without the reference decoder. Test for nullptr, not for a certain text.
const char* const kFewer = "it decompresses to fewer bytes than its plain size";
const char* const kMore = "it decompresses to more bytes than its plain size";
const char* const kDamaged = "its compressed data is damaged";

// Our own inflater for the raw deflate blocks of CSO and JSO (2 KiB) and the
// zlib frames of DAX (8 KiB), two lists at a time.
class SmallBlockDecoder : public Decoder {
  public:
    SmallBlockDecoder(bool wrapped, CpuSet set) : wrapped_(wrapped), inflate_(set) {}

    const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) override {
        return failure(wrapped_ ? inflate_.zlib(in, len, out, n) : inflate_.raw(in, len, out, n));
    }
    bool decodes_lists() const override { return true; }
    // ra answers for list a and rb for list b. The inflater's done value passes through unchanged;
    // only its reason is translated, so ok becomes nullptr.
    void decode_lists(const CodedBlock* a, size_t na, const CodedBlock* b, size_t nb,
                      DecodeReach& ra, DecodeReach& rb) override {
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
        // Without a default label, a compiler that checks enum switches can point out a new result
        // that has no case here.
        switch (r) {
            case InflateResult::ok:
                return nullptr;
            case InflateResult::too_short:
                return kInflatesShort;
            case InflateResult::too_long:
                return kInflatesLong;
            case InflateResult::damaged:
                break;
        }
        return kDamaged;
    }

    const bool wrapped_;  // zlib streams (DAX), not raw deflate
    SmallInflate inflate_;
};

// Our own LZO1X decoder, which copies in whole words where liblzo2 copies
// byte by byte.
class LzoDecoder : public Decoder {
  public:
    const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) override {
        switch (lzo1x_decode(in, len, out, n)) {
            case LzoResult::ok:
                return nullptr;
            case LzoResult::too_long:
                return kMore;
            case LzoResult::too_short:
                return kFewer;
            case LzoResult::damaged:
                break;
        }
        return kDamaged;
    }
};

// Debian's libdeflate.
class LibdeflateDecoder : public Decoder {
  public:
    // Throwing here means decode() can rely on d_ being set. The destructor does not run after a
    // throwing constructor, and there is nothing to free then.
    explicit LibdeflateDecoder(bool zlib) : zlib_(zlib), d_(libdeflate_alloc_decompressor()) {
        if (!d_) throw std::bad_alloc();
    }
    ~LibdeflateDecoder() override { libdeflate_free_decompressor(d_); }
    // A copy would hold the same d_, and both destructors would free it.
    LibdeflateDecoder(const LibdeflateDecoder&) = delete;
    LibdeflateDecoder& operator=(const LibdeflateDecoder&) = delete;

    const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) override {
        // libdeflate refuses a stream that needs bytes past len; bytes
        // after the end of the stream are padding.
        size_t made = 0;
        const libdeflate_result r = zlib_
                                        ? libdeflate_zlib_decompress(d_, in, len, out, n, &made)
                                        : libdeflate_deflate_decompress(d_, in, len, out, n, &made);
        // The output buffer is exactly the plain size, so running out of space means that the
        // stream holds more than n bytes.
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return kMore;
        if (r != LIBDEFLATE_SUCCESS) return kDamaged;
        // Because &made is passed, libdeflate reports success for a short output too, and only
        // this comparison catches it: a stream of 2000 bytes for a 2048-byte block gives kFewer.
        return made == n ? nullptr : kFewer;
    }

  private:
    bool zlib_;
    libdeflate_decompressor* d_;
};

// liblzo2's safe decoder.
class LzoSafeDecoder : public Decoder {
  public:
    LzoSafeDecoder() { lzo_init_once(); }

    const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) override {
        // Goes in as the room in `out` and comes back as the number of bytes written.
        lzo_uint made = n;
        switch (lzo1x_decompress_safe(in, len, out, &made, nullptr)) {
            case LZO_E_OK:
                return made == n ? nullptr : kFewer;
            case LZO_E_OUTPUT_OVERRUN:
                return kMore;
            // liblzo2 wants the end marker to be the last stored byte. A stream that ends at byte
            // 900 of a 904-byte block fails here, even if all n plain bytes came out.
            case LZO_E_INPUT_NOT_CONSUMED:
                return "bytes follow the end of its LZO1X stream";
            case LZO_E_INPUT_OVERRUN:
                return "its LZO1X stream runs past the end of the block";
            default:
                return kDamaged;
        }
    }
};

}  // namespace

// `set` reaches only our own inflater; the other three decoders take no CPU set.
std::unique_ptr<Decoder> make_decoder(BlockStream stream, bool reference, CpuSet set) {
    switch (stream) {
        case BlockStream::raw_deflate:
        case BlockStream::zlib: {
            const bool zlib = stream == BlockStream::zlib;
            if (reference) return std::make_unique<LibdeflateDecoder>(zlib);
            return std::make_unique<SmallBlockDecoder>(zlib, set);
        }
        case BlockStream::lzo1x:
            break;
    }
    if (reference) return std::make_unique<LzoSafeDecoder>();
    return std::make_unique<LzoDecoder>();
}

}  // namespace orvanel::codec
