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

void remove_temp_and_die(int sig) {
    if (g_temp_active) unlink(g_temp_path);
    if (g_progress_open) (void)!write(STDERR_FILENO, "\n", 1);
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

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
