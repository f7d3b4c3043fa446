// libFuzzer target: the small-block deflate encoder on arbitrary blocks.
// What it writes must inflate back to the block with zlib and libdeflate,
// and it must keep to the room it is given. The first byte picks the level
// and whether the encoder has seen another block before; the second how
// much room it gets.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "deflate/block_writer.h"
#include "deflate/encoder.h"

namespace {

bool zlib_inflates(const uint8_t* packed, size_t size, const uint8_t* plain, size_t n) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<uint8_t> out(n + 1);
    z.next_in = const_cast<Bytef*>(packed);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == n && z.avail_in == 0 &&
                    (n == 0 || std::memcmp(out.data(), plain, n) == 0);
    inflateEnd(&z);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using orvanel::codec::SmallDeflate;
    if (size < 2) return 0;
    const int level = 8 + data[0] % 2;
    const bool warm = (data[0] & 0x80) != 0;
    const uint8_t* in = data + 2;
    const size_t n = size - 2;
    const size_t room = orvanel::codec::deflate::stored_size(n);
    // Room from nothing to enough for stored blocks.
    const size_t cap = data[1] == 255 ? room : room * data[1] / 255;

    SmallDeflate enc(level);
    std::vector<uint8_t> out(room + 16, 0xa5);
    if (warm) enc.raw(data, size, out.data(), room);  // state left from another block
    std::fill(out.begin(), out.end(), 0xa5);
    const size_t got = enc.raw(in, n, out.data(), cap);
    for (size_t i = got ? got : cap; i < out.size(); i++) {
        if (out[i] != 0xa5) __builtin_trap();  // written past what it reports
    }
    if (got > cap) __builtin_trap();
    if (cap == room && got == 0) __builtin_trap();  // stored blocks always fit
    if (got == 0) return 0;

    if (!zlib_inflates(out.data(), got, in, n)) __builtin_trap();
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> back(n);
    size_t actual = 0;
    const libdeflate_result r =
        libdeflate_deflate_decompress(d, out.data(), got, back.data(), n, &actual);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || actual != n || (n && std::memcmp(back.data(), in, n) != 0))
        __builtin_trap();

    // A fresh encoder writes the same bytes.
    SmallDeflate fresh(level);
    std::vector<uint8_t> again(room);
    if (fresh.raw(in, n, again.data(), cap) != got || std::memcmp(again.data(), out.data(), got))
        __builtin_trap();
    return 0;
}
