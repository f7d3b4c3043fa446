/*
 * Turns a command line into an exit status. program_main sets the message name first, so that
 * every later message can carry it, then hands the full usage to run_program. That answers a lone
 * help or version argument, or has the parser fill a Request and passes it to run_conversion with
 * a job that compresses or decompresses. Problems travel back as text, empty meaning none.
 */
#include "program.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "conversion.h"
#include "messages.h"
#include "numbers.h"
#include "orvanel/environment.h"
#include "version.h"

namespace orvanel::tool {

namespace {

// The end of every program's usage.
std::string usage_tail() {
    return std::string("Progress goes to standard error when it is a terminal or ") +
           kProgressVariable + "=1;\n" + kThreadsVariable +
           "=N limits the worker threads (default: one per core).\n"
           "--version prints the program's name and version.\n"
           "Exit status: 0 success, 1 failure, 2 bad command line.\n";
}

// The status of a run that only printed to standard output: a failure when
// what it printed did not get there (a full disk, a closed pipe).
int printed() {
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return exit_ok;
    const int why = errno;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program(),
                 std::strerror(why));
    return exit_failure;
}

int run_program(const char* usage, int argc, char** argv, const Parser& parse) {
    if (argc == 2 && is_help(argv[1])) {
        std::fputs(usage, stdout);
        return printed();
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s (%s) %s\n", program(), kProjectName, kProjectVersion);
        return printed();
    }
    Request r;
    std::string why = parse(argc, argv, r);
    // Read only once the arguments are accepted, so their error is reported first; a bad value
    // here also exits 2 with the usage.
    if (why.empty()) threads_from_environment(r.options.threads, why);
    if (!why.empty()) return usage_error(why, usage);
    const codec::Format format = r.format;
    const bool decompress = r.decompress;
    return run_conversion(
        r.source, r.destination, r.options,
        [format, decompress](codec::Source& in, codec::Sink& out, const codec::Options& o) {
            return decompress ? codec::decompress(format, in, out, o)
                              : codec::compress(format, in, out, o);
        });
}

}  // namespace

int program_main(const char* name, const char* usage, int argc, char** argv, const Parser& parse) {
    set_program(name);
    try {
        // Held in a local because run_program gets only a pointer into it.
        const std::string full_usage = usage + usage_tail();
        return run_program(full_usage.c_str(), argc, argv, parse);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return exit_failure;
    }
}

}  // namespace orvanel::tool
