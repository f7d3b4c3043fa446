// Round trips ISO -> format -> ISO through the library, and the structure of
// what the writers produce.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include "support.h"

namespace orvanel::testing {
namespace {

using codec::Format;

// Drives the library's writers and readers entirely in memory, so sizes, bytes and error messages
// can be compared exactly. Some tests pack an image and unpack it again; others read header and
// index fields out of the packed bytes at fixed offsets. The reader tests take a good packed file,
// change a few bytes and expect one particular error. The small sources and sinks stand in for
// files that shrink or are too large to hold. Tests share only the cached sample image, so they
// can run in any order.
const char* name_of(Format f) {
    // Any format other than cso and dax comes out as JSO, so a new format needs its own case here.
    return f == Format::cso ? "CSO" : f == Format::dax ? "DAX" : "JSO";
}

// Built on the first call and then shared by reference; the image is 3 MiB from seed 7, so each
// run packs the same bytes.
const Bytes& sample_iso() {
    static const Bytes iso = generate_iso(3u << 20, 7).bytes;
    return iso;
}

struct Input {
    const char* name;
    Bytes bytes;
};

// Sizes sit on either side of the 2048-byte block and the 8192-byte DAX frame: 2049 bytes take two
// blocks, the last holding one byte, and 8193 bytes do the same to frames. 100001 bytes end in a
// part of 1697 bytes in both units.
std::vector<Input> inputs() {
    return {{"generated_iso", sample_iso()},
            {"empty", {}},
            {"one_byte", {0x42}},
            {"block_minus_one", mixed_bytes(2047)},
            {"block_plus_one", mixed_bytes(2049)},
            {"frame_plus_one", mixed_bytes(8193, 3)},
            {"odd_size", mixed_bytes(100001, 5)}};
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<Format, int>> {};

// Runs for each pair of format and level, nine in all. A failed ASSERT ends the run for that pair,
// so the inputs after it are not tried.
TEST_P(RoundTrip, GivesBackTheSameBytes) {
    auto [format, level] = GetParam();
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        Bytes packed, back;
        ASSERT_FALSE(compress(format, in.bytes, packed, level)) << "compress";
        codec::Error e = decompress(format, packed, back);
        ASSERT_FALSE(e) << e.what;
        EXPECT_EQ(back, in.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip,
                         ::testing::Combine(::testing::Values(Format::cso, Format::dax,
                                                              Format::jso),
                                            ::testing::Values(1, 5, 9)),
                         [](const auto& p) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names and they must be unique, hence forms such as CSO_level1.
                             return std::string(name_of(std::get<0>(p.param))) + "_level" +
                                    std::to_string(std::get<1>(p.param));
                         });

// Compares whole files byte for byte at one level, so a block that changes place, size or contents
// with the thread count fails the test.
TEST(Writers, OutputDoesNotDependOnTheNumberOfThreads) {
    for (Format f : {Format::cso, Format::dax, Format::jso}) {
        SCOPED_TRACE(name_of(f));
        Bytes one, two, five;
        ASSERT_FALSE(compress(f, sample_iso(), one, 5, 1));
        ASSERT_FALSE(compress(f, sample_iso(), two, 5, 2));
        ASSERT_FALSE(compress(f, sample_iso(), five, 5, 5));
        EXPECT_EQ(one, two);
        EXPECT_EQ(one, five);
    }
}

// Both comparisons are strict, which holds only because the sample image has data that compresses
// and that level 9 packs tighter than level 1.
TEST(Writers, HigherLevelsGiveSmallerFiles) {
    for (Format f : {Format::cso, Format::dax, Format::jso}) {
        SCOPED_TRACE(name_of(f));
        Bytes fast, best;
        ASSERT_FALSE(compress(f, sample_iso(), fast, 1));
        ASSERT_FALSE(compress(f, sample_iso(), best, 9));
        EXPECT_LT(best.size(), fast.size());
        EXPECT_LT(fast.size(), sample_iso().size());
    }
}

TEST(CsoWriter, WritesVersionOneWithAConsistentIndex) {
    // 50001 bytes make 25 blocks, the last of 849 bytes, so the short final block is covered too.
    const Bytes in = mixed_bytes(50001, 9);
    Bytes cso;
    ASSERT_FALSE(compress(Format::cso, in, cso, 9));
    ASSERT_EQ(std::string(cso.begin(), cso.begin() + 4), "CISO");
    EXPECT_EQ(le32(cso, 4), 24u);
    EXPECT_EQ(le32(cso, 8), in.size());
    EXPECT_EQ(le32(cso, 16), 2048u);
    EXPECT_EQ(cso[20], 1);
    EXPECT_EQ(cso[21], 0);  // small images need no index shift
    const size_t blocks = (in.size() + 2047) / 2048;
    // The index has one entry more than there are blocks. Here 26 entries of 4 bytes follow the
    // 24-byte header, so the first block starts at 24 + 104 = 128.
    EXPECT_EQ(le32(cso, 24), 24 + 4 * (blocks + 1));
    // The extra entry marks the end of the last block. It is compared without a mask, so it must
    // also have its top bit clear.
    EXPECT_EQ(le32(cso, 24 + 4 * blocks), cso.size());
    for (size_t i = 0; i < blocks; ++i) {
        // The top bit of an entry flags a block stored plain and the other 31 bits are its offset.
        // `a` keeps the flag for the test below, while `b` needs only the offset where the next
        // block begins.
        uint32_t a = le32(cso, 24 + 4 * i), b = le32(cso, 28 + 4 * i) & 0x7fffffff;
        uint32_t plain_size = uint32_t(std::min<size_t>(2048, in.size() - i * 2048));
        bool plain = (a & 0x80000000u) != 0;
        // Must hold before the subtractions below, which are unsigned and would wrap to a huge
        // size if the offsets went backwards.
        ASSERT_LE(a & 0x7fffffff, b);
        // Plain exactly when compressing does not make the block smaller.
        EXPECT_EQ(b - (a & 0x7fffffff) == plain_size, plain) << "block " << i;
        EXPECT_LE(b - (a & 0x7fffffff), plain_size);
    }
}

// Gives the expected digest straight from OpenSSL, independently of what the writer stored.
Bytes md5_of(const Bytes& data) {
    Bytes digest(16);
    unsigned len = 16;
    EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_md5(), nullptr);
    return digest;
}

TEST(JsoWriter, WritesLzoWithTheMd5OfTheImage) {
    // 30001 bytes make 15 blocks, so the index that starts at 48 has its end entry at 48 + 60 =
    // 108.
    const Bytes in = mixed_bytes(30001, 4);
    Bytes jso;
    ASSERT_FALSE(compress(Format::jso, in, jso, 5));
    ASSERT_EQ(std::string(jso.begin(), jso.begin() + 4), "JISO");
    EXPECT_EQ(jso[4], 3);
    EXPECT_EQ(jso[5], 1);
    EXPECT_EQ(le16(jso, 6), 2048);
    EXPECT_EQ(jso[8], 0);   // no block headers
    EXPECT_EQ(jso[10], 0);  // LZO1X
    EXPECT_EQ(le32(jso, 12), in.size());
    EXPECT_EQ(Bytes(jso.begin() + 16, jso.begin() + 32), md5_of(in));
    // This field holds the position of the index, which the last check then relies on.
    EXPECT_EQ(le32(jso, 32), 48u);
    const size_t blocks = (in.size() + 2047) / 2048;
    EXPECT_EQ(le32(jso, 48 + 4 * blocks), jso.size());
}

TEST(DaxWriter, WritesVersionZeroWithoutNcAreasByDefault) {
    const Bytes in = mixed_bytes(40000, 2);
    Bytes dax;
    ASSERT_FALSE(compress(Format::dax, in, dax, 5));
    ASSERT_EQ(Bytes(dax.begin(), dax.begin() + 4), (Bytes{'D', 'A', 'X', 0}));
    EXPECT_EQ(le32(dax, 4), in.size());
    EXPECT_EQ(le32(dax, 8), 0u);
    EXPECT_EQ(le32(dax, 12), 0u);
    const size_t frames = (in.size() + 8191) / 8192;
    // Each frame takes 6 bytes of tables: a 4-byte offset, then, after all the offsets, a 2-byte
    // length. 40000 bytes make 5 frames, so lengths start at 52 and data at 62.
    size_t pos = 32 + 6 * frames;
    for (size_t i = 0; i < frames; ++i) {
        EXPECT_EQ(le32(dax, 32 + 4 * i), pos);  // tables and data one after the other
        pos += le16(dax, 32 + 4 * frames + 2 * i);
    }
    // After the last length is added, `pos` must be the file size, so nothing follows the last
    // frame.
    EXPECT_EQ(pos, dax.size());
}

// Damage to the header or the index of a file our writers made, and what the
// reader must say.
struct Damage {
    const char* name;
    Format format;
    // Changes the packed file in place and may also change its length.
    std::function<void(Bytes&)> apply;
    codec::Errc code;
    // Only the start is compared, so a case can leave out a byte count that depends on how well
    // the data packed.
    std::string says;  // the start of the message
};

TEST(Readers, RefuseIndexesThatDisagreeWithTheData) {
    const Bytes iso = mixed_bytes(100001, 21);
    // 100001 bytes make 49 blocks, so `k` is 24, an entry with neighbours on both sides. Taking
    // five blocks off the size leaves 44, while the file still holds the data of 49.
    const size_t cso_blocks = (iso.size() + 2047) / 2048, k = cso_blocks / 2;
    auto cso_entry = [](size_t i) { return 24 + 4 * i; };
    const Damage cases[] = {
        {"CSO image size 0", Format::cso, [](Bytes& b) { put_le32(b, 8, 0); },
         codec::Errc::bad_index, "bad index: the data run "},
        {"CSO image size five blocks short", Format::cso,
         [](Bytes& b) { put_le32(b, 8, le32(b, 8) - 5 * 2048); }, codec::Errc::bad_index,
         "bad index: the data run "},
        {"CSO with a byte after its last block", Format::cso, [](Bytes& b) { b.push_back(0); },
         codec::Errc::bad_index, "bad index: the data run 1 byte past the end of the last block"},
        {"CSO entry below the one before it, inside the data", Format::cso,
         [&](Bytes& b) {
             const uint32_t before = le32(b, cso_entry(k - 1)) & 0x7fffffff;
             // The index ends at byte 24 + 4 * 50 = 224. The lowered offset has to stay above
             // that, so that the order of the entries is the only thing wrong with it.
             ASSERT_GT(before - 1, cso_entry(cso_blocks + 1));  // still past the index
             // Entry `k` goes one byte below its predecessor and keeps its own plain flag, so
             // nothing but the offset changes.
             put_le32(b, cso_entry(k), (before - 1) | (le32(b, cso_entry(k)) & 0x80000000u));
         },
         codec::Errc::bad_index,
         "bad index: entry " + std::to_string(k) + " is smaller than the one before it"},
        {"CSO image size 0, its one entry past the end of the file", Format::cso,
         [](Bytes& b) {
             // With no blocks the index shrinks to the single end entry at 24, which the next line
             // points one byte past the file. The expected code is truncated, not the bad_index of
             // the case where only the size is 0.
             put_le32(b, 8, 0);
             put_le32(b, 24, uint32_t(b.size() + 1));
         },
         codec::Errc::truncated, "truncated: the index points past the end of the file"},
        {"JSO image size halved, without an MD5", Format::jso,
         [](Bytes& b) {
             // Clears the 16 digest bytes, since the digest of the full image would not match half
             // of it and this case is about the index.
             std::fill(b.begin() + 16, b.begin() + 32, 0);
             put_le32(b, 12, le32(b, 12) / 2);
         },
         codec::Errc::bad_index, "bad index: the data run "},
        {"JSO with a byte after its last block", Format::jso, [](Bytes& b) { b.push_back(0); },
         codec::Errc::bad_index, "bad index: the data run 1 byte past the end of the last block"},
        {"JSO image size 0, its one entry past the end of the file", Format::jso,
         [](Bytes& b) {
             std::fill(b.begin() + 16, b.begin() + 32, 0);
             put_le32(b, 12, 0);
             put_le32(b, 48, uint32_t(b.size() + 1));
         },
         codec::Errc::truncated, "truncated: the index points past the end of the file"},
        {"DAX image size 0", Format::dax, [](Bytes& b) { put_le32(b, 4, 0); },
         codec::Errc::bad_index, "bad frame table: the data run "},
        {"DAX with bytes after its last frame", Format::dax,
         [](Bytes& b) { b.resize(b.size() + 100, 0); }, codec::Errc::bad_index,
         "bad frame table: the data run 100 bytes past the end of the furthest frame"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        Bytes packed, back;
        ASSERT_FALSE(compress(d.format, iso, packed, 5));
        // The file must read well before it is damaged; otherwise the error below could have
        // another cause.
        ASSERT_FALSE(decompress(d.format, packed, back));
        d.apply(packed);
        codec::Error e = decompress(d.format, packed, back);
        EXPECT_EQ(e.code, d.code) << e.what;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(e.what.rfind(d.says, 0), 0u) << e.what;
    }
}

// A file that shrinks after it was opened: it still reports its old size,
// but holds only its first `holds` bytes.
class ShrunkSource : public codec::Source {
  public:
    ShrunkSource(const Bytes& data, size_t holds) : data_(data), holds_(holds) {}
    uint64_t size() const override { return data_.size(); }
    int read_at(uint64_t offset, void* buf, size_t n) override {
        // A read that reaches past the bytes held fails as a whole with an errno value and copies
        // nothing; one that ends exactly at `holds_` succeeds.
        if (offset + n > holds_) return ENODATA;
        std::memcpy(buf, data_.data() + offset, n);
        return 0;
    }

  private:
    // Only a reference, so the bytes must outlive the source.
    const Bytes& data_;
    size_t holds_;
};

TEST(DaxReader, MessagesNameFramesNotBlocks) {
    const Bytes iso = mixed_bytes(100001, 22);
    Bytes dax;
    ASSERT_FALSE(compress(Format::dax, iso, dax, 5));
    const size_t frames = (iso.size() + 8191) / 8192;
    struct Case {
        const char* name;
        std::function<codec::Error(Bytes&)> damage_and_read;
        std::string says;
    };
    // Calls the library directly, because the source has to hold less than it reports. Passing the
    // full size as `holds` makes it an ordinary source.
    auto read = [](const Bytes& b, size_t holds) {
        ShrunkSource src(b, holds);
        MemorySink out;
        return codec::decompress(Format::dax, src, out, codec::Options{});
    };
    // A zlib stream of the five bytes "hello" in place of frame 0.
    auto hello_first = [&](Bytes& b) {
        const uint8_t z[] = {0x78, 0x01, 0x01, 0x05, 0x00, 0xfa, 0xff, 'h',
                             'e',  'l',  'l',  'o',  0x06, 0x2c, 0x02, 0x15};
        // Written at frame 0's own offset, so the offset table stays true. The stream is valid in
        // itself, and only its 5 bytes of output, against a full frame of 8192, are wrong.
        std::copy(std::begin(z), std::end(z), b.begin() + long(le32(b, 32)));
        // Sets frame 0's length entry to 16, low byte first, so the old data left behind the
        // stream is no longer part of the frame.
        b[32 + 4 * frames] = sizeof z, b[33 + 4 * frames] = 0;
    };
    // The last byte of the last frame's Adler-32 changed. The frames of a
    // batch are decoded in two lists at once: the last is in the second.
    auto adler_last = [&](Bytes& b) {
        // With 13 frames the last is number 12: its offset is at 32 + 48 = 80 and its length at 84
        // + 24 = 108.
        const size_t last = frames - 1, at = le32(b, 32 + 4 * last),
                     len = b[32 + 4 * frames + 2 * last] | b[33 + 4 * frames + 2 * last] << 8;
        // The deflate data before the checksum is untouched, so the frame inflates to its full
        // size and only the check at the end can fail.
        b[at + len - 1] ^= 1;
    };
    const std::string last = std::to_string(frames - 1);
    const Case cases[] = {
        {"a frame that inflates to fewer bytes",
         [&](Bytes& b) {
             hello_first(b);
             return read(b, b.size());
         },
         "frame 0 is corrupt (it inflates to fewer bytes than its plain size)"},
        {"the last frame's Adler-32",
         [&](Bytes& b) {
             adler_last(b);
             return read(b, b.size());
         },
         "frame " + last + " is corrupt (its compressed data is damaged)"},
        {"the first frame and the last",
         [&](Bytes& b) {
             // Both frames are bad and fail with different messages, so the text shows which one
             // was reported: the lower number.
             adler_last(b);
             hello_first(b);
             return read(b, b.size());
         },
         "frame 0 is corrupt (it inflates to fewer bytes than its plain size)"},
        {"a file that shrinks while it is read", [&](Bytes& b) { return read(b, b.size() - 1); },
         "truncated: the file ends inside the frame data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = dax;
        codec::Error e = c.damage_and_read(damaged);
        // The whole message is compared here, not just its start.
        EXPECT_EQ(e.what, c.says);
    }
}

// A CSO block replaced by another deflate stream: the reader says which
// block and what is wrong with it.
TEST(CsoReader, SaysWhatIsWrongWithABlock) {
    const Bytes iso = mixed_bytes(64 * 2048, 23);
    Bytes cso;
    ASSERT_FALSE(compress(Format::cso, iso, cso, 9));
    const size_t block = first_compressed_cso_block(cso);
    // A compressed block's entry has its top bit clear, so it can be used as an offset without a
    // mask.
    const size_t at = le32(cso, 24 + 4 * block), len = le32(cso, 28 + 4 * block) - at;
    const Bytes zeros_4k = {0xed, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0x00, 0xc2, 0xa0, 0xf7,
                            0x4f, 0x6d, 0x0f, 0x07, 0x14, 0x00, 0x00, 0x00, 0xf0, 0x6e};
    const Bytes hello = {0x01, 0x05, 0x00, 0xfa, 0xff, 'h', 'e', 'l', 'l', 'o'};
    const Bytes reserved_block_type = {0x07, 0x00};
    struct Case {
        const char* name;
        Bytes stream;
        std::string says;
    } const cases[] = {
        {"five bytes", hello, "it inflates to fewer bytes than its plain size"},
        {"4096 zeros", zeros_4k, "it inflates to more bytes than its plain size"},
        {"a block type that does not exist", reserved_block_type, "its compressed data is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The replacement must fit in the old block, or it would run over the next one and damage
        // that as well.
        ASSERT_LE(c.stream.size(), len);
        Bytes damaged = cso, out;
        std::copy(c.stream.begin(), c.stream.end(), damaged.begin() + long(at));
        EXPECT_EQ(decompress(Format::cso, damaged, out).what,
                  "block " + std::to_string(block) + " is corrupt (" + c.says + ")");
    }
    // A batch's blocks are decoded in two lists at once, the first half and
    // the rest: a damaged block late in the batch alone is the one named,
    // and of one early and one late, the early one.
    size_t last = 63;
    while (le32(cso, 24 + 4 * last) & 0x80000000u) --last;
    ASSERT_GT(last, block + 8);
    const size_t last_at = le32(cso, 24 + 4 * last);
    Bytes damaged = cso, out;
    std::copy(hello.begin(), hello.end(), damaged.begin() + long(last_at));
    EXPECT_EQ(decompress(Format::cso, damaged, out).what,
              "block " + std::to_string(last) + " is corrupt (" + cases[0].says + ")");
    // Adds the early damage to the late one already in `damaged`. The two streams give different
    // errors, so the message proves that the early block was chosen.
    std::copy(zeros_4k.begin(), zeros_4k.end(), damaged.begin() + long(at));
    EXPECT_EQ(decompress(Format::cso, damaged, out).what,
              "block " + std::to_string(block) + " is corrupt (" + cases[1].says + ")");
}

// A block's decoder may write a little past the block's end, over the start
// of the next one; however blocks are grouped to be decoded, each ends up
// whole. Text of a 20-byte period ends its blocks with a long match, which
// is copied 16 bytes at a time past its end; random blocks are stored plain,
// and lie after such blocks and before them.
TEST(CsoReader, BlocksKeepTheirNeighboursWhole) {
    // The text passed in must be exactly 20 characters long, because the index wraps at 20.
    auto periodic = [](const char* period) {
        Bytes b(2048);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(period[i % 20]);
        return b;
    };
    const Bytes x = periodic("the quick brown fox "), y = periodic("THE LAZY DOG SLEEPS ");
    Bytes iso;
    // Five rounds of text, random, other text, then one more text and random block give 17 blocks.
    // Each random block follows a text block, and the image ends in one.
    for (uint32_t k = 0; k < 5; ++k) iso = concat(concat(concat(iso, x), random_bytes(2048, k)), y);
    iso = concat(concat(iso, x), random_bytes(2048, 9));
    for (int level : {1, 9}) {
        Bytes cso;
        ASSERT_FALSE(compress(Format::cso, iso, cso, level));
        // If block 1 were compressed, the test would no longer have a plain block beside a
        // periodic one and would prove little.
        ASSERT_TRUE(le32(cso, 24 + 4 * 1) & 0x80000000u);  // block 1 is stored plain
        for (unsigned threads : {1u, 2u}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) +
                         " threads");
            Bytes back;
            codec::Error e = decompress(Format::cso, cso, back, threads);
            ASSERT_FALSE(e) << e.what;
            EXPECT_EQ(back, iso);
        }
    }
}

// An image of zeros of any size, without the memory.
class ZeroSource : public codec::Source {
  public:
    explicit ZeroSource(uint64_t size) : size_(size) {}
    uint64_t size() const override { return size_; }
    // The offset does not matter, as each byte of the image is the same, and no read fails or
    // comes up short.
    int read_at(uint64_t, void* buf, size_t n) override {
        std::memset(buf, 0, n);
        return 0;
    }

  private:
    uint64_t size_;
};

// Counts what it receives and checks that it is all zeros.
class ZeroCheckingSink : public codec::Sink {
  public:
    int write_at(uint64_t offset, const void* data, size_t n) override {
        static const Bytes zeros(1 << 20, 0);
        const auto* p = static_cast<const uint8_t*>(data);
        // Compares in pieces of up to 1 MiB and stops at the first that differs; a write of 2.5
        // MiB takes three comparisons, the last of half a piece.
        for (size_t at = 0; at < n && all_zero; at += zeros.size()) {
            all_zero = std::memcmp(p + at, zeros.data(), std::min(zeros.size(), n - at)) == 0;
        }
        // Each write must start where the one before it ended, so a gap, an overlap or a change of
        // order also clears `all_zero`.
        all_zero = all_zero && offset == end;
        end = offset + n;
        return 0;
    }
    uint64_t end = 0;
    bool all_zero = true;
};

TEST(CsoWriter, ImagesPastTwoGibUseAnIndexShift) {
    // An entry has 31 bits for its offset, so shift 0 reaches just under 2 GiB. Zeros pack into
    // far less than that, yet the shift is expected to follow the size of the image.
    const uint64_t size = (uint64_t(2) << 30) + 12345;  // just past what shift 0 holds
    ZeroSource iso(size);
    MemorySink cso;
    codec::Options o;
    o.level = 1;
    ASSERT_FALSE(codec::compress(Format::cso, iso, cso, o));
    EXPECT_EQ(cso.bytes[21], 1);
    // With shift 1 an entry counts units of 2 bytes, so the file must end on an even offset.
    // Widening to 64 bits first keeps the shift from losing the top bit.
    EXPECT_EQ(uint64_t(le32(cso.bytes, 24 + 4 * ((size + 2047) / 2048))) << 1, cso.bytes.size());
    MemorySource back(cso.bytes);
    ZeroCheckingSink plain;
    ASSERT_FALSE(codec::decompress(Format::cso, back, plain, o));
    // Needed beside the check for zeros, which would pass even if nothing had been written.
    EXPECT_EQ(plain.end, size);
    EXPECT_TRUE(plain.all_zero);
}

TEST(Writers, DaxAndJsoRefuseImagesOfFourGib) {
    for (Format f : {Format::dax, Format::jso}) {
        // 4 GiB is 4294967296 bytes, one more than the 32-bit size field of either format can
        // hold.
        ZeroSource iso(uint64_t(4) << 30);
        MemorySink out;
        codec::Error e = codec::compress(f, iso, out, codec::Options{});
        EXPECT_EQ(e.code, codec::Errc::too_large) << name_of(f);
        EXPECT_NE(e.what.find("4 GiB"), std::string::npos) << e.what;
    }
}

TEST(Writers, RejectLevelsOutsideOneToNine) {
    // 0 and 10 lie just outside the range at each end, and -1 covers a negative level.
    for (int level : {0, 10, -1}) {
        Bytes out;
        EXPECT_EQ(compress(Format::cso, mixed_bytes(10), out, level).code,
                  codec::Errc::bad_argument);
    }
}

}  // namespace
}  // namespace orvanel::testing
