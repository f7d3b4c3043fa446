// Start-up time of a window program on an X display: from starting it to
// the mapping of its window, watched through X events.
#include "StartUp.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace orvanel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Copies the name into a string before XFree releases Xlib's buffer; a window without a name gives
// an empty string.
std::string WindowName(Display* display, Window window) {
    char* name = nullptr;
    std::string result;
    if (XFetchName(display, window, &name) && name) result = name;
    if (name) XFree(name);
    return result;
}

// Seconds from starting the program until a window with the title is
// mapped; -1 when it never is.
double SecondsToWindow(Display* display, const std::string& program, const std::string& title) {
    // Selected before the fork, so that even a very fast program cannot map its window unseen.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // True discards events already queued, so a window left from the previous run cannot end this
    // one.
    XSync(display, True);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit keeps the forked copy from flushing the parent's
        // stdio buffers or running its exit handlers.
        _exit(127);
    }
    double seconds = -1;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        // XNextEvent blocks on an empty queue, which would keep the 30 s limit from being checked.
        if (!XPending(display)) {
            usleep(200);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && WindowName(display, event.xmap.window) == title) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
    }
    kill(child, SIGTERM);
    // Reaps the child, so that runs never overlap.
    waitpid(child, nullptr, 0);
    return seconds;
}

// Needs at least one value. Sorts its own copy; an even count gives the upper middle, so 4 values
// pick index 2 and 7 pick index 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

void BenchStartUp(int runs, const std::string& program, const std::string& title,
                  const std::string& baselineProgram) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::puts("start-up: cannot open the virtual display");
        return;
    }
    std::vector<double> times, baseline;
    // Alternates the two programs, so that a drift in machine load falls on both.
    for (int i = 0; i < runs; ++i) {
        times.push_back(SecondsToWindow(display, program, title));
        baseline.push_back(SecondsToWindow(display, baselineProgram, "Hello baseline"));
    }
    XCloseDisplay(display);
    const double p = Median(times), b = Median(baseline);
    std::printf(
        "start-up to the window shown   orvanel %7.1f ms   smallest Qt window %7.1f ms"
        "   ratio %.2f   (median of %d)\n",
        p * 1000, b * 1000, p / b, runs);
}

}  // namespace orvanel::bench
