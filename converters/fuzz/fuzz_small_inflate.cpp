// libFuzzer target: our inflater for small blocks. An even first byte makes
// a round trip (zlib compresses the rest at the level and strategy the byte
// picks, ours must give it back); an odd one decodes the rest as a raw
// deflate stream, and ours must agree with zlib's inflate on whether it is
// a whole stream of exactly the plain size within its bytes, byte for byte
// when both accept it; cut in two, its halves decoded in two lists at once
// (raw_lists) must each give what they give alone. The same for the rest
// taken as a zlib stream (zlib(), zlib_lists). Every buffer ends exactly
// where the slack the decoder may use ends.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "coded_block.h"
#include "deflate/inflate.h"

namespace {

using orvanel::codec::InflateResult;
using orvanel::codec::kDecodeSlack;
using orvanel::codec::SmallInflate;

bool ours(const uint8_t* stream, size_t len, size_t n, std::vector<uint8_t>& out,
          bool wrapped = false) {
    static auto inflater = std::make_unique<SmallInflate>();
    std::vector<uint8_t> in(len + kDecodeSlack, 0);
    if (len) std::memcpy(in.data(), stream, len);
    out.assign(n + kDecodeSlack, 0);
    const bool ok = (wrapped ? inflater->zlib(in.data(), len, out.data(), n)
                             : inflater->raw(in.data(), len, out.data(), n)) == InflateResult::ok;
    out.resize(n);
    return ok;
}

// Two streams as two lists at once, the first then the second in one, the
// second then the first in the other, each in buffers of its own; each list
// gets what the streams got alone (ok0, ok1 and their bytes), up to the first
// that is not whole.
void ours_lists(const uint8_t* s0, size_t len0, size_t n0, const uint8_t* s1, size_t len1,
                size_t n1, bool ok0, bool ok1, const std::vector<uint8_t>& alone0,
                const std::vector<uint8_t>& alone1, bool wrapped) {
    static auto inflater = std::make_unique<SmallInflate>();
    std::vector<uint8_t> in0(len0 + kDecodeSlack, 0), in1(len1 + kDecodeSlack, 0);
    if (len0) std::memcpy(in0.data(), s0, len0);
    if (len1) std::memcpy(in1.data(), s1, len1);
    std::vector<uint8_t> out[4] = {
        std::vector<uint8_t>(n0 + kDecodeSlack), std::vector<uint8_t>(n1 + kDecodeSlack),
        std::vector<uint8_t>(n1 + kDecodeSlack), std::vector<uint8_t>(n0 + kDecodeSlack)};
    const orvanel::codec::CodedBlock a[2] = {{in0.data(), len0, out[0].data(), n0},
                                             {in1.data(), len1, out[1].data(), n1}};
    const orvanel::codec::CodedBlock b[2] = {{in1.data(), len1, out[2].data(), n1},
                                             {in0.data(), len0, out[3].data(), n0}};
    SmallInflate::ListResult ra, rb;
    if (wrapped) {
        inflater->zlib_lists(a, 2, b, 2, ra, rb);
    } else {
        inflater->raw_lists(a, 2, b, 2, ra, rb);
    }
    if (ra.done != (ok0 ? ok1 ? 2u : 1u : 0u) || rb.done != (ok1 ? ok0 ? 2u : 1u : 0u))
        __builtin_trap();
    if ((ra.why == InflateResult::ok) != (ra.done == 2) ||
        (rb.why == InflateResult::ok) != (rb.done == 2))
        __builtin_trap();
    auto same = [](const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
        return std::memcmp(got.data(), want.data(), want.size()) == 0;
    };
    if ((ra.done > 0 && !same(out[0], alone0)) || (ra.done > 1 && !same(out[1], alone1)) ||
        (rb.done > 0 && !same(out[2], alone1)) || (rb.done > 1 && !same(out[3], alone0)))
        __builtin_trap();
}

// zlib's verdict: raw deflate, or with `wrapped` a zlib stream.
bool zlib_inflates(const uint8_t* stream, size_t len, size_t n, std::vector<uint8_t>& out,
                   bool wrapped = false) {
    z_stream z{};
    if (inflateInit2(&z, wrapped ? 15 : -15) != Z_OK) __builtin_trap();
    out.assign(n, 0);
    z.next_in = const_cast<uint8_t*>(stream);
    z.avail_in = uInt(len);
    z.next_out = out.data();
    z.avail_out = uInt(n);
    const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == n;
    inflateEnd(&z);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    std::vector<uint8_t> mine, theirs;
    if (mode % 2 == 0) {
        static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE,
                                         Z_FILTERED};
        z_stream z{};
        if (deflateInit2(&z, (mode >> 1) % 10, Z_DEFLATED, -15, 9,
                         strategies[(mode >> 1) / 10 % 5]) != Z_OK)
            __builtin_trap();
        std::vector<uint8_t> stream(deflateBound(&z, uLong(n)) + 64);
        z.next_in = const_cast<uint8_t*>(rest);
        z.avail_in = uInt(n);
        z.next_out = stream.data();
        z.avail_out = uInt(stream.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) __builtin_trap();
        const size_t len = z.total_out;
        deflateEnd(&z);
        if (n == 0) return 0;  // the inflater decodes blocks of one byte or more
        if (!ours(stream.data(), len, n, mine)) __builtin_trap();
        if (std::memcmp(mine.data(), rest, n) != 0) __builtin_trap();
        return 0;
    }
    // The plain size to expect: 1 to 8129 bytes, from the first byte.
    const size_t plain = size_t(mode >> 1) * 64 + 1;
    for (const bool wrapped : {false, true}) {
        const bool they_accept = zlib_inflates(rest, n, plain, theirs, wrapped);
        const bool we_accept = ours(rest, n, plain, mine, wrapped);
        if (we_accept != they_accept) __builtin_trap();
        if (we_accept && mine != theirs) __builtin_trap();

        // Cut in two where the plain size says, the halves decoded at once
        // expecting sizes of their own.
        const size_t cut = plain % (n + 1), plain1 = 1 + (plain * 7) % 4096;
        std::vector<uint8_t> alone0, alone1;
        const bool ok0 = ours(rest, cut, plain, alone0, wrapped),
                   ok1 = ours(rest + cut, n - cut, plain1, alone1, wrapped);
        ours_lists(rest, cut, plain, rest + cut, n - cut, plain1, ok0, ok1, alone0, alone1,
                   wrapped);
    }
    return 0;
}
