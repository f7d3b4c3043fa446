// The physical limit of decoding: every block of a CSO or JSO image decoded
// in memory on one thread by each decoder the converters could use, with no
// reading, writing or threads around them. Prints the CPU time of each, its
// plain megabytes per second and its speed against the first row (for CSO
// also our inflater for small blocks, which the converters do not use); for JSO
// also the MD5 of the plain image, which jiso -d must compute.
//
//   bench_block_decoders [--repeat N] IMAGE.cso|IMAGE.jso
#include <libdeflate.h>
#include <lzo1x.h>
#include <openssl/evp.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "blocks.h"
#include "lzo_decode.h"
#include "small_inflate.h"

namespace {

using orvanel::codec::kDecodeSlack;

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where each block of the image lies, and whether it is stored plain.
struct Block {
    size_t at, len;
    bool plain;
};

struct Image {
    std::vector<uint8_t> file;  // with kDecodeSlack zero bytes after it
    uint64_t plain_size = 0;
    bool jso = false;
    std::vector<Block> blocks;
};

Image load(const std::string& path) {
    Image im;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::fseek(f.get(), 0, SEEK_END);
    const size_t size = size_t(std::ftell(f.get()));
    std::fseek(f.get(), 0, SEEK_SET);
    im.file.assign(size + kDecodeSlack, 0);
    if (std::fread(im.file.data(), 1, size, f.get()) != size)
        throw std::runtime_error("cannot read " + path);
    const uint8_t* h = im.file.data();
    if (size >= 24 && std::memcmp(h, "CISO", 4) == 0 && le32(h + 16) == 2048) {
        im.plain_size = le32(h + 8) | uint64_t(le32(h + 12)) << 32;
        const unsigned shift = h[21];
        for (uint64_t i = 0; i < (im.plain_size + 2047) / 2048; ++i) {
            const uint32_t a = le32(h + 24 + 4 * i), b = le32(h + 28 + 4 * i);
            const size_t from = size_t(a & 0x7fffffffu) << shift, to = size_t(b & 0x7fffffffu)
                                                                       << shift;
            im.blocks.push_back({from, to - from, (a & 0x80000000u) != 0});
        }
    } else if (size >= 48 && std::memcmp(h, "JISO", 4) == 0 && h[10] == 0 && h[8] == 0 &&
               (h[6] | h[7] << 8) == 2048) {
        im.jso = true;
        im.plain_size = le32(h + 12);
        for (uint64_t i = 0; i < (im.plain_size + 2047) / 2048; ++i) {
            const uint32_t a = le32(h + 48 + 4 * i), b = le32(h + 52 + 4 * i);
            const size_t n = size_t(std::min<uint64_t>(2048, im.plain_size - i * 2048));
            im.blocks.push_back({a, b - a, b - a == n});
        }
    } else {
        throw std::runtime_error(path + ": not a CSO or an LZO JSO image of 2048-byte blocks");
    }
    return im;
}

// Decodes block i (n plain bytes) into out; false when the decoder refuses it.
using DecodeBlock = std::function<bool(const uint8_t* in, size_t len, uint8_t* out, size_t n)>;

struct Decoder {
    const char* name;
    DecodeBlock decode;
};

// The best CPU time of `repeat` passes over every block; the output must
// equal `reference` when one is given.
double run(const Image& im, const Decoder& d, int repeat, std::vector<uint8_t>& out,
           const std::vector<uint8_t>* reference) {
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
        const double start = cpu_seconds();
        for (size_t i = 0; i < im.blocks.size(); ++i) {
            const Block& b = im.blocks[i];
            const size_t n = size_t(std::min<uint64_t>(2048, im.plain_size - i * 2048));
            uint8_t* to = out.data() + i * 2048;
            if (b.plain) {
                std::memcpy(to, im.file.data() + b.at, n);
            } else if (!d.decode(im.file.data() + b.at, b.len, to, n)) {
                throw std::runtime_error(std::string(d.name) + " refused block " +
                                         std::to_string(i));
            }
        }
        best = std::min(best, cpu_seconds() - start);
    }
    if (reference && std::memcmp(out.data(), reference->data(), size_t(im.plain_size)) != 0)
        throw std::runtime_error(std::string(d.name) + " decoded another image");
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--help" || a == "-h" || !path.empty()) {
            std::fprintf(stderr, "usage: bench_block_decoders [--repeat N] IMAGE.cso|IMAGE.jso\n");
            return a == "--help" || a == "-h" ? 0 : 2;
        } else {
            path = a;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: bench_block_decoders [--repeat N] IMAGE.cso|IMAGE.jso\n");
        return 2;
    }
    try {
        const Image im = load(path);
        libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
        auto inflater = std::make_unique<orvanel::codec::SmallInflate>();
        z_stream zs{};
        inflateInit2(&zs, -15);
        lzo_init();
        std::vector<Decoder> decoders;
        if (!im.jso) {
            decoders.push_back({"zlib (the classic tool's)",
                                [&](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                                    inflateReset(&zs);
                                    zs.next_in = const_cast<uint8_t*>(in);
                                    zs.avail_in = uInt(len);
                                    zs.next_out = out;
                                    zs.avail_out = uInt(n);
                                    return inflate(&zs, Z_FINISH) == Z_STREAM_END;
                                }});
            decoders.push_back({"libdeflate, exact sizes",
                                [&](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                                    size_t used = 0;
                                    return libdeflate_deflate_decompress_ex(ld, in, len, out, n,
                                                                            &used, nullptr) ==
                                           LIBDEFLATE_SUCCESS;
                                }});
            decoders.push_back({"libdeflate with slack (ciso 0)",
                                [&](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                                    size_t used = 0, made = 0;
                                    return libdeflate_deflate_decompress_ex(
                                               ld, in, len + kDecodeSlack, out, n + kDecodeSlack,
                                               &used, &made) == LIBDEFLATE_SUCCESS &&
                                           used <= len && made == n;
                                }});
            decoders.push_back({"ours for small blocks, with slack",
                                [&](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                                    return inflater->raw(in, len, out, n) ==
                                           orvanel::codec::InflateResult::ok;
                                }});
        } else {
            decoders.push_back(
                {"liblzo2 safe", [](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                     lzo_uint made = n;
                     int r = lzo1x_decompress_safe(in, len, out, &made, nullptr);
                     return (r == LZO_E_OK || r == LZO_E_INPUT_NOT_CONSUMED) && made == n;
                 }});
            decoders.push_back(
                {"ours (jiso -d)", [](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                     return orvanel::codec::lzo1x_decode(in, len, out, n) ==
                            orvanel::codec::LzoResult::ok;
                 }});
        }
        std::vector<uint8_t> reference(size_t(im.plain_size) + kDecodeSlack),
            out(size_t(im.plain_size) + kDecodeSlack);
        std::printf("%s: %zu blocks, %.1f MiB plain; CPU seconds on one thread, best of %d\n\n",
                    path.c_str(), im.blocks.size(), double(im.plain_size) / 1048576, repeat);
        std::printf("  %-34s %8s %8s %8s\n", "decoder", "cpu s", "MB/s", "speed");
        double first = 0;
        for (size_t k = 0; k < decoders.size(); ++k) {
            double s = run(im, decoders[k], repeat, k == 0 ? reference : out,
                           k == 0 ? nullptr : &reference);
            if (k == 0) first = s;
            std::printf("  %-34s %8.3f %8.0f %7.2fx\n", decoders[k].name, s,
                        double(im.plain_size) / s / 1e6, first / s);
        }
        // The floors beside them: copying the plain image, and its MD5.
        double copy = 1e30, md5 = 1e30;
        for (int r = 0; r < repeat; ++r) {
            double start = cpu_seconds();
            std::memcpy(out.data(), reference.data(), size_t(im.plain_size));
            copy = std::min(copy, cpu_seconds() - start);
            if (!im.jso) continue;
            start = cpu_seconds();
            uint8_t digest[16];
            unsigned len = 16;
            std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
            EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
            EVP_DigestUpdate(ctx.get(), reference.data(), size_t(im.plain_size));
            EVP_DigestFinal_ex(ctx.get(), digest, &len);
            md5 = std::min(md5, cpu_seconds() - start);
        }
        std::printf("  %-34s %8.3f %8.0f %7.2fx\n", "memcpy of the plain image", copy,
                    double(im.plain_size) / copy / 1e6, first / copy);
        if (im.jso)
            std::printf("  %-34s %8.3f %8.0f %7.2fx\n", "MD5 of the plain image", md5,
                        double(im.plain_size) / md5 / 1e6, first / md5);
        inflateEnd(&zs);
        libdeflate_free_decompressor(ld);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_block_decoders: %s\n", e.what());
        return 1;
    }
    return 0;
}
