// JSO ("JISO"): a 48-byte header with the MD5 of the plain image, an index
// of absolute 32-bit positions, LZO1X (or raw deflate) blocks; a block whose
// stored size equals its plain size is plain.
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "errors.h"
#include "format/below_4gib.h"
#include "format/decoders.h"
#include "format/formats.h"
#include "format/index.h"
#include "format/tables.h"
#include "format/zero_blocks.h"
#include "lzo/compress.h"
#include "run/plan.h"

namespace orvanel::codec {

namespace {

constexpr uint64_t kHeaderSize = 48;
constexpr uint32_t kBlockSize = 2048;
constexpr uint32_t kBlockHeader = 4;

enum Method : uint8_t { method_lzo = 0, method_deflate = 1 };

struct JsoHeader {
    uint32_t block_size = 0;
    bool block_headers = false;
    uint8_t method = 0;
    uint32_t image_size = 0;
    uint8_t md5[16] = {};
    uint64_t blocks = 0;
};

// The MD5 of the plain image, taken in order. The pipeline feeds it
// straight from the batch buffers, before any other task, on whichever of its
// threads is free, so that it overlaps with the compression.
class Md5 {
  public:
    Md5() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) ctx_.reset();
    }

    bool ok() const { return ctx_ != nullptr; }
    void update(const uint8_t* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
    void final(uint8_t* digest) {
        unsigned len = 16;
        EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    }

  private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

Error no_md5() {
    return make_error(Errc::out_of_memory, "cannot set up the MD5 checksum");
}

Error check_fields(const JsoHeader& h, uint8_t flag) {
    auto unsupported = [](const std::string& what) {
        return make_error(Errc::unsupported, what + " is not supported");
    };
    bool pow2 = h.block_size != 0 && (h.block_size & (h.block_size - 1)) == 0;
    if (!pow2 || h.block_size < 512)
        return unsupported("block size " + std::to_string(h.block_size));
    if (flag > 1) return unsupported("block header flag " + std::to_string(flag));
    if (h.method > method_deflate)
        return unsupported("compression method " + std::to_string(h.method));
    return {};
}

Error read_header(Source& src, JsoHeader& h) {
    uint8_t b[kHeaderSize];
    if (Error e = read_header_with_magic(src, b, sizeof b, "JISO", 4, "JSO")) return e;
    h.block_size = load16(b + 6);
    h.block_headers = b[8] == 1;
    h.method = b[10];
    h.image_size = load32(b + 12);
    std::memcpy(h.md5, b + 16, 16);
    if (Error e = check_fields(h, b[8])) return e;
    h.blocks = ceil_div(h.image_size, h.block_size);
    return check_index_fits(src, kHeaderSize, h.blocks);
}

class JsoLocator : public BlockLocator {
  public:
    JsoLocator(Source& src, const JsoHeader& h)
        : index_(src, kHeaderSize, h.blocks, 0xffffffffu, 0),
          skip_(h.block_headers ? kBlockHeader : 0) {}

    Error locate(uint64_t i, uint32_t plain_size, Stored& ref) override {
        BlockSpan s;
        if (Error e = index_.span(i, s)) return e;
        uint64_t room = s.end - s.start;
        if (room < skip_) return corrupt_block("block", i, "it is shorter than its block header");
        ref.at = s.start + skip_;
        room -= skip_;
        ref.plain = room == plain_size;
        ref.len = uint32_t(std::min<uint64_t>(room, max_stored_len(plain_size)));
        return {};
    }

  private:
    BlockIndex index_;
    uint32_t skip_;
};

// Stores a block compressed when every kind of reader takes it as such:
// readers take a block as plain when its stored size equals its own plain
// size, and some when it equals the full block size. So a full block is
// compressed when LZO1X makes it smaller, and a short last block when its
// stream is shorter than a full block and not as long as the block itself,
// even when that is longer than the plain bytes (readers that go by the
// full block size would decompress a short plain block). Otherwise the block
// is stored plain. A stream is stored exactly as LZO1X ends it: a byte after
// its end marker makes the stream one that liblzo2 refuses.
class JsoEncoder : public Encoder {
  public:
    explicit JsoEncoder(int level) : lzo_(level), zeros_(LzoCompressor::bound(kBlockSize)) {}
    size_t bound(size_t n) const override { return LzoCompressor::bound(n); }

    size_t encode(uint64_t, const uint8_t* in, size_t n, uint8_t* out) override {
        return zeros_.encode(in, n, out, [&]() -> size_t {
            const size_t size = lzo_.compress(in, n, out);
            if (size == size_t(-1)) return kEncodeFailed;
            const bool compressed = n == kBlockSize ? size < n : size < kBlockSize && size != n;
            return compressed ? size : 0;
        });
    }

  private:
    LzoCompressor lzo_;
    ZeroBlockCache zeros_;
};

void make_header(uint8_t* b, uint32_t image_size, const uint8_t* md5) {
    std::memset(b, 0, kHeaderSize);
    std::memcpy(b, "JISO", 4);
    b[4] = 3;
    b[5] = 1;
    store16(b + 6, kBlockSize);
    b[10] = method_lzo;
    store32(b + 12, image_size);
    std::memcpy(b + 16, md5, 16);
    store32(b + 32, uint32_t(kHeaderSize));
}

}  // namespace

Error jso_plain_size(Source& image, uint64_t& plain_size) {
    JsoHeader h;
    if (Error e = read_header(image, h)) return e;
    plain_size = h.image_size;
    return {};
}

Error jso_compress(Source& iso, Sink& out, const Options& options) {
    const uint64_t size = iso.size();
    if (Error e = check_image_below_4gib(size, "JSO")) return e;
    const uint64_t blocks = ceil_div(size, kBlockSize);
    Md5 md5;
    if (!md5.ok()) return no_md5();
    TableWriter index(out, kHeaderSize, 4);
    uint64_t pos = kHeaderSize + 4 * (blocks + 1);
    Plan plan;
    plan.image_size = size;
    plan.block_size = kBlockSize;
    plan.threads = options.threads;
    plan.progress = progress_of(options, size);
    plan.on_plain = [&md5](const uint8_t* data, size_t n) { md5.update(data, n); };
    auto make = [level = options.level] { return std::make_unique<JsoEncoder>(level); };
    auto record = [&index](const Stored&, uint32_t position) { return index.add(position); };
    Error e = encode_image(iso, plan, make, [&](const Batch& b) {
        return write_batch_below_4gib(out, b, pos, "JSO", record);
    });
    if (e) return e;
    if (Error ie = index.add(uint32_t(pos))) return ie;
    if (Error ie = index.flush()) return ie;
    uint8_t digest[16], header[kHeaderSize];
    md5.final(digest);
    make_header(header, uint32_t(size), digest);
    int err = out.write_at(0, header, sizeof header);
    return err ? write_error(err) : Error{};
}

Error jso_decompress(Source& image, Sink& iso, const Options& options) {
    JsoHeader h;
    if (Error e = read_header(image, h)) return e;
    static const uint8_t kNoMd5[16] = {};
    const bool verify = std::memcmp(h.md5, kNoMd5, 16) != 0;
    Md5 md5;
    if (verify && !md5.ok()) return no_md5();
    const uint32_t trailing = h.block_headers ? kBlockHeader : 0;
    if (Error e = check_data_end(image, kHeaderSize, h.blocks, 0xffffffffu, 0, trailing)) return e;
    JsoLocator where(image, h);
    Plan plan;
    plan.image_size = h.image_size;
    plan.block_size = h.block_size;
    plan.threads = options.threads;
    plan.progress = progress_of(options, h.image_size);
    if (verify) plan.on_plain = [&md5](const uint8_t* data, size_t n) { md5.update(data, n); };
    const BlockStream stream =
        h.method == method_lzo ? BlockStream::lzo1x : BlockStream::raw_deflate;
    auto make = [&] { return make_decoder(stream, options.reference_decoders); };
    if (Error e = decode_image(image, where, plan, make, iso)) return e;
    uint8_t digest[16];
    if (verify) md5.final(digest);
    if (verify && std::memcmp(digest, h.md5, 16) != 0) {
        return make_error(Errc::bad_checksum,
                          "the image does not match the MD5 checksum in its header");
    }
    return {};
}

}  // namespace orvanel::codec
