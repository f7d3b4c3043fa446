// The small-block deflate encoder: what it writes inflates back with zlib and
// libdeflate at both its levels, it keeps to the room it is given, it gives
// the same bytes whatever it encoded before, and its Huffman codes stay
// within the lengths deflate allows.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "deflate/block_writer.h"
#include "deflate/encoder.h"
#include "deflate/huffman.h"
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

}  // namespace
