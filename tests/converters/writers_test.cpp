// Our writers judged by decoders we did not write: every block of every
// image they make is decoded on its own by Debian's libdeflate (CSO's raw
// deflate, DAX's zlib frames) or liblzo2's safe LZO1X decoder (JSO), each
// stream ending inside its stored bytes, over images whose last block takes
// every length where a writer can go wrong.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <lzo1x.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace orvanel::testing {
namespace {

using codec::Format;

// What the judges looked at, for the summary the matrix prints.
struct Tally {
    size_t images = 0, blocks = 0;
};

class Judge {
  public:
    Judge() : inflate_(libdeflate_alloc_decompressor(), libdeflate_free_decompressor) {
        static const bool lzo_ready = lzo_init() == LZO_E_OK;
        ready_ = inflate_ && lzo_ready;
    }

    // "" when every block of the image decodes, with the foreign decoder,
    // to its part of `iso` and nothing in the file is left over; otherwise
    // the first fault.
    std::string operator()(Format f, const Bytes& iso, const Bytes& image, Tally& tally) {
        if (!ready_) return "the foreign decoders could not be set up";
        ++tally.images;
        iso_ = &iso;
        image_ = &image;
        switch (f) {
            case Format::cso:
                return cso(tally);
            case Format::dax:
                return dax(tally);
            case Format::jso:
                return jso(tally);
        }
        return "unknown format";
    }

  private:
    size_t plain_size(uint64_t block, size_t block_size) const {
        return std::min<size_t>(block_size, iso_->size() - block * block_size);
    }
    bool same_as_iso(const uint8_t* plain, uint64_t block, size_t block_size) const {
        return std::memcmp(plain, iso_->data() + block * block_size,
                           plain_size(block, block_size)) == 0;
    }
    bool inside(uint64_t pos, uint64_t len) const {
        return pos <= image_->size() && len <= image_->size() - pos;
    }
    static std::string fault(const char* unit, uint64_t i, const std::string& what) {
        return std::string(unit) + " " + std::to_string(i) + ": " + what;
    }

    // A deflate stream (raw or zlib) of `room` stored bytes: it must give
    // exactly n bytes, the image's, and end inside the room, with at most
    // `slack` bytes of padding after it.
    std::string deflate(const char* unit, uint64_t i, uint64_t pos, size_t room, size_t n,
                        size_t block_size, bool zlib, size_t slack) {
        plain_.assign(n, 0);
        size_t used = 0, made = 0;
        const uint8_t* in = image_->data() + pos;
        const libdeflate_result r =
            zlib ? libdeflate_zlib_decompress_ex(inflate_.get(), in, room, plain_.data(), n, &used,
                                                 &made)
                 : libdeflate_deflate_decompress_ex(inflate_.get(), in, room, plain_.data(), n,
                                                    &used, &made);
        if (r != LIBDEFLATE_SUCCESS)
            return fault(unit, i, "libdeflate refuses it (result " + std::to_string(r) + ")");
        if (made != n) return fault(unit, i, "libdeflate gives " + std::to_string(made) + " bytes");
        if (room - used > slack)
            return fault(unit, i,
                         "its stream takes " + std::to_string(used) + " of " +
                             std::to_string(room) + " stored bytes");
        if (!same_as_iso(plain_.data(), i, block_size)) return fault(unit, i, "wrong bytes");
        return "";
    }

    std::string cso(Tally& tally) {
        const Bytes& b = *image_;
        if (b.size() < 24 || std::memcmp(b.data(), "CISO", 4) != 0) return "no CSO header";
        if (le32(b, 8) != iso_->size() || le32(b, 12) != 0 || le32(b, 16) != 2048)
            return "wrong size fields";
        const unsigned shift = b[21];
        const uint64_t blocks = (iso_->size() + 2047) / 2048, unit = uint64_t(1) << shift;
        if (!inside(24, 4 * (blocks + 1))) return "the index runs past the end";
        auto at = [&](uint64_t i) { return uint64_t(le32(b, 24 + 4 * i) & 0x7fffffffu) << shift; };
        for (uint64_t i = 0; i < blocks; ++i, ++tally.blocks) {
            const uint64_t pos = at(i), end = at(i + 1);
            const size_t n = plain_size(i, 2048);
            if (pos < 24 + 4 * (blocks + 1) || end < pos || !inside(pos, end - pos))
                return fault("block", i, "its index entries are out of place");
            const size_t room = size_t(end - pos);
            if (le32(b, 24 + 4 * i) & 0x80000000u) {
                if (room < n || room - n >= unit) return fault("block", i, "plain, wrong room");
                if (!same_as_iso(&b[pos], i, 2048)) return fault("block", i, "wrong plain bytes");
                continue;
            }
            if (room >= n) return fault("block", i, "compressed but not smaller");
            const std::string why = deflate("block", i, pos, room, n, 2048, false, unit - 1);
            if (!why.empty()) return why;
        }
        if (at(blocks) != b.size()) return "the last entry is not the end of the file";
        return "";
    }

    std::string dax(Tally& tally) {
        const Bytes& b = *image_;
        if (b.size() < 32 || std::memcmp(b.data(), "DAX\0", 4) != 0) return "no DAX header";
        if (le32(b, 4) != iso_->size()) return "wrong size field";
        const uint64_t frames = (iso_->size() + 8191) / 8192, areas = le32(b, 12);
        const uint64_t tables = 32 + 6 * frames + 8 * areas;
        if (le32(b, 8) != (areas ? 1u : 0u) || !inside(0, tables)) return "wrong tables";
        std::vector<bool> nc(frames, false);
        for (uint64_t k = 0; k < areas; ++k) {
            const uint64_t first = le32(b, 32 + 6 * frames + 8 * k);
            const uint64_t count = le32(b, 36 + 6 * frames + 8 * k);
            if (first + count > frames) return "an NC area past the last frame";
            for (uint64_t f = first; f < first + count; ++f) nc[f] = true;
        }
        uint64_t next = tables;
        for (uint64_t i = 0; i < frames; ++i, ++tally.blocks) {
            const uint64_t pos = le32(b, 32 + 4 * i);
            const size_t len = le16(b, 32 + 4 * frames + 2 * i), n = plain_size(i, 8192);
            if (pos != next || !inside(pos, len)) return fault("frame", i, "out of place");
            next += len;
            if (nc[i]) {
                if (len != n || !same_as_iso(&b[pos], i, 8192))
                    return fault("frame", i, "in an NC area but not stored plain");
                continue;
            }
            // Some readers refuse a compressed frame of 8192 bytes or more
            // in a file with an NC table.
            if (areas && len >= 8192) return fault("frame", i, "compressed, 8192 bytes or more");
            const std::string why = deflate("frame", i, pos, len, n, 8192, true, 0);
            if (!why.empty()) return why;
        }
        if (next != b.size()) return "bytes after the last frame";
        return "";
    }

    std::string jso(Tally& tally) {
        const Bytes& b = *image_;
        if (b.size() < 48 || std::memcmp(b.data(), "JISO", 4) != 0) return "no JSO header";
        if (le16(b, 6) != 2048 || b[8] != 0 || b[10] != 0 || le32(b, 12) != iso_->size())
            return "wrong header fields";
        uint8_t md5[16];
        unsigned md5_len = 16;
        EVP_Digest(iso_->data(), iso_->size(), md5, &md5_len, EVP_md5(), nullptr);
        if (std::memcmp(md5, &b[16], 16) != 0) return "wrong MD5";
        const uint64_t blocks = (iso_->size() + 2047) / 2048;
        if (!inside(48, 4 * (blocks + 1))) return "the index runs past the end";
        for (uint64_t i = 0; i < blocks; ++i, ++tally.blocks) {
            const uint64_t pos = le32(b, 48 + 4 * i), end = le32(b, 52 + 4 * i);
            const size_t n = plain_size(i, 2048);
            if (pos < 48 + 4 * (blocks + 1) || end < pos || !inside(pos, end - pos))
                return fault("block", i, "its index entries are out of place");
            const size_t room = size_t(end - pos);
            if (room == n) {
                if (!same_as_iso(&b[pos], i, 2048)) return fault("block", i, "wrong plain bytes");
                continue;
            }
            // Readers that go by the full block size would take it as plain.
            if (room >= 2048) return fault("block", i, "compressed, 2048 bytes or more");
            plain_.assign(n, 0);
            lzo_uint made = n;
            const int r = lzo1x_decompress_safe(&b[pos], room, plain_.data(), &made, nullptr);
            if (r != LZO_E_OK)
                return fault("block", i, "liblzo2 refuses it (" + std::to_string(r) + ")");
            if (made != n) return fault("block", i, "liblzo2 gives " + std::to_string(made));
            if (!same_as_iso(plain_.data(), i, 2048)) return fault("block", i, "wrong bytes");
        }
        if (le32(b, 48 + 4 * blocks) != b.size())
            return "the last entry is not the end of the file";
        return "";
    }

    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflate_;
    bool ready_ = false;
    const Bytes* iso_ = nullptr;
    const Bytes* image_ = nullptr;
    Bytes plain_;
};

// The kinds of data a last block can hold.
enum class Tail { random, text, zeros };

Bytes tail_of(Tail kind, size_t n, uint32_t seed) {
    if (kind == Tail::random) return random_bytes(n, seed);
    if (kind == Tail::zeros) return Bytes(n, 0);
    const char text[] = "the castle sleeps while the quick brown fox jumps ";
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(text[(i * 7 + i / 50 + seed) % (sizeof text - 1)]);
    return b;
}

const char* name_of(Tail kind) {
    return kind == Tail::random ? "random" : kind == Tail::text ? "text" : "zeros";
}

// An image of `full` blocks of mixed data followed by a last block of n
// bytes of the given kind.
Bytes image_with_tail(size_t full, size_t block_size, Tail kind, size_t n) {
    return concat(mixed_bytes(full * block_size, uint32_t(n)), tail_of(kind, n, uint32_t(n)));
}

// Every length from `from` to `to`.
std::vector<size_t> lengths(size_t from, size_t to) {
    std::vector<size_t> v;
    for (size_t n = from; n <= to; ++n) v.push_back(n);
    return v;
}

// A sample of lengths: small ones, where stream headers weigh most, and
// every length near the full block, where a stored block can reach the
// block size; for JSO's 2 KiB blocks also the lengths where LZO1X's
// literal-run header grows.
std::vector<size_t> sample_lengths(size_t block_size) {
    std::vector<size_t> v = lengths(1, 8);
    if (block_size == 2048) {
        for (size_t n : {100, 238, 239, 493, 494, 1000}) v.push_back(n);
    } else {
        for (size_t n : {100, 2048, 4096, 6000}) v.push_back(n);
    }
    for (size_t n = block_size - 28; n <= block_size; ++n) v.push_back(n);
    return v;
}

// An LZO1X stream of random bytes has one encoding only: its literal run.
// Its length, as liblzo2 writes it.
size_t lzo_literal_run(const Bytes& random) {
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    Bytes out(random.size() + random.size() / 16 + 67);
    lzo_uint len = 0;
    lzo1x_1_compress(random.data(), random.size(), out.data(), &len, work.data());
    return len;
}

struct Writes {
    Format format;
    int level;
    size_t full_blocks;                             // before the tail
    std::vector<size_t> random_tails, other_tails;  // lengths of the random tails, and the others
    bool keep_media_plain = false;
};

class WriterMatrix : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        std::printf("[ judged ] %zu images, %zu blocks and frames\n", tally_.images, tally_.blocks);
    }

    // Writes every image of the run and judges it; decodes it with our
    // reader too.
    void check(const Writes& run) {
        const size_t block = run.format == Format::dax ? 8192 : 2048;
        for (Tail kind : {Tail::random, Tail::text, Tail::zeros}) {
            for (size_t n : kind == Tail::random ? run.random_tails : run.other_tails) {
                const Bytes iso = image_with_tail(run.full_blocks, block, kind, n);
                codec::Options o;
                o.level = run.level;
                o.threads = 1;
                o.keep_media_plain = run.keep_media_plain;
                MemorySource src(iso);
                MemorySink out;
                const codec::Error e = codec::compress(run.format, src, out, o);
                ASSERT_FALSE(e) << e.what;
                const std::string fault = judge_(run.format, iso, out.bytes, tally_);
                ASSERT_EQ(fault, "") << "level " << run.level << ", a " << name_of(kind)
                                     << " last block of " << n << " bytes";
                Bytes back;
                ASSERT_FALSE(decompress(run.format, out.bytes, back));
                ASSERT_TRUE(back == iso);
                if (run.format == Format::jso && kind == Tail::random && n < 2048) {
                    // Stored compressed exactly when its one stream is shorter than a block.
                    const size_t last = le32(out.bytes, 48 + 4 * run.full_blocks);
                    const bool plain = le32(out.bytes, 52 + 4 * run.full_blocks) - last == n;
                    ASSERT_EQ(plain, lzo_literal_run(tail_of(kind, n, uint32_t(n))) >= 2048)
                        << "level " << run.level << ", " << n << " bytes";
                }
            }
        }
    }

    Judge judge_;
    static Tally tally_;
};

Tally WriterMatrix::tally_;

TEST_F(WriterMatrix, JsoShortLastBlocks) {
    check({Format::jso, 1, 0, lengths(1, 2048), sample_lengths(2048)});
    for (int level = 2; level <= 9; ++level) {
        check({Format::jso, level, 2, sample_lengths(2048), sample_lengths(2048)});
    }
}

TEST_F(WriterMatrix, CsoShortLastBlocks) {
    for (int level = 1; level <= 9; ++level)
        check({Format::cso, level, 2, sample_lengths(2048), sample_lengths(2048)});
}

TEST_F(WriterMatrix, DaxShortLastFrames) {
    for (int level = 1; level <= 9; ++level) {
        for (bool nc : {false, true})
            check({Format::dax, level, 1, sample_lengths(8192), sample_lengths(8192), nc});
    }
}

// Whole images with a file system and files of every kind of data.
TEST_F(WriterMatrix, GeneratedImagesAtEveryLevel) {
    const Bytes iso = generate_iso(2u << 20, 51, true, 4).bytes;
    for (Format f : {Format::cso, Format::dax, Format::jso}) {
        for (int level = 1; level <= 9; ++level) {
            for (bool nc : {false, true}) {
                if (nc && f != Format::dax) continue;
                SCOPED_TRACE(std::to_string(int(f)) + " level " + std::to_string(level));
                codec::Options o;
                o.level = level;
                o.keep_media_plain = nc;
                MemorySource src(iso);
                MemorySink out;
                ASSERT_FALSE(codec::compress(f, src, out, o));
                EXPECT_EQ(judge_(f, iso, out.bytes, tally_), "");
            }
        }
    }
}

}  // namespace
}  // namespace orvanel::testing
