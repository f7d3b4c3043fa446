// The CPU time, user and system, a benchmark's process or its children
// have spent so far.
#pragma once

#include <sys/resource.h>

namespace orvanel::bench {

// who: RUSAGE_SELF or RUSAGE_CHILDREN (the children waited for).
inline double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace orvanel::bench
