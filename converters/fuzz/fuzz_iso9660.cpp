// libFuzzer target: the ISO 9660 reader that finds media files, on
// arbitrary bytes; every extent it reports starts inside the image.
#include "fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvanel::fuzz::InputSource src(data, size);
    std::vector<orvanel::codec::Extent> extents;
    orvanel::codec::find_media_extents(src, orvanel::codec::media_all, extents);
    for (const auto& e : extents) {
        if (e.offset >= size) __builtin_trap();
    }
    return 0;
}
