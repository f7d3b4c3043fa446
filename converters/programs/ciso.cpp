// ciso.exe: converts between plain ISO images and CSO images.
#include <cstdio>
#include <exception>

#include "tool.h"

namespace {

const char kUsage[] =
    "usage: ciso.exe LEVEL SOURCE DESTINATION\n"
    "  LEVEL 0      decompress the CSO image SOURCE to the ISO image DESTINATION\n"
    "  LEVEL 1..9   compress the ISO image SOURCE to the CSO image DESTINATION\n"
    "               (1 fastest, 9 smallest)\n"
    "Progress goes to standard error when it is a terminal or ORVANEL_PROGRESS=1;\n"
    "ORVANEL_THREADS=N limits the worker threads (default: one per core).\n"
    "Exit status: 0 success, 1 failure, 2 bad command line.\n";

int run(int argc, char** argv) {
    using namespace orvanel;
    if (argc == 2 && tool::is_help(argv[1])) {
        std::fputs(kUsage, stdout);
        return tool::exit_ok;
    }
    if (argc != 4) return tool::usage_error("expected LEVEL SOURCE DESTINATION", kUsage);
    long level = 0;
    if (!tool::parse_number(argv[1], 0, 9, level)) {
        return tool::usage_error(tool::range_message("LEVEL", 0, 9, argv[1]), kUsage);
    }
    codec::Options options;
    std::string why;
    if (!tool::threads_from_environment(options.threads, why))
        return tool::usage_error(why, kUsage);
    options.level = int(level);
    return tool::run_conversion(
        argv[2], argv[3], options,
        [level](codec::Source& in, codec::Sink& out, const codec::Options& o) {
            return level == 0 ? codec::decompress(codec::Format::cso, in, out, o)
                              : codec::compress(codec::Format::cso, in, out, o);
        });
}

}  // namespace

int main(int argc, char** argv) {
    orvanel::tool::set_program("ciso.exe");
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ciso.exe: %s\n", e.what());
        return orvanel::tool::exit_failure;
    }
}
