// Loaded into a converter with LD_PRELOAD by bench_flush: appends the
// seconds each fsync takes to the file named by ORVANEL_BENCH_FLUSH_LOG, or,
// with ORVANEL_BENCH_NO_FLUSH=1, skips every fsync, so that the same
// converter can be timed with and without its flush.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int fsync(int fd) {
    const char* skip = getenv("ORVANEL_BENCH_NO_FLUSH");
    if (skip && strcmp(skip, "1") == 0) return 0;
    int (*real)(int);
    *(void**)&real = dlsym(RTLD_NEXT, "fsync");
    double start = now();
    int result = real(fd);
    double seconds = now() - start;
    const char* log = getenv("ORVANEL_BENCH_FLUSH_LOG");
    int out = log ? open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (out >= 0) {
        dprintf(out, "%.6f\n", seconds);
        close(out);
    }
    return result;
}
