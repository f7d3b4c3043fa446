/*
 * Adapts libdeflate and liblzo2 to the Decoder interface, one stream per decode() call, unpacked
 * into a buffer of n bytes. The library's result code is mapped to null for success or to a short
 * fixed reason, and a stream that decodes without error is still refused unless it made exactly n
 * bytes. The factories at the end choose the format.
 */
#include "reference_decoders.h"

#include <libdeflate.h>
#include <lzo1x.h>

#include <mutex>

#include "codecs.h"

namespace orvanel::codec {

namespace {

const char* const kFewer = "it decompresses to fewer bytes than its plain size";
const char* const kMore = "it decompresses to more bytes than its plain size";
const char* const kDamaged = "its compressed data is damaged";

class LibdeflateDecoder : public Decoder {
  public:
    explicit LibdeflateDecoder(bool zlib) : zlib_(zlib), d_(libdeflate_alloc_decompressor()) {}
    ~LibdeflateDecoder() override { libdeflate_free_decompressor(d_); }
    // Two copies would free the same decompressor.
    LibdeflateDecoder(const LibdeflateDecoder&) = delete;
    LibdeflateDecoder& operator=(const LibdeflateDecoder&) = delete;
    bool ok() const { return d_ != nullptr; }

    const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) override {
        // libdeflate refuses a stream that needs bytes past len; bytes
        // after the end of the stream are padding.
        size_t made = 0;
        // Passing &made makes libdeflate report success for a short output, so the length test
        // below is what catches it: n = 2048 with made = 2000 gives kFewer.
        const libdeflate_result r = zlib_
                                        ? libdeflate_zlib_decompress(d_, in, len, out, n, &made)
                                        : libdeflate_deflate_decompress(d_, in, len, out, n, &made);
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return kMore;
        if (r != LIBDEFLATE_SUCCESS) return kDamaged;
        return made == n ? nullptr : kFewer;
    }

  private:
    bool zlib_;
    libdeflate_decompressor* d_;
};

class LzoSafeDecoder : public Decoder {
  public:
    LzoSafeDecoder() {
        static std::once_flag once;
        // lzo_init() has to run before other LZO calls; call_once keeps decoders built on several
        // threads from racing on it.
        std::call_once(once, [] { lzo_init(); });
    }

    const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) override {
        // Going in, the room in out; after the call, the bytes written.
        lzo_uint made = n;
        switch (lzo1x_decompress_safe(in, len, out, &made, nullptr)) {
            case LZO_E_OK:
                return made == n ? nullptr : kFewer;
            case LZO_E_OUTPUT_OVERRUN:
                return kMore;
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

std::unique_ptr<Decoder> make_reference_raw_deflate_decoder() {
    return make_checked<LibdeflateDecoder>(false);
}

std::unique_ptr<Decoder> make_reference_zlib_decoder() {
    return make_checked<LibdeflateDecoder>(true);
}

std::unique_ptr<Decoder> make_reference_lzo_decoder() {
    return std::make_unique<LzoSafeDecoder>();
}

}  // namespace orvanel::codec
