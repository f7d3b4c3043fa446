/*
 * Takes a converter from its command line to an exit status. program_main() sets the name for
 * messages and catches exceptions around run_program(), which builds a Request and passes
 * run_conversion() a job for the codec. There the source is opened first, because the destination
 * check compares against its status; the output then goes to a temporary file that commit()
 * renames into place. The temporary path and two flags are process-wide, shared by OutputFile,
 * Progress and the signal handler, so they serve one conversion at a time.
 */
#include "tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace orvanel::tool {

namespace {

const char* g_program = "converter";

// The temporary file a signal handler removes; only async-signal-safe calls
// touch it there.
char g_temp_path[PATH_MAX];
// Raised only after g_temp_path holds a finished name, and lowered once that file has been renamed
// or unlinked.
volatile sig_atomic_t g_temp_active = 0;
// A progress line is on the screen without its newline yet.
volatile sig_atomic_t g_progress_open = 0;

void remove_temp_and_die(int sig) {
    if (g_temp_active) unlink(g_temp_path);
    if (g_progress_open) (void)!write(STDERR_FILENO, "\n", 1);
    // With the default action restored, raising the signal again makes the parent see a death by
    // that signal. The signal is blocked while its handler runs, so the raise takes effect on
    // return.
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A closed progress pipe must not end the run, and a file size limit
    // must become a write error that cleans up rather than a signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string open_problem(int err) {
    switch (err) {
        case ENOENT:
            return "no such file";
        case EACCES:
            return "permission denied";
        case EISDIR:
            return "is a folder, not a file";
        default:
            return std::string("cannot open: ") + std::strerror(err);
    }
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string clock_text(double seconds) {
    long s = long(seconds + 0.5);
    char buf[32];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    }
    return buf;
}

}  // namespace

void set_program(const char* name) {
    g_program = name;
}
const char* program() {
    return g_program;
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

void report(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", g_program, quoted(file).c_str(), what.c_str());
}

int usage_error(const std::string& what, const char* usage) {
    std::fprintf(stderr, "%s: %s\n%s", g_program, what.c_str(), usage);
    return exit_usage;
}

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

bool parse_number(const char* text, long min, long max, long& value) {
    // The length limit prevents overflow: nine digits reach 999999999 at most, which fits a 32-bit
    // long. It counts characters, so "0000000001" is refused although its value is 1.
    if (*text == '\0' || std::strlen(text) > 9) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (v < min || v > max) return false;
    value = v;
    return true;
}

std::string range_message(const char* what, long min, long max, const char* text) {
    return std::string(what) + " must be a whole number from " + std::to_string(min) + " to " +
           std::to_string(max) + ", not " + quoted(text);
}

bool threads_from_environment(unsigned& threads, std::string& why) {
    const char* text = std::getenv("ORVANEL_THREADS");
    threads = 0;
    if (!text || !*text) return true;
    long n = 0;
    if (!parse_number(text, 1, 64, n)) {
        why = range_message("ORVANEL_THREADS", 1, 64, text);
        return false;
    }
    threads = unsigned(n);
    return true;
}

InputFile::~InputFile() {
    if (fd_ >= 0) close(fd_);
}

bool InputFile::open(const std::string& name, std::string& why) {
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        why = open_problem(errno);
        return false;
    }
    if (fstat(fd_, &st_) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    // Opening a folder read-only can succeed, so it has to be caught here as well as in
    // open_problem().
    if (S_ISDIR(st_.st_mode)) {
        why = "is a folder, not a file";
        return false;
    }
    if (!S_ISREG(st_.st_mode)) {
        why = "is not a regular file";
        return false;
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

// Fills the whole buffer or fails, returning 0 or an errno value. pread() may deliver less than
// asked: if 4 of 10 bytes arrive, the loop asks for the other 6 at offset + 4. Reaching the end of
// the file early is an error, ENODATA.
int InputFile::read_at(uint64_t offset, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t got = pread(fd_, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return ENODATA;
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return 0;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::create(const std::string& destination, std::string& why) {
    destination_ = destination;
    // A hidden name in the destination's own folder, so that the final
    // rename never crosses file systems.
    std::string pattern =
        folder_of(destination) + "/." + base_of(destination).substr(0, 100) + ".part-XXXXXX";
    // The size includes the terminating zero, so the copy below fits. The cut to 100 bytes above
    // keeps the hidden name to 113 at most: a dot, the base and 12 bytes of suffix.
    if (pattern.size() >= sizeof g_temp_path) {
        why = "the name is too long";
        return false;
    }
    std::memcpy(g_temp_path, pattern.c_str(), pattern.size() + 1);
    // Replaces the six X in g_temp_path itself, so the handler's buffer then holds the real name.
    // The file is created with mode 0600, which commit() widens.
    fd_ = mkostemp(g_temp_path, O_CLOEXEC);
    if (fd_ < 0) {
        why = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    temp_ = g_temp_path;
    g_temp_active = 1;
    return true;
}

int OutputFile::write_at(uint64_t offset, const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = pwrite(fd_, p, n, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        // A write that makes no progress and gives no error would otherwise repeat forever.
        if (put == 0) return EIO;
        p += put;
        n -= size_t(put);
        offset += uint64_t(put);
    }
    return 0;
}

bool OutputFile::commit(std::string& why) {
    // umask() reads the mask only by setting it, so the old one is put back at once. With a mask
    // of 022 the file gets mode 0644, as a newly created file usually would.
    mode_t mask = umask(0);
    umask(mask);
    int err = fchmod(fd_, 0666 & ~mask) != 0 ? errno : 0;
    // Closing can report a delayed write error, so it is checked before the rename, and the first
    // error is the one kept. fd_ is cleared even on failure so that discard() does not close it
    // again.
    if (close(fd_) != 0 && !err) err = errno;
    fd_ = -1;
    if (!err && rename(temp_.c_str(), destination_.c_str()) != 0) err = errno;
    if (err) {
        why = std::string("cannot write: ") + std::strerror(err);
        discard();
        return false;
    }
    g_temp_active = 0;
    temp_.clear();
    return true;
}

// Runs on a failed commit and again from the destructor, where it finds nothing left to do. After
// a successful commit fd_ is -1 and temp_ is empty, so the destination stays.
void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    g_temp_active = 0;
    temp_.clear();
}

std::string destination_problem(const InputFile& source, const std::string& destination) {
    if (destination.empty()) return "the destination name is empty";
    struct stat st {};
    if (stat(destination.c_str(), &st) != 0) return "";
    // Device and inode identify the file whatever its name, so a hard link or symbolic link to the
    // source is caught too.
    if (st.st_dev == source.status().st_dev && st.st_ino == source.status().st_ino) {
        return "is the source file itself; choose another destination";
    }
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    return "";
}

Progress::Progress() : start_(now_seconds()) {
    const char* env = std::getenv("ORVANEL_PROGRESS");
    enabled_ = isatty(STDERR_FILENO) || (env && std::strcmp(env, "1") == 0);
}

void Progress::update(uint64_t done, uint64_t total) {
    done_ = done;
    total_ = total;
    if (!enabled_) return;
    double t = now_seconds();
    if (last_ >= 0 && t - last_ < 0.1) return;
    last_ = t;
    draw(done, total, t - start_, false);
}

void Progress::draw(uint64_t done, uint64_t total, double seconds, bool final) {
    // No rate is worked out in the first 0.05 s, and the tail then shows dashes. Later, 100 MB of
    // 400 MB done after 2 s gives 50 MB/s and "0:06 left".
    double rate = seconds > 0.05 ? double(done) / seconds : 0;
    int percent = total ? int(100.0 * double(done) / double(total)) : 100;
    std::string tail = final      ? "done in " + clock_text(seconds)
                       : rate > 0 ? clock_text(double(total - done) / rate) + " left"
                                  : "--:-- left";
    g_progress_open = 1;  // before writing: a signal may come in the middle
    std::fprintf(stderr, "\r%3d%%  %7.1f MB/s  %-16s", percent, rate / 1e6, tail.c_str());
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
    shown_ = !final;
    g_progress_open = shown_;
}

void Progress::finish() {
    if (enabled_) draw(total_, total_, now_seconds() - start_, true);
}

void Progress::interrupt() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
    g_progress_open = 0;
}

int run_conversion(const std::string& source, const std::string& destination,
                   codec::Options options, const Job& job) {
    // Comes before create(), so that the handler is in place by the time there is a temporary file
    // to remove.
    install_signal_handlers();
    InputFile in;
    std::string why;
    if (!in.open(source, why)) {
        report(source, why);
        return exit_failure;
    }
    why = destination_problem(in, destination);
    OutputFile out;
    if (!why.empty() || !out.create(destination, why)) {
        report(destination, why);
        return exit_failure;
    }
    Progress progress;
    progress.update(0, in.size());
    // Holds a reference to the local `progress`, so the job must not call it after returning.
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.update(done, total); };
    codec::Error e = job(in, out, options);
    // Returning without commit() lets the destructor of `out` remove the temporary file, and an
    // existing destination stays as it was.
    if (e) {
        progress.interrupt();
        report(e.about_destination() ? destination : source, e.what);
        return exit_failure;
    }
    if (!out.commit(why)) {
        progress.interrupt();
        report(destination, why);
        return exit_failure;
    }
    // Comes after commit(), so "done" is not shown for a file that failed to get its name.
    progress.finish();
    return exit_ok;
}

}  // namespace orvanel::tool

namespace orvanel::tool {

namespace {

int run_program(const char* usage, int argc, char** argv, const Parser& parse) {
    if (argc == 2 && is_help(argv[1])) {
        std::fputs(usage, stdout);
        return exit_ok;
    }
    Request r;
    std::string why = parse(argc, argv, r);
    // The bool is not needed here: a refused value leaves its message in `why`, which the next
    // line tests.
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
        return run_program(usage, argc, argv, parse);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return exit_failure;
    }
}

}  // namespace orvanel::tool
