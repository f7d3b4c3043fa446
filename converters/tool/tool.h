// What the three converter programs share: messages that start with the
// program's name and quote file names, number parsing that states the
// allowed range, safe input and output files (the destination is written
// beside itself and renamed only when complete), progress on standard error,
// and the run of one conversion from two file names to an exit status.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>

#include "orvanel/codec.h"

namespace orvanel::tool {

enum ExitStatus { exit_ok = 0, exit_failure = 1, exit_usage = 2 };

// The name that starts every message, e.g. "ciso.exe".
void set_program(const char* name);
const char* program();

// `name` in double quotes, as messages show file names.
std::string quoted(const std::string& name);
// Prints `program: "file": what` on standard error.
void report(const std::string& file, const std::string& what);
// Prints `program: what`, then the usage, on standard error; returns exit_usage.
int usage_error(const std::string& what, const char* usage);
bool is_help(const char* arg);

// Parses a whole decimal number from min to max (no sign, blank or suffix).
bool parse_number(const char* text, long min, long max, long& value);
// "LEVEL must be a whole number from 1 to 9, not "x"".
std::string range_message(const char* what, long min, long max, const char* text);

// Worker threads from ORVANEL_THREADS (1 to 64; unset means one per core).
bool threads_from_environment(unsigned& threads, std::string& why);

// The source image, read-only.
class InputFile : public codec::Source {
  public:
    InputFile() = default;
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens a regular file; on failure `why` says what is wrong with it.
    bool open(const std::string& name, std::string& why);
    const struct stat& status() const { return st_; }
    uint64_t size() const override { return uint64_t(st_.st_size); }
    int read_at(uint64_t offset, void* buf, size_t n) override;

  private:
    int fd_ = -1;
    struct stat st_ {};
};

// The destination: a temporary file beside it, renamed over it by commit().
// Until then (and on SIGINT, SIGTERM or SIGHUP) the temporary file is the
// only thing removed; the destination is untouched.
class OutputFile : public codec::Sink {
  public:
    OutputFile() = default;
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(const std::string& destination, std::string& why);
    int write_at(uint64_t offset, const void* data, size_t n) override;
    bool commit(std::string& why);

  private:
    void discard();

    int fd_ = -1;
    std::string temp_, destination_;
};

// Why `destination` cannot be written from `source` ("" when it can): it
// names the source file itself, or a folder.
std::string destination_problem(const InputFile& source, const std::string& destination);

// One line on standard error rewritten in place (percentage, MB/s, time
// left), at most ten times a second, when standard error is a terminal or
// ORVANEL_PROGRESS=1 is set.
class Progress {
  public:
    Progress();
    void update(uint64_t done, uint64_t total);
    // Ends the line with a summary and a newline (success).
    void finish();
    // Ends a line in progress so that a message starts on its own line.
    void interrupt();

  private:
    void draw(uint64_t done, uint64_t total, double seconds, bool final);

    bool enabled_;
    bool shown_ = false;
    double start_;
    double last_ = -1;
    uint64_t done_ = 0, total_ = 0;
};

// What a command line asks for.
struct Request {
    codec::Format format = codec::Format::cso;
    bool decompress = false;
    codec::Options options;
    std::string source, destination;
};

// A program's main: usage on standard output for a lone "--help"; otherwise
// `parse` fills the request from the arguments (returning "" or what is
// wrong, which exits 2 with the usage), ORVANEL_THREADS is read, and the
// conversion runs. Exceptions become a failure message. Returns the status.
using Parser = std::function<std::string(int argc, char** argv, Request& request)>;
int program_main(const char* name, const char* usage, int argc, char** argv, const Parser& parse);

// Runs one conversion from `source` to `destination` and returns the exit
// status, having reported any failure; the job does the codec work.
using Job = std::function<codec::Error(codec::Source&, codec::Sink&, const codec::Options&)>;
int run_conversion(const std::string& source, const std::string& destination,
                   codec::Options options, const Job& job);

}  // namespace orvanel::tool
