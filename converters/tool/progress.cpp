/*
 * Draws the progress line on standard error and tells the signal code whether it is still open.
 * Each update stores its counts, then draws if enough time has passed; finish draws a last line
 * from the stored total, while interrupt just ends an open one.
 */
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvanel/environment.h"
#include "orvanel/progress.h"
#include "signals.h"

namespace orvanel::tool {

namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Progress::Progress() : start_(now_seconds()) {
    const char* env = std::getenv(kProgressVariable);
    enabled_ = isatty(STDERR_FILENO) || (env && std::strcmp(env, "1") == 0);
}

void Progress::update(uint64_t done, uint64_t total) {
    done_ = done;
    total_ = total;
    if (!enabled_) return;
    double t = now_seconds();
    // The initial -1 lets the first update through; after a draw at 5.00 s, one at 5.04 is skipped
    // and one at 5.11 drawn.
    if (last_ >= 0 && t - last_ < 0.1) return;
    last_ = t;
    draw(done, total, t - start_, false);
}

// With 50 of 200 million bytes done in 2 s, this shows 25%, 25 MB/s and 6 s left. An empty total
// counts as 100%.
void Progress::draw(uint64_t done, uint64_t total, double seconds, bool final) {
    double rate = seconds > 0.05 ? double(done) / seconds : 0;
    int percent = total ? int(100.0 * double(done) / double(total)) : 100;
    const std::string tail = final      ? progress_done_in(seconds)
                             : rate > 0 ? progress_time_left(double(total - done) / rate)
                                        : kProgressTimeUnknown;
    const std::string line = progress_line(percent, rate / 1e6, tail);
    set_progress_line_open(true);  // before writing: a signal may come in the middle
    std::fprintf(stderr, "\r%s", line.c_str());
    if (final) std::fputc('\n', stderr);
    std::fflush(stderr);
    shown_ = !final;
    set_progress_line_open(shown_);
}

void Progress::finish() {
    if (enabled_) draw(total_, total_, now_seconds() - start_, true);
}

void Progress::interrupt() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
    set_progress_line_open(false);
}

}  // namespace orvanel::tool
