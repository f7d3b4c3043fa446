// Our LZO1X decoder: it decodes what liblzo2's compressors write, agrees with
// liblzo2's safe decoder on damaged streams, and never takes the bytes past a
// stream's length (which it may read for speed) as part of the stream.
#include <gtest/gtest.h>
#include <lzo1x.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "coded_block.h"
#include "lzo/decode.h"
#include "support.h"

namespace orvanel::testing {
namespace {

using codec::LzoResult;

enum class Lzo { x1, x1_15, x999_level1, x999_level9 };

Bytes lzo_compress(const Bytes& plain, Lzo algorithm) {
    static const int init = lzo_init();
    EXPECT_EQ(init, LZO_E_OK);
    std::vector<unsigned char> work(LZO1X_999_MEM_COMPRESS);
    Bytes out(plain.size() + plain.size() / 16 + 64 + 3);
    lzo_uint len = 0;
    int r = LZO_E_ERROR;
    switch (algorithm) {
        case Lzo::x1:
            r = lzo1x_1_compress(plain.data(), plain.size(), out.data(), &len, work.data());
            break;
        case Lzo::x1_15:
            r = lzo1x_1_15_compress(plain.data(), plain.size(), out.data(), &len, work.data());
            break;
        case Lzo::x999_level1:
        case Lzo::x999_level9:
            r = lzo1x_999_compress_level(plain.data(), plain.size(), out.data(), &len, work.data(),
                                         nullptr, 0, nullptr,
                                         algorithm == Lzo::x999_level1 ? 1 : 9);
            break;
    }
    EXPECT_EQ(r, LZO_E_OK);
    out.resize(len);
    return out;
}

// Decodes `len` bytes of `stream` into n bytes with our decoder. Both buffers
// have exactly the slack the decoder may use; the input's holds the rest of
// `stream` past len, then zeros.
LzoResult ours(const Bytes& stream, size_t len, size_t n, Bytes& out) {
    Guarded in(len + codec::kDecodeSlack), to(n + codec::kDecodeSlack);
    std::memset(in.data(), 0, len + codec::kDecodeSlack);
    // copy_n, not memcpy: an empty stream has no data() to copy from.
    std::copy_n(stream.begin(), std::min(stream.size(), len + codec::kDecodeSlack), in.data());
    LzoResult r = codec::lzo1x_decode(in.data(), len, to.data(), n);
    out.assign(to.data(), to.data() + n);
    return r;
}

// liblzo2's safe decoder on the same stream: true when it gives exactly n
// bytes (padding after the stream allowed, as JSO allows it).
bool theirs(const Bytes& stream, size_t n, Bytes& out) {
    out.assign(n, 0);
    lzo_uint out_len = n;
    int r = lzo1x_decompress_safe(stream.data(), stream.size(), out.data(), &out_len, nullptr);
    return (r == LZO_E_OK || r == LZO_E_INPUT_NOT_CONSUMED) && out_len == n;
}

Bytes run_of(size_t n, uint8_t value) {
    return Bytes(n, value);
}

TEST(LzoDecoder, DecodesWhatLiblzo2Writes) {
    const struct {
        const char* name;
        Bytes plain;
    } inputs[] = {
        {"one byte", {'x'}},
        {"four bytes", {'a', 'b', 'c', 'd'}},
        {"a block of text and data", mixed_bytes(2048, 3)},
        {"a block of zeros", run_of(2048, 0)},
        {"a block of random bytes", random_bytes(2048, 5)},
        {"random bytes then zeros (long literal run, long match)",
         concat(random_bytes(700, 6), run_of(1348, 0))},
        {"a DAX-sized frame", mixed_bytes(8192, 4)},
        {"far repeats",
         concat(concat(random_bytes(3000, 7), run_of(17000, 'z')), random_bytes(3000, 7))},
    };
    for (Lzo algorithm : {Lzo::x1, Lzo::x1_15, Lzo::x999_level1, Lzo::x999_level9}) {
        for (const auto& input : inputs) {
            SCOPED_TRACE(std::string(input.name) + ", algorithm " + std::to_string(int(algorithm)));
            const Bytes stream = lzo_compress(input.plain, algorithm);
            Bytes out;
            EXPECT_EQ(ours(stream, stream.size(), input.plain.size(), out), LzoResult::ok);
            EXPECT_EQ(out, input.plain);
        }
    }
}

TEST(LzoDecoder, JudgesDamagedStreamsLikeLiblzo2) {
    std::mt19937 rng(11);
    int accepted = 0, refused = 0;
    for (Lzo algorithm : {Lzo::x1, Lzo::x999_level9}) {
        const Bytes plain = concat(mixed_bytes(1500, 8), random_bytes(548, 9));
        const Bytes stream = lzo_compress(plain, algorithm);
        for (int k = 0; k < 3000; ++k) {
            const Bytes damaged = damage(stream, rng, k % 4 == 0);
            const size_t n = k % 5 == 0 ? plain.size() - 1 + rng() % 3 : plain.size();
            SCOPED_TRACE(k);
            Bytes a, b;
            const bool their_verdict = theirs(damaged, n, b);
            const bool our_verdict = ours(damaged, damaged.size(), n, a) == LzoResult::ok;
            ASSERT_EQ(our_verdict, their_verdict);
            if (our_verdict) {
                EXPECT_EQ(a, b);
            }
            ++(our_verdict ? accepted : refused);
        }
    }
    // Both kinds of verdict were put to the test.
    EXPECT_GT(accepted, 10);
    EXPECT_GT(refused, 1000);
}

TEST(LzoDecoder, RefusesWhatLiesOutsideTheBlock) {
    const Bytes plain = mixed_bytes(2048, 10);
    const Bytes stream = lzo_compress(plain, Lzo::x999_level9);
    // One literal 'x', then a match of three bytes from `back` bytes back,
    // then the end of the stream.
    auto match_from = [](uint8_t back) {
        return Bytes{18, 'x', uint8_t(0x40 | (back - 1) << 2), 0x00, 0x11, 0x00, 0x00};
    };
    const struct {
        const char* name;
        Bytes stream;
        size_t len, n;
        LzoResult want;
    } cases[] = {
        {"the whole stream", stream, stream.size(), 2048, LzoResult::ok},
        {"its last byte past len", stream, stream.size() - 1, 2048, LzoResult::damaged},
        {"its end marker past len", stream, stream.size() - 3, 2048, LzoResult::damaged},
        {"a block one byte shorter", stream, stream.size(), 2047, LzoResult::too_long},
        {"a block one byte longer", stream, stream.size(), 2049, LzoResult::too_short},
        {"a match from the start", match_from(1), 7, 4, LzoResult::ok},
        {"a match from before the start", match_from(2), 7, 4, LzoResult::damaged},
        {"nothing", {}, 0, 1, LzoResult::damaged},
        // A literal run of 2569 bytes in a stream of 17: longer than the
        // stream and the slack after it.
        {"a literal run past the stream",
         concat(concat({0x00}, run_of(10, 0)), {0x01, 'a', 'a', 'a', 'a', 'a'}), 17, 4096,
         LzoResult::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(ours(c.stream, c.len, c.n, out), c.want);
        if (c.want != LzoResult::ok) continue;
        EXPECT_EQ(out, (c.n == 4 ? Bytes{'x', 'x', 'x', 'x'} : plain));
    }
}

}  // namespace
}  // namespace orvanel::testing
