// Measures ciso.exe, daxcr.exe and jiso.exe against a classic baseline built
// here in the same run: a single-threaded CSO compressor that deflates one
// 2048-byte block at a time with zlib at level 9 (one stream reused, raw
// deflate, a block stored plain when not smaller), and its inverse. Prints
// size and wall-time ratios, thread scaling and peak resident memory.
// Usage: see kUsage below, or bench/README.md.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "isogen.h"

extern char** environ;

namespace {

const char kUsage[] =
    "usage: bench_converters [--size-mb N] [--seed N] [--dir DIR] [--memory-mb N] [--keep]\n"
    "  --size-mb N    size of the generated ISO 9660 image (default 256)\n"
    "  --dir DIR      where to make the work folder (default /dev/shm, a RAM disk, so\n"
    "                 that disk write-back does not blur the figures; needs about\n"
    "                 5x the size)\n"
    "  --memory-mb N  also measure peak memory on images of N MiB (CSO) and\n"
    "                 4095 MiB (DAX, JSO); 0 skips it (default 0; use 4200)\n"
    "  --repeat N     run every measurement N times and keep the fastest (default 1)\n"
    "  --memory-only  skip the speed and size figures\n"
    "  --keep         keep the work files\n";

struct Config {
    uint64_t size_mb = 256;
    uint64_t seed = 1;
    uint64_t memory_mb = 0;
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    bool keep = false;
    int repeat = 1;
    bool memory_only = false;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct RunResult {
    double seconds = 0;
    long max_rss_kb = 0;
};

int g_repeat = 1;

// Runs a converter with extra environment settings; throws when it fails.
RunResult run_once(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> envs(env);
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    RunResult r{seconds_since(start), ru.ru_maxrss};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
    return r;
}

// The fastest of the repeated runs (other work on the machine only slows runs down).
RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    RunResult best = run_once(args, env);
    for (int i = 1; i < g_repeat; ++i) {
        RunResult r = run_once(args, env);
        if (r.seconds < best.seconds) best = r;
    }
    return best;
}

template <class Fn>
double fastest(Fn fn) {
    double best = fn();
    for (int i = 1; i < g_repeat; ++i) best = std::min(best, fn());
    return best;
}

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::vector<uint8_t> read_all(const std::string& path) {
    std::vector<uint8_t> data(file_size(path));
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f || std::fread(data.data(), 1, data.size(), f.get()) != data.size())
        throw std::runtime_error("cannot read " + path);
    return data;
}

bool same_files(const std::string& a, const std::string& b) {
    std::unique_ptr<FILE, int (*)(FILE*)> fa(std::fopen(a.c_str(), "rb"), std::fclose),
        fb(std::fopen(b.c_str(), "rb"), std::fclose);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        size_t na = std::fread(ba.data(), 1, ba.size(), fa.get()),
               nb = std::fread(bb.data(), 1, bb.size(), fb.get());
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
        if (na == 0) return true;
    }
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The classic compressor: one zlib stream at level 9, reset for every block.
double baseline_compress(const std::string& iso, const std::string& cso) {
    auto start = Clock::now();
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(iso.c_str(), "rb"), std::fclose),
        out(std::fopen(cso.c_str(), "wb"), std::fclose);
    const uint64_t size = file_size(iso), blocks = (size + 2047) / 2048;
    std::vector<uint8_t> header(24, 0), index(4 * (blocks + 1)), block(2048), packed(2048);
    std::memcpy(header.data(), "CISO", 4);
    put32(&header[4], 24);
    put32(&header[8], uint32_t(size));
    put32(&header[12], uint32_t(size >> 32));
    put32(&header[16], 2048);
    header[20] = 1;
    std::fwrite(header.data(), 1, 24, out.get());
    std::fwrite(index.data(), 1, index.size(), out.get());
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    uint64_t pos = 24 + index.size();
    for (uint64_t i = 0; i < blocks; ++i) {
        size_t n = std::fread(block.data(), 1, 2048, in.get());
        deflateReset(&zs);
        zs.next_in = block.data();
        zs.avail_in = uInt(n);
        zs.next_out = packed.data();
        zs.avail_out = uInt(n);
        bool plain = deflate(&zs, Z_FINISH) != Z_STREAM_END || zs.total_out >= n;
        size_t stored = plain ? n : zs.total_out;
        std::fwrite(plain ? block.data() : packed.data(), 1, stored, out.get());
        put32(&index[4 * i], uint32_t(pos) | (plain ? 0x80000000u : 0));
        pos += stored;
    }
    put32(&index[4 * blocks], uint32_t(pos));
    deflateEnd(&zs);
    std::fseek(out.get(), 24, SEEK_SET);
    std::fwrite(index.data(), 1, index.size(), out.get());
    out.reset();
    return seconds_since(start);
}

// Its inverse: one inflate stream, reset for every block.
double baseline_decompress(const std::string& cso, const std::string& iso) {
    auto start = Clock::now();
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(cso.c_str(), "rb"), std::fclose),
        out(std::fopen(iso.c_str(), "wb"), std::fclose);
    uint8_t header[24];
    if (std::fread(header, 1, 24, in.get()) != 24) throw std::runtime_error("short baseline CSO");
    const uint64_t size = get32(header + 8) | uint64_t(get32(header + 12)) << 32,
                   blocks = (size + 2047) / 2048;
    std::vector<uint8_t> index(4 * (blocks + 1)), packed(4096), block(2048);
    if (std::fread(index.data(), 1, index.size(), in.get()) != index.size())
        throw std::runtime_error("short index");
    z_stream zs{};
    inflateInit2(&zs, -15);
    for (uint64_t i = 0; i < blocks; ++i) {
        uint32_t a = get32(&index[4 * i]), b = get32(&index[4 * i + 4]);
        size_t room = (b & 0x7fffffff) - (a & 0x7fffffff),
               n = size_t(std::min<uint64_t>(2048, size - i * 2048));
        if (std::fread(packed.data(), 1, room, in.get()) != room)
            throw std::runtime_error("short block");
        if (a & 0x80000000u) {
            std::fwrite(packed.data(), 1, n, out.get());
            continue;
        }
        inflateReset(&zs);
        zs.next_in = packed.data();
        zs.avail_in = uInt(room);
        zs.next_out = block.data();
        zs.avail_out = uInt(n);
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("baseline inflate failed");
        std::fwrite(block.data(), 1, n, out.get());
    }
    inflateEnd(&zs);
    return seconds_since(start);
}

// Bytes that a CSO (shift 0) spends on the blocks that `mask` selects.
uint64_t bytes_of_blocks(const std::vector<uint8_t>& cso, const std::vector<bool>& mask) {
    uint64_t sum = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i])
            sum +=
                (get32(&cso[24 + 4 * i + 4]) & 0x7fffffff) - (get32(&cso[24 + 4 * i]) & 0x7fffffff);
    }
    return sum;
}

std::vector<bool> compressed_blocks(const std::vector<uint8_t>& cso) {
    uint64_t blocks = (get32(&cso[8]) + 2047ull) / 2048;
    std::vector<bool> mask(blocks);
    for (size_t i = 0; i < blocks; ++i) mask[i] = !(get32(&cso[24 + 4 * i]) & 0x80000000u);
    return mask;
}

void verdict(const char* what, bool met, const std::string& figure) {
    std::printf("  %-58s %-6s %s\n", what, met ? "met" : "NOT met", figure.c_str());
}

std::string num(double v, int decimals = 2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

struct Bench {
    Config cfg;
    std::string files = ORVANEL_BENCH_FILES_DIR;
    std::string iso, base_cso, base_iso;
    double base_c = 0, base_d = 0;
    uint64_t iso_size = 0, base_size = 0;

    std::string work;                  // a fresh folder made for this run
    std::vector<std::string> created;  // the files in it, removed at the end

    std::string tool(const char* name) const { return files + "/" + name; }
    std::string path(const std::string& name) {
        std::string p = work + "/" + name;
        if (std::find(created.begin(), created.end(), p) == created.end()) created.push_back(p);
        return p;
    }
    void clean_up() {
        for (const auto& p : created) std::remove(p.c_str());
        rmdir(work.c_str());
    }

    void make_image(const std::string& out, uint64_t mb) {
        orvanel::isogen::Options o;
        o.size = mb << 20;
        o.seed = cfg.seed;
        std::string why;
        if (!orvanel::isogen::write_file(orvanel::isogen::Image(o), out, why))
            throw std::runtime_error(why);
    }

    void row(const char* name, const RunResult& r, uint64_t out_size, double base_time) {
        std::printf(
            "%-22s %8.2f s  %6.2fx faster  %7.1f MB/s  size %6.3f of baseline  rss %6.1f MB\n",
            name, r.seconds, base_time / r.seconds, double(iso_size) / r.seconds / 1e6,
            out_size ? double(out_size) / double(base_size) : 0.0, double(r.max_rss_kb) / 1024);
    }

    void check_same(const std::string& a, const std::string& b) {
        if (!same_files(a, b)) throw std::runtime_error(b + " differs from " + a);
    }

    void speed_and_size();
    void memory();
};

void Bench::speed_and_size() {
    iso = path("bench.iso");
    base_cso = path("baseline.cso");
    base_iso = path("baseline.iso");
    make_image(iso, cfg.size_mb);
    iso_size = file_size(iso);
    base_c = fastest([&] { return baseline_compress(iso, base_cso); });
    base_d = fastest([&] { return baseline_decompress(base_cso, base_iso); });
    check_same(iso, base_iso);
    base_size = file_size(base_cso);
    std::printf(
        "image %llu MiB (seed %llu); baseline zlib-9 CSO: %.3f of the image, compress %.2f s, "
        "decompress %.2f s\n\n",
        static_cast<unsigned long long>(cfg.size_mb), static_cast<unsigned long long>(cfg.seed),
        double(base_size) / double(iso_size), base_c, base_d);

    RunResult c[10];
    for (int level : {1, 5, 9}) {
        std::string out = path("ciso" + std::to_string(level) + ".cso");
        c[level] = run({tool("ciso.exe"), std::to_string(level), iso, out});
        row(("ciso.exe " + std::to_string(level)).c_str(), c[level], file_size(out), base_c);
    }
    RunResult c0 = run({tool("ciso.exe"), "0", path("ciso9.cso"), path("ciso0.iso")});
    check_same(iso, path("ciso0.iso"));
    row("ciso.exe 0 (vs inflate)", c0, 0, base_d);

    RunResult dax = run({tool("daxcr.exe"), "-l9", iso, path("d.dax")});
    row("daxcr.exe -l9", dax, file_size(path("d.dax")), base_c);
    RunResult dax1 = run({tool("daxcr.exe"), "-l9", iso, path("d1.dax")}, {"ORVANEL_THREADS=1"});
    row("daxcr.exe -l9 1 thread", dax1, file_size(path("d1.dax")), base_c);
    RunResult daxa = run({tool("daxcr.exe"), "-l9", "-a", iso, path("da.dax")});
    row("daxcr.exe -l9 -a", daxa, file_size(path("da.dax")), base_c);
    RunResult daxd = run({tool("daxcr.exe"), "-d", path("d.dax"), path("dax.iso")});
    check_same(iso, path("dax.iso"));
    row("daxcr.exe -d (vs inflate)", daxd, 0, base_d);

    RunResult jso = run({tool("jiso.exe"), "-c", "-l", "9", "-i", iso, "-o", path("j.jso")});
    row("jiso.exe -l 9", jso, file_size(path("j.jso")), base_c);
    RunResult jso1 = run({tool("jiso.exe"), "-c", "-l", "9", "-i", iso, "-o", path("j1.jso")},
                         {"ORVANEL_THREADS=1"});
    row("jiso.exe -l 9 1 thread", jso1, file_size(path("j1.jso")), base_c);
    RunResult jso_fast = run({tool("jiso.exe"), "-c", "-l", "1", "-i", iso, "-o", path("jf.jso")});
    row("jiso.exe -l 1", jso_fast, file_size(path("jf.jso")), base_c);
    RunResult jsod = run({tool("jiso.exe"), "-d", "-i", path("j.jso"), "-o", path("jso.iso")});
    check_same(iso, path("jso.iso"));
    row("jiso.exe -d (vs inflate)", jsod, 0, base_d);

    std::vector<uint8_t> base = read_all(base_cso), c9 = read_all(path("ciso9.cso")),
                         c5 = read_all(path("ciso5.cso"));
    std::vector<bool> mask = compressed_blocks(base);
    double part9 = double(bytes_of_blocks(c9, mask)) / double(bytes_of_blocks(base, mask));
    std::printf("\ntargets:\n");
    verdict("ciso 9 at least 3% smaller on the compressible part", part9 <= 0.97,
            num(100 * (1 - part9)) + "% smaller");
    verdict("ciso 9 no slower than the baseline", c[9].seconds <= base_c,
            num(base_c / c[9].seconds) + "x");
    verdict("ciso 5 no larger than the baseline", c5.size() <= base.size(),
            num(double(c5.size()) / double(base.size()), 4) + " of baseline");
    verdict("ciso 5 at least 3x as fast", base_c / c[5].seconds >= 3,
            num(base_c / c[5].seconds) + "x");
    verdict("ciso 1 at least 6x as fast", base_c / c[1].seconds >= 6,
            num(base_c / c[1].seconds) + "x");
    verdict("ciso 0 at least 4x as fast as the baseline decompressor", base_d / c0.seconds >= 4,
            num(base_d / c0.seconds) + "x");
    verdict("daxcr -d at least 4x as fast", base_d / daxd.seconds >= 4,
            num(base_d / daxd.seconds) + "x");
    verdict("jiso -d at least 4x as fast", base_d / jsod.seconds >= 4,
            num(base_d / jsod.seconds) + "x");
    verdict("daxcr compression uses both cores (>= 1.7x one thread)",
            dax1.seconds / dax.seconds >= 1.7, num(dax1.seconds / dax.seconds) + "x");
    verdict("jiso compression uses both cores (>= 1.7x one thread)",
            jso1.seconds / jso.seconds >= 1.7, num(jso1.seconds / jso.seconds) + "x");
    bool same =
        same_files(path("d.dax"), path("d1.dax")) && same_files(path("j.jso"), path("j1.jso"));
    verdict("output identical with 1 thread and with all", same, "");
}

void Bench::memory() {
    std::printf("\npeak resident memory:\n");
    std::string big = path("big.iso"), mid = path("mid.iso");
    make_image(big, cfg.memory_mb);
    auto show = [](const char* what, const RunResult& r) {
        verdict(what, r.max_rss_kb < 64 * 1024,
                num(double(r.max_rss_kb) / 1024, 1) + " MB, " + num(r.seconds, 1) + " s");
    };
    show("ciso.exe 9 on the large image under 64 MB",
         run({tool("ciso.exe"), "9", big, path("big.cso")}));
    show("ciso.exe 0 back to ISO under 64 MB",
         run({tool("ciso.exe"), "0", path("big.cso"), path("big2.iso")}));
    check_same(big, path("big2.iso"));
    std::remove(path("big2.iso").c_str());
    std::remove(big.c_str());
    make_image(mid, 4095);
    show("daxcr.exe -l9 -a on 4095 MiB under 64 MB",
         run({tool("daxcr.exe"), "-l9", "-a", mid, path("mid.dax")}));
    show("daxcr.exe -d under 64 MB",
         run({tool("daxcr.exe"), "-d", path("mid.dax"), path("mid2.iso")}));
    show("jiso.exe -l 9 on 4095 MiB under 64 MB",
         run({tool("jiso.exe"), "-c", "-l", "9", "-i", mid, "-o", path("mid.jso")}));
    show("jiso.exe -d under 64 MB",
         run({tool("jiso.exe"), "-d", "-i", path("mid.jso"), "-o", path("mid2.iso")}));
    check_same(mid, path("mid2.iso"));
}

bool parse_args(int argc, char** argv, Config& cfg) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--keep") {
            cfg.keep = true;
        } else if (a == "--memory-only") {
            cfg.memory_only = true;
        } else if (v && a == "--size-mb") {
            cfg.size_mb = std::strtoull(argv[++i], nullptr, 10);
        } else if (v && a == "--seed") {
            cfg.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (v && a == "--memory-mb") {
            cfg.memory_mb = std::strtoull(argv[++i], nullptr, 10);
        } else if (v && a == "--repeat") {
            cfg.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (v && a == "--dir") {
            cfg.dir = argv[++i];
        } else {
            return false;
        }
    }
    return cfg.size_mb > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Bench b;
    if (!parse_args(argc, argv, b.cfg)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string pattern = b.cfg.dir + "/orvanel-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "bench_converters: cannot make a work folder in %s\n",
                     b.cfg.dir.c_str());
        return 1;
    }
    b.work = pattern;
    g_repeat = b.cfg.repeat;
    int status = 0;
    try {
        if (!b.cfg.memory_only) b.speed_and_size();
        if (b.cfg.memory_mb) b.memory();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_converters: %s\n", e.what());
        status = 1;
    }
    if (b.cfg.keep) {
        std::printf("work files kept in %s\n", b.work.c_str());
    } else {
        b.clean_up();
    }
    return status;
}
