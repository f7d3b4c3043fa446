// What the converters' flush to the disk costs: converts a large generated
// image on a real disk with ciso.exe at levels 1 and 9 and back (level 0),
// each run once with the flush and once without (the flush and the early
// write-back skipped by a preloaded timer, flush_timer.c, which also times
// them), and prints the wall times, the time spent flushing and both as a
// share of the conversion.
// Usage: see kUsage below, or bench/README.md.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "isogen.h"
#include "run_child.h"

namespace {

const char kUsage[] =
    "usage: bench_flush [--size-mb N] [--runs N] [--dir DIR] [--keep]\n"
    "  --size-mb N  size of the generated ISO 9660 image (default 2048)\n"
    "  --runs N     runs of each conversion with and without the flush (default 3)\n"
    "  --dir DIR    where to make the work folder; it must be on a real disk, not a\n"
    "               RAM disk (default /var/tmp; needs about 2.5x the size)\n"
    "  --only L     run only ciso.exe L (1, 9 or 0; 0 makes its CSO at level 1 first)\n"
    "  --keep       keep the work files\n";

struct Config {
    uint64_t size_mb = 2048;
    int runs = 3;
    std::string dir = "/var/tmp";
    bool keep = false;
    std::string only;
};

// Runs a converter with extra environment settings and returns its wall
// time; throws when it fails.
double run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return orvanel::bench::run_child(args, env, "").wall;
}

double sum_of_lines(const std::string& path) {
    std::ifstream f(path);
    double sum = 0, v = 0;
    while (f >> v) sum += v;
    return sum;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Bench {
    Config cfg;
    std::string work, files = ORVANEL_BENCH_FILES_DIR, timer = ORVANEL_BENCH_FLUSH_TIMER;

    std::string path(const char* name) const { return work + "/" + name; }

    // Times one conversion `runs` times with the flush and as often without,
    // alternating, each after the disk has caught up with earlier runs.
    void measure(const char* what, const std::vector<std::string>& args,
                 const std::string& output) {
        const std::string log = path("flush.log");
        std::vector<double> with, without, flush;
        for (int i = 0; i < cfg.runs; ++i) {
            for (bool flushed : {true, false}) {
                std::remove(output.c_str());
                std::remove(log.c_str());
                sync();
                double t =
                    run(args, {"LD_PRELOAD=" + timer, "ORVANEL_BENCH_FLUSH_LOG=" + log,
                               std::string("ORVANEL_BENCH_NO_FLUSH=") + (flushed ? "0" : "1")});
                (flushed ? with : without).push_back(t);
                if (flushed) flush.push_back(sum_of_lines(log));
            }
        }
        const double w = median(with), wo = median(without), f = median(flush);
        struct stat st {};
        stat(output.c_str(), &st);
        std::printf(
            "%-10s %7.0f MB  with %7.2f s  without %7.2f s  (+%5.1f%%)  "
            "flushing %6.2f s (%5.1f%% of the run)\n",
            what, double(st.st_size) / 1e6, w, wo, 100 * (w - wo) / wo, f, 100 * f / w);
        std::printf("%-10s runs with:", "");
        for (double t : with) std::printf(" %.2f", t);
        std::printf("  without:");
        for (double t : without) std::printf(" %.2f", t);
        std::printf("  flushing:");
        for (double t : flush) std::printf(" %.2f", t);
        std::printf("\n");
    }

    void all() {
        const std::string iso = path("bench.iso"), cso = path("bench.cso");
        orvanel::isogen::Options o;
        o.size = cfg.size_mb << 20;
        std::string why;
        if (!orvanel::isogen::write_file(orvanel::isogen::Image(o), iso, why))
            throw std::runtime_error(why);
        std::printf("image %llu MiB in %s; median of %d runs each, with and without the flush\n",
                    static_cast<unsigned long long>(cfg.size_mb), work.c_str(), cfg.runs);
        const std::string ciso = files + "/ciso.exe";
        auto wanted = [&](const char* level) { return cfg.only.empty() || cfg.only == level; };
        if (wanted("1")) measure("ciso 1", {ciso, "1", iso, cso}, cso);
        if (wanted("9")) measure("ciso 9", {ciso, "9", iso, cso}, cso);
        if (!wanted("0")) return;
        if (!cfg.only.empty()) run({ciso, "1", iso, cso}, {});
        measure("ciso 0", {ciso, "0", cso, path("back.iso")}, path("back.iso"));
    }

    void clean_up() {
        for (const char* name : {"bench.iso", "bench.cso", "back.iso", "flush.log"})
            std::remove(path(name).c_str());
        rmdir(work.c_str());
    }
};

bool parse_args(int argc, char** argv, Config& cfg) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--keep") {
            cfg.keep = true;
        } else if (v && a == "--size-mb") {
            cfg.size_mb = std::strtoull(argv[++i], nullptr, 10);
        } else if (v && a == "--runs") {
            cfg.runs = std::max(1, std::atoi(argv[++i]));
        } else if (v && a == "--only") {
            cfg.only = argv[++i];
        } else if (v && a == "--dir") {
            cfg.dir = argv[++i];
        } else {
            return false;
        }
    }
    return cfg.size_mb > 0 &&
           (cfg.only.empty() || cfg.only == "1" || cfg.only == "9" || cfg.only == "0");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    Bench b;
    if (!parse_args(argc, argv, b.cfg)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string pattern = b.cfg.dir + "/orvanel-flush-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "bench_flush: cannot make a work folder in %s\n", b.cfg.dir.c_str());
        return 1;
    }
    b.work = pattern;
    int status = 0;
    try {
        b.all();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_flush: %s\n", e.what());
        status = 1;
    }
    if (b.cfg.keep) {
        std::printf("work files kept in %s\n", b.work.c_str());
    } else {
        b.clean_up();
    }
    return status;
}
