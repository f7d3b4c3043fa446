// Reading the plain size an image declares in its header, which the job
// checks after every stage.
#include <gtest/gtest.h>

#include <functional>

#include "orvanel/codec.h"
#include "support.h"

namespace orvanel::testing {
namespace {

using codec::Errc;
using codec::Format;

const Format kFormats[] = {Format::cso, Format::dax, Format::jso};

// The last branch labels whatever is neither CSO nor DAX as JSO, so a format added to kFormats
// needs its own branch here to get a correct trace.
const char* Name(Format format) {
    return format == Format::cso ? "CSO" : format == Format::dax ? "DAX" : "JSO";
}

TEST(PlainSize, IsTheSizeOfTheImageThatWasCompressed) {
    for (const Format format : kFormats) {
        // The sizes cover an empty image, a single byte, a length that is no multiple of 2048
        // (70001 = 34 * 2048 + 369) and an exact multiple (81920). The declared size must be the
        // true length, not one rounded up to whole sectors.
        for (const size_t size : {size_t(0), size_t(1), size_t(70001), size_t(2048 * 40)}) {
            SCOPED_TRACE(std::string(Name(format)) + " of " + std::to_string(size));
            Bytes image;
            ASSERT_FALSE(compress(format, mixed_bytes(size, 3), image));
            MemorySource source(image);
            // 12345 is none of the sizes tried, so a call that reports success without storing a
            // size fails the comparison below.
            uint64_t declared = 12345;
            const codec::Error error = codec::read_plain_size(format, source, declared);
            EXPECT_FALSE(error) << error.what;
            EXPECT_EQ(declared, size);
        }
    }
}

TEST(PlainSize, RefusesWhatTheReaderRefuses) {
    struct Case {
        const char* what;
        Format format;
        // The bytes are passed by reference so that a case can overwrite fields, shorten the image
        // or replace it altogether.
        std::function<void(Bytes&)> damage;
        Errc code;
        const char* inMessage;
    };
    // Two CSO cases share the code truncated and differ only in their message: cut to 20 bytes the
    // header itself is incomplete, while at 40 bytes the header can be read but the index cannot.
    const Case cases[] = {
        {"an ISO image", Format::cso, [](Bytes& b) { b = mixed_bytes(b.size(), 5); },
         Errc::not_this_format, "not a CSO image"},
        {"another format", Format::jso, [](Bytes& b) { b[0] = 'C'; }, Errc::not_this_format,
         "not a JSO image"},
        {"an empty file", Format::dax, [](Bytes& b) { b.clear(); }, Errc::not_this_format, "empty"},
        {"a cut header", Format::cso, [](Bytes& b) { b.resize(20); }, Errc::truncated, "header"},
        {"CSO version 2", Format::cso, [](Bytes& b) { b[20] = 2; }, Errc::unsupported, "version 2"},
        {"DAX version 7", Format::dax, [](Bytes& b) { put_le32(b, 8, 7); }, Errc::unsupported,
         "version 7"},
        {"JSO method 7", Format::jso, [](Bytes& b) { b[10] = 7; }, Errc::unsupported, "method 7"},
        {"an index past the end", Format::cso, [](Bytes& b) { b.resize(40); }, Errc::truncated,
         "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image;
        ASSERT_FALSE(compress(c.format, mixed_bytes(70001, 4), image));
        // The damage is done to a freshly compressed, valid image, so the one change is the sole
        // reason for the refusal. It must happen before the source is built on these bytes.
        c.damage(image);
        MemorySource source(image);
        uint64_t declared = 12345;
        const codec::Error error = codec::read_plain_size(c.format, source, declared);
        EXPECT_EQ(error.code, c.code) << error.what;
        EXPECT_NE(error.what.find(c.inMessage), std::string::npos) << error.what;
        // A refused image must leave the caller's variable as it was; the starting value has to
        // survive.
        EXPECT_EQ(declared, 12345u);
    }
}

}  // namespace
}  // namespace orvanel::testing
