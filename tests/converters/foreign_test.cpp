// Reading images written with choices other than ours: CSO version 0,
// header size 0, index shifts with padding, plain blocks; DAX version 0 and 1
// with NC areas, frames longer than 8192 bytes, frames out of order; JSO with
// either method and with block headers. The tests write them with small
// writers of their own.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <lzo1x.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "support.h"

namespace orvanel::testing {
namespace {

using codec::Format;

// Writes CSO, DAX and JSO images byte by byte and checks what decompress makes of them. For each
// format a struct of choices drives a writer that reserves a zeroed header and index, appends the
// blocks and fills in each index entry from the output's size at that moment. Accepted images must
// give back the source bytes; damaged ones must give a certain error code and often a certain
// text. Passing true as the last argument of decompress reads with libdeflate and liblzo2 instead
// of our decoders. Deflater owns the compressor that the writers use for raw deflate and zlib
// streams.
struct Deflater {
    explicit Deflater(int level) : c(libdeflate_alloc_compressor(level)) {}
    ~Deflater() { libdeflate_free_compressor(c); }
    Bytes raw(const uint8_t* in, size_t n) {
        // Leaves room for data that grows: 2368 bytes for a block of 2048. libdeflate returns 0 if
        // the result does not fit, which gives an empty vector; write_cso and write_jso then store
        // the block plain.
        Bytes out(n + 64 + n / 8);
        out.resize(libdeflate_deflate_compress(c, in, n, out.data(), out.size()));
        return out;
    }
    // DAX frames are zlib streams, deflate data between a 2-byte header and a 4-byte checksum. CSO
    // and JSO blocks have neither, so they use raw.
    Bytes zlib(const uint8_t* in, size_t n) {
        Bytes out(n + 64 + n / 8);
        out.resize(libdeflate_zlib_compress(c, in, n, out.data(), out.size()));
        return out;
    }
    libdeflate_compressor* c;
};

void append(Bytes& to, const Bytes& what) {
    to.insert(to.end(), what.begin(), what.end());
}

// Reads the image with our decoders, then with libdeflate and liblzo2.
void expect_reads_back(Format f, const Bytes& image, const Bytes& iso) {
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "libdeflate and liblzo2" : "our decoders");
        Bytes back;
        codec::Error e = decompress(f, image, back, 0, reference);
        // A fatal failure leaves only this helper and skips the second decoder; the calling test
        // goes on with its next case.
        ASSERT_FALSE(e) << e.what;
        EXPECT_EQ(back, iso);
    }
}

struct CsoChoices {
    const char* name;
    uint8_t version;
    // Only written into the header: the index starts at byte 24 even when this is 0.
    uint32_t header_size;
    // Index entries count units of 2^shift bytes, so each block has to start on a multiple of
    // that: 16 bytes for shift 4.
    unsigned shift;
    bool every_third_plain;   // stored plain even when it would compress
    uint8_t padding;          // what fills the room after each block
    bool last_plain = false;  // the last block stored plain even when it would compress
    // No padding after the last block: the last entry is rounded up and may
    // point up to 2^shift - 1 bytes past the end of the file.
    bool unpadded_tail = false;
};

// Entry i of the index holds the start of block i in units, with the top bit set for a plain
// block. One more entry marks the end of the last block, hence blocks + 1 entries.
Bytes write_cso(const Bytes& iso, const CsoChoices& c) {
    Deflater d(6);
    // Rounds up, so that a short last block counts: 60001 bytes make 30 blocks, the last of 609
    // bytes.
    const size_t blocks = (iso.size() + 2047) / 2048, unit = size_t(1) << c.shift;
    Bytes out(24 + 4 * (blocks + 1), 0);
    std::memcpy(out.data(), "CISO", 4);
    put_le32(out, 4, c.header_size);
    put_le32(out, 8, uint32_t(iso.size()));
    put_le32(out, 16, 2048);
    out[20] = c.version;
    out[21] = uint8_t(c.shift);
    // Rounds the size up to a whole unit: 2051 bytes become 2064 for a unit of 16. With shift 0 it
    // adds nothing.
    auto pad = [&] { out.resize((out.size() + unit - 1) / unit * unit, c.padding); };
    // The first block needs alignment too. With 30 blocks the index ends at byte 148, which shift
    // 4 moves to 160; otherwise the shifted entry would lose its low bits.
    pad();
    for (size_t i = 0; i < blocks; ++i) {
        size_t n = std::min<size_t>(2048, iso.size() - i * 2048);
        Bytes packed = d.raw(&iso[i * 2048], n);
        // A block that does not get smaller is also stored plain, whatever the choices ask for.
        bool plain = (c.every_third_plain && i % 3 == 0) || (c.last_plain && i + 1 == blocks) ||
                     packed.empty() || packed.size() >= n;
        // Taken before the block is appended, while the output still ends on a unit boundary.
        put_le32(out, 24 + 4 * i, uint32_t(out.size() >> c.shift) | (plain ? 0x80000000u : 0));
        append(out, plain ? Bytes(iso.begin() + long(i * 2048), iso.begin() + long(i * 2048 + n))
                          : packed);
        if (!c.unpadded_tail || i + 1 < blocks) pad();
    }
    // Rounding up matters only for an unpadded tail: a file of 1005 bytes with shift 4 gets entry
    // 63, which is position 1008, 3 bytes past the end.
    put_le32(out, 24 + 4 * blocks, uint32_t((out.size() + unit - 1) >> c.shift));
    return out;
}

// Where the last index entry of a CSO points.
uint64_t cso_end_entry(const Bytes& cso) {
    const uint64_t blocks = (le32(cso, 8) + 2047) / 2048;
    // The mask drops the plain flag, and the value is widened before the shift so that a large
    // position does not overflow 32 bits.
    return uint64_t(le32(cso, 24 + 4 * blocks) & 0x7fffffff) << cso[21];
}

TEST(ForeignCso, ReadsEveryWriterChoice) {
    const Bytes iso = mixed_bytes(60001, 11);
    const CsoChoices cases[] = {
        {"version 0, header size 0", 0, 0, 0, false, 0},
        {"version 1, plain blocks", 1, 24, 0, true, 0},
        {"shift 1, garbage padding", 1, 24, 1, false, 0xa5},
        {"shift 2, version 0", 0, 0, 2, true, 0},
        {"shift 4, garbage padding", 1, 24, 4, true, 0xff},
    };
    for (const CsoChoices& c : cases) {
        SCOPED_TRACE(c.name);
        expect_reads_back(Format::cso, write_cso(iso, c), iso);
    }
}

TEST(ForeignCso, ReadsALastBlockWithoutPaddingAfterIt) {
    // Blocks 0 to 28 are full and block 29 has 1001 bytes. That length is a multiple of neither 2
    // nor 16, so a plain last block ends inside a padding unit with both shifts.
    const Bytes iso = mixed_bytes(2048 * 29 + 1001, 16);
    struct Case {
        const char* name;
        unsigned shift;
        bool last_plain;
    };
    const Case cases[] = {
        {"shift 1, last block compressed", 1, false},
        {"shift 1, last block plain", 1, true},
        {"shift 4, last block compressed", 4, false},
        {"shift 4, last block plain", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes cso = write_cso(iso, {"", 1, 24, c.shift, false, 0, c.last_plain, true});
        // The size of a compressed last block depends on the compressor and could fall on a unit
        // boundary by chance; the case would then test nothing.
        ASSERT_GT(cso_end_entry(cso), cso.size());  // the last entry points past the end
        Bytes back;
        codec::Error e = decompress(Format::cso, cso, back);
        ASSERT_FALSE(e) << e.what;
        EXPECT_EQ(back, iso);
    }
}

TEST(ForeignCso, RefusesALastBlockCutShortWithinThePadding) {
    const Bytes iso = mixed_bytes(2048 * 29 + 1001, 16);
    for (bool last_plain : {false, true}) {
        SCOPED_TRACE(last_plain ? "last block plain" : "last block compressed");
        Bytes cso = write_cso(iso, {"", 1, 24, 4, false, 0, last_plain, true});
        // A plain last block ends 9 bytes into its 16-byte unit, so its end entry lies 7 bytes
        // past the file before this cut and 8 after it.
        cso.pop_back();
        // Still within the 15 bytes a writer may leave out, so only the
        // block's own data shows that the file was cut.
        ASSERT_GT(cso_end_entry(cso), cso.size());
        ASSERT_LE(cso_end_entry(cso) - cso.size(), 15u);
        Bytes back;
        codec::Error e = decompress(Format::cso, cso, back);
        EXPECT_EQ(e.code, codec::Errc::truncated) << e.what;
        EXPECT_EQ(e.what, "truncated: block 29 ends past the end of the file");
    }
}

TEST(ForeignCso, RefusesEndsPastThePaddingOfTheLastBlock) {
    struct Case {
        const char* name;
        size_t image_size;
        // Edits the index of a finished image; the block data stays as written.
        std::function<void(Bytes&)> damage;
        const char* says;
    };
    // The offset of the last entry itself, 144 for 30 blocks, where cso_end_entry gives the
    // position that the entry points to.
    auto end_entry = [](const Bytes& cso) { return 24 + 4 * ((le32(cso, 8) + 2047) / 2048); };
    // The first case puts the end 23 bytes past the file, more than the 15 that may be left out.
    // The others copy the end entry over the one before it, so that the last block starts past the
    // end. Block 28 then ends there too, which is allowed only for the last block; in an image of
    // one block the error names block 0.
    const Case cases[] = {
        {"the last entry a whole padding unit past the end", 2048 * 29 + 1001,
         [&](Bytes& b) { put_le32(b, end_entry(b), uint32_t((b.size() + 15) / 16 + 1)); },
         "truncated: block 29 ends past the end of the file"},
        {"a block before the last one ending past the end", 2048 * 29 + 1001,
         [&](Bytes& b) { put_le32(b, end_entry(b) - 4, le32(b, end_entry(b))); },
         "truncated: block 28 ends past the end of the file"},
        {"the only block starting past the end", 1001,
         [&](Bytes& b) { put_le32(b, end_entry(b) - 4, le32(b, end_entry(b))); },
         "truncated: block 0 ends past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes cso = write_cso(mixed_bytes(c.image_size, 16), {"", 1, 24, 4, false, 0, true, true});
        // Checked before the damage, since two of the cases rely on copying an entry that already
        // points past the end.
        ASSERT_GT(cso_end_entry(cso), cso.size());
        c.damage(cso);
        Bytes back;
        codec::Error e = decompress(Format::cso, cso, back);
        EXPECT_EQ(e.code, codec::Errc::truncated) << e.what;
        EXPECT_EQ(e.what, c.says);
    }
}

TEST(ForeignCso, AcceptsLessThanAPaddingUnitAfterTheLastBlock) {
    const Bytes iso = mixed_bytes(2048 * 29 + 1001, 16);
    const Bytes cso = write_cso(iso, {"shift 4", 1, 24, 4, false, 0});
    // The tail is padded here, so the extra bytes below count from exactly where the index says
    // the data ends.
    ASSERT_EQ(cso_end_entry(cso), cso.size());
    // 15 bytes are less than the 16-byte unit of shift 4 and pass; 16 are a whole unit that no
    // index entry accounts for.
    for (size_t extra : {15, 16}) {
        SCOPED_TRACE(extra);
        Bytes longer = cso, back;
        longer.resize(cso.size() + extra, 0);
        codec::Error e = decompress(Format::cso, longer, back);
        if (extra < 16) {
            ASSERT_FALSE(e) << e.what;
            EXPECT_EQ(back, iso);
        } else {
            EXPECT_EQ(e.code, codec::Errc::bad_index) << e.what;
        }
    }
}

struct DaxChoices {
    const char* name;
    uint32_t version;
    // Pairs of first frame and number of frames. The frames they cover are stored plain, and a
    // pair must not reach past the last frame.
    std::vector<std::pair<uint32_t, uint32_t>> areas;
    int level;           // 0 stores frames inside zlib: longer than 8192 bytes
    bool reverse_order;  // frame data from the last frame to the first
    size_t gap;          // unused bytes before every frame
};

Bytes write_dax(const Bytes& iso, const DaxChoices& c) {
    Deflater d(c.level);
    const size_t frames = (iso.size() + 8191) / 8192;
    std::vector<bool> nc(frames, false);
    // Areas may overlap: marking a frame twice changes nothing.
    for (auto [first, count] : c.areas) {
        for (uint32_t f = first; f < first + count; ++f) nc[f] = true;
    }
    // After the 32-byte header come a 4-byte position for each frame, a 2-byte size for each
    // frame, and 8 bytes for each area. For 9 frames the sizes start at byte 68 and the areas at
    // byte 86.
    Bytes out(32 + 6 * frames + 8 * c.areas.size(), 0);
    std::memcpy(out.data(), "DAX\0", 4);
    put_le32(out, 4, uint32_t(iso.size()));
    put_le32(out, 8, c.version);
    // Written whatever the version, which is how a version 0 header comes to have a table.
    put_le32(out, 12, uint32_t(c.areas.size()));
    for (size_t k = 0; k < c.areas.size(); ++k) {
        put_le32(out, 32 + 6 * frames + 8 * k, c.areas[k].first);
        put_le32(out, 36 + 6 * frames + 8 * k, c.areas[k].second);
    }
    for (size_t j = 0; j < frames; ++j) {
        // j counts frames in the order their data is written and i is the frame's number. The
        // index is filled by i, so it stays in frame order when the data is reversed.
        size_t i = c.reverse_order ? frames - 1 - j : j;
        size_t n = std::min<size_t>(8192, iso.size() - i * 8192);
        Bytes stored = nc[i] ? Bytes(iso.begin() + long(i * 8192), iso.begin() + long(i * 8192 + n))
                             : d.zlib(&iso[i * 8192], n);
        // The gap goes in before the position is taken, so no index entry covers it.
        out.resize(out.size() + c.gap, 0x5a);
        put_le32(out, 32 + 4 * i, uint32_t(out.size()));
        // Little-endian in 16 bits. A full frame stored inside zlib takes 8203 bytes, 0x200b, and
        // is written as 0x0b, 0x20.
        out[32 + 4 * frames + 2 * i] = uint8_t(stored.size());
        out[33 + 4 * frames + 2 * i] = uint8_t(stored.size() >> 8);
        append(out, stored);
    }
    return out;
}

TEST(ForeignDax, ReadsEveryWriterChoice) {
    // Nine frames, 0 to 8, the last of 4464 bytes. Area {5, 3} covers frames 5 to 7, and {8, 1}
    // makes the short last frame plain.
    const Bytes iso = mixed_bytes(70000, 12);
    const DaxChoices cases[] = {
        {"version 0, no table", 0, {}, 6, false, 0},
        {"version 1 with NC areas", 1, {{0, 2}, {5, 3}}, 6, false, 0},
        {"frames longer than 8192 bytes", 0, {}, 0, false, 0},
        {"NC areas and long frames, out of order, with gaps", 1, {{1, 1}, {8, 1}}, 0, true, 100},
        {"a table in a version 0 header", 0, {{3, 2}}, 9, true, 0},
    };
    for (const DaxChoices& c : cases) {
        SCOPED_TRACE(c.name);
        expect_reads_back(Format::dax, write_dax(iso, c), iso);
    }
}

TEST(ForeignDax, ReadsAsManyNcAreasAsFrames) {
    // Every area runs from its own frame to the last one: each frame is
    // covered by all the areas before it.
    const Bytes iso = mixed_bytes(64u << 20, 17);
    // The size divides evenly into 8192 frames, so nothing needs rounding up.
    const uint32_t frames = uint32_t(iso.size() / 8192);
    DaxChoices c{"", 1, {}, 6, false, 0};
    // The counts add up to 8192 * 8193 / 2, about 33.5 million, which is the work of going through
    // every area frame by frame.
    for (uint32_t k = 0; k < frames; ++k) c.areas.emplace_back(k, frames - k);
    Bytes back;
    codec::Error e = decompress(Format::dax, write_dax(iso, c), back);
    ASSERT_FALSE(e) << e.what;
    EXPECT_EQ(back, iso);
}

TEST(ForeignDax, RefusesMoreNcAreasThanFrames) {
    // Nine frames and ten areas that all name frame 3, so only the number of areas is wrong.
    const Bytes iso = mixed_bytes(9 * 8192, 18);
    DaxChoices c{"", 1, {}, 6, false, 0};
    for (int k = 0; k < 10; ++k) c.areas.emplace_back(3, 1);  // each one valid on its own
    Bytes back;
    codec::Error e = decompress(Format::dax, write_dax(iso, c), back);
    EXPECT_EQ(e.code, codec::Errc::bad_index) << e.what;
    EXPECT_EQ(e.what, "bad NC table: 10 areas for an image of 9 frames");
}

struct JsoChoices {
    const char* name;
    uint8_t method;  // 0 LZO1X, 1 raw deflate
    // Puts 4 bytes before each block, inside the range that its index entries span.
    bool block_headers;
    // Stores the digest of the plain image in header bytes 16 to 31; otherwise they stay zero.
    bool md5;
};

Bytes lzo(const uint8_t* in, size_t n) {
    // liblzo2 must be initialised before it is used; the static does this once, on the first call.
    static bool ready = lzo_init() == LZO_E_OK;
    EXPECT_TRUE(ready);
    std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
    // Room for input that LZO1X makes longer: 2243 bytes for a block of 2048. The compressor is
    // not told the buffer's size, so this must cover the worst case.
    Bytes out(n + n / 16 + 64 + 3);
    lzo_uint len = 0;
    lzo1x_1_compress(in, n, out.data(), &len, work.data());
    out.resize(len);
    return out;
}

Bytes write_jso(const Bytes& iso, const JsoChoices& c) {
    Deflater d(6);
    const size_t blocks = (iso.size() + 2047) / 2048;
    Bytes out(48 + 4 * (blocks + 1), 0);
    std::memcpy(out.data(), "JISO", 4);
    out[4] = 3, out[5] = 1, out[6] = 0x00, out[7] = 0x08;
    out[8] = c.block_headers;
    out[10] = c.method;
    put_le32(out, 12, uint32_t(iso.size()));
    if (c.md5) {
        unsigned len = 16;
        EVP_Digest(iso.data(), iso.size(), &out[16], &len, EVP_md5(), nullptr);
    }
    put_le32(out, 32, 48);
    for (size_t i = 0; i < blocks; ++i) {
        size_t n = std::min<size_t>(2048, iso.size() - i * 2048);
        Bytes packed = c.method ? d.raw(&iso[i * 2048], n) : lzo(&iso[i * 2048], n);
        // Taken before the block header is appended, so an entry points at the header when there
        // is one.
        put_le32(out, 48 + 4 * i, uint32_t(out.size()));
        if (c.block_headers) append(out, {0xde, 0xad, 0xbe, 0xef});
        // Unlike in a CSO, no flag in the index marks a plain block. Its stored length, equal to
        // n, is the only sign, so a compressed block must be strictly shorter than n.
        bool plain = packed.empty() || packed.size() >= n;
        append(out, plain ? Bytes(iso.begin() + long(i * 2048), iso.begin() + long(i * 2048 + n))
                          : packed);
    }
    // The extra entry closes the last block; without it that block's stored length could not be
    // worked out.
    put_le32(out, 48 + 4 * blocks, uint32_t(out.size()));
    return out;
}

TEST(ForeignJso, ReadsEveryWriterChoice) {
    const Bytes iso = mixed_bytes(50001, 13);
    const JsoChoices cases[] = {
        {"LZO without MD5", 0, false, false},
        {"LZO with block headers and MD5", 0, true, true},
        {"deflate", 1, false, true},
        {"deflate with block headers", 1, true, false},
    };
    for (const JsoChoices& c : cases) {
        SCOPED_TRACE(c.name);
        expect_reads_back(Format::jso, write_jso(iso, c), iso);
    }
}

// The stored bytes of block i of a JSO without block headers.
Bytes jso_block(const Bytes& jso, size_t i) {
    // The offset 52 + 4 * i is that of entry i + 1, where block i ends. For the last block this is
    // the extra entry after all the others.
    return Bytes(jso.begin() + le32(jso, 48 + 4 * i), jso.begin() + le32(jso, 52 + 4 * i));
}

TEST(ForeignJso, ReadsAShortLastBlockStoredPlain) {
    // Random bytes do not shrink, so the last block is stored as its 700 bytes. A reader has to
    // compare the stored length with 700, not 2048, to see that it is plain.
    const Bytes iso = random_bytes(2048 * 2 + 700, 7);
    for (uint8_t method : {0, 1}) {
        SCOPED_TRACE(int(method));
        const Bytes jso = write_jso(iso, {"", method, false, true});
        ASSERT_EQ(jso_block(jso, 2), Bytes(iso.end() - 700, iso.end()));  // stored plain
        Bytes back;
        codec::Error e = decompress(Format::jso, jso, back);
        ASSERT_FALSE(e) << e.what;
        EXPECT_EQ(back, iso);
    }
}

// With block headers, the 4 bytes of one more header may follow the last
// block; more than that means the size field or the index is damaged.
TEST(ForeignJso, TakesNoMoreThanABlockHeaderAfterTheLastBlock) {
    const Bytes iso = mixed_bytes(9000, 15);
    for (size_t extra : {4, 5}) {
        SCOPED_TRACE(extra);
        Bytes jso = write_jso(iso, {"", 0, true, false}), back;
        // write_jso ends the file exactly where its last entry points, so the extra bytes count
        // from there.
        jso.resize(jso.size() + extra, 0);
        codec::Error e = decompress(Format::jso, jso, back);
        if (extra == 4) {
            ASSERT_FALSE(e) << e.what;
            EXPECT_EQ(back, iso);
        } else {
            EXPECT_EQ(e.code, codec::Errc::bad_index) << e.what;
        }
    }
}

TEST(ForeignJso, AWrongMd5IsAnError) {
    const Bytes iso = mixed_bytes(9000, 14);
    Bytes jso = write_jso(iso, {"md5", 0, false, true}), back;
    // Byte 20 lies in the MD5 field. Flipping one of its bits leaves the index and blocks intact,
    // so every block still decodes and only the comparison of digests can fail.
    jso[20] ^= 1;
    EXPECT_EQ(decompress(Format::jso, jso, back).code, codec::Errc::bad_checksum);
}

// A compressed block whose index entry ends one byte before its stream does,
// followed by a plain block that starts with the missing byte: the decoder
// may look past a block's end for speed, but a stream that needs those bytes
// is corrupt, not read from its neighbour.
struct OverrunChoices {
    const char* name;
    Format format;
    size_t block_size;
};

// Builds an image of two blocks, the first compressed and the second plain, and returns the
// matching plain bytes through iso.
Bytes write_overrun(const OverrunChoices& c, Bytes& iso) {
    const size_t n = c.block_size;
    iso = mixed_bytes(2 * n, 17);
    std::memset(iso.data(), 'a', 100);  // block 0 compresses for sure
    Deflater d(6);
    const Bytes stream = c.format == Format::cso ? d.raw(iso.data(), n) : d.zlib(iso.data(), n);
    // Makes the plain block begin with the byte that block 0 will lack, so a decoder reading on
    // into block 1 would find a perfectly good stream. This must be done before block 1 is
    // appended below.
    iso[n] = stream.back();
    const uint32_t short_len = uint32_t(stream.size() - 1);
    Bytes out;
    if (c.format == Format::cso) {
        out.assign(24 + 4 * 3, 0);
        std::memcpy(out.data(), "CISO", 4);
        put_le32(out, 4, 24);
        put_le32(out, 8, uint32_t(iso.size()));
        put_le32(out, 16, uint32_t(n));
        out[20] = 1;
        const uint32_t start = uint32_t(out.size());
        put_le32(out, 24, start);
        // With shift 0 the entries are byte positions. This one starts block 1, marked plain by
        // the top bit, and so also ends block 0 one byte early.
        put_le32(out, 28, (start + short_len) | 0x80000000u);
        put_le32(out, 32, start + short_len + uint32_t(n));
    } else {
        // Two frames at 6 bytes each and one area of 8, so the area's entry starts at byte 44 and
        // the data at byte 52.
        out.assign(32 + 6 * 2 + 8, 0);
        std::memcpy(out.data(), "DAX\0", 4);
        put_le32(out, 4, uint32_t(iso.size()));
        put_le32(out, 8, 1);
        put_le32(out, 12, 1);  // one NC area: frame 1, stored plain
        put_le32(out, 44, 1);
        put_le32(out, 48, 1);
        const uint32_t start = uint32_t(out.size());
        put_le32(out, 32, start);
        put_le32(out, 36, start + short_len);
        // A DAX also records each frame's size, so the shortened length has to appear here as well
        // as in the next frame's position.
        out[40] = uint8_t(short_len), out[41] = uint8_t(short_len >> 8);
        out[42] = uint8_t(n), out[43] = uint8_t(n >> 8);
    }
    // The last byte of the stream is left out; the plain block that follows supplies the same
    // value.
    append(out, Bytes(stream.begin(), stream.end() - 1));
    append(out, Bytes(iso.begin() + long(n), iso.end()));
    return out;
}

void read_overrun(const OverrunChoices& c, bool reference) {
    Bytes iso, back;
    const Bytes image = write_overrun(c, iso);
    codec::Error e = decompress(c.format, image, back, 0, reference);
    EXPECT_EQ(e.code, codec::Errc::corrupt_block) << e.what;
    // The same image with the index entry one byte longer reads back.
    Bytes fixed = image;
    if (c.format == Format::cso) {
        // Inserting the missing byte completes block 0 and pushes block 1 along whole, with its
        // own copy of that byte. It comes before the entries change, since it needs the old
        // position. Adding 1 to an entry leaves its plain flag alone.
        fixed.insert(fixed.begin() + long(le32(fixed, 28) & 0x7fffffffu), iso[c.block_size]);
        put_le32(fixed, 28, le32(fixed, 28) + 1);
        put_le32(fixed, 32, le32(fixed, 32) + 1);
    } else {
        fixed.insert(fixed.begin() + long(le32(fixed, 36)), iso[c.block_size]);
        put_le32(fixed, 36, le32(fixed, 36) + 1);
        // The size of frame 0 grows along with the position of frame 1. It is put together from
        // its two bytes first, so that a carry reaches the high one.
        const unsigned len = (fixed[40] | fixed[41] << 8) + 1u;
        fixed[40] = uint8_t(len), fixed[41] = uint8_t(len >> 8);
    }
    e = decompress(c.format, fixed, back, 0, reference);
    ASSERT_FALSE(e) << e.what;
    EXPECT_EQ(back, iso);
}

TEST(ForeignBlocks, AStreamThatRunsIntoTheNextBlockIsCorrupt) {
    // write_overrun lays out any format other than CSO as a DAX, so a JSO case would need a branch
    // of its own.
    const OverrunChoices cases[] = {{"CSO", Format::cso, 2048}, {"DAX", Format::dax, 8192}};
    for (const OverrunChoices& c : cases) {
        for (bool reference : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reference ? ", libdeflate" : ""));
            read_overrun(c, reference);
        }
    }
}

// What our writers write, read with libdeflate and liblzo2 in place of our
// decoders.
TEST(ReferenceDecoders, ReadOurImagesAtEveryThreadCount) {
    const Bytes iso = concat(generate_iso(1u << 20, 52).bytes, mixed_bytes(70001, 19));
    for (Format f : {Format::cso, Format::dax, Format::jso}) {
        // The thread count is passed only to decompress; the image is compressed the same way for
        // both counts.
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(int(f)) + ", " + std::to_string(threads) + " threads");
            Bytes packed, back;
            ASSERT_FALSE(compress(f, iso, packed, 9));
            codec::Error e = decompress(f, packed, back, threads, true);
            ASSERT_FALSE(e) << e.what;
            EXPECT_TRUE(back == iso);
        }
    }
}

// One byte after an LZO1X stream's end marker: our decoder stops at the
// marker and takes the image, liblzo2 refuses the block.
TEST(ReferenceDecoders, RefuseAByteAfterTheEndOfAnLzoStream) {
    const Bytes iso = mixed_bytes(30001, 20);
    Bytes jso, back;
    ASSERT_FALSE(compress(Format::jso, iso, jso, 5));
    // The block is searched for because one stored plain has no LZO1X stream, and so no end marker
    // to put a byte after.
    const size_t block = first_compressed_jso_block(jso);
    const Bytes longer = jso_with_a_byte_after_block(jso, block);
    codec::Error e = decompress(Format::jso, longer, back);
    ASSERT_FALSE(e) << e.what;
    EXPECT_EQ(back, iso);
    // The same bytes again, with only the choice of decoder changed, so the different outcome
    // comes from liblzo2's stricter check.
    e = decompress(Format::jso, longer, back, 0, true);
    EXPECT_EQ(e.code, codec::Errc::corrupt_block);
    EXPECT_EQ(e.what, "block " + std::to_string(block) +
                          " is corrupt (bytes follow the end of its LZO1X stream)");
}

}  // namespace
}  // namespace orvanel::testing
