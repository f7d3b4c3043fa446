// Our inflater for small blocks: it decodes what zlib and our own encoder
// write, refuses every malformed stream that zlib refuses, agrees with zlib's
// decoder on damaged streams, and never takes the bytes past a stream's
// length (which it may read for speed) as part of the stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "coded_block.h"
#include "deflate/encoder.h"
#include "deflate/inflate.h"
#include "support.h"

namespace orvanel::testing {
namespace {

using codec::InflateResult;

// zlib's deflate at a level and strategy; raw deflate, or a zlib stream.
Bytes zlib_compress(const Bytes& plain, int level, int strategy, bool wrapped = false) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, wrapped ? 15 : -15, 9, strategy), Z_OK);
    Bytes out(deflateBound(&z, uLong(plain.size())) + 64);
    z.next_in = const_cast<uint8_t*>(plain.data());
    z.avail_in = uInt(plain.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's verdict on a raw deflate stream: exactly n bytes, the stream ending
// within its bytes.
bool zlib_inflate(const Bytes& stream, size_t n, Bytes& out) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    out.assign(n + 1, 0);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(n);
    const bool ended = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == n;
    inflateEnd(&z);
    out.resize(n);
    return ended;
}

// Fills an input buffer of len + kDecodeSlack bytes: `stream`, then zeros.
void put_stream(Guarded& in, const Bytes& stream, size_t len) {
    std::memset(in.data(), 0, len + codec::kDecodeSlack);
    // copy_n, not memcpy: an empty stream has no data() to copy from.
    std::copy_n(stream.begin(), std::min(stream.size(), len + codec::kDecodeSlack), in.data());
}

// Decodes `len` bytes of `stream` into n bytes with our inflater. Both
// buffers end where the slack it may use ends; the input's holds the rest
// of `stream` past len, then zeros.
InflateResult ours(const Bytes& stream, size_t len, size_t n, Bytes& out, bool wrapped = false) {
    static auto inflater = std::make_unique<codec::SmallInflate>();
    Guarded in(len + codec::kDecodeSlack), to(n + codec::kDecodeSlack);
    put_stream(in, stream, len);
    const InflateResult r = wrapped ? inflater->zlib(in.data(), len, to.data(), n)
                                    : inflater->raw(in.data(), len, to.data(), n);
    out.assign(to.data(), to.data() + n);
    return r;
}

// The same for two raw streams at once (each alone in its list), each with
// buffers of its own.
std::pair<InflateResult, InflateResult> ours_two(const Bytes& s0, size_t len0, size_t n0,
                                                 Bytes& out0, const Bytes& s1, size_t len1,
                                                 size_t n1, Bytes& out1) {
    static auto inflater = std::make_unique<codec::SmallInflate>();
    Guarded in0(len0 + codec::kDecodeSlack), to0(n0 + codec::kDecodeSlack);
    Guarded in1(len1 + codec::kDecodeSlack), to1(n1 + codec::kDecodeSlack);
    put_stream(in0, s0, len0);
    put_stream(in1, s1, len1);
    const codec::CodedBlock a{in0.data(), len0, to0.data(), n0},
        b{in1.data(), len1, to1.data(), n1};
    codec::SmallInflate::ListResult r0, r1;
    inflater->raw_lists(&a, 1, &b, 1, r0, r1);
    out0.assign(to0.data(), to0.data() + n0);
    out1.assign(to1.data(), to1.data() + n1);
    EXPECT_EQ(r0.done, r0.why == InflateResult::ok ? 1u : 0u);
    EXPECT_EQ(r1.done, r1.why == InflateResult::ok ? 1u : 0u);
    return {r0.why, r1.why};
}

// Text whose words repeat at every distance up to the block's size.
Bytes words(size_t n, unsigned seed) {
    static const char* const w[] = {"disc ", "image ", "sector ", "block ", "frame ", "index "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* word = w[rng() % 6];
        b.insert(b.end(), word, word + std::strlen(word));
        if (rng() % 7 == 0) b.push_back(uint8_t(rng()));
    }
    b.resize(n);
    return b;
}

const struct {
    const char* name;
    Bytes plain;
} kInputs[] = {
    {"one byte", {'x'}},
    {"a block of text and data", mixed_bytes(2048, 3)},
    {"a block of words", words(2048, 4)},
    {"a block of zeros (distance 1 runs)", Bytes(2048, 0)},
    {"a block of random bytes", random_bytes(2048, 5)},
    {"random bytes, then one long match", concat(random_bytes(600, 6), random_bytes(600, 6))},
    {"a DAX frame", mixed_bytes(8192, 7)},
    // A repeat 32 KiB back: the farthest distance there is.
    {"a match 32 KiB back",
     concat(concat(random_bytes(300, 8), words(32768 - 300, 9)), random_bytes(300, 8))},
};

TEST(SmallInflate, DecodesWhatZlibWrites) {
    const struct {
        const char* name;
        int level, strategy;
    } encoders[] = {
        {"stored", 0, Z_DEFAULT_STRATEGY},  {"level 1", 1, Z_DEFAULT_STRATEGY},
        {"level 6", 6, Z_DEFAULT_STRATEGY}, {"level 9", 9, Z_DEFAULT_STRATEGY},
        {"fixed codes only", 9, Z_FIXED},   {"Huffman only", 9, Z_HUFFMAN_ONLY},
        {"runs (distance 1)", 9, Z_RLE},    {"filtered", 9, Z_FILTERED},
    };
    for (const auto& e : encoders) {
        for (const auto& input : kInputs) {
            SCOPED_TRACE(std::string(input.name) + ", " + e.name);
            const Bytes stream = zlib_compress(input.plain, e.level, e.strategy);
            Bytes out;
            EXPECT_EQ(ours(stream, stream.size(), input.plain.size(), out), InflateResult::ok);
            EXPECT_EQ(out, input.plain);
            const Bytes wrapped = zlib_compress(input.plain, e.level, e.strategy, true);
            EXPECT_EQ(ours(wrapped, wrapped.size(), input.plain.size(), out, true),
                      InflateResult::ok);
            EXPECT_EQ(out, input.plain);
        }
    }
}

TEST(SmallInflate, DecodesWhatOurEncoderWrites) {
    for (int level : {8, 9}) {
        codec::SmallDeflate encoder(level);
        for (const auto& input : kInputs) {
            if (input.plain.size() > 8192) continue;
            SCOPED_TRACE(std::string(input.name) + ", level " + std::to_string(level));
            Bytes stream(input.plain.size() + 64);
            stream.resize(
                encoder.raw(input.plain.data(), input.plain.size(), stream.data(), stream.size()));
            ASSERT_GT(stream.size(), 0u);
            Bytes out;
            EXPECT_EQ(ours(stream, stream.size(), input.plain.size(), out), InflateResult::ok);
            EXPECT_EQ(out, input.plain);
        }
    }
}

// Writes bits the way deflate packs them: fields least significant bit
// first, Huffman codes most significant bit first.
class BitWriter {
  public:
    BitWriter& bits(uint32_t value, unsigned n) {
        for (unsigned k = 0; k < n; ++k) put(value >> k & 1);
        return *this;
    }
    BitWriter& code(uint32_t code, unsigned len) {
        for (unsigned k = len; k-- > 0;) put(code >> k & 1);
        return *this;
    }
    BitWriter& align() {
        while (count_ % 8) put(0);
        return *this;
    }
    BitWriter& byte(uint8_t b) { return bits(b, 8); }
    Bytes done() {
        align();
        return bytes_;
    }

  private:
    void put(unsigned bit) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        bytes_.back() |= uint8_t(bit << (count_ % 8));
        ++count_;
    }
    Bytes bytes_;
    size_t count_ = 0;
};

// The canonical codes of a set of code lengths (RFC 1951, 3.2.2).
std::vector<uint32_t> canonical(const std::vector<uint8_t>& lens) {
    unsigned count[16] = {}, next[16] = {};
    for (uint8_t l : lens) count[l]++;
    count[0] = 0;
    for (unsigned l = 1, code = 0; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
    std::vector<uint32_t> codes(lens.size());
    for (size_t s = 0; s < lens.size(); ++s)
        if (lens[s]) codes[s] = next[lens[s]]++;
    return codes;
}

// Fixed-code symbols (RFC 1951, 3.2.6).
void fixed_litlen(BitWriter& w, unsigned s) {
    if (s < 144)
        w.code(0x30 + s, 8);
    else if (s < 256)
        w.code(0x190 + s - 144, 9);
    else if (s < 280)
        w.code(s - 256, 7);
    else
        w.code(0xc0 + s - 280, 8);
}

// A final fixed-code block: `lead` literals 'a', then a length symbol (with
// zero extra bits) and a distance symbol (with its extra bits zero), then
// the end of the block.
Bytes fixed_block(unsigned lead, unsigned length_symbol, unsigned distance_symbol) {
    BitWriter w;
    w.bits(1, 1).bits(1, 2);
    for (unsigned k = 0; k < lead; ++k) fixed_litlen(w, 'a');
    fixed_litlen(w, length_symbol);
    w.code(distance_symbol, 5);
    if (distance_symbol >= 4) w.bits(0, distance_symbol / 2 - 1);
    fixed_litlen(w, 256);
    return w.done();
}

// A final dynamic block. The precode gives its symbols 16, 17 and 18
// lengths 2, 3 and 3 and the lengths 0-15 five bits each (complete), unless
// `precode` replaces it; `lengths` are the code length symbols that follow
// (value, extra bits); then, with the codes they make, `literals` of
// `literal` and the literal/length symbols `then`.
struct Dynamic {
    unsigned nlen = 257, ndist = 1;
    std::vector<uint8_t> precode;
    std::vector<std::pair<unsigned, unsigned>> lengths;
    unsigned literals = 0;
    unsigned literal = 'a';
    std::vector<unsigned> then;
    bool end = true;  // the end-of-block code after the literals
};

Bytes dynamic_block(const Dynamic& d) {
    static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::vector<uint8_t> pre(19, 5);
    pre[16] = 2;
    pre[17] = pre[18] = 3;
    if (!d.precode.empty()) pre = d.precode;
    BitWriter w;
    w.bits(1, 1).bits(2, 2).bits(d.nlen - 257, 5).bits(d.ndist - 1, 5).bits(19 - 4, 4);
    for (unsigned k = 0; k < 19; ++k) w.bits(pre[order[k]], 3);
    const std::vector<uint32_t> pre_codes = canonical(pre);
    std::vector<uint8_t> lens;
    for (const auto& [symbol, extra] : d.lengths) {
        w.code(pre_codes[symbol], pre[symbol]);
        if (symbol == 16) w.bits(extra, 2);
        if (symbol == 17) w.bits(extra, 3);
        if (symbol == 18) w.bits(extra, 7);
        const unsigned repeat = symbol < 16 ? 1 : symbol == 18 ? 11 + extra : 3 + extra;
        const uint8_t value = symbol < 16                     ? uint8_t(symbol)
                              : symbol == 16 && !lens.empty() ? lens.back()
                                                              : 0;
        lens.insert(lens.end(), repeat, value);
    }
    lens.resize(std::max<size_t>(lens.size(), d.nlen));
    const std::vector<uint32_t> codes =
        canonical(std::vector<uint8_t>(lens.begin(), lens.begin() + d.nlen));
    for (unsigned k = 0; k < d.literals; ++k) w.code(codes[d.literal], lens[d.literal]);
    for (unsigned symbol : d.then) w.code(codes[symbol], lens[symbol]);
    if (d.end) w.code(codes[256], lens[256]);
    return w.done();
}

// Code length symbols: `n` zeros (as few symbols as it takes).
std::vector<std::pair<unsigned, unsigned>> zeros(unsigned n) {
    std::vector<std::pair<unsigned, unsigned>> s;
    for (; n >= 11; n -= std::min(n, 138u)) s.push_back({18, std::min(n, 138u) - 11});
    for (; n > 0; --n) s.push_back({0, 0});
    return s;
}

// Lengths for 'a' and the end of the block (one bit each), then one
// distance code of one bit.
Dynamic two_symbols() {
    Dynamic d;
    d.lengths = zeros('a');
    d.lengths.push_back({1, 0});
    auto z = zeros(256 - 'a' - 1);
    d.lengths.insert(d.lengths.end(), z.begin(), z.end());
    d.lengths.push_back({1, 0});  // end of block
    d.lengths.push_back({1, 0});  // distance code 0
    d.literals = 5;
    return d;
}

TEST(SmallInflate, RefusesMalformedStreams) {
    const Bytes plain = words(2048, 10);
    const Bytes stream = zlib_compress(plain, 9, Z_DEFAULT_STRATEGY);
    const Bytes stored = zlib_compress(plain, 0, Z_DEFAULT_STRATEGY);
    Bytes bad_complement = stored;
    bad_complement[3] ^= 1;  // NLEN no longer LEN's complement
    // 2000 bytes stored, of which one is there: the rest would be read
    // from past the slack.
    Bytes stored_past_len =
        BitWriter().bits(1, 1).bits(0, 2).align().bits(2000, 16).bits(~2000u, 16).byte('a').done();

    Dynamic valid = two_symbols();
    Dynamic start_repeat = valid;  // the first three of the zeros before 'a' as a repeat
    start_repeat.lengths[0] = {18, 86 - 3};
    start_repeat.lengths.insert(start_repeat.lengths.begin(), {16, 0});
    Dynamic repeat_past_end = valid;
    repeat_past_end.lengths.back() = {16, 0};  // three lengths where one is left
    Dynamic no_end = valid;
    no_end.lengths[no_end.lengths.size() - 2] = {0, 0};
    no_end.lengths.push_back({1, 0});  // a second distance code instead
    no_end.ndist = 2;
    Dynamic litlen_incomplete = valid;
    litlen_incomplete.lengths[zeros('a').size()] = {2, 0};  // 'a' 2 bits, the end 1 bit
    Dynamic litlen_over = valid;                            // symbol 0 a third code of one bit
    litlen_over.lengths[0] = {18, 86 - 1};
    litlen_over.lengths.insert(litlen_over.lengths.begin(), {1, 0});
    Dynamic dist_over = valid;
    dist_over.ndist = 3;
    dist_over.lengths.push_back({1, 0});
    dist_over.lengths.push_back({1, 0});
    Dynamic dist_incomplete = valid;
    dist_incomplete.lengths.back() = {2, 0};  // one distance code of two bits
    Dynamic too_many_litlen = valid;
    too_many_litlen.nlen = 287;
    too_many_litlen.lengths.insert(too_many_litlen.lengths.end() - 1, 30, {0, 0});
    Dynamic too_many_dist = valid;
    too_many_dist.ndist = 31;
    too_many_dist.lengths.insert(too_many_dist.lengths.end(), 30, {0, 0});
    // Its literal 'a' is the one-bit code 0: the zeros after its bytes go
    // on as literals, far past the slack.
    Dynamic runs_on = valid;
    runs_on.end = false;
    // Empty blocks of the fixed code, not final: all but the first ten
    // bytes lie past len, and past the slack.
    BitWriter empty_blocks;
    for (int k = 0; k < 1600; ++k) empty_blocks.bits(0, 1).bits(1, 2).code(0, 7);

    // A match in a block whose one distance code has no length, after
    // more literals than the farthest distance of most codes: the literal
    // '!' a bit, the end and length symbol 257 two bits each.
    Dynamic no_distances;
    no_distances.nlen = 258;
    no_distances.lengths = zeros('!');
    no_distances.lengths.push_back({1, 0});
    const auto up_to_end = zeros(256 - '!' - 1);
    no_distances.lengths.insert(no_distances.lengths.end(), up_to_end.begin(), up_to_end.end());
    no_distances.lengths.push_back({2, 0});  // end of block
    no_distances.lengths.push_back({2, 0});  // length symbol 257
    no_distances.lengths.push_back({0, 0});  // distance code 0: none
    no_distances.literals = 300;
    no_distances.literal = '!';
    Dynamic literals_only = no_distances;  // the same, without the match
    no_distances.then = {257};
    no_distances.end = false;  // zeros after the match: an even index

    Dynamic precode_over = valid;
    precode_over.precode = std::vector<uint8_t>(19, 1);
    Dynamic precode_incomplete = valid;
    precode_incomplete.precode = std::vector<uint8_t>(19, 6);

    const struct {
        const char* name;
        Bytes stream;
        size_t len, n;
        InflateResult want;
    } cases[] = {
        {"a whole stream", stream, stream.size(), 2048, InflateResult::ok},
        {"its last byte past len", stream, stream.size() - 1, 2048, InflateResult::damaged},
        {"nothing", {}, 0, 2048, InflateResult::damaged},
        {"a block one byte shorter", stream, stream.size(), 2047, InflateResult::too_long},
        {"a block one byte longer", stream, stream.size(), 2049, InflateResult::too_short},
        {"block type 3", {0x07, 0, 0, 0}, 4, 1, InflateResult::damaged},
        {"a stored block", stored, stored.size(), 2048, InflateResult::ok},
        {"a stored block past len", stored_past_len, stored_past_len.size(), 2000,
         InflateResult::damaged},
        {"a stored block into a shorter block", stored, stored.size(), 2047,
         InflateResult::too_long},
        {"a stored length without its complement", bad_complement, bad_complement.size(), 2048,
         InflateResult::damaged},
        {"a match from the start", fixed_block(1, 257, 0), 4, 4, InflateResult::ok},
        {"a match from before the start", fixed_block(1, 257, 1), 4, 4, InflateResult::damaged},
        {"length symbol 286", fixed_block(1, 286, 0), 4, 4, InflateResult::damaged},
        {"length symbol 287", fixed_block(1, 287, 0), 4, 4, InflateResult::damaged},
        {"distance symbol 30", fixed_block(1, 257, 30), 100, 4, InflateResult::damaged},
        {"distance symbol 31", fixed_block(1, 257, 31), 100, 4, InflateResult::damaged},
        {"a dynamic block", dynamic_block(valid), 100, 5, InflateResult::ok},
        // Five literals, where the block has room for four or three: the
        // fifth comes alone, the fourth with the third.
        {"a literal past the block", dynamic_block(valid), 100, 4, InflateResult::too_long},
        {"a second literal past the block", dynamic_block(valid), 100, 3, InflateResult::too_long},
        // Up to three literals are taken in one step, and the room is
        // checked after it: the first of them past the block is still too
        // many, and so is a match after them.
        {"a third literal past the block", dynamic_block(valid), 100, 2, InflateResult::too_long},
        {"three literals, then a match", fixed_block(3, 257, 0), 100, 6, InflateResult::ok},
        {"four literals, then a match", fixed_block(4, 257, 0), 100, 7, InflateResult::ok},
        {"three literals, then a match past the block", fixed_block(3, 257, 0), 100, 5,
         InflateResult::too_long},
        {"a block that runs on past its bytes", dynamic_block(runs_on), 100, 60000,
         InflateResult::damaged},
        {"blocks that run on past their bytes", empty_blocks.done(), 10, 1, InflateResult::damaged},
        {"a repeat of no length", dynamic_block(start_repeat), 100, 5, InflateResult::damaged},
        {"a repeat past the lengths", dynamic_block(repeat_past_end), 100, 5,
         InflateResult::damaged},
        {"no end-of-block code", dynamic_block(no_end), 100, 5, InflateResult::damaged},
        {"an incomplete literal/length code", dynamic_block(litlen_incomplete), 100, 5,
         InflateResult::damaged},
        {"an over-subscribed literal/length code", dynamic_block(litlen_over), 100, 5,
         InflateResult::damaged},
        {"an over-subscribed distance code", dynamic_block(dist_over), 100, 5,
         InflateResult::damaged},
        {"an incomplete distance code", dynamic_block(dist_incomplete), 100, 5,
         InflateResult::damaged},
        {"287 literal/length codes", dynamic_block(too_many_litlen), 100, 5,
         InflateResult::damaged},
        {"31 distance codes", dynamic_block(too_many_dist), 100, 5, InflateResult::damaged},
        {"literals where there are no distance codes", dynamic_block(literals_only), 200, 300,
         InflateResult::ok},
        {"a match where there are no distance codes", dynamic_block(no_distances), 200, 303,
         InflateResult::damaged},
        {"an over-subscribed precode", dynamic_block(precode_over), 100, 5, InflateResult::damaged},
        {"an incomplete precode", dynamic_block(precode_incomplete), 100, 5,
         InflateResult::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out, theirs;
        const size_t len = std::min(c.len, c.stream.size());
        EXPECT_EQ(ours(c.stream, len, c.n, out), c.want);
        // Decoded beside a whole stream, first or second: the same verdict,
        // and the other stream still whole.
        Bytes beside;
        auto [r0, r1] = ours_two(c.stream, len, c.n, out, stream, stream.size(), 2048, beside);
        EXPECT_EQ(r0, c.want);
        EXPECT_EQ(r1, InflateResult::ok);
        EXPECT_EQ(beside, plain);
        std::tie(r0, r1) = ours_two(stream, stream.size(), 2048, beside, c.stream, len, c.n, out);
        EXPECT_EQ(r0, InflateResult::ok);
        EXPECT_EQ(r1, c.want);
        EXPECT_EQ(beside, plain);
        // zlib agrees.
        const Bytes given(c.stream.begin(), c.stream.begin() + long(len));
        EXPECT_EQ(zlib_inflate(given, c.n, theirs), c.want == InflateResult::ok);
        if (c.want == InflateResult::ok) {
            EXPECT_EQ(out, theirs);
        }
    }
}

// Whole and damaged streams of zlib and of our encoder, stored, fixed and
// dynamic, of one block or several, from 1 to 34 KiB, with what each
// decodes to alone: raw deflate, or zlib streams (wrapped), whose damage
// also falls on the header and the Adler-32.
struct TestStream {
    Bytes stream;
    size_t n;
    InflateResult alone;
    Bytes plain;
};

std::vector<TestStream> make_test_streams(bool wrapped) {
    std::vector<TestStream> made;
    std::mt19937 rng(13);
    codec::SmallDeflate encoder(9);
    for (const auto& input : kInputs) {
        std::vector<Bytes> encoded = {zlib_compress(input.plain, 0, Z_DEFAULT_STRATEGY, wrapped),
                                      zlib_compress(input.plain, 6, Z_DEFAULT_STRATEGY, wrapped),
                                      zlib_compress(input.plain, 9, Z_FIXED, wrapped),
                                      zlib_compress(input.plain, 9, Z_HUFFMAN_ONLY, wrapped)};
        if (input.plain.size() <= 8192) {
            Bytes ours_(input.plain.size() + 64);
            ours_.resize(wrapped ? encoder.zlib(input.plain.data(), input.plain.size(),
                                                ours_.data(), ours_.size())
                                 : encoder.raw(input.plain.data(), input.plain.size(), ours_.data(),
                                               ours_.size()));
            if (!ours_.empty()) encoded.push_back(ours_);
        }
        for (const Bytes& e : encoded) {
            std::vector<Bytes> streams = {e, damage(e, rng, false), damage(e, rng, true)};
            if (wrapped) {
                streams.push_back(e);
                streams.back()[1] ^= 1;  // a header that is no multiple of 31
                streams.push_back(e);
                streams.back().back() ^= 1;  // the Adler-32
            }
            for (const Bytes& stream : streams) {
                TestStream s{stream, input.plain.size(), InflateResult::ok, {}};
                s.alone = ours(stream, stream.size(), s.n, s.plain, wrapped);
                made.push_back(s);
            }
        }
    }
    return made;
}

const std::vector<TestStream>& test_streams(bool wrapped = false) {
    static const std::vector<TestStream> raw = make_test_streams(false),
                                         zlib = make_test_streams(true);
    return wrapped ? zlib : raw;
}

// Two streams at once decode as each does alone, whichever ends first and
// however.
TEST(SmallInflate, DecodesTwoStreamsAtOnceAsEachAlone) {
    const std::vector<TestStream>& streams = test_streams();
    int whole = 0, refused = 0;
    for (const TestStream& s : streams) ++(s.alone == InflateResult::ok ? whole : refused);
    ASSERT_GT(whole, 40);
    ASSERT_GT(refused, 20);
    for (size_t i = 0; i < streams.size(); ++i) {
        for (size_t j = 0; j < streams.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " beside " + std::to_string(j));
            const TestStream &a = streams[i], &b = streams[j];
            Bytes out_a, out_b;
            const auto [ra, rb] = ours_two(a.stream, a.stream.size(), a.n, out_a, b.stream,
                                           b.stream.size(), b.n, out_b);
            ASSERT_EQ(ra, a.alone);
            ASSERT_EQ(rb, b.alone);
            if (ra == InflateResult::ok) {
                ASSERT_EQ(out_a, a.plain);
            }
            if (rb == InflateResult::ok) {
                ASSERT_EQ(out_b, b.plain);
            }
        }
    }
}

// Two lists of streams at once, raw deflate (raw_lists) or zlib streams
// (zlib_lists): each stream of a list is decoded as it is alone, up to the
// first that is not whole, where its list stops and the other goes on. The
// outputs of a list lie end to end in one buffer, so that each stream may
// write its slack over the start of the next.
TEST(SmallInflate, DecodesListsOfStreamsAsEachAlone) {
    static auto inflater = std::make_unique<codec::SmallInflate>();
    std::mt19937 rng(17);
    for (int trial = 0; trial < 800; ++trial) {
        const bool wrapped = trial % 2 == 1;
        const std::vector<TestStream>& streams = test_streams(wrapped);
        SCOPED_TRACE("trial " + std::to_string(trial) + (wrapped ? ", zlib" : ", raw"));
        // Mostly whole streams, so that most lists get past their first.
        std::vector<size_t> picked[2];
        for (auto& list : picked) {
            for (size_t k = rng() % 7; k > 0; --k) {
                size_t i = rng() % streams.size();
                while (rng() % 4 != 0 && streams[i].alone != InflateResult::ok)
                    i = rng() % streams.size();
                list.push_back(i);
            }
        }
        std::vector<std::unique_ptr<Guarded>> inputs;
        std::vector<codec::CodedBlock> jobs[2];
        std::unique_ptr<Guarded> outs[2];
        for (int l = 0; l < 2; ++l) {
            size_t total = 0;
            for (size_t i : picked[l]) total += streams[i].n;
            outs[l] = std::make_unique<Guarded>(total + codec::kDecodeSlack);
            size_t at = 0;
            for (size_t i : picked[l]) {
                const Bytes& stream = streams[i].stream;
                inputs.push_back(std::make_unique<Guarded>(stream.size() + codec::kDecodeSlack));
                put_stream(*inputs.back(), stream, stream.size());
                jobs[l].push_back(
                    {inputs.back()->data(), stream.size(), outs[l]->data() + at, streams[i].n});
                at += streams[i].n;
            }
        }
        codec::SmallInflate::ListResult r[2];
        if (wrapped) {
            inflater->zlib_lists(jobs[0].data(), jobs[0].size(), jobs[1].data(), jobs[1].size(),
                                 r[0], r[1]);
        } else {
            inflater->raw_lists(jobs[0].data(), jobs[0].size(), jobs[1].data(), jobs[1].size(),
                                r[0], r[1]);
        }
        for (int l = 0; l < 2; ++l) {
            size_t whole = 0;
            while (whole < picked[l].size() && streams[picked[l][whole]].alone == InflateResult::ok)
                ++whole;
            ASSERT_EQ(r[l].done, whole) << "list " << l;
            ASSERT_EQ(r[l].why, whole < picked[l].size() ? streams[picked[l][whole]].alone
                                                         : InflateResult::ok)
                << "list " << l;
            for (size_t k = 0; k < whole; ++k) {
                const codec::CodedBlock& j = jobs[l][k];
                ASSERT_EQ(Bytes(j.out, j.out + j.n), streams[picked[l][k]].plain)
                    << "list " << l << ", stream " << k;
            }
        }
    }
}

TEST(SmallInflate, RefusesMalformedZlibStreams) {
    const Bytes plain = words(8192, 11);
    const Bytes stream = zlib_compress(plain, 9, Z_DEFAULT_STRATEGY, true);
    auto changed = [&](size_t at, uint8_t x) {
        Bytes s = stream;
        s[at] ^= x;
        return s;
    };
    // The stream under another header, its check bits made right.
    auto with_header = [&](uint8_t cmf, uint8_t flags) {
        Bytes s = stream;
        s[0] = cmf;
        s[1] = uint8_t(flags & 0xe0);
        s[1] = uint8_t(s[1] + (31 - (cmf << 8 | s[1]) % 31) % 31);
        return s;
    };
    const uint8_t level_bits = stream[1] & 0xc0;
    const struct {
        const char* name;
        Bytes stream;
        size_t len;
        InflateResult want;
    } cases[] = {
        {"a whole stream", stream, stream.size(), InflateResult::ok},
        {"its Adler-32 damaged", changed(stream.size() - 1, 1), stream.size(),
         InflateResult::damaged},
        {"its Adler-32 past len", stream, stream.size() - 1, InflateResult::damaged},
        {"the same header made anew", with_header(stream[0], level_bits), stream.size(),
         InflateResult::ok},
        {"not deflate", with_header(0x77, level_bits), stream.size(), InflateResult::damaged},
        {"a header that is no multiple of 31", changed(1, 0x01), stream.size(),
         InflateResult::damaged},
        {"a window over 32 KiB", with_header(0x88, level_bits), stream.size(),
         InflateResult::damaged},
        {"a preset dictionary", with_header(stream[0], level_bits | 0x20), stream.size(),
         InflateResult::damaged},
        {"one byte", stream, 1, InflateResult::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(ours(c.stream, c.len, plain.size(), out, true), c.want);
        if (c.want == InflateResult::ok) {
            EXPECT_EQ(out, plain);
        }
    }
}

// A stream cut short anywhere, even in the middle of its header, is judged
// without reading far past its length: with only 16 bytes readable after it,
// what the reader promises, the verdict is the one it gets with all the
// slack (zeros past its length both times). The reader checks its place
// against the stream's end before each refill, the code lengths' included.
TEST(SmallInflate, ReadsLittlePastTheEndOfAStreamCutShort) {
    constexpr size_t kReach = 16;
    static auto inflater = std::make_unique<codec::SmallInflate>();
    auto same_within_reach = [](const Bytes& cut, size_t n, bool wrapped) {
        Bytes out;
        const InflateResult full = ours(cut, cut.size(), n, out, wrapped);
        Guarded in(cut.size() + kReach), to(n + codec::kDecodeSlack);
        std::memcpy(in.data(), cut.data(), cut.size());
        std::memset(in.data() + cut.size(), 0, kReach);
        EXPECT_EQ(wrapped ? inflater->zlib(in.data(), cut.size(), to.data(), n)
                          : inflater->raw(in.data(), cut.size(), to.data(), n),
                  full);
    };
    for (const bool wrapped : {false, true}) {
        for (const auto& [input, strategy] :
             {std::pair{kInputs[1], Z_DEFAULT_STRATEGY}, std::pair{kInputs[2], Z_DEFAULT_STRATEGY},
              std::pair{kInputs[3], Z_DEFAULT_STRATEGY}, std::pair{kInputs[6], Z_DEFAULT_STRATEGY},
              std::pair{kInputs[3], Z_RLE}, std::pair{kInputs[1], Z_FIXED}}) {
            const Bytes stream = zlib_compress(input.plain, 9, strategy, wrapped);
            for (size_t len = 1; len < stream.size(); len += 1 + len / 64) {
                SCOPED_TRACE(std::string(input.name) + (wrapped ? ", zlib" : ", raw") +
                             ", cut to " + std::to_string(len) + " bytes");
                same_within_reach(Bytes(stream.begin(), stream.begin() + long(len)),
                                  input.plain.size(), wrapped);
            }
        }
    }
    // Streams of 1 to 12 random bytes that begin a dynamic block: cut in the
    // middle of the header, after any count of precode lengths.
    std::mt19937 rng(23);
    for (int trial = 0; trial < 2000; ++trial) {
        SCOPED_TRACE("random header " + std::to_string(trial));
        Bytes cut(1 + rng() % 12);
        for (auto& byte : cut) byte = uint8_t(rng());
        cut[0] = uint8_t((cut[0] & ~7) | 5);  // the last block, dynamic
        same_within_reach(cut, 2048, false);
    }
}

TEST(SmallInflate, RoundTripsRandomBlocksAndJudgesDamageLikeZlib) {
    std::mt19937 rng(12);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    int accepted = 0, refused = 0;
    for (int k = 0; k < 3000; ++k) {
        SCOPED_TRACE(k);
        // A block of 1 to 8192 bytes from pieces of words, random bytes,
        // runs and copies of itself.
        Bytes plain;
        const size_t size = 1 + rng() % 8192;
        while (plain.size() < size) {
            switch (rng() % 4) {
                case 0:
                    plain = concat(plain, words(1 + rng() % 300, rng()));
                    break;
                case 1:
                    plain = concat(plain, random_bytes(1 + rng() % 100, rng()));
                    break;
                case 2:
                    plain.insert(plain.end(), 1 + rng() % 300, uint8_t(rng()));
                    break;
                default:
                    if (!plain.empty()) {
                        const size_t from = rng() % plain.size();
                        const size_t n = std::min<size_t>(1 + rng() % 300, plain.size() - from);
                        plain = concat(plain, Bytes(plain.begin() + long(from),
                                                    plain.begin() + long(from + n)));
                    }
            }
        }
        plain.resize(size);
        const Bytes stream = zlib_compress(plain, int(rng() % 10), strategies[rng() % 5]);
        Bytes out;
        ASSERT_EQ(ours(stream, stream.size(), plain.size(), out), InflateResult::ok);
        ASSERT_EQ(out, plain);
        // The same stream damaged: a few bytes changed, maybe cut short.
        const Bytes damaged = damage(stream, rng, k % 4 == 0);
        Bytes theirs;
        const bool their_verdict = zlib_inflate(damaged, plain.size(), theirs);
        const bool our_verdict =
            ours(damaged, damaged.size(), plain.size(), out) == InflateResult::ok;
        ASSERT_EQ(our_verdict, their_verdict);
        if (our_verdict) {
            ASSERT_EQ(out, theirs);
        }
        ++(our_verdict ? accepted : refused);
    }
    // Both kinds of verdict were put to the test.
    EXPECT_GT(accepted, 20);
    EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace orvanel::testing
