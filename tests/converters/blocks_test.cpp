// The batch writer of the formats with 32-bit positions (DAX, JSO): where
// each block is recorded, where the batch lands, and the 4 GiB limit that a
// real image would need gigabytes to reach; and how a batch's blocks are
// decoded in two lists at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "format/below_4gib.h"
#include "run/plan.h"
#include "run/sizing.h"

namespace orvanel::testing {
namespace {

using codec::Batch;
using codec::Stored;

// Remembers where and how much was written, without holding the bytes.
struct WriteLog : codec::Sink {
    int write_at(uint64_t offset, const void*, size_t n) override {
        writes.emplace_back(offset, n);
        return fail;
    }
    std::vector<std::pair<uint64_t, size_t>> writes;
    int fail = 0;
};

Batch three_blocks() {
    Batch b;
    b.count = 3;
    b.out.resize(100);
    std::memset(b.out.data(), 7, 100);
    b.out_blocks = {Stored{0, 40, false}, Stored{40, 20, true}, Stored{60, 40, false}};
    return b;
}

std::vector<uint32_t> write(codec::Sink& out, const Batch& b, uint64_t& pos, codec::Error& e) {
    std::vector<uint32_t> recorded;
    e = codec::write_batch_below_4gib(out, b, pos, "DAX", [&](const Stored&, uint32_t at) {
        recorded.push_back(at);
        return codec::Error{};
    });
    return recorded;
}

TEST(BatchWriter, RecordsEachBlockAndWritesTheBatchWhereItStarts) {
    struct Case {
        uint64_t pos;
        bool fits;
    };
    const uint64_t last_fit = codec::kMax32BitFile - 100;
    const Case cases[] = {{1000, true}, {last_fit, true}, {last_fit + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pos);
        WriteLog out;
        uint64_t pos = c.pos;
        codec::Error e;
        std::vector<uint32_t> recorded = write(out, three_blocks(), pos, e);
        if (c.fits) {
            EXPECT_FALSE(e) << e.what;
            EXPECT_EQ(recorded, (std::vector<uint32_t>{uint32_t(c.pos), uint32_t(c.pos + 40),
                                                       uint32_t(c.pos + 60)}));
            EXPECT_EQ(out.writes, (std::vector<std::pair<uint64_t, size_t>>{{c.pos, 100}}));
            EXPECT_EQ(pos, c.pos + 100);
        } else {
            EXPECT_EQ(e.code, codec::Errc::too_large);
            EXPECT_EQ(e.what, "the DAX image would pass 4 GiB, more than the format can hold");
            EXPECT_TRUE(recorded.empty());
            EXPECT_TRUE(out.writes.empty());
            EXPECT_EQ(pos, c.pos);
        }
    }
}

TEST(BatchWriter, AFailedWriteIsAWriteError) {
    WriteLog out;
    out.fail = ENOSPC;
    uint64_t pos = 0;
    codec::Error e;
    write(out, three_blocks(), pos, e);
    EXPECT_EQ(e.code, codec::Errc::write_failed);
    EXPECT_NE(e.what.find("disk is full"), std::string::npos) << e.what;
}

TEST(BatchWriter, PlainImagesOfFourGibAreRefused) {
    EXPECT_FALSE(codec::check_image_below_4gib(codec::kMax32BitFile, "JSO"));
    codec::Error e = codec::check_image_below_4gib(codec::kMax32BitFile + 1, "JSO");
    EXPECT_EQ(e.code, codec::Errc::too_large);
    EXPECT_EQ(e.what, "the image is 4 GiB or larger, more than a JSO image can hold");
}

}  // namespace
}  // namespace orvanel::testing

namespace orvanel::testing {
namespace {

// Plain bytes of any size, all zeros.
struct Zeros : codec::Source {
    explicit Zeros(uint64_t size) : bytes(size) {}
    uint64_t size() const override { return bytes; }
    int read_at(uint64_t, void* buf, size_t len) override {
        std::memset(buf, 0, len);
        return 0;
    }
    uint64_t bytes;
};

struct FailingEncoder : codec::Encoder {
    size_t bound(size_t n) const override { return n; }
    size_t encode(uint64_t, const uint8_t*, size_t, uint8_t*) override {
        return codec::kEncodeFailed;
    }
};

TEST(EncodeImage, AFailingCompressorNamesTheUnitOfThePlan) {
    for (const char* unit : {"block", "frame"}) {
        Zeros iso(20000);
        codec::Plan plan;
        plan.image_size = iso.size();
        plan.block_size = 8192;
        plan.threads = 1;
        plan.unit = unit;
        codec::Error e = codec::encode_image(
            iso, plan, [] { return std::make_unique<FailingEncoder>(); },
            [](const Batch&) { return codec::Error{}; });
        EXPECT_EQ(e.what, std::string(unit) + " 0 is corrupt (the compressor failed)");
    }
}

TEST(BatchSizing, BatchesInFlightHoldABoundedNumberOfBytes) {
    const uint32_t block_sizes[] = {512, 2048, 8192, 32768, 256u << 10, 512u << 10, 1u << 20};
    const unsigned thread_requests[] = {1, 2, 3, 16, 64};
    for (uint32_t block : block_sizes) {
        for (unsigned threads : thread_requests) {
            SCOPED_TRACE("block " + std::to_string(block) + ", threads " + std::to_string(threads));
            const codec::BatchSizing s = codec::size_batches(block, threads);
            auto in_flight = [&](unsigned t) {
                return uint64_t(codec::batches_in_flight(t)) * s.blocks_per_batch * block;
            };
            ASSERT_GE(s.blocks_per_batch, 1u);
            ASSERT_GE(s.threads, 1u);
            EXPECT_LE(s.threads, threads);
            // At most kMaxBatchBytes a batch, unless one block is larger.
            EXPECT_TRUE(s.blocks_per_batch == 1 ||
                        s.blocks_per_batch * block <= codec::kMaxBatchBytes);
            // Together within the bound, on as many threads as it allows.
            EXPECT_TRUE(s.threads == 1 || in_flight(s.threads) <= codec::kPlainBytesInFlight);
            if (s.threads < threads) {
                EXPECT_EQ(s.blocks_per_batch, 1u);
                EXPECT_GT(in_flight(s.threads + 1), codec::kPlainBytesInFlight);
            }
            // Batches no smaller than the bound asks for.
            if (s.blocks_per_batch * block + block <= codec::kMaxBatchBytes) {
                EXPECT_GT(in_flight(s.threads) + codec::batches_in_flight(s.threads) * block,
                          codec::kPlainBytesInFlight);
            }
        }
    }
}

// A decoder that fills a block with its first stored byte, then writes all
// the slack it may past the block's end; a first byte of 0xbd is a damaged
// block. It decodes the second list before the first, as it may: a block of
// the first list that wrote over the second list's blocks would then spoil
// them.
class SlackWriter : public codec::Decoder {
  public:
    const char* decode(const uint8_t* in, size_t, uint8_t* out, size_t n) override {
        if (in[0] == 0xbd) return "damaged";
        std::memset(out, in[0], n);
        std::memset(out + n, 0xee, codec::kDecodeSlack);
        return nullptr;
    }
    bool decodes_lists() const override { return true; }
    void decode_lists(const codec::CodedBlock* a, size_t na, const codec::CodedBlock* b, size_t nb,
                      codec::DecodeReach& ra, codec::DecodeReach& rb) override {
        codec::Decoder::decode_lists(b, nb, a, na, rb, ra);
    }
};

// Each block comes out whole, whichever blocks of the batch are compressed
// (the gaps are plain blocks), whatever their stored sizes and however far
// the slack reaches (two blocks of 512 bytes); a damaged block is the first
// named, whichever list it is in.
TEST(DecodeInTwoLists, KeepsEveryBlockWholeAndNamesTheFirstDamaged) {
    constexpr size_t kNone = ~size_t(0);
    const struct {
        const char* name;
        size_t block;
        std::vector<size_t> compressed;  // which blocks of the batch are
        std::vector<size_t> stored;      // and their stored sizes
        size_t damaged = kNone;          // the first damaged of them
        size_t also_damaged = kNone;
    } cases[] = {
        {"one block", 2048, {0}, {100}},
        {"two blocks side by side", 2048, {0, 1}, {100, 100}},
        {"eight side by side", 2048, {0, 1, 2, 3, 4, 5, 6, 7}, {9, 9, 9, 9, 9, 9, 9, 9}},
        {"a plain block between the lists", 2048, {0, 1, 3, 4}, {9, 9, 9, 9}},
        {"one large block first", 2048, {0, 1, 2, 3}, {900, 9, 9, 9}},
        {"one large block last", 2048, {0, 1, 2, 3}, {9, 9, 9, 900}},
        {"blocks of 512: the slack reaches two",
         512,
         {0, 1, 2, 3, 4, 5, 6, 7},
         {9, 9, 9, 9, 9, 9, 9, 9}},
        {"blocks of 512 with gaps", 512, {0, 2, 3, 5, 6, 8}, {9, 9, 9, 9, 9, 9}},
        {"damaged in the first list", 2048, {0, 1, 2, 3, 4, 5}, {9, 9, 9, 9, 9, 9}, 1},
        {"damaged in the second list", 2048, {0, 1, 2, 3, 4, 5}, {9, 9, 9, 9, 9, 9}, 4},
        {"damaged in both lists", 2048, {0, 1, 2, 3, 4, 5}, {9, 9, 9, 9, 9, 9}, 2, 3},
        {"damaged twice in the first list", 2048, {0, 1, 2, 3, 4, 5}, {9, 9, 9, 9, 9, 9}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t blocks = c.compressed.back() + 1;
        std::vector<uint8_t> in;
        std::vector<size_t> at;
        for (size_t k = 0; k < c.compressed.size(); ++k) {
            at.push_back(in.size());
            const bool bad = k == c.damaged || k == c.also_damaged;
            in.insert(in.end(), c.stored[k], bad ? 0xbd : uint8_t(k + 1));
        }
        codec::ByteBuffer out, apart;
        out.resize(blocks * c.block);
        std::memset(out.data(), 0, blocks * c.block);
        std::vector<codec::CodedBlock> jobs;
        for (size_t k = 0; k < c.compressed.size(); ++k)
            jobs.push_back(
                {in.data() + at[k], c.stored[k], out.data() + c.compressed[k] * c.block, c.block});
        SlackWriter dec;
        const codec::DecodeReach r = decode_in_two_lists(dec, jobs.data(), jobs.size(), apart);
        if (c.damaged != kNone) {
            EXPECT_EQ(r.done, c.damaged);
            EXPECT_STREQ(r.why, "damaged");
            continue;
        }
        ASSERT_EQ(r.done, jobs.size());
        ASSERT_EQ(r.why, nullptr);
        for (size_t k = 0; k < c.compressed.size(); ++k) {
            const uint8_t* block = out.data() + c.compressed[k] * c.block;
            EXPECT_EQ(std::vector<uint8_t>(block, block + c.block),
                      std::vector<uint8_t>(c.block, uint8_t(k + 1)))
                << "block " << c.compressed[k];
        }
    }
}

}  // namespace
}  // namespace orvanel::testing
