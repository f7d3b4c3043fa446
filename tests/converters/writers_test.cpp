// Our writers judged by decoders we did not write (judge.h): every block of
// every image they make decoded on its own by libdeflate or liblzo2, over
// images whose last block takes every length where a writer can go wrong.
#include <gtest/gtest.h>
#include <lzo1x.h>

#include <cstdio>
#include <string>
#include <vector>

#include "judge.h"
#include "support.h"

namespace orvanel::testing {
namespace {

using codec::Format;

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
                const std::string fault = judge(run.format, iso, out.bytes);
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

    static std::string judge(Format f, const Bytes& iso, const Bytes& image) {
        return judge_image(f, iso.data(), iso.size(), image.data(), image.size(), &tally_);
    }

    static JudgeTally tally_;
};

JudgeTally WriterMatrix::tally_;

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
                EXPECT_EQ(judge(f, iso, out.bytes), "");
            }
        }
    }
}

}  // namespace
}  // namespace orvanel::testing
