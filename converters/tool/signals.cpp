#include "signals.h"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>

namespace orvanel::tool {

namespace {

char g_temp_path[PATH_MAX];
volatile sig_atomic_t g_temp_active = 0;
volatile sig_atomic_t g_progress_open = 0;

// The signals whose default action ends the process and that can be
// caught, but SIGPIPE and SIGXFSZ (ignored, see install_signal_handlers()):
// those sent to end it (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
// timers, SIGPOLL, SIGPWR, the real-time signals), those of a limit
// (SIGXCPU) and those of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS), after which the temporary file is still ours to remove.
const int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,   SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGXCPU, SIGSEGV,
                              SIGBUS,    SIGILL,  SIGFPE,  SIGABRT, SIGTRAP,   SIGSYS};

// Whether the name held is still one of our temporary files
// (".NAME.part-XXXXXX"): after a fault the memory may be damaged, and only
// such a file is ever removed.
bool holds_temporary_name() {
    const char* base = std::strrchr(g_temp_path, '/');
    base = base ? base + 1 : g_temp_path;
    return base[0] == '.' && std::strstr(base, ".part-") != nullptr;
}

void remove_temp_and_die(int sig) {
    if (g_temp_active && holds_temporary_name()) unlink(g_temp_path);
    if (g_progress_open) (void)!write(STDERR_FILENO, "\n", 1);
    // Ended as the signal would have ended it: the signal stays blocked
    // until the handler returns, and is then taken with its default action
    // (after a fault, the faulting instruction raises it again).
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void install_signal_handlers() {
    struct sigaction sa {};
    sa.sa_handler = remove_temp_and_die;
    sigfillset(&sa.sa_mask);
    for (int sig : kEndingSignals) sigaction(sig, &sa, nullptr);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
    // A closed progress pipe must not end the run, and a file size limit
    // must become a write error that cleans up rather than a signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void remove_on_signal(const std::string& path) {
    // The handler must never see a half-copied name.
    g_temp_active = 0;
    if (path.size() >= sizeof g_temp_path) return;
    std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
    g_temp_active = 1;
}

void keep_on_signal() {
    g_temp_active = 0;
}

void set_progress_line_open(bool open) {
    g_progress_open = open;
}

}  // namespace orvanel::tool
