// Progress of a conversion on standard error: the line of
// orvanel/progress.h (percentage, MB/s, time left) rewritten in place, at
// most ten times a second, when standard error is a terminal or
// ORVANEL_PROGRESS=1 is set.
#pragma once

#include <cstdint>

namespace orvanel::tool {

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

}  // namespace orvanel::tool
