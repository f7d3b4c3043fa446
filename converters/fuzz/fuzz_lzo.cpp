// libFuzzer target: our LZO1X decoder. An even first byte makes a round trip
// (liblzo2 compresses the rest at the level the byte picks, ours must give it
// back); an odd one decodes the rest as a stream, and ours must agree with
// liblzo2's safe decoder, byte for byte when both accept it. Both buffers end
// exactly where the slack the decoder may use ends.
#include <lzo1x.h>

#include <cstring>
#include <vector>

#include "coded_block.h"
#include "lzo/decode.h"

namespace {

using orvanel::codec::kDecodeSlack;
using orvanel::codec::lzo1x_decode;
using orvanel::codec::LzoResult;

bool ours(const uint8_t* stream, size_t len, size_t n, std::vector<uint8_t>& out) {
    std::vector<uint8_t> in(len + kDecodeSlack, 0);
    if (len) std::memcpy(in.data(), stream, len);
    out.assign(n + kDecodeSlack, 0);
    bool ok = lzo1x_decode(in.data(), len, out.data(), n) == LzoResult::ok;
    out.resize(n);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int init = lzo_init();
    if (init != LZO_E_OK || size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    std::vector<uint8_t> mine;
    if (mode % 2 == 0) {
        std::vector<unsigned char> work(LZO1X_999_MEM_COMPRESS);
        std::vector<uint8_t> stream(n + n / 16 + 64 + 3);
        lzo_uint len = 0;
        const int level = (mode / 2) % 10;
        int r = level == 0 ? lzo1x_1_compress(rest, n, stream.data(), &len, work.data())
                           : lzo1x_999_compress_level(rest, n, stream.data(), &len, work.data(),
                                                      nullptr, 0, nullptr, level);
        if (r != LZO_E_OK) __builtin_trap();
        if (!ours(stream.data(), len, n, mine)) __builtin_trap();
        if (n && std::memcmp(mine.data(), rest, n) != 0) __builtin_trap();
        return 0;
    }
    // The plain size to expect: 0 to 8191 bytes, from the first byte.
    const size_t plain = size_t(mode >> 1) * 64 + 1;
    std::vector<uint8_t> theirs(plain);
    lzo_uint out_len = plain;
    int r = lzo1x_decompress_safe(rest, n, theirs.data(), &out_len, nullptr);
    const bool they_accept = (r == LZO_E_OK || r == LZO_E_INPUT_NOT_CONSUMED) && out_len == plain;
    const bool we_accept = ours(rest, n, plain, mine);
    if (we_accept != they_accept) __builtin_trap();
    if (we_accept && mine != theirs) __builtin_trap();
    return 0;
}
