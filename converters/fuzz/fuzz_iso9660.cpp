// libFuzzer target: the ISO 9660 reader that finds media files, on
// arbitrary bytes; every extent it reports starts inside the image.
#include "format/iso9660.h"
#include "fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvanel::fuzz::InputSource src(data, size);
    orvanel::codec::for_each_media_extent(src, orvanel::codec::media_all,
                                          [size](const orvanel::codec::Extent& e) {
                                              if (e.offset >= size) __builtin_trap();
                                          });
    return 0;
}
