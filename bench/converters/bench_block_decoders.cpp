// The physical limit of decoding: every block of a CSO, DAX or JSO image
// decoded in memory on one thread by each decoder the converters could use,
// with no reading, writing or threads around them. The decoders take turns,
// one pass each per round; it prints the best CPU time of each, its plain
// megabytes per second and its speed against the first row. For CSO and DAX
// our inflater runs one block at a time and in two lists at once (as ciso 0
// and daxcr -d run it) with the paths of each instruction set this
// processor has, and each set's row against the one before it round by
// round: what that set's own path adds. For JSO it prints the MD5 of the
// plain image too, which jiso -d must compute.
//
//   bench_block_decoders [--repeat N] IMAGE.cso|IMAGE.dax|IMAGE.jso
#include <isa-l/igzip_lib.h>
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

#include "coded_block.h"
#include "cpu_features.h"
#include "format/decoders.h"
#include "lzo/decode.h"
#include "run/plan.h"
#include "run/sizing.h"

namespace {

using orvanel::codec::kDecodeSlack;

// Counts the processor time of the whole process, so time spent waiting while other programs run
// does not enter the results.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Builds the value byte by byte, so p needs no alignment and the host's byte order does not
// matter: 00 08 00 00 gives 2048. Four bytes must be readable at p.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Where each block of the image lies, and whether it is stored plain.
struct Block {
    // Offset and length of the packed bytes in the file. For a CSO the length runs to the next
    // block's start, so it can include alignment padding after the stream.
    size_t at, len;
    bool plain;
};

struct Image {
    std::vector<uint8_t> file;  // with kDecodeSlack zero bytes after it
    uint64_t plain_size = 0;
    bool jso = false;
    bool dax = false;  // 8 KiB frames, each a zlib stream
    size_t block = 2048;
    // Entry i decodes to the plain bytes from i * block on; the last one may stand for fewer than
    // block bytes.
    std::vector<Block> blocks;
};

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Reads the whole file before any clock starts, tells the format by its magic, and turns each
// format's own index into the same list of blocks. Throws when the file cannot be read or is of
// another kind.
Image load(const std::string& path) {
    Image im;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw std::runtime_error("cannot open " + path);
    std::fseek(f.get(), 0, SEEK_END);
    const size_t size = size_t(std::ftell(f.get()));
    std::fseek(f.get(), 0, SEEK_SET);
    // The zero bytes at the end let a decoder that reads ahead work on the last block without
    // leaving the buffer.
    im.file.assign(size + kDecodeSlack, 0);
    if (std::fread(im.file.data(), 1, size, f.get()) != size)
        throw std::runtime_error("cannot read " + path);
    const uint8_t* h = im.file.data();
    if (size >= 24 && std::memcmp(h, "CISO", 4) == 0 && le32(h + 16) == 2048) {
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        im.plain_size = le32(h + 8) | uint64_t(le32(h + 12)) << 32;
        const unsigned shift = h[21];
        // Rounds up, so a short tail gets its own block: 5000 plain bytes give 7047 / 2048 = 3
        // blocks. The index holds one entry more than that, because each block ends where the next
        // entry begins.
        for (uint64_t i = 0; i < (im.plain_size + 2047) / 2048; ++i) {
            const uint32_t a = le32(h + 24 + 4 * i), b = le32(h + 28 + 4 * i);
            // Offsets are stored divided by 2^shift: with a shift of 2, entry 0x100 means byte
            // 0x400. The top bit is a flag and is masked off both entries; widening to size_t
            // first keeps the bits the shift moves past 32.
            const size_t from = size_t(a & 0x7fffffffu) << shift, to = size_t(b & 0x7fffffffu)
                                                                       << shift;
            // Only the block's own entry says whether it is plain; the flag in b belongs to the
            // following block.
            im.blocks.push_back({from, to - from, (a & 0x80000000u) != 0});
        }
    } else if (size >= 48 && std::memcmp(h, "JISO", 4) == 0 && h[10] == 0 && h[8] == 0 &&
               (h[6] | h[7] << 8) == 2048) {
        im.jso = true;
        im.plain_size = le32(h + 12);
        for (uint64_t i = 0; i < (im.plain_size + 2047) / 2048; ++i) {
            const uint32_t a = le32(h + 48 + 4 * i), b = le32(h + 52 + 4 * i);
            const size_t n = size_t(std::min<uint64_t>(2048, im.plain_size - i * 2048));
            // There is no flag here: a block is plain when its stored length equals its plain
            // length. That length must be the shortened one for the tail: of 5000 bytes, block 2
            // holds 5000 - 4096 = 904, so 904 stored bytes mean plain.
            im.blocks.push_back({a, b - a, b - a == n});
        }
    } else if (size >= 32 && std::memcmp(h, "DAX", 4) == 0) {
        // The magic was compared over four bytes, so the zero after the three letters had to match
        // as well.
        im.dax = true;
        im.block = 8192;
        im.plain_size = le32(h + 4);
        const uint64_t frames = (im.plain_size + 8191) / 8192;
        const uint32_t areas = le32(h + 12);
        std::vector<bool> nc(frames, false);
        // The area table follows a 4-byte offset and a 2-byte length per frame: with 100 frames it
        // starts at 32 + 600 = 632.
        const uint8_t* table = h + 32 + 6 * frames;
        for (uint32_t a = 0; a < areas; ++a) {
            // Held in 64 bits so that first + count cannot wrap. An area of first 10 and count 3
            // marks frames 10, 11 and 12 as plain; the bound on k drops whatever lies past the
            // last frame.
            const uint64_t first = le32(table + 8 * a), count = le32(table + 8 * a + 4);
            for (uint64_t k = first; k < first + count && k < frames; ++k) nc[k] = true;
        }
        for (uint64_t i = 0; i < frames; ++i)
            im.blocks.push_back({le32(h + 32 + 4 * i), le16(h + 32 + 4 * frames + 2 * i), nc[i]});
        for (const Block& b : im.blocks)
            if (b.at + b.len > size) throw std::runtime_error(path + ": a frame past the end");
    } else {
        throw std::runtime_error(path + ": not a CSO, DAX or LZO JSO image");
    }
    return im;
}

// Decodes block i (n plain bytes) into out; false when the decoder refuses it.
using DecodeBlock = std::function<bool(const uint8_t* in, size_t len, uint8_t* out, size_t n)>;

struct Decoder {
    const char* name;
    DecodeBlock decode;
    // When set, the blocks go as the workers of ciso 0 and daxcr -d take
    // them on two cores: in their batches, the compressed blocks of each in
    // two lists at once.
    std::shared_ptr<orvanel::codec::Decoder> lists = nullptr;
};

// The CPU time of one pass over every block.
double run(const Image& im, const Decoder& d, std::vector<uint8_t>& out) {
    auto size = [&](size_t i) {
        return size_t(std::min<uint64_t>(im.block, im.plain_size - i * im.block));
    };
    auto refused = [&](size_t i) {
        return std::runtime_error(std::string(d.name) + " refused block " + std::to_string(i));
    };
    const double start = cpu_seconds();
    if (d.lists) {
        static std::vector<orvanel::codec::CodedBlock> jobs;
        static std::vector<size_t> where;
        static orvanel::codec::ByteBuffer apart;
        const size_t per_batch =
            orvanel::codec::size_batches(uint32_t(im.block), 2).blocks_per_batch;
        for (size_t first = 0; first < im.blocks.size(); first += per_batch) {
            const size_t end = std::min(im.blocks.size(), first + per_batch);
            jobs.clear();
            where.clear();
            for (size_t i = first; i < end; ++i) {
                const Block& b = im.blocks[i];
                if (b.plain) continue;
                jobs.push_back({im.file.data() + b.at, b.len, out.data() + i * im.block, size(i)});
                where.push_back(i);
            }
            const orvanel::codec::DecodeReach r =
                decode_in_two_lists(*d.lists, jobs.data(), jobs.size(), apart);
            if (r.why) throw refused(where[r.done]);
            for (size_t i = first; i < end; ++i) {
                const Block& b = im.blocks[i];
                if (b.plain) std::memcpy(out.data() + i * im.block, im.file.data() + b.at, size(i));
            }
        }
        return cpu_seconds() - start;
    }
    for (size_t i = 0; i < im.blocks.size(); ++i) {
        const Block& b = im.blocks[i];
        uint8_t* to = out.data() + i * im.block;
        if (b.plain) {
            std::memcpy(to, im.file.data() + b.at, size(i));
        } else if (!d.decode(im.file.data() + b.at, b.len, to, size(i))) {
            throw refused(i);
        }
    }
    return cpu_seconds() - start;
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
            std::fprintf(
                stderr, "usage: bench_block_decoders [--repeat N] IMAGE.cso|IMAGE.dax|IMAGE.jso\n");
            return a == "--help" || a == "-h" ? 0 : 2;
        } else {
            path = a;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr,
                     "usage: bench_block_decoders [--repeat N] IMAGE.cso|IMAGE.dax|IMAGE.jso\n");
        return 2;
    }
    try {
        const Image im = load(path);
        libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
        z_stream zs{};
        inflateInit2(&zs, im.dax ? 15 : -15);
        lzo_init();
        using orvanel::codec::BlockStream;
        using orvanel::codec::CpuSet;
        std::vector<Decoder> decoders;
        size_t first_set = 0;  // the row of the first instruction set's
        if (!im.jso) {
            const bool dax = im.dax;
            decoders.push_back({"zlib (the classic tool's)",
                                [&](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                                    inflateReset(&zs);
                                    zs.next_in = const_cast<uint8_t*>(in);
                                    zs.avail_in = uInt(len);
                                    zs.next_out = out;
                                    zs.avail_out = uInt(n);
                                    return inflate(&zs, Z_FINISH) == Z_STREAM_END;
                                }});
            auto libdeflate = [ld, dax](const uint8_t* in, size_t len, uint8_t* out, size_t n,
                                        size_t* used, size_t* made) {
                return dax ? libdeflate_zlib_decompress_ex(ld, in, len, out, n, used, made)
                           : libdeflate_deflate_decompress_ex(ld, in, len, out, n, used, made);
            };
            decoders.push_back({"libdeflate, exact sizes",
                                [=](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                                    size_t used = 0;
                                    return libdeflate(in, len, out, n, &used, nullptr) ==
                                           LIBDEFLATE_SUCCESS;
                                }});
            decoders.push_back({"libdeflate with slack",
                                [=](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                                    size_t used = 0, made = 0;
                                    return libdeflate(in, len + kDecodeSlack, out, n + kDecodeSlack,
                                                      &used, &made) == LIBDEFLATE_SUCCESS &&
                                           used <= len && made == n;
                                }});
            if (!dax) {
                decoders.push_back({"ISA-L, exact sizes",
                                    [](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                                        static inflate_state st;
                                        isal_inflate_reset(&st);
                                        st.next_in = const_cast<uint8_t*>(in);
                                        st.avail_in = uint32_t(len);
                                        st.next_out = out;
                                        st.avail_out = uint32_t(n);
                                        st.crc_flag = ISAL_DEFLATE;
                                        return isal_inflate_stateless(&st) == ISAL_DECOMP_OK &&
                                               st.total_out == n;
                                    }});
            }
            const BlockStream stream = dax ? BlockStream::zlib : BlockStream::raw_deflate;
            const std::shared_ptr<orvanel::codec::Decoder> one(
                orvanel::codec::make_decoder(stream, false).release());
            static std::string one_name;
            one_name = std::string("ours, one at a time, ") +
                       orvanel::codec::cpu_set_name(orvanel::codec::cpu_set());
            decoders.push_back(
                {one_name.c_str(), [one](const uint8_t* in, size_t len, uint8_t* out, size_t n) {
                     return one->decode(in, len, out, n) == nullptr;
                 }});
            // Two lists at once with each set's paths, from portable up.
            static std::vector<std::string> names;
            names.reserve(8);
            first_set = decoders.size();
            for (int s = 0; s <= int(orvanel::codec::cpu_set()); ++s) {
                const CpuSet set = CpuSet(s);
                names.push_back(std::string("ours, two lists, ") +
                                orvanel::codec::cpu_set_name(set));
                decoders.push_back(
                    {names.back().c_str(), nullptr,
                     std::shared_ptr<orvanel::codec::Decoder>(
                         orvanel::codec::make_decoder(stream, false, set).release())});
            }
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
        std::printf(
            "%s: %zu blocks of %zu bytes, %.1f MiB plain; CPU seconds on one thread, "
            "%d rounds\n\n",
            path.c_str(), im.blocks.size(), im.block, double(im.plain_size) / 1048576, repeat);
        // The decoders take turns, one pass each per round, so that a machine
        // whose speed drifts slows them all alike; each keeps its best pass,
        // and the last against the one before it also the ratio of each round.
        std::vector<double> best(decoders.size(), 1e30);
        std::vector<std::vector<double>> rounds;
        for (int r = 0; r < repeat; ++r) {
            std::vector<double> round(decoders.size());
            for (size_t k = 0; k < decoders.size(); ++k) {
                round[k] = run(im, decoders[k], k == 0 ? reference : out);
                if (k > 0 && std::memcmp(out.data(), reference.data(), size_t(im.plain_size)))
                    throw std::runtime_error(std::string(decoders[k].name) +
                                             " decoded another image");
                best[k] = std::min(best[k], round[k]);
            }
            rounds.push_back(round);
        }
        std::printf("  %-34s %8s %8s %8s\n", "decoder", "cpu s", "MB/s", "speed");
        const double first = best[0];
        for (size_t k = 0; k < decoders.size(); ++k)
            std::printf("  %-34s %8.3f %8.0f %7.2fx\n", decoders[k].name, best[k],
                        double(im.plain_size) / best[k] / 1e6, first / best[k]);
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
        // Each row against the one before it, round by round: for our
        // instruction sets, what each set's own path adds; for JSO ours
        // against liblzo2.
        std::printf("\n");
        for (size_t k = std::max<size_t>(first_set, 1) + (im.jso ? 0 : 1); k < decoders.size();
             ++k) {
            std::printf("  %s against %s, round by round:", decoders[k].name, decoders[k - 1].name);
            for (const auto& round : rounds) std::printf(" %.3fx", round[k - 1] / round[k]);
            std::printf("\n");
        }
        if (!im.jso) {
            // Two lists at once against one block at a time, both with the
            // richest set.
            const size_t two = decoders.size() - 1, one = first_set - 1;
            std::printf("  %s against %s, round by round:", decoders[two].name, decoders[one].name);
            for (const auto& round : rounds) std::printf(" %.3fx", round[one] / round[two]);
            std::printf("\n");
        }
        inflateEnd(&zs);
        libdeflate_free_decompressor(ld);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_block_decoders: %s\n", e.what());
        return 1;
    }
    return 0;
}
