// CSO ("CISO"): a 24-byte header, an index of 31-bit positions shifted by
// the index shift (high bit: block stored plain), raw deflate blocks.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "deflate/levels.h"
#include "errors.h"
#include "format/decoders.h"
#include "format/formats.h"
#include "format/index.h"
#include "format/tables.h"
#include "format/zero_blocks.h"
#include "run/plan.h"

namespace orvanel::codec {

namespace {

constexpr uint64_t kHeaderSize = 24;
constexpr uint32_t kBlockSize = 2048;
constexpr uint32_t kPlainFlag = 0x80000000u;
constexpr uint32_t kPosMask = 0x7fffffffu;

struct CsoHeader {
    uint64_t image_size = 0;
    uint32_t block_size = 0;
    unsigned shift = 0;
    uint64_t blocks = 0;
};

// The smallest shift for which the worst case (every block plain and padded)
// still has positions that fit in 31 bits; -1 when none does.
int pick_shift(uint64_t blocks) {
    for (int s = 0; s < 32; ++s) {
        const uint64_t unit = uint64_t(1) << s;
        const uint64_t limit = uint64_t(kPosMask) << s;
        const uint64_t head = align_up(kHeaderSize + 4 * (blocks + 1), unit);
        const uint64_t per_block = align_up(kBlockSize, unit);
        if (head <= limit && blocks <= (limit - head) / per_block) return s;
    }
    return -1;
}

Error read_header(Source& src, CsoHeader& h) {
    uint8_t b[kHeaderSize];
    if (Error e = read_header_with_magic(src, b, sizeof b, "CISO", 4, "CSO")) return e;
    // The header size at offset 4 is not trusted: old writers put 0 there.
    h.image_size = load64(b + 8);
    h.block_size = load32(b + 16);
    h.shift = b[21];
    if (b[20] > 1) {
        return make_error(Errc::unsupported,
                          "CSO version " + std::to_string(b[20]) + " is not supported");
    }
    bool pow2 = h.block_size != 0 && (h.block_size & (h.block_size - 1)) == 0;
    if (!pow2 || h.block_size < 2048 || h.block_size > (1u << 20)) {
        return make_error(Errc::unsupported,
                          "block size " + std::to_string(h.block_size) + " is not supported");
    }
    if (h.shift > 31) {
        return make_error(Errc::unsupported,
                          "index shift " + std::to_string(h.shift) + " is not supported");
    }
    h.blocks = ceil_div(h.image_size, h.block_size);
    return check_index_fits(src, kHeaderSize, h.blocks);
}

class CsoLocator : public BlockLocator {
  public:
    CsoLocator(Source& src, const CsoHeader& h)
        : src_(src), index_(src, kHeaderSize, h.blocks, kPosMask, h.shift) {}

    Error locate(uint64_t i, uint32_t plain_size, Stored& ref) override {
        BlockSpan s;
        if (Error e = index_.span(i, s)) return e;
        ref.at = s.start;
        ref.plain = (s.entry & kPlainFlag) != 0;
        const uint64_t room = s.end - s.start;
        if (ref.plain && room < plain_size) {
            if (s.cut_at_end_of_file) return block_past_end(i);
            return corrupt_block("block", i, "it is stored plain but shorter than a block");
        }
        ref.len =
            ref.plain ? plain_size : uint32_t(std::min<uint64_t>(room, max_stored_len(plain_size)));
        if (s.cut_at_end_of_file && !ref.plain)
            return check_stream_ends_in_file(i, ref, plain_size);
        return {};
    }

  private:
    // A last block whose index entry points past the end of the file (a
    // writer that did not pad after it) is read only when its deflate stream
    // ends inside the file; otherwise the file was cut short.
    Error check_stream_ends_in_file(uint64_t i, const Stored& ref, uint32_t plain_size) {
        // The decoder may read and write kDecodeSlack bytes past both.
        std::vector<uint8_t> stored(ref.len + kDecodeSlack), plain(plain_size + kDecodeSlack);
        if (Error e = read_exact(src_, ref.at, stored.data(), ref.len, "the block data")) return e;
        const std::unique_ptr<Decoder> decoder = make_decoder(BlockStream::raw_deflate, false);
        if (decoder->decode(stored.data(), ref.len, plain.data(), plain_size))
            return block_past_end(i);
        return {};
    }

    Source& src_;
    BlockIndex index_;
};

// Raw deflate, a block stored plain unless compressing makes it smaller.
class CsoEncoder : public Encoder {
  public:
    explicit CsoEncoder(int level) : c_(deflate_level_for(level), kBlockSize), zeros_(kBlockSize) {}
    size_t bound(size_t n) const override { return n; }
    size_t encode(uint64_t, const uint8_t* in, size_t n, uint8_t* out) override {
        // A buffer one byte short of the block: what does not fit is stored plain.
        return zeros_.encode(in, n, out, [&] { return n > 1 ? c_.raw(in, n, out, n - 1) : 0; });
    }

  private:
    DeflateCompressor c_;
    ZeroBlockCache zeros_;
};

void make_header(uint8_t* b, uint64_t image_size, int shift) {
    std::memset(b, 0, kHeaderSize);
    std::memcpy(b, "CISO", 4);
    store32(b + 4, uint32_t(kHeaderSize));
    store64(b + 8, image_size);
    store32(b + 16, kBlockSize);
    b[20] = 1;
    b[21] = uint8_t(shift);
}

}  // namespace

Error cso_plain_size(Source& image, uint64_t& plain_size) {
    CsoHeader h;
    if (Error e = read_header(image, h)) return e;
    plain_size = h.image_size;
    return {};
}

Error cso_compress(Source& iso, Sink& out, const Options& options) {
    const uint64_t size = iso.size();
    const uint64_t blocks = ceil_div(size, kBlockSize);
    const int shift = pick_shift(blocks);
    if (shift < 0) return make_error(Errc::too_large, "the image is too large for a CSO file");
    const uint64_t index_end = kHeaderSize + 4 * (blocks + 1);
    uint64_t pos = align_up(index_end, uint64_t(1) << shift);

    uint8_t header[kHeaderSize];
    make_header(header, size, shift);
    if (int err = out.write_at(0, header, sizeof header)) return write_error(err);
    const std::vector<uint8_t> pad(size_t(pos - index_end), 0);
    if (int err = out.write_at(index_end, pad.data(), pad.size())) return write_error(err);

    TableWriter index(out, kHeaderSize, 4);
    Plan plan;
    plan.image_size = size;
    plan.block_size = kBlockSize;
    plan.align = uint32_t(1) << shift;
    plan.threads = options.threads;
    plan.progress = progress_of(options, size);
    auto make = [level = options.level] { return std::make_unique<CsoEncoder>(level); };
    Error e = encode_image(iso, plan, make, [&](const Batch& b) -> Error {
        for (const Stored& s : b.out_blocks) {
            if (Error ie = index.add(uint32_t(pos >> shift) | (s.plain ? kPlainFlag : 0)))
                return ie;
            pos += s.len;
        }
        int err = out.write_at(pos - b.out.size(), b.out.data(), b.out.size());
        return err ? write_error(err) : Error{};
    });
    if (e) return e;
    if (Error ie = index.add(uint32_t(pos >> shift))) return ie;
    return index.flush();
}

Error cso_decompress(Source& image, Sink& iso, const Options& options) {
    CsoHeader h;
    if (Error e = read_header(image, h)) return e;
    if (Error e = check_data_end(image, kHeaderSize, h.blocks, kPosMask, h.shift, 0)) return e;
    CsoLocator where(image, h);
    Plan plan;
    plan.image_size = h.image_size;
    plan.block_size = h.block_size;
    plan.threads = options.threads;
    plan.progress = progress_of(options, h.image_size);
    auto make = [&options] {
        return make_decoder(BlockStream::raw_deflate, options.reference_decoders);
    };
    return decode_image(image, where, plan, make, iso);
}

}  // namespace orvanel::codec
