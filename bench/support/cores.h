// Keeps a benchmark to a few cores, so that the figures of a larger machine
// are those of the machine the targets are set for.
#pragma once

#include <sched.h>

#include <stdexcept>
#include <string>

namespace orvanel::bench {

// Keeps this process and its children to the first n of the cores it may
// use (all of them for n <= 0); the converters start one worker per core
// they may use, and the check before deleting a thread per side.
inline void keep_to_cores(int n) {
    cpu_set_t set;
    if (n <= 0 || sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) <= n) return;
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int c = 0, kept = 0; c < CPU_SETSIZE && kept < n; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        CPU_SET(c, &few);
        ++kept;
    }
    if (sched_setaffinity(0, sizeof few, &few) != 0)
        throw std::runtime_error("cannot keep the benchmark to " + std::to_string(n) + " cores");
}

}  // namespace orvanel::bench
