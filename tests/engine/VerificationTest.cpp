// Reading an output back and comparing it with the input, on images in
// memory in every form.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "StageChecks.h"
#include "Verification.h"
#include "support.h"

namespace orvanel::testing {
namespace {

using Outcome = Comparison::Outcome;

// An ISO image is its own plain form and goes back unchanged, so CodecFormat is asked about the
// compressed formats only. A failed compression is recorded but does not end the test: the caller
// goes on with whatever image holds by then.
Bytes InFormat(ImageFormat format, const Bytes& plain) {
    if (format == ImageFormat::ISO) return plain;
    Bytes image;
    EXPECT_FALSE(compress(CodecFormat(format), plain, image, 1));
    return image;
}

TEST(StreamSink, TakesThePlainImageFrontToBackOnly) {
    Bytes taken;
    StreamSink sink([&](const std::uint8_t* data, std::size_t n) {
        taken.insert(taken.end(), data, data + n);
        // False asks the sink to stop. The accepted writes bring taken to 10, 20 and 30 bytes, so
        // the third is the first to get this answer.
        return taken.size() < 30;
    });
    const Bytes piece(10, 7);
    EXPECT_EQ(sink.write_at(0, piece.data(), 10), 0);
    // Only 10 bytes have come so far, so a write at 20 would leave a gap. It is refused before its
    // bytes reach the taker, and the sink still accepts the right offset, 10, afterwards.
    EXPECT_EQ(sink.write_at(20, piece.data(), 10), EINVAL);
    EXPECT_TRUE(sink.OutOfOrder());
    EXPECT_EQ(sink.write_at(10, piece.data(), 10), 0);
    // The taker stops the decoder once it has what it wants.
    EXPECT_EQ(sink.write_at(20, piece.data(), 10), ECANCELED);
    EXPECT_EQ(taken, Bytes(30, 7));
}

// The pass compares images as they stream, which holds only because the
// decoders hand out the plain image in order, whatever the thread count.
TEST(StreamSink, EveryDecoderWritesInOrderOnManyThreads) {
    // The size is odd, 3149825 bytes, so for a block size that is a power of two above one the
    // last block is a partial one.
    const Bytes plain = mixed_bytes(3 * 1024 * 1024 + 4097, 9);
    for (const ImageFormat format : {ImageFormat::CSO, ImageFormat::DAX, ImageFormat::JSO}) {
        SCOPED_TRACE(std::string(FormatInfo(format).name));
        const Bytes image = InFormat(format, plain);
        MemorySource source(image);
        Bytes taken;
        StreamSink sink([&](const std::uint8_t* data, std::size_t n) {
            taken.insert(taken.end(), data, data + n);
            return true;
        });
        codec::Options options;
        options.threads = 8;
        const codec::Error error = codec::decompress(CodecFormat(format), source, sink, options);
        EXPECT_FALSE(error) << error.what;
        EXPECT_FALSE(sink.OutOfOrder());
        EXPECT_TRUE(taken == plain);
    }
}

TEST(CompareImages, FindsTheFirstDifferenceOrTheSideAtFault) {
    const Bytes plain = mixed_bytes(300001, 5);
    const std::uint64_t size = plain.size();
    // Flipping a bit changes the byte whatever its value was, and the length stays the same.
    auto changedAt = [&](std::size_t at) {
        Bytes changed = plain;
        changed[at] ^= 0x80;
        return changed;
    };
    // The bytes come by value, so plain stays whole. n must not exceed their number, or resize
    // would add zeros instead of cutting.
    auto cut = [](Bytes bytes, std::size_t n) {
        bytes.resize(n);
        return bytes;
    };
    Bytes longer = plain;
    longer.push_back(0);
    // A compressed image cut in half: its header is fine, its blocks are not.
    auto broken = [&](ImageFormat format) { return cut(InFormat(format, plain), 20000); };

    // Both images are given plain here and put into their formats in the loop. firstDifference is
    // an offset in the plain image, not in the compressed file, and shorter names the side that
    // ended first, or Neither when the lengths agree.
    struct Case {
        const char* what;
        ImageFormat inputFormat;
        Bytes input;
        ImageFormat outputFormat;
        Bytes output;
        Outcome outcome;
        std::uint64_t firstDifference;
        Comparison::Side shorter;
    };
    // Where one image is the start of the other, the first difference lies at the shorter one's
    // end: 50000 for the cut output, 300001 for the input that lacks the added zero. An empty
    // output and a changed first byte both give 0, and only shorter tells them apart.
    const Case cases[] = {
        {"the same image, ISO and CSO", ImageFormat::ISO, plain, ImageFormat::CSO, plain,
         Outcome::Same, 0, Comparison::Side::Neither},
        {"the same image, CSO and DAX", ImageFormat::CSO, plain, ImageFormat::DAX, plain,
         Outcome::Same, 0, Comparison::Side::Neither},
        {"the same image, JSO and ISO", ImageFormat::JSO, plain, ImageFormat::ISO, plain,
         Outcome::Same, 0, Comparison::Side::Neither},
        {"two empty images",
         ImageFormat::DAX,
         {},
         ImageFormat::JSO,
         {},
         Outcome::Same,
         0,
         Comparison::Side::Neither},
        {"the first byte differs", ImageFormat::ISO, plain, ImageFormat::JSO, changedAt(0),
         Outcome::Differ, 0, Comparison::Side::Neither},
        {"a byte in the middle differs", ImageFormat::CSO, plain, ImageFormat::DAX,
         changedAt(123457), Outcome::Differ, 123457, Comparison::Side::Neither},
        {"the last byte differs", ImageFormat::DAX, plain, ImageFormat::ISO, changedAt(size - 1),
         Outcome::Differ, size - 1, Comparison::Side::Neither},
        {"the output is shorter", ImageFormat::CSO, plain, ImageFormat::ISO, cut(plain, 50000),
         Outcome::Differ, 50000, Comparison::Side::Output},
        {"the output is longer", ImageFormat::ISO, plain, ImageFormat::CSO, longer, Outcome::Differ,
         size, Comparison::Side::Input},
        {"the output is empty",
         ImageFormat::JSO,
         plain,
         ImageFormat::ISO,
         {},
         Outcome::Differ,
         0,
         Comparison::Side::Output},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes input = InFormat(c.inputFormat, c.input);
        const Bytes output = InFormat(c.outputFormat, c.output);
        MemorySource inputSource(input), outputSource(output);
        // The odd start value shows that CompareImages sets the count itself: left at 12345 it
        // would fail the rows that expect 300001 and those whose first difference is 0.
        std::atomic<std::uint64_t> compared{12345};
        const Comparison result =
            CompareImages(inputSource, c.inputFormat, outputSource, c.outputFormat, &compared);
        EXPECT_EQ(result.outcome, c.outcome) << result.error;
        EXPECT_EQ(result.firstDifference, c.firstDifference);
        EXPECT_EQ(result.shorter, c.shorter);
        // What was counted as compared is the equal part, never more.
        if (c.outcome == Outcome::Same && !c.input.empty()) {
            EXPECT_EQ(compared.load(), c.input.size());
        } else if (c.outcome == Outcome::Differ) {
            EXPECT_LE(compared.load(), c.firstDifference);
        }
    }

    // A side that cannot be decoded is the one at fault.
    const struct {
        const char* what;
        ImageFormat inputFormat;
        // Used as they stand, unlike the cases above: the rows have already compressed or cut
        // them.
        Bytes input;
        ImageFormat outputFormat;
        Bytes output;
        Outcome outcome;
    } unreadable[] = {
        {"a damaged CSO output", ImageFormat::ISO, plain, ImageFormat::CSO,
         broken(ImageFormat::CSO), Outcome::OutputUnreadable},
        {"a damaged JSO input", ImageFormat::JSO, broken(ImageFormat::JSO), ImageFormat::DAX,
         InFormat(ImageFormat::DAX, plain), Outcome::InputUnreadable},
        {"an output that is no image", ImageFormat::ISO, plain, ImageFormat::DAX, plain,
         Outcome::OutputUnreadable},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.what);
        MemorySource inputSource(c.input), outputSource(c.output);
        // The count is optional; a null pointer goes without it.
        const Comparison result =
            CompareImages(inputSource, c.inputFormat, outputSource, c.outputFormat, nullptr);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_FALSE(result.error.empty());
    }
}

// A source that asks the comparison to stop once it has been read from.
class StopOnRead : public codec::Source {
  public:
    StopOnRead(const Bytes& data, std::atomic<bool>& stop) : data_(data), stop_(stop) {}
    std::uint64_t size() const override { return data_.size(); }
    int read_at(std::uint64_t offset, void* buf, std::size_t n) override {
        stop_.store(true);
        std::memcpy(buf, data_.data() + offset, n);
        return 0;
    }

  private:
    const Bytes& data_;
    std::atomic<bool>& stop_;
};

// A stop asked for while the images stream ends the comparison there, long
// before the end of a large image.
TEST(CompareImages, StopsAtTheNextPieceWhenAsked) {
    const Bytes plain = mixed_bytes(4 * 1024 * 1024, 8);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> compared{0};
    StopOnRead input(plain, stop);
    MemorySource output(plain);
    const Comparison result =
        CompareImages(input, ImageFormat::ISO, output, ImageFormat::ISO, &compared, &stop);
    EXPECT_EQ(result.outcome, Outcome::Stopped);
    EXPECT_LT(compared.load(), plain.size() / 2);
}

// A JSO block whose LZO1X stream has a byte after its end marker: our own
// reader takes it, the pass reads with liblzo2, which refuses it, and says
// which block, on either side.
TEST(CompareImages, ReadsCompressedSidesWithDecodersOfOthers) {
    const Bytes plain = mixed_bytes(300001, 6);
    const Bytes jso = InFormat(ImageFormat::JSO, plain);
    const std::size_t block = first_compressed_jso_block(jso);
    const Bytes longer = jso_with_a_byte_after_block(jso, block);
    Bytes back;
    ASSERT_FALSE(decompress(codec::Format::jso, longer, back));
    ASSERT_TRUE(back == plain);
    const std::string says =
        "block " + std::to_string(block) + " is corrupt (bytes follow the end of its LZO1X stream)";
    MemorySource iso(plain), odd(longer);
    Comparison result = CompareImages(iso, ImageFormat::ISO, odd, ImageFormat::JSO, nullptr);
    EXPECT_EQ(result.outcome, Outcome::OutputUnreadable);
    EXPECT_EQ(result.error, says);
    result = CompareImages(odd, ImageFormat::JSO, iso, ImageFormat::ISO, nullptr);
    EXPECT_EQ(result.outcome, Outcome::InputUnreadable);
    EXPECT_EQ(result.error, says);
}

}  // namespace
}  // namespace orvanel::testing
