// libFuzzer target: the three writers on arbitrary plain images; what each
// writes must read back to the same bytes, with our decoders and with
// libdeflate and liblzo2, and every block must pass the writer tests' judge
// (judge.h). The first byte picks the format, the level and whether DAX
// keeps media frames plain.
#include "fuzz_source.h"
#include "judge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvanel;
    if (size == 0) return 0;
    const codec::Format format = codec::Format(data[0] % 3);
    codec::Options options;
    options.threads = 1;
    options.level = 1 + (data[0] / 3) % 9;
    options.keep_media_plain = (data[0] & 0x80) != 0;
    fuzz::InputSource iso(data + 1, size - 1);
    fuzz::VectorSink packed;
    if (codec::compress(format, iso, packed, options)) __builtin_trap();
    if (!testing::judge_image(format, data + 1, size - 1, packed.bytes.data(), packed.bytes.size())
             .empty())
        __builtin_trap();
    for (bool reference : {false, true}) {
        fuzz::InputSource image(packed.bytes.data(), packed.bytes.size());
        fuzz::VectorSink back;
        options.reference_decoders = reference;
        if (codec::decompress(format, image, back, options)) __builtin_trap();
        if (back.bytes.size() != size - 1 ||
            (size > 1 && std::memcmp(back.bytes.data(), data + 1, size - 1) != 0))
            __builtin_trap();
    }
    return 0;
}
