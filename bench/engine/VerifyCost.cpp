// What it costs to read an output back before the input is deleted.
// Generates an ISO 9660 image, compresses it with the real converters at
// level 9 (ciso.exe, daxcr.exe, jiso.exe), then checks each result against
// the image the way the job does before "Delete Input file after
// conversion" (both sides decoded on threads of their own and compared as
// they stream) and prints the check's time as a share of the compression's.
// Baselines from the same run: decoding the output alone into nothing, with
// the decoders the check uses (libdeflate and liblzo2: what the comparison
// adds on top) and with the codec library's own (what reading with others'
// decoders costs), and a two-sided check of two compressed images (CSO
// against JSO, as after a conversion between compressed formats).
//
//   bench_verify [--size-mb N] [--seed N] [--repeat N] [--cores N] [--dir DIR] [--keep]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileSys.h"
#include "StageChecks.h"
#include "Verification.h"
#include "cores.h"
#include "isogen.h"
#include "orvanel/codec.h"
#include "run_child.h"

namespace {

using orvanel::ImageFormat;
using Clock = std::chrono::steady_clock;

const char* const kUsage =
    "usage: bench_verify [--size-mb N] [--seed N] [--repeat N] [--cores N] [--dir DIR] [--keep]\n"
    "  --size-mb N    size of the generated image in MiB (default 512)\n"
    "  --seed N       seed of the generated image (default 1)\n"
    "  --repeat N     run every measurement N times and keep the fastest (default 1)\n"
    "  --cores N      run on N of the cores this process may use (default 2, 0 for all)\n"
    "  --dir DIR      where to make the work folder (default /dev/shm, else /tmp)\n"
    "  --keep         keep the work files\n";

struct Config {
    std::uint64_t sizeMb = 512;
    std::uint64_t seed = 1;
    int repeat = 1;
    int cores = 2;
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    bool keep = false;
};

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of the repeated runs: other work on the machine only slows
// runs down.
template <class Fn>
double Fastest(int repeat, Fn fn) {
    double best = fn();
    for (int i = 1; i < repeat; ++i) best = std::min(best, fn());
    return best;
}

// Runs a converter and returns its wall time; throws when it fails.
double Run(const std::vector<std::string>& args) {
    return orvanel::bench::run_child(args, {}, "").wall;
}

std::unique_ptr<orvanel::codec::Source> Open(orvanel::FileSys& files, const std::string& path) {
    std::string error;
    auto source = files.OpenForReading(path, &error);
    if (!source) throw std::runtime_error("cannot read " + path + ": " + error);
    return source;
}

// The job's check of an output against its input; throws unless they hold
// the same image.
double Verify(const std::string& input, ImageFormat inputFormat, const std::string& output,
              ImageFormat outputFormat) {
    orvanel::FileSys files;
    const auto inputSource = Open(files, input);
    const auto outputSource = Open(files, output);
    std::atomic<std::uint64_t> compared{0};
    const auto start = Clock::now();
    const orvanel::Comparison result =
        orvanel::CompareImages(*inputSource, inputFormat, *outputSource, outputFormat, &compared);
    const double seconds = SecondsSince(start);
    if (result.outcome != orvanel::Comparison::Outcome::Same)
        throw std::runtime_error(output + " does not hold the image of " + input);
    return seconds;
}

// Decodes an image into nothing, with the decoders of the check
// (libdeflate, liblzo2) or the library's own: the least a check of it can
// cost.
double DecodeOnly(const std::string& path, ImageFormat format, bool reference) {
    orvanel::FileSys files;
    const auto source = Open(files, path);
    orvanel::StreamSink nowhere([](const std::uint8_t*, std::size_t) { return true; });
    orvanel::codec::Options options;
    options.reference_decoders = reference;
    const auto start = Clock::now();
    const orvanel::codec::Error error =
        orvanel::codec::decompress(orvanel::CodecFormat(format), *source, nowhere, options);
    const double seconds = SecondsSince(start);
    if (error) throw std::runtime_error(path + ": " + error.what);
    return seconds;
}

long UsableCores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

bool ParseArgs(int argc, char** argv, Config& config) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--keep") {
            config.keep = true;
        } else if (value && arg == "--size-mb") {
            config.sizeMb = std::strtoull(argv[++i], nullptr, 10);
        } else if (value && arg == "--seed") {
            config.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (value && arg == "--repeat") {
            config.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (value && arg == "--cores") {
            config.cores = std::max(0, std::atoi(argv[++i]));
        } else if (value && arg == "--dir") {
            config.dir = argv[++i];
        } else {
            return false;
        }
    }
    return config.sizeMb > 0;
}

void Measure(const Config& config, const std::string& work) {
    const std::string files = ORVANEL_BENCH_FILES_DIR;
    const std::string iso = work + "/image.iso";
    orvanel::isogen::Options options;
    options.size = config.sizeMb << 20;
    options.seed = config.seed;
    std::string why;
    if (!orvanel::isogen::write_file(orvanel::isogen::Image(options), iso, why))
        throw std::runtime_error("cannot generate the image: " + why);
    std::printf("image: %llu MiB generated by isogen (seed %llu), work folder %s, %ld cores\n\n",
                static_cast<unsigned long long>(config.sizeMb),
                static_cast<unsigned long long>(config.seed), work.c_str(), UsableCores());

    struct Row {
        const char* name;
        ImageFormat format;
        std::vector<std::string> command;
        double compress = 0, verify = 0, decode = 0, own = 0;
    };
    const std::string cso = work + "/image.cso", dax = work + "/image.dax",
                      jso = work + "/image.jso";
    std::vector<Row> rows = {
        {"CSO", ImageFormat::CSO, {files + "/ciso.exe", "9", iso, cso}},
        {"DAX", ImageFormat::DAX, {files + "/daxcr.exe", "-l9", iso, dax}},
        {"JSO", ImageFormat::JSO, {files + "/jiso.exe", "-c", "-l", "9", "-i", iso, "-o", jso}},
    };
    std::printf("%-5s %14s %12s %12s %12s %10s %12s\n", "", "compress -l9", "decode only",
                "own decoders", "verify", "verify/", "verify/");
    std::printf("%-5s %14s %12s %12s %12s %10s %12s\n", "", "(s)", "(s)", "(s)", "(s)", "compress",
                "decode only");
    for (Row& row : rows) {
        const std::string& output = row.command.back();
        row.compress = Fastest(config.repeat, [&] { return Run(row.command); });
        row.decode = Fastest(config.repeat, [&] { return DecodeOnly(output, row.format, true); });
        row.own = Fastest(config.repeat, [&] { return DecodeOnly(output, row.format, false); });
        row.verify = Fastest(config.repeat,
                             [&] { return Verify(iso, ImageFormat::ISO, output, row.format); });
        std::printf("%-5s %14.2f %12.2f %12.2f %12.2f %9.1f%% %11.2fx\n", row.name, row.compress,
                    row.decode, row.own, row.verify, 100.0 * row.verify / row.compress,
                    row.verify / row.decode);
    }
    // Two compressed sides, as after CSO to JSO: both are decoded at once,
    // after a conversion that ran two converters.
    const double both = Fastest(
        config.repeat, [&] { return Verify(cso, ImageFormat::CSO, jso, ImageFormat::JSO); });
    const double decompress = Fastest(config.repeat, [&] {
        return Run({files + "/ciso.exe", "0", cso, work + "/back.iso"});
    });
    std::printf(
        "\nCSO against JSO (both decoded): %.2f s, %.1f%% of the JSO compression, "
        "%.1f%% of the whole conversion (ciso.exe 0 %.2f s, then jiso.exe -l 9)\n",
        both, 100.0 * both / rows[2].compress, 100.0 * both / (decompress + rows[2].compress),
        decompress);
    double worst = 0;
    for (const Row& row : rows) worst = std::max(worst, row.verify / row.compress);
    std::printf(
        "\ntarget: verification under 25%% of a level-9 compression's time: %s "
        "(worst %.1f%%)\n",
        worst < 0.25 ? "met" : "NOT met", 100.0 * worst);
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    if (!ParseArgs(argc, argv, config)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string pattern = config.dir + "/orvanel-verify-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "bench_verify: cannot make a work folder in %s\n", config.dir.c_str());
        return 1;
    }
    int status = 0;
    try {
        orvanel::bench::keep_to_cores(config.cores);
        Measure(config, pattern);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_verify: %s\n", e.what());
        status = 1;
    }
    if (config.keep) {
        std::printf("work files kept in %s\n", pattern.c_str());
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(pattern, ignored);
    }
    return status;
}
