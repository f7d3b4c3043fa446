// The small-block deflate encoder: what it writes inflates back with zlib and
// libdeflate at both its levels, it keeps to the room it is given, it gives
// the same bytes whatever it encoded before, and its Huffman codes stay
// within the lengths deflate allows. And libdeflate's one-block streams with
// their header written again: the same data, never larger.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "deflate/block_writer.h"
#include "deflate/encoder.h"
#include "deflate/header_rewrite.h"
#include "deflate/huffman.h"
#include "deflate/levels.h"
#include "deflate/match_bytes.h"

namespace {

using orvanel::codec::SmallDeflate;
using Bytes = std::vector<uint8_t>;

uint32_t next_random(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& c : b) c = uint8_t(next_random(seed));
    return b;
}

Bytes text(size_t n, uint32_t seed) {
    static const char* words[] = {"the ",    "image ",      "block ", "of ",   "a ",     "disc ",
                                  "sector ", "compressed ", "file, ", "and\n", "level ", "reads "};
    Bytes b;
    while (b.size() < n) {
        const char* w = words[next_random(seed) % 12];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Machine code look-alike: a few instruction shapes with varying operands,
// runs of padding and a table of addresses, as in a program's text section.
Bytes executable(size_t n, uint32_t seed) {
    static const uint8_t shapes[][6] = {{0x48, 0x8b, 0x45, 0, 0x90, 0x90},
                                        {0xe8, 0, 0, 0, 0, 0xc3},
                                        {0x48, 0x89, 0xc7, 0x31, 0xc0, 0},
                                        {0x0f, 0x1f, 0x44, 0, 0, 0}};
    Bytes b;
    while (b.size() < n) {
        const uint32_t r = next_random(seed);
        if (r % 17 == 0) {
            b.insert(b.end(), 16 + r % 48, 0);
            continue;
        }
        if (r % 13 == 0) {
            const uint32_t addr = 0x401000 + (r & 0xfff0);
            for (int i = 0; i < 8; i++) b.push_back(uint8_t(i < 4 ? addr >> (8 * i) : 0));
            continue;
        }
        Bytes ins(shapes[r % 4], shapes[r % 4] + 6);
        ins[3] ^= uint8_t(r >> 8);
        b.insert(b.end(), ins.begin(), ins.end());
    }
    b.resize(n);
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Input {
    std::string name;
    Bytes data;
};

std::vector<Input> inputs() {
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"zeros", Bytes(2048, 0)},
        {"random", random_bytes(2048, 1)},
        {"text", text(2048, 2)},
        {"executable", executable(2048, 3)},
        {"8 KiB frame", concat(concat(executable(3000, 4), text(3000, 5)), random_bytes(2192, 6))},
        // Past the 32 KiB window and the 65535 bytes of one stored block.
        {"70000 bytes",
         concat(concat(text(30000, 7), random_bytes(20000, 8)), executable(20000, 9))},
    };
}

// Room for any encoding of n bytes: stored blocks are the largest.
size_t room(size_t n) {
    return orvanel::codec::deflate::stored_size(n) + 6;
}

Bytes inflate_zlib(const Bytes& packed, size_t n, int window_bits) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, window_bits), Z_OK);
    Bytes out(n + 1);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_FINISH);
    EXPECT_EQ(r, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes left after the stream";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

Bytes inflate_libdeflate(const Bytes& packed, size_t n, bool zlib) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Bytes out(n);
    size_t actual = 0;
    const libdeflate_result r =
        zlib ? libdeflate_zlib_decompress(d, packed.data(), packed.size(), out.data(), n, &actual)
             : libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), n,
                                             &actual);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
    out.resize(actual);
    return out;
}

Bytes raw(SmallDeflate& enc, const Bytes& in, size_t cap) {
    Bytes out(cap);
    const size_t size = enc.raw(in.data(), in.size(), out.data(), cap);
    out.resize(size);
    return out;
}

TEST(SmallDeflate, RawStreamsInflateWithZlibAndLibdeflateAtBothLevels) {
    for (const Input& input : inputs()) {
        for (int level : {8, 9}) {
            SCOPED_TRACE(input.name + " at level " + std::to_string(level));
            SmallDeflate enc(level);
            const Bytes packed = raw(enc, input.data, room(input.data.size()));
            ASSERT_FALSE(packed.empty());
            EXPECT_EQ(inflate_zlib(packed, input.data.size(), -15), input.data);
            EXPECT_EQ(inflate_libdeflate(packed, input.data.size(), false), input.data);
        }
    }
}

TEST(SmallDeflate, ZlibStreamsCarryTheirChecksum) {
    for (const Input& input : inputs()) {
        for (int level : {8, 9}) {
            SCOPED_TRACE(input.name + " at level " + std::to_string(level));
            SmallDeflate enc(level);
            Bytes packed(room(input.data.size()));
            packed.resize(
                enc.zlib(input.data.data(), input.data.size(), packed.data(), packed.size()));
            ASSERT_GE(packed.size(), 8u);
            EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
            // zlib checks the header and the Adler-32 trailer.
            EXPECT_EQ(inflate_zlib(packed, input.data.size(), 15), input.data);
            EXPECT_EQ(inflate_libdeflate(packed, input.data.size(), true), input.data);
        }
    }
}

TEST(SmallDeflate, CompressesWhatRepeats) {
    // Guards against an encoder that stores everything: the round trips
    // above would pass.
    for (int level : {8, 9}) {
        SmallDeflate enc(level);
        EXPECT_LT(raw(enc, Bytes(2048, 0), 2047).size(), 20u) << "level " << level;
        EXPECT_LT(raw(enc, text(2048, 2), 2047).size(), 1024u) << "level " << level;
    }
}

TEST(SmallDeflate, KeepsToTheRoomGiven) {
    for (const Input& input : inputs()) {
        for (int level : {8, 9}) {
            SCOPED_TRACE(input.name + " at level " + std::to_string(level));
            SmallDeflate enc(level);
            const Bytes fits = raw(enc, input.data, room(input.data.size()));
            const size_t size = fits.size();
            // Exactly the size needed: the same bytes. One byte less: 0, and
            // nothing written past the room.
            EXPECT_EQ(raw(enc, input.data, size), fits);
            Bytes out(size + 64, 0xa5);
            EXPECT_EQ(enc.raw(input.data.data(), input.data.size(), out.data(), size - 1), 0u);
            EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(size - 1), out.end(),
                                    [](uint8_t c) { return c == 0xa5; }));
            Bytes z(size + 6 + 64, 0xa5);
            EXPECT_EQ(enc.zlib(input.data.data(), input.data.size(), z.data(), size + 5), 0u);
            EXPECT_TRUE(std::all_of(z.begin() + ptrdiff_t(size + 5), z.end(),
                                    [](uint8_t c) { return c == 0xa5; }));
        }
    }
}

TEST(SmallDeflate, RandomDataDoesNotFitBelowItsSize) {
    const Bytes data = random_bytes(2048, 11);
    for (int level : {8, 9}) {
        SmallDeflate enc(level);
        Bytes out(2047);
        EXPECT_EQ(enc.raw(data.data(), data.size(), out.data(), out.size()), 0u);
    }
}

TEST(SmallDeflate, SameBytesFromAFreshOrAReusedEncoderInAnyOrder) {
    const std::vector<Input> all = inputs();
    for (int level : {8, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        SmallDeflate forward(level), backward(level);
        std::vector<Bytes> a(all.size()), b(all.size());
        for (size_t i = 0; i < all.size(); i++) {
            a[i] = raw(forward, all[i].data, room(all[i].data.size()));
        }
        for (size_t i = all.size(); i-- > 0;) {
            b[i] = raw(backward, all[i].data, room(all[i].data.size()));
        }
        for (size_t i = 0; i < all.size(); i++) {
            SmallDeflate fresh(level);
            EXPECT_EQ(a[i], raw(fresh, all[i].data, room(all[i].data.size()))) << all[i].name;
            EXPECT_EQ(a[i], b[i]) << all[i].name;
        }
    }
}

TEST(SmallDeflate, SplitsABlockWhoseDataChangesCharacter) {
    // Text then machine code: two blocks, each with its own code, so the
    // first block is not the final one (the lowest bit of the stream).
    const Bytes data = concat(text(1024, 12), executable(1024, 13));
    SmallDeflate enc(9);
    const Bytes packed = raw(enc, data, room(data.size()));
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(packed[0] & 1, 0);
    EXPECT_EQ(inflate_zlib(packed, data.size(), -15), data);
}

// The vector code changes how fast, never what: the same bytes without it,
// also for an input whose costs outgrow what the vector code's keys hold
// (over 64 KiB of output: short random stretches, each repeated once).
TEST(SmallDeflate, SameBytesWithOrWithoutVectorCode) {
    std::vector<Input> all = inputs();
    Bytes large;
    for (uint32_t seed = 20; large.size() < 300000; seed++) {
        const Bytes part = random_bytes(40, seed);
        large = concat(concat(large, part), part);
    }
    all.push_back({"300000 bytes", large});
    for (const Input& input : all) {
        for (int level : {8, 9}) {
            SCOPED_TRACE(input.name + " at level " + std::to_string(level));
            SmallDeflate enc(level), portable_enc(level, orvanel::codec::CpuSet::portable);
            const Bytes vector = raw(enc, input.data, room(input.data.size()));
            const Bytes portable = raw(portable_enc, input.data, room(input.data.size()));
            EXPECT_EQ(vector, portable);
        }
    }
}

TEST(SmallDeflate, HuffmanCodesAreCompleteAndWithinTheLimit) {
    using orvanel::codec::deflate::huffman_lengths;
    // Fibonacci frequencies give an unlimited code 30 levels deep.
    std::vector<uint32_t> fib(30);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
    struct Case {
        std::vector<uint32_t> freq;
        unsigned max_len;
    };
    const std::vector<Case> cases = {{fib, 15},
                                     {std::vector<uint32_t>(fib.begin(), fib.begin() + 19), 7},
                                     {{0, 5, 0}, 15},
                                     {{0, 0, 0}, 15},
                                     {{3, 3, 3, 3}, 7}};
    for (const Case& c : cases) {
        std::vector<uint8_t> lens(c.freq.size());
        huffman_lengths(c.freq.data(), unsigned(c.freq.size()), c.max_len, lens.data());
        double kraft = 0;
        for (size_t s = 0; s < lens.size(); s++) {
            EXPECT_LE(lens[s], c.max_len);
            if (c.freq[s]) {
                EXPECT_GT(lens[s], 0) << "a symbol in use has no code";
            }
            if (lens[s]) kraft += 1.0 / double(1u << lens[s]);
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "the code is not complete";
    }
}

// Bits of the data of freq's symbols under code, extra bits included.
uint64_t data_bits(const orvanel::codec::deflate::Frequencies& freq,
                   const orvanel::codec::deflate::DynamicCode& code) {
    uint64_t bits = freq.extra_bits();
    for (unsigned s = 0; s < 286; s++) bits += uint64_t(freq.litlen[s]) * code.litlen[s];
    for (unsigned s = 0; s < 30; s++) bits += uint64_t(freq.dist[s]) * code.dist[s];
    return bits;
}

// Checks that `chosen`, what build_for_small_header left for freq, is the
// smaller of freq's own code and the code of its evened-out counts (each
// with its smallest header, sized for freq's counts). Returns how the
// evened-out code compares with freq's own: -1 smaller, 0 alike, 1 larger.
int check_small_header(const orvanel::codec::deflate::Frequencies& freq,
                       const orvanel::codec::deflate::DynamicCode& chosen) {
    using namespace orvanel::codec::deflate;
    DynamicCode own;
    own.build(freq, true);
    Frequencies even = freq;
    even_out(even.litlen, 286);
    even_out(even.dist, 30);
    DynamicCode other;
    other.build(even, true);
    const uint64_t other_bits = other.bits - data_bits(even, other) + data_bits(freq, other);
    EXPECT_EQ(chosen.bits, std::min(own.bits, other_bits));
    return other_bits < own.bits ? -1 : other_bits > own.bits ? 1 : 0;
}

// The size a dynamic block's header is given is the size it is written at,
// whichever way of run-length coding its code lengths is chosen, and for the
// code of evened-out counts too: parses of literals from alphabets of a few
// bytes up to all of them (long and short runs of unused symbols, of equal
// lengths), with matches or without. The evened-out code is kept only where
// it makes the block smaller, and here it does now and then.
TEST(SmallDeflate, DynamicBlocksAreTheSizeTheirCodeSays) {
    using namespace orvanel::codec::deflate;
    uint32_t seed = 11;
    std::vector<unsigned> chosen(8, 0);
    unsigned evened_smaller = 0;
    for (unsigned alphabet : {2u, 3u, 7u, 20u, 40u, 90u, 256u}) {
        for (unsigned matches : {0u, 1u, 30u, 400u}) {
            std::vector<Step> steps;
            Bytes plain;  // what the steps stand for
            const unsigned stride = 256 / alphabet;
            for (unsigned i = 0; i < 700; i++) {
                const uint32_t r = next_random(seed);
                steps.push_back({uint16_t((r % alphabet) * stride), 0});
                plain.push_back(uint8_t(steps.back().len));
            }
            for (unsigned i = 0; i < matches; i++) {
                const uint32_t r = next_random(seed);
                const Step m = {uint16_t(kMinMatch + r % (kMaxMatch - kMinMatch + 1)),
                                uint16_t(1 + (r >> 8) % std::min<size_t>(plain.size(), 4096))};
                steps.push_back(m);
                for (unsigned k = 0; k < m.len; k++) plain.push_back(plain[plain.size() - m.dist]);
            }
            Frequencies freq;
            freq.count(steps.data(), steps.size());
            for (int way : {0, 1, 2}) {
                const bool all_headers = way == 1, evened = way == 2;
                SCOPED_TRACE(std::to_string(alphabet) + " literals, " + std::to_string(matches) +
                             " matches" + (all_headers ? ", every header" : "") +
                             (evened ? ", evened out" : ""));
                DynamicCode code;
                code.build(freq, all_headers);
                chosen[code.header.repeats] += all_headers;
                if (evened) {
                    code.build_for_small_header(freq);
                    evened_smaller += check_small_header(freq, code) < 0;
                }
                std::vector<uint8_t> out(code.bits / 8 + 64);
                BitWriter w(out.data());
                put_dynamic_block(w, code, steps.data(), steps.size(), true);
                out.resize(w.flush());
                EXPECT_EQ(out.size(), (code.bits + 7) / 8);
                EXPECT_EQ(inflate_zlib(out, plain.size(), -15), plain);
            }
        }
    }
    // The table reaches more than one way of coding the lengths.
    EXPECT_GE(std::count_if(chosen.begin(), chosen.end(), [](unsigned n) { return n > 0; }), 3);
    EXPECT_GT(evened_smaller, 0u);

    // Alike counts whose codes differ by bits: evening them out would cost
    // the data more than it saves in the header.
    Frequencies alternate{};
    for (unsigned s = 0; s < 64; s++) alternate.litlen[s] = s % 2 ? 1 : 7;
    alternate.litlen[kEndOfBlock] = 1;
    DynamicCode code;
    code.build(alternate);
    code.build_for_small_header(alternate);
    EXPECT_GT(check_small_header(alternate, code), 0);
}

// Runs of at least four symbols that occur, each count near the mean of the
// run before it, take the run's mean; symbols that do not occur stay so, and
// every symbol that occurs keeps a count.
TEST(SmallDeflate, EvenOutTakesRunsOfAlikeCountsToTheirMean) {
    using orvanel::codec::deflate::even_out;
    struct Case {
        std::vector<uint32_t> counts, want;
    };
    const Case cases[] = {
        {{5, 6, 4, 5, 0, 9}, {5, 5, 5, 5, 0, 9}},
        {{5, 6, 4, 0, 5, 6}, {5, 6, 4, 0, 5, 6}},               // runs of three
        {{3, 3, 3, 3, 40, 3}, {3, 3, 3, 3, 40, 3}},             // 40 is far from 3
        {{1, 2, 7, 2, 1, 1}, {2, 2, 2, 2, 2, 2}},               // within 6 of the mean
        {{1, 1, 1, 2}, {1, 1, 1, 1}},                           // 1.25, rounded
        {{100, 130, 90, 110, 150}, {108, 108, 108, 108, 150}},  // within 35 %
        {{0, 0, 7, 7, 7, 7, 7, 0}, {0, 0, 7, 7, 7, 7, 7, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> counts = c.counts;
        even_out(counts.data(), unsigned(counts.size()));
        EXPECT_EQ(counts, c.want) << ::testing::PrintToString(c.counts);
    }
}

// The code lengths are those of an optimal code (checked against the total
// length of a Huffman code merged with a priority queue) for alphabets small
// and large and counts of one to three bytes, whichever way they are sorted.
TEST(SmallDeflate, HuffmanCodesAreOptimal) {
    using orvanel::codec::deflate::huffman_lengths;
    auto optimal_bits = [](const std::vector<uint32_t>& freq) {
        std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<uint64_t>> q;
        for (uint32_t f : freq) {
            if (f) q.push(f);
        }
        uint64_t total = 0;
        while (q.size() > 1) {
            const uint64_t a = q.top();
            q.pop();
            const uint64_t b = q.top();
            q.pop();
            total += a + b;
            q.push(a + b);
        }
        return total;
    };
    uint32_t seed = 7;
    for (unsigned symbols : {5u, 19u, 24u, 25u, 30u, 286u}) {
        for (uint32_t top : {200u, 3000u, 70000u}) {
            std::vector<uint32_t> freq(symbols);
            for (auto& f : freq) {
                const uint32_t r = next_random(seed);
                // Uneven counts, some of them zero, many ties; none below
                // top / 16, so that no code needs more than 15 bits.
                f = r % 5 == 0 ? 0 : top / 16 + (r % top) / (1 + (r >> 20) % 8);
            }
            std::vector<uint8_t> lens(symbols);
            huffman_lengths(freq.data(), symbols, 15, lens.data());
            uint64_t bits = 0;
            for (size_t s = 0; s < symbols; s++) bits += uint64_t(freq[s]) * lens[s];
            EXPECT_EQ(bits, optimal_bits(freq)) << symbols << " symbols, counts below " << top;
        }
    }
}

// The match finders' byte comparisons: the bytes two strings share from an
// offset and which sorts first, as memcmp has them, wherever the first
// difference lies in the word read (its later bytes ordered the other way),
// for equal words, and near the limit.
TEST(SmallDeflate, MatchBytesCountAndOrderLikeMemcmp) {
    using orvanel::codec::deflate::match_length;
    using orvanel::codec::deflate::word_order;
    for (unsigned from : {0u, 3u}) {
        for (unsigned diff = 0; diff <= 10; diff++) {
            for (bool m_first : {true, false}) {
                // Equal up to `diff` bytes past `from`, then m smaller (or
                // greater) there and greater (or smaller) in every byte after.
                Bytes m(32, 'a'), cur(32, 'a');
                m[from + diff] = m_first ? 'b' : 'c';
                cur[from + diff] = m_first ? 'c' : 'b';
                for (unsigned i = from + diff + 1; i < 32; i++) {
                    m[i] = m_first ? 0xff : 0x00;
                    cur[i] = m_first ? 0x00 : 0xff;
                }
                const std::string what = "from " + std::to_string(from) + ", differing after " +
                                         std::to_string(diff) +
                                         (m_first ? ", m first" : ", m last");
                EXPECT_EQ(match_length(m.data() + from, cur.data() + from, 32 - from), diff)
                    << what;
                EXPECT_EQ(match_length(m.data() + from, cur.data() + from, diff / 2), diff / 2)
                    << what;
                unsigned len = from;
                bool smaller = !m_first;
                const bool told = word_order(m.data(), cur.data(), len, 32, smaller);
                if (diff < 8) {
                    ASSERT_TRUE(told) << what;
                    EXPECT_EQ(len, from + diff) << what;
                    EXPECT_EQ(smaller, std::memcmp(m.data(), cur.data(), 32) < 0) << what;
                } else {
                    // The word is equal: counted, the order left to the caller.
                    EXPECT_FALSE(told) << what;
                    EXPECT_EQ(len, from + 8) << what;
                }
                // Fewer than eight bytes before the limit: nothing read.
                len = from;
                EXPECT_FALSE(word_order(m.data(), cur.data(), len, from + 7, smaller)) << what;
                EXPECT_EQ(len, from) << what;
            }
        }
    }
}

// libdeflate's stream of `in` at `level`, in a buffer with 8 bytes of room
// past it.
Bytes libdeflate_stream(const Bytes& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(room(in.size()) + 8);
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// The stream rewritten with `room` bytes more than it takes, none of them
// written past its room.
Bytes shrunk(Bytes stream, size_t room = 8) {
    const size_t n = stream.size();
    stream.resize(n + room + 16, 0xa5);
    const size_t size = orvanel::codec::deflate::shrink_header(stream.data(), n, n + room);
    EXPECT_TRUE(std::all_of(stream.begin() + ptrdiff_t(n + room), stream.end(),
                            [](uint8_t b) { return b == 0xa5; }));
    stream.resize(size);
    return stream;
}

// The bit where the first block's header ends, as zlib reads it (0 when
// zlib cannot read it).
size_t header_end(const Bytes& stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 17);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Z_TREES returns once a block's header is read, with the bits of the
    // last byte taken that are not used yet.
    const int r = inflate(&z, Z_TREES);
    const size_t end = r == Z_OK ? size_t(z.total_in) * 8 - size_t(z.data_type & 7) : 0;
    inflateEnd(&z);
    return end;
}

// The bits of a stream from bit `from` to its end.
std::vector<bool> bits_from(const Bytes& stream, size_t from) {
    std::vector<bool> bits;
    for (size_t i = from; i < stream.size() * 8; i++) bits.push_back(stream[i / 8] >> (i % 8) & 1);
    return bits;
}

// Blocks of every kind of data at libdeflate's fast and slow levels: the
// rewritten stream inflates to the same data and ends in its last byte
// (zlib reads all of it), it is never larger, often smaller, its data are
// the same bits after a new header, and rewriting it again changes nothing,
// its header now being the one the rewrite writes.
TEST(HeaderRewrite, LibdeflateStreamsKeepTheirDataAndGetSmaller) {
    std::vector<Input> all = inputs();
    for (uint32_t seed = 20; seed < 80; seed++) {
        const Bytes mixed = concat(text(700 + seed * 13, seed), executable(1348 - seed * 13, seed));
        all.push_back({"mixed " + std::to_string(seed), mixed});
    }
    unsigned smaller = 0, streams = 0;
    for (const Input& input : all) {
        for (int level : {1, 6, 7, 12}) {
            SCOPED_TRACE(input.name + " at libdeflate's level " + std::to_string(level));
            const Bytes before = libdeflate_stream(input.data, level);
            ASSERT_FALSE(before.empty());
            const Bytes after = shrunk(before);
            EXPECT_LE(after.size(), before.size());
            EXPECT_EQ(inflate_zlib(after, input.data.size(), -15), input.data);
            EXPECT_EQ(inflate_libdeflate(after, input.data.size(), false), input.data);
            EXPECT_EQ(shrunk(after), after);
            // The same data bits, after a header of its own when smaller;
            // past the shorter of them, only the zeros that pad a byte.
            if (after.size() < before.size()) {
                const std::vector<bool> data = bits_from(before, header_end(before));
                const std::vector<bool> moved = bits_from(after, header_end(after));
                const size_t common = std::min(data.size(), moved.size());
                EXPECT_TRUE(
                    std::equal(moved.begin(), moved.begin() + ptrdiff_t(common), data.begin()));
                EXPECT_LT(std::max(data.size(), moved.size()) - common, 8u);
                EXPECT_EQ(std::count(moved.begin() + ptrdiff_t(common), moved.end(), true), 0);
                EXPECT_EQ(std::count(data.begin() + ptrdiff_t(common), data.end(), true), 0);
            }
            streams++;
            smaller += after.size() < before.size();
        }
    }
    EXPECT_GT(smaller, streams / 4);
}

// Bits least significant first, for streams made by hand.
Bytes bit_string(const std::vector<std::pair<uint32_t, unsigned>>& fields) {
    Bytes out(512, 0);
    orvanel::codec::deflate::BitWriter w(out.data());
    for (const auto& [bits, n] : fields) w.put(bits, n);
    out.resize(std::max<size_t>(w.flush(), 16));
    return out;
}

// What is not a dynamic block's header that this reads is left as it is.
TEST(HeaderRewrite, LeavesWhatItCannotReadAsItIs) {
    // Symbols 16 and 0 to 14 with 4-bit precodes, sent in the precode's
    // order (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1),
    // then 16 (code 1111) with no length before it to repeat.
    const std::vector<std::pair<uint32_t, unsigned>> sixteen_first = {
        {5, 3}, {0, 5}, {0, 5}, {14, 4}, {4, 3}, {0, 3}, {0, 3}, {4, 3},
        {4, 3}, {4, 3}, {4, 3}, {4, 3},  {4, 3}, {4, 3}, {4, 3}, {4, 3},
        {4, 3}, {4, 3}, {4, 3}, {4, 3},  {4, 3}, {4, 3}, {15, 4}};
    // One precode of 1 bit, for 0: the codes that begin with 1 are none.
    const std::vector<std::pair<uint32_t, unsigned>> gap = {{5, 3}, {0, 5}, {0, 5}, {0, 4}, {0, 3},
                                                            {0, 3}, {0, 3}, {1, 3}, {1, 1}};
    // Only 0 and 18 (codes 0 and 1): three runs of 138 zeros for 316
    // lengths.
    const std::vector<std::pair<uint32_t, unsigned>> too_many = {
        {5, 3}, {29, 5}, {29, 5},  {0, 4}, {0, 3},   {0, 3}, {1, 3},
        {1, 3}, {1, 1},  {127, 7}, {1, 1}, {127, 7}, {1, 1}, {127, 7}};
    // A header with a precode of eight 3-bit codes, which the rewrite makes
    // smaller, for literal/length codes of 7 and 8 bits and symbol 256's
    // code of `eob` bits, then 32 bits of data.
    auto wasteful = [](unsigned eob) {
        using namespace orvanel::codec::deflate;
        std::vector<std::pair<uint32_t, unsigned>> fields = {{5, 3}, {1, 5}, {0, 5}, {14, 4}};
        uint8_t precode[kNumPrecode] = {};
        for (unsigned sym : {0, 1, 2, 3, 4, 5, 7, 8}) precode[sym] = 3;
        for (unsigned i = 0; i < 18; i++) fields.push_back({precode[kPrecodeOrder[i]], 3});
        uint16_t codes[kNumPrecode];
        canonical_codes(precode, kNumPrecode, codes);
        for (unsigned sym = 0; sym < 259; sym++) {
            fields.push_back({codes[sym < 256 ? 7 + sym % 2 : sym == 256 ? eob : 8], 3});
        }
        fields.push_back({0x12345678, 32});
        return bit_string(fields);
    };
    ASSERT_LT(shrunk(wasteful(8)).size(), wasteful(8).size());
    const Bytes dynamic = libdeflate_stream(executable(2048, 3), 7);
    const Bytes fixed = libdeflate_stream(Bytes(30, 'a'), 7);
    const Bytes stored = libdeflate_stream(random_bytes(2048, 1), 7);
    const Bytes two = libdeflate_stream(concat(executable(5000, 3), random_bytes(20000, 4)), 7);
    ASSERT_EQ(dynamic[0] & 7, 1 | 2 << 1);
    ASSERT_EQ(fixed[0] & 7, 1 | 1 << 1);
    ASSERT_EQ(stored[0] & 7, 1);
    ASSERT_EQ(two[0] & 7, 2 << 1);
    const struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"a static block", fixed},
        {"a stored block", stored},
        // Its bits moved, the stored blocks after it would lose their byte
        // boundary.
        {"a dynamic block that is not the last", two},
        {"no end-of-block code, so no telling where the data end", wasteful(0)},
        {"16 before any length", bit_string(sixteen_first)},
        {"bits that begin no code", bit_string(gap)},
        {"more lengths than the header has", bit_string(too_many)},
        {"fewer than 8 bytes", Bytes(dynamic.begin(), dynamic.begin() + 7)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shrunk(c.stream), c.stream) << c.what;
    }
    // Cut short anywhere before its header ends, where the bytes past the
    // cut read as zeros.
    for (size_t cut = 8; cut * 8 < header_end(dynamic); cut++) {
        const Bytes part(dynamic.begin(), dynamic.begin() + ptrdiff_t(cut));
        EXPECT_EQ(shrunk(part), part) << "cut to " << cut << " bytes";
    }
    // Eight bytes whose header claims 19 precode lengths, in a buffer of
    // exactly the room promised: the lengths end past the stream, and
    // nothing past the room is read (which AddressSanitizer would report).
    {
        Bytes eight = bit_string({{5, 3}, {0, 5}, {0, 5}, {15, 4}});
        eight.resize(16);
        std::fill(eight.begin() + 3, eight.begin() + 8, uint8_t(0xff));
        std::fill(eight.begin() + 8, eight.end(), uint8_t(0xa5));
        const Bytes before(eight.begin(), eight.begin() + 8);
        auto exact = std::make_unique<uint8_t[]>(16);
        std::copy(eight.begin(), eight.end(), exact.get());
        EXPECT_EQ(orvanel::codec::deflate::shrink_header(exact.get(), 8, 16), 8u);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), exact.get()));
    }
    // A stream that the rewrite makes smaller, with a byte less room than
    // it needs.
    ASSERT_LT(shrunk(dynamic).size(), dynamic.size());
    EXPECT_EQ(shrunk(dynamic, 7), dynamic);
}

// A stream whose end-of-block code is all zeros cannot tell its end from
// the zeros that pad its last byte. Rewritten, it must still end in its last
// byte: in a zlib stream the Adler-32 follows that byte, and a byte of
// padding in between would make the checksum wrong for every reader.
TEST(HeaderRewrite, KeepsTheEndOfAStreamWhoseEndOfBlockCodeIsAllZeros) {
    using namespace orvanel::codec::deflate;
    // Code lengths: 'a' and 257 (a length of 3) 2 bits, symbol 256 1 bit,
    // so its code is 0; distances 1 and 2 one bit each. Each length is sent
    // as itself with four 2-bit precodes, which the rewrite makes smaller.
    uint8_t litlen[258] = {}, dist[2] = {1, 1};
    litlen[unsigned('a')] = 2;
    litlen[256] = 1;
    litlen[257] = 2;
    uint8_t precode[kNumPrecode] = {};
    for (unsigned sym : {0, 1, 2, 3}) precode[sym] = 2;
    uint16_t pre_codes[kNumPrecode], lit_codes[258], dist_codes[2];
    canonical_codes(precode, kNumPrecode, pre_codes);
    canonical_codes(litlen, 258, lit_codes);
    canonical_codes(dist, 2, dist_codes);
    ASSERT_EQ(lit_codes[256], 0);
    // `literals` times 'a', then 3 more from 1 back: the padding of the last
    // byte takes each of 3, 1, 7 and 5 bits.
    for (unsigned literals = 1; literals <= 4; literals++) {
        SCOPED_TRACE(std::to_string(literals) + " literals");
        std::vector<std::pair<uint32_t, unsigned>> fields = {{5, 3}, {1, 5}, {1, 5}, {14, 4}};
        for (unsigned i = 0; i < 18; i++) fields.push_back({precode[kPrecodeOrder[i]], 3});
        for (uint8_t len : litlen) fields.push_back({pre_codes[len], 2});
        for (uint8_t len : dist) fields.push_back({pre_codes[len], 2});
        for (unsigned i = 0; i < literals; i++) fields.push_back({lit_codes[unsigned('a')], 2});
        fields.push_back({lit_codes[257], 2});
        fields.push_back({dist_codes[0], 1});
        fields.push_back({lit_codes[256], 1});
        const Bytes stream = bit_string(fields);
        const Bytes plain(literals + 3, 'a');
        ASSERT_EQ(inflate_zlib(stream, plain.size(), -15), plain);
        const Bytes after = shrunk(stream);
        EXPECT_EQ(inflate_zlib(after, plain.size(), -15), plain);
        EXPECT_EQ(inflate_libdeflate(after, plain.size(), false), plain);
    }
}

// The converters' level 5: libdeflate with its headers rewritten, in raw
// and zlib streams, smaller than libdeflate's own now and then, and within
// the room given (libdeflate itself needs 8 bytes past its stream).
TEST(HeaderRewrite, ConverterLevelFiveRewritesRawAndZlibStreams) {
    using orvanel::codec::DeflateCompressor;
    const orvanel::codec::DeflateLevel five = orvanel::codec::deflate_level_for(5);
    ASSERT_TRUE(five.plain_lengths);
    DeflateCompressor c(five, 2048);
    unsigned smaller = 0;
    for (uint32_t seed = 30; seed < 40; seed++) {
        const Bytes in = concat(text(1000, seed), executable(1048, seed));
        const Bytes own = libdeflate_stream(in, five.level);
        Bytes out(2048, 0xa5);
        const size_t size = c.raw(in.data(), in.size(), out.data(), own.size() + 8);
        ASSERT_GT(size, 0u);
        EXPECT_LE(size, own.size());
        smaller += size < own.size();
        EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(own.size() + 8), out.end(),
                                [](uint8_t b) { return b == 0xa5; }));
        out.resize(size);
        EXPECT_EQ(inflate_zlib(out, in.size(), -15), in);
        // The same raw stream between zlib's header and its Adler-32, which
        // zlib checks.
        Bytes z(2048);
        z.resize(c.zlib(in.data(), in.size(), z.data(), z.size()));
        ASSERT_EQ(z.size(), size + 6);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), z.begin() + 2));
        EXPECT_EQ(inflate_zlib(z, in.size(), 15), in);
    }
    EXPECT_GT(smaller, 0u);
}

}  // namespace
