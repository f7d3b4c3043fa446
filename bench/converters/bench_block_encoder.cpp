// Compares deflate encoders on independent blocks of a real file against the
// classic baseline: zlib at level 9 on every block, one stream reused with
// deflateReset, raw deflate, a block that does not compress below its size
// counted as stored plain. Candidates: what the converters use per level
// (libdeflate, or our small-block encoder), our small-block encoder at each
// of its levels, the system's libdeflate at each of its, ISA-L and (on
// request) zopfli. Single thread; the candidates take turns chunk by chunk (A B A B
// ...) so that load from other work on the machine spreads evenly, each is
// timed by the CPU time of its thread (not the wall clock, which other work
// on a shared machine stretches), and only ratios to the baseline are meant
// to be compared. Every output is inflated with the system's libdeflate and
// checked.
// Usage: see kUsage below, or bench/README.md.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>
extern "C" {
#include <zopfli/deflate.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "deflate/encoder.h"
#include "deflate/levels.h"

namespace {

const char kUsage[] =
    "usage: bench_block_encoder FILE [--block N] [--max-mb N] [--chunk N] [--only LIST] "
    "[--zopfli]\n"
    "  FILE         real data (a tar of system folders, a disc image); never generated text\n"
    "  --block N    block size in bytes (default 2048; 8192 for DAX frames)\n"
    "  --max-mb N   read at most N MiB of FILE (default: all of it)\n"
    "  --chunk N    blocks per turn of each candidate (default 256)\n"
    "  --only LIST  comma-separated name prefixes of the candidates to run besides the\n"
    "               baseline (default: all but zopfli)\n"
    "  --zopfli     add zopfli (1 and 15 iterations): very slow, use with --max-mb\n";

// CPU time of the calling thread in seconds.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Encodes n bytes into at most cap bytes; returns the size, or 0 when it
// does not fit.
using EncodeFn = std::function<size_t(const uint8_t*, size_t, uint8_t*, size_t)>;

struct Candidate {
    std::string name;
    EncodeFn encode;
    double seconds = 0;
    uint64_t stored = 0;  // total bytes, a block that does not fit counted plain
    uint64_t plain_blocks = 0;
};

EncodeFn zlib9() {
    auto stream = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* z) {
        deflateEnd(z);
        delete z;
    });
    if (deflateInit2(stream.get(), 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::fprintf(stderr, "zlib: deflateInit2 failed\n");
        std::exit(1);
    }
    return [stream](const uint8_t* in, size_t n, uint8_t* out, size_t cap) -> size_t {
        z_stream* z = stream.get();
        deflateReset(z);
        z->next_in = const_cast<Bytef*>(in);
        z->avail_in = uInt(n);
        z->next_out = out;
        z->avail_out = uInt(cap);
        return deflate(z, Z_FINISH) == Z_STREAM_END ? z->total_out : 0;
    };
}

EncodeFn libdeflate_level(int level) {
    auto c = std::shared_ptr<libdeflate_compressor>(libdeflate_alloc_compressor(level),
                                                    libdeflate_free_compressor);
    return [c](const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
        return libdeflate_deflate_compress(c.get(), in, n, out, cap);
    };
}

// Our encoder with the paths of an instruction set (portable: what a
// processor without AVX2 gets).
EncodeFn ours(int level, orvanel::codec::CpuSet set) {
    auto c = std::make_shared<orvanel::codec::SmallDeflate>(level, set);
    return [c](const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
        return c->raw(in, n, out, cap);
    };
}

// What the converters use for a level.
EncodeFn converter_level(int level, size_t block) {
    auto c = std::make_shared<orvanel::codec::DeflateCompressor>(
        orvanel::codec::deflate_level_for(level), block);
    return [c](const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
        return c->raw(in, n, out, cap);
    };
}

EncodeFn isal(int level) {
    static const uint32_t kBuf[4] = {ISAL_DEF_LVL0_MIN, ISAL_DEF_LVL1_MIN, ISAL_DEF_LVL2_MIN,
                                     ISAL_DEF_LVL3_MIN};
    auto buf = std::make_shared<std::vector<uint8_t>>(kBuf[level] + 1);
    return [buf, level](const uint8_t* in, size_t n, uint8_t* out, size_t cap) -> size_t {
        isal_zstream s;
        isal_deflate_stateless_init(&s);
        s.level = uint32_t(level);
        s.level_buf = buf->data();
        s.level_buf_size = kBuf[level];
        s.end_of_stream = 1;
        s.flush = NO_FLUSH;
        s.next_in = const_cast<uint8_t*>(in);
        s.avail_in = uint32_t(n);
        s.next_out = out;
        s.avail_out = uint32_t(cap);
        return isal_deflate_stateless(&s) == COMP_OK ? s.total_out : 0;
    };
}

EncodeFn zopfli(int iterations) {
    return [iterations](const uint8_t* in, size_t n, uint8_t* out, size_t cap) -> size_t {
        ZopfliOptions options;
        ZopfliInitOptions(&options);
        options.numiterations = iterations;
        unsigned char bp = 0, *data = nullptr;
        size_t size = 0;
        ZopfliDeflate(&options, 2, 1, in, n, &bp, &data, &size);
        const size_t result = size <= cap ? size : 0;
        if (result) std::memcpy(out, data, size);
        std::free(data);
        return result;
    };
}

std::vector<uint8_t> read_file(const char* path, uint64_t max_bytes) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::perror(path);
        std::exit(1);
    }
    std::vector<uint8_t> data;
    uint8_t buf[1 << 16];
    size_t got;
    while (data.size() < max_bytes && (got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + std::min<uint64_t>(got, max_bytes - data.size()));
    }
    std::fclose(f);
    return data;
}

bool wanted(const std::string& name, const std::string& only) {
    if (only.empty()) return true;
    size_t at = 0;
    while (at <= only.size()) {
        size_t end = only.find(',', at);
        if (end == std::string::npos) end = only.size();
        const std::string prefix = only.substr(at, end - at);
        if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0) return true;
        at = end + 1;
    }
    return false;
}

// Runs one candidate over blocks [first, last) and checks what it wrote.
void run_chunk(Candidate& c, const std::vector<uint8_t>& data, size_t block, size_t first,
               size_t last, std::vector<uint8_t>& out, std::vector<size_t>& sizes,
               libdeflate_decompressor* d) {
    const double t0 = thread_seconds();
    for (size_t b = first; b < last; b++) {
        sizes[b - first] =
            c.encode(data.data() + b * block, block, out.data() + (b - first) * block, block - 1);
    }
    c.seconds += thread_seconds() - t0;
    std::vector<uint8_t> back(block);
    for (size_t b = first; b < last; b++) {
        const size_t size = sizes[b - first];
        c.stored += size ? size : block;
        if (size == 0) {
            c.plain_blocks++;
            continue;
        }
        size_t actual = 0;
        if (size >= block ||
            libdeflate_deflate_decompress(d, out.data() + (b - first) * block, size, back.data(),
                                          block, &actual) != LIBDEFLATE_SUCCESS ||
            actual != block || std::memcmp(back.data(), data.data() + b * block, block) != 0) {
            std::fprintf(stderr, "%s: block %zu does not inflate to its input\n", c.name.c_str(),
                         b);
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    size_t block = 2048, chunk = 256;
    uint64_t max_bytes = UINT64_MAX;
    std::string only;
    bool with_zopfli = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--block" && has_value) {
            block = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--max-mb" && has_value) {
            max_bytes = std::strtoull(argv[++i], nullptr, 10) << 20;
        } else if (a == "--chunk" && has_value) {
            chunk = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--only" && has_value) {
            only = argv[++i];
        } else if (a == "--zopfli") {
            with_zopfli = true;
        } else if (a[0] != '-' && !path) {
            path = argv[i];
        } else {
            std::fputs(kUsage, a == "--help" ? stdout : stderr);
            return a == "--help" ? 0 : 2;
        }
    }
    if (!path || block < 64 || block > (1u << 20) || chunk == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::vector<uint8_t> data = read_file(path, max_bytes);
    const size_t blocks = data.size() / block;

    std::vector<Candidate> cands;
    cands.push_back({"zlib-9 (baseline)", zlib9()});
    auto add = [&](const std::string& name, EncodeFn fn) {
        if (wanted(name, only)) cands.push_back({name, std::move(fn)});
    };
    for (int level = 1; level <= 9; level++) {
        add("converter-" + std::to_string(level), converter_level(level, block));
    }
    for (int level : {8, 9}) {
        add("ours-" + std::to_string(level), ours(level, orvanel::codec::cpu_set()));
        add("portable-ours-" + std::to_string(level),
            ours(level, orvanel::codec::CpuSet::portable));
    }
    for (int level = 1; level <= 12; level++) {
        add("libdeflate-" + std::to_string(level), libdeflate_level(level));
    }
    for (int level = 0; level <= 3; level++) add("isal-" + std::to_string(level), isal(level));
    if (with_zopfli) {
        add("zopfli-1", zopfli(1));
        add("zopfli-15", zopfli(15));
    }

    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(chunk * block);
    std::vector<size_t> sizes(chunk);
    for (size_t first = 0; first < blocks; first += chunk) {
        const size_t last = std::min(blocks, first + chunk);
        for (Candidate& c : cands) run_chunk(c, data, block, first, last, out, sizes, d);
    }
    libdeflate_free_decompressor(d);

    std::printf("%s: %zu blocks of %zu bytes (%.1f MiB), one thread, speeds by CPU time\n", path,
                blocks, block, double(blocks * block) / (1 << 20));
    std::printf("%-20s %10s %8s %8s %10s %9s\n", "encoder", "size", "size/z9", "speed/z9", "MB/s",
                "plain");
    const Candidate& base = cands[0];
    for (const Candidate& c : cands) {
        std::printf("%-20s %10llu %8.4f %8.2f %10.1f %9llu\n", c.name.c_str(),
                    (unsigned long long)c.stored, double(c.stored) / double(base.stored),
                    base.seconds / c.seconds, double(blocks * block) / c.seconds / 1e6,
                    (unsigned long long)c.plain_blocks);
    }
    return 0;
}
