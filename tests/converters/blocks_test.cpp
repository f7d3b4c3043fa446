// The batch writer of the formats with 32-bit positions (DAX, JSO): where
// each block is recorded, where the batch lands, and the 4 GiB limit that a
// real image would need gigabytes to reach.
#include "blocks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvanel::testing {
namespace {

using codec::Batch;
using codec::Piece;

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
    b.out.assign(100, 7);
    b.out_pieces = {Piece{0, 40, false}, Piece{40, 20, true}, Piece{60, 40, false}};
    return b;
}

std::vector<uint32_t> write(codec::Sink& out, const Batch& b, uint64_t& pos, codec::Error& e) {
    std::vector<uint32_t> recorded;
    e = codec::write_batch_below_4gib(out, b, pos, "DAX", [&](const Piece&, uint32_t at) {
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
        codec::EncodePlan plan;
        plan.image_size = iso.size();
        plan.block_size = 8192;
        plan.threads = 1;
        plan.unit = unit;
        plan.make_encoder = [] { return std::make_unique<FailingEncoder>(); };
        codec::Error e =
            codec::encode_image(iso, plan, [](const Batch&) { return codec::Error{}; });
        EXPECT_EQ(e.what, std::string(unit) + " 0 is corrupt (the compressor failed)");
    }
}

}  // namespace
}  // namespace orvanel::testing
