// A stand-in for a converter in tests. Copied into a files folder under a
// converter's name, it records how it was called and then does what the
// environment tells it to.
//
//   ORVANEL_DOUBLE_RECORD   file to which each call is appended: the process
//                           id, the program name and every argument, each
//                           ended by NUL, the call ended by the byte 0x1e
//   ORVANEL_DOUBLE_<NAME>   actions for the program named <name>.exe (upper
//                           case, e.g. ORVANEL_DOUBLE_CISO), else
//   ORVANEL_DOUBLE_ALL      actions for any name; default "copy"
//
// Actions, separated by ';', run in order:
//   copy        copy the source to the destination (the values after -i and
//               -o when present, else the last two arguments)
//   put:PATH    write a copy of the file PATH to the destination
//   run:PATH    become the program PATH, given the same arguments (a real
//               converter, say)
//   move:A|B    rename the file A to B, replacing B
//   exit:N      exit with status N at once
//   sleep:MS    sleep MS milliseconds
//   kill        end by SIGKILL
//   print:TEXT  write TEXT to standard error; \r and \n are escapes
//   touch:PATH  create the file PATH
//   wait:PATH   wait until the file PATH exists (for at most a minute), so
//               that a test decides when the stand-in goes on
//   env:NAME    write NAME=value (or NAME unset) and a newline to standard error
//   ignore:TERM ignore SIGTERM from now on
//   finish:TERM end with status 0 on SIGTERM from now on, as a converter
//               that had just done its work would
//   stop        stop itself (SIGSTOP) until something sends SIGCONT
//   flood:N:L   write N bytes to standard output as fast as it can, in lines
//               of L bytes each ended by a line feed, or as one line for L 0
//   rewrite:PATH  change the first byte of the file PATH in place and put its
//               modification time back
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ActionsFor(const std::string& program) {
    std::string name = BaseName(program);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
        name.resize(name.size() - 4);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::isalnum(c) ? std::toupper(c) : '_'; });
    for (const std::string& variable :
         {"ORVANEL_DOUBLE_" + name, std::string("ORVANEL_DOUBLE_ALL")})
        if (const char* value = std::getenv(variable.c_str())) return value;
    return "copy";
}

void Record(const std::vector<std::string>& argv) {
    const char* path = std::getenv("ORVANEL_DOUBLE_RECORD");
    if (!path) return;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << getpid() << '\0';
    for (const std::string& argument : argv) out << argument << '\0';
    out << '\x1e';
}

// The source and destination of a converter's command line.
std::pair<std::string, std::string> Names(const std::vector<std::string>& argv) {
    std::string source, destination;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i) {
        if (argv[i] == "-i") source = argv[i + 1];
        if (argv[i] == "-o") destination = argv[i + 1];
    }
    if (source.empty() && destination.empty() && argv.size() >= 3) {
        source = argv[argv.size() - 2];
        destination = argv[argv.size() - 1];
    }
    return {source, destination};
}

// Copies `source` to `destination`, or the command line's source when
// `source` is empty.
bool Copy(const std::vector<std::string>& argv, std::string source = {}) {
    auto [commandSource, destination] = Names(argv);
    if (source.empty()) source = commandSource;
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << BaseName(argv[0]) << ": cannot read \"" << source << "\"\n";
        return false;
    }
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    std::copy(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
              std::ostreambuf_iterator<char>(out));
    return static_cast<bool>(out);
}

// Writes `total` bytes of lines `line` long (one line for 0) to standard
// output, in large writes.
bool Flood(unsigned long long total, std::size_t line) {
    std::string block(1 << 16, 'x');
    if (line > 0)
        for (std::size_t i = line - 1; i < block.size(); i += line) block[i] = '\n';
    // Whole lines only, so that every write goes on where the last one ended.
    const std::size_t step =
        line > 0 && line < block.size() ? block.size() / line * line : block.size();
    for (unsigned long long written = 0; written < total;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<unsigned long long>(step, total - written));
        const ssize_t put = ::write(STDOUT_FILENO, block.data(), n);
        if (put <= 0) return false;
        written += static_cast<unsigned long long>(put);
    }
    return true;
}

// Changes the file's first byte where it is and gives it back its
// modification time, as a program that hides a change would.
bool Rewrite(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct stat info {};
    char first = 0;
    if (fd < 0 || ::fstat(fd, &info) != 0 || ::pread(fd, &first, 1, 0) != 1) return false;
    first = static_cast<char>(first ^ 1);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    const bool done = ::pwrite(fd, &first, 1, 0) == 1 && ::futimens(fd, times) == 0;
    ::close(fd);
    return done;
}

std::string Unescape(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            result += text[++i] == 'r' ? '\r' : '\n';
        } else {
            result += text[i];
        }
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    Record(args);
    std::string actions = ActionsFor(args[0]);
    std::size_t begin = 0;
    while (begin <= actions.size()) {
        std::size_t end = actions.find(';', begin);
        if (end == std::string::npos) end = actions.size();
        const std::string action = actions.substr(begin, end - begin);
        begin = end + 1;
        const auto colon = action.find(':');
        const std::string verb = action.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : action.substr(colon + 1);
        if (verb == "copy") {
            if (!Copy(args)) return 1;
        } else if (verb == "put") {
            if (!Copy(args, value)) return 1;
        } else if (verb == "move") {
            const auto bar = value.find('|');
            if (std::rename(value.substr(0, bar).c_str(), value.substr(bar + 1).c_str()) != 0)
                return 1;
        } else if (verb == "run") {
            argv[0] = const_cast<char*>(value.c_str());
            ::execv(value.c_str(), argv);
            std::cerr << BaseName(args[0]) << ": cannot run \"" << value << "\"\n";
            return 1;
        } else if (verb == "exit") {
            return std::atoi(value.c_str());
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(value.c_str())));
        } else if (verb == "kill") {
            ::kill(getpid(), SIGKILL);
        } else if (verb == "print") {
            std::cerr << Unescape(value) << std::flush;
        } else if (verb == "env") {
            const char* variable = std::getenv(value.c_str());
            std::cerr << value << (variable ? "=" + std::string(variable) : " unset") << std::endl;
        } else if (verb == "touch") {
            std::ofstream(value).put('\n');
        } else if (verb == "ignore") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (verb == "finish") {
            ::signal(SIGTERM, [](int) { ::_exit(0); });
        } else if (verb == "stop") {
            ::raise(SIGSTOP);
        } else if (verb == "flood") {
            const auto colon2 = value.find(':');
            if (!Flood(std::stoull(value.substr(0, colon2)), std::stoul(value.substr(colon2 + 1))))
                return 1;
        } else if (verb == "rewrite") {
            if (!Rewrite(value)) return 1;
        } else if (verb == "wait") {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!std::filesystem::exists(value) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return 0;
}
