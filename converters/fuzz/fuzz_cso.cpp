// libFuzzer target: the CSO reader on arbitrary bytes.
#include "fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return orvanel::fuzz::decompress_input(orvanel::codec::Format::cso, data, size);
}
