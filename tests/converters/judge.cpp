/*
 * Checks a disc image in one of three compressed formats against the plain bytes it should hold.
 * judge_image prepares liblzo2, counts the image and hands over to the Judge method for its
 * format. That method checks the header and tables first, then walks the blocks in order,
 * comparing plain ones directly and decoding the others into a shared scratch buffer. The first
 * fault ends the walk and comes back as text; an empty string means the image passed.
 */
#include "judge.h"

#include <libdeflate.h>
#include <lzo1x.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace orvanel::testing {

namespace {

// Reads little-endian at any alignment. Each byte is widened before its shift, since p[3] << 24 as
// an int could reach the sign bit.
uint32_t at32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t at16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

std::string fault(const char* unit, uint64_t i, const std::string& what) {
    return std::string(unit) + " " + std::to_string(i) + ": " + what;
}

// Borrows both buffers and the tally, so they must outlive it. The format methods share the bounds
// and comparison helpers below.
class Judge {
  public:
    Judge(const uint8_t* iso, size_t iso_size, const uint8_t* image, size_t image_size,
          JudgeTally& tally)
        : iso_(iso), iso_size_(iso_size), b_(image), size_(image_size), tally_(tally) {}

    // An index entry holds a position shifted right by `shift`, with the top bit marking a plain
    // block. For 5000 bytes, blocks is 7047 / 2048 = 3 and the index has 4 entries, so data starts
    // at 24 + 16 = 40.
    std::string cso() {
        if (size_ < 24 || std::memcmp(b_, "CISO", 4) != 0) return "no CSO header";
        if (at32(b_ + 8) != iso_size_ || at32(b_ + 12) != 0 || at32(b_ + 16) != 2048)
            return "wrong size fields";
        const unsigned shift = b_[21];
        const uint64_t blocks = (iso_size_ + 2047) / 2048, unit = uint64_t(1) << shift;
        const uint64_t data = 24 + 4 * (blocks + 1);
        if (shift > 31 || !inside(0, data)) return "the index runs past the end";
        auto entry = [&](uint64_t i) { return at32(b_ + 24 + 4 * i); };
        auto at = [&](uint64_t i) { return uint64_t(entry(i) & 0x7fffffffu) << shift; };
        // The tally moves in the loop header, so plain blocks that `continue` are counted too,
        // while a block that fails is not.
        for (uint64_t i = 0; i < blocks; ++i, ++tally_.blocks) {
            const uint64_t pos = at(i), end = at(i + 1);
            const size_t n = plain_size(i, 2048);
            // end < pos is tested before end - pos is used, as the unsigned difference would wrap.
            if (pos < data || end < pos || !inside(pos, end - pos))
                return fault("block", i, "its index entries are out of place");
            const size_t room = size_t(end - pos);
            if (entry(i) & 0x80000000u) {
                // Alignment may add up to unit - 1 bytes: with shift 2, a last block of 904 bytes
                // may take 904 to 907.
                if (room < n || room - n >= unit) return fault("block", i, "plain, wrong room");
                if (!same_as_iso(b_ + pos, i, 2048)) return fault("block", i, "wrong plain bytes");
                continue;
            }
            if (room >= n) return fault("block", i, "compressed but not smaller");
            const std::string why = deflate("block", i, pos, room, 2048, false, unit - 1);
            if (!why.empty()) return why;
        }
        // The loop only proves that the last entry lies inside the file; this also rules out
        // trailing bytes.
        if (at(blocks) != size_) return "the last entry is not the end of the file";
        return "";
    }

    // After the 32-byte header come 4-byte positions, 2-byte lengths and 8-byte NC areas. For
    // 20000 bytes and one area there are 3 frames: lengths start at 44, the area at 50 and data at
    // 58.
    std::string dax() {
        if (size_ < 32 || std::memcmp(b_, "DAX\0", 4) != 0) return "no DAX header";
        if (at32(b_ + 4) != iso_size_) return "wrong size field";
        const uint64_t frames = (iso_size_ + 8191) / 8192, areas = at32(b_ + 12);
        const uint64_t tables = 32 + 6 * frames + 8 * areas;
        if (at32(b_ + 8) != (areas ? 1u : 0u) || !inside(0, tables)) return "wrong tables";
        std::vector<bool> nc(frames, false);
        for (uint64_t k = 0; k < areas; ++k) {
            const uint64_t first = at32(b_ + 32 + 6 * frames + 8 * k);
            const uint64_t count = at32(b_ + 36 + 6 * frames + 8 * k);
            // The sum is taken in 64 bits, so two large 32-bit fields can't wrap to a small value
            // and pass.
            if (first + count > frames) return "an NC area past the last frame";
            for (uint64_t f = first; f < first + count; ++f) nc[f] = true;
        }
        // Where the next frame must start. Requiring equality rules out gaps, overlaps and
        // reordering.
        uint64_t next = tables;
        for (uint64_t i = 0; i < frames; ++i, ++tally_.blocks) {
            const uint64_t pos = at32(b_ + 32 + 4 * i);
            const size_t len = at16(b_ + 32 + 4 * frames + 2 * i), n = plain_size(i, 8192);
            if (pos != next || !inside(pos, len)) return fault("frame", i, "out of place");
            next += len;
            if (nc[i]) {
                if (len != n || !same_as_iso(b_ + pos, i, 8192))
                    return fault("frame", i, "in an NC area but not stored plain");
                continue;
            }
            // Some readers refuse a compressed frame of 8192 bytes or more
            // in a file with an NC table.
            if (areas && len >= 8192) return fault("frame", i, "compressed, 8192 bytes or more");
            const std::string why = deflate("frame", i, pos, len, 8192, true, 0);
            if (!why.empty()) return why;
        }
        if (next != size_) return "bytes after the last frame";
        return "";
    }

    // JSO entries carry no plain flag: a block is plain exactly when its stored size equals its
    // plain size. In a 5000-byte image the last block is plain at 904 stored bytes, and any other
    // size below 2048 goes to the LZO decoder.
    std::string jso() {
        if (size_ < 48 || std::memcmp(b_, "JISO", 4) != 0) return "no JSO header";
        if (at16(b_ + 6) != 2048 || b_[8] != 0 || b_[10] != 0 || at32(b_ + 12) != iso_size_)
            return "wrong header fields";
        uint8_t md5[16];
        unsigned md5_len = 16;
        EVP_Digest(iso_, iso_size_, md5, &md5_len, EVP_md5(), nullptr);
        if (std::memcmp(md5, b_ + 16, 16) != 0) return "wrong MD5";
        const uint64_t blocks = (iso_size_ + 2047) / 2048, data = 48 + 4 * (blocks + 1);
        if (!inside(0, data)) return "the index runs past the end";
        for (uint64_t i = 0; i < blocks; ++i, ++tally_.blocks) {
            const uint64_t pos = at32(b_ + 48 + 4 * i), end = at32(b_ + 52 + 4 * i);
            const size_t n = plain_size(i, 2048);
            if (pos < data || end < pos || !inside(pos, end - pos))
                return fault("block", i, "its index entries are out of place");
            const size_t room = size_t(end - pos);
            if (room == n) {
                if (!same_as_iso(b_ + pos, i, 2048)) return fault("block", i, "wrong plain bytes");
                continue;
            }
            // Readers that go by the full block size would take it as plain.
            if (room >= 2048) return fault("block", i, "compressed, 2048 bytes or more");
            plain_.assign(n, 0);
            // Goes in as the room in plain_ and comes back as the number of bytes written.
            lzo_uint made = n;
            const int r = lzo1x_decompress_safe(b_ + pos, room, plain_.data(), &made, nullptr);
            // Leftover input is an error code of its own in liblzo2, so this also refuses padding
            // after the stream.
            if (r != LZO_E_OK)
                return fault("block", i, "liblzo2 refuses it (" + std::to_string(r) + ")");
            if (made != n) return fault("block", i, "liblzo2 gives " + std::to_string(made));
            if (!same_as_iso(plain_.data(), i, 2048)) return fault("block", i, "wrong bytes");
        }
        if (at32(b_ + 48 + 4 * blocks) != size_) return "the last entry is not the end of the file";
        return "";
    }

  private:
    // The last block may be short. `block` must start inside the plain image, or the subtraction
    // wraps; the callers' rounded-up block counts ensure that.
    size_t plain_size(uint64_t block, size_t block_size) const {
        return std::min<size_t>(block_size, iso_size_ - block * block_size);
    }
    bool same_as_iso(const uint8_t* plain, uint64_t block, size_t block_size) const {
        return std::memcmp(plain, iso_ + block * block_size, plain_size(block, block_size)) == 0;
    }
    // Compares by subtraction because pos + len could overflow.
    bool inside(uint64_t pos, uint64_t len) const { return pos <= size_ && len <= size_ - pos; }

    // A deflate stream (raw or zlib) of `room` stored bytes: it must give
    // exactly the block's bytes and end inside the room, with at most
    // `slack` bytes of padding after it.
    std::string deflate(const char* unit, uint64_t i, uint64_t pos, size_t room, size_t block_size,
                        bool zlib, size_t slack) {
        const size_t n = plain_size(i, block_size);
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!d) return "libdeflate could not be set up";
        // Sized to exactly n, so a stream that yields more is refused for lack of space.
        plain_.assign(n, 0);
        size_t used = 0, made = 0;
        const uint8_t* in = b_ + pos;
        const libdeflate_result r =
            zlib ? libdeflate_zlib_decompress_ex(d.get(), in, room, plain_.data(), n, &used, &made)
                 : libdeflate_deflate_decompress_ex(d.get(), in, room, plain_.data(), n, &used,
                                                    &made);
        if (r != LIBDEFLATE_SUCCESS)
            return fault(unit, i, "libdeflate refuses it (result " + std::to_string(r) + ")");
        // Because `made` is passed, libdeflate reports success even for short output, so the
        // length needs its own check.
        if (made != n) return fault(unit, i, "libdeflate gives " + std::to_string(made) + " bytes");
        // With a slack of 3, a stream using 1001 of 1004 bytes passes and one using 1000 fails.
        // DAX passes 0, so its streams must fill their length.
        if (room - used > slack)
            return fault(unit, i,
                         "its stream takes " + std::to_string(used) + " of " +
                             std::to_string(room) + " stored bytes");
        if (!same_as_iso(plain_.data(), i, block_size)) return fault(unit, i, "wrong bytes");
        return "";
    }

    const uint8_t* iso_;
    size_t iso_size_;
    const uint8_t* b_;
    size_t size_;
    JudgeTally& tally_;
    // Scratch for the decoded block, overwritten by each compressed one.
    std::vector<uint8_t> plain_;
};

}  // namespace

std::string judge_image(codec::Format format, const uint8_t* iso, size_t iso_size,
                        const uint8_t* image, size_t image_size, JudgeTally* tally) {
    // Runs once per process, on the first call; a failure is remembered and every later call
    // returns the same error.
    static const bool lzo_ready = lzo_init() == LZO_E_OK;
    if (!lzo_ready) return "liblzo2 could not be set up";
    // Stands in when the caller wants no counts, so Judge can hold a plain reference.
    JudgeTally ignored;
    JudgeTally& counts = tally ? *tally : ignored;
    // Counted before the verdict, so faulty images are included. The counts add up over calls that
    // share a tally.
    ++counts.images;
    Judge judge(iso, iso_size, image, image_size, counts);
    switch (format) {
        case codec::Format::cso:
            return judge.cso();
        case codec::Format::dax:
            return judge.dax();
        case codec::Format::jso:
            return judge.jso();
    }
    return "unknown format";
}

}  // namespace orvanel::testing
