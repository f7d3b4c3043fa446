// Loaded into a converter with LD_PRELOAD by bench_flush: appends the
// seconds each fsync and each early write-back (sync_file_range) takes to
// the file named by ORVANEL_BENCH_FLUSH_LOG, or, with
// ORVANEL_BENCH_NO_FLUSH=1, skips them all, so that the same converter can
// be timed with and without its flush.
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

static int skipped(void) {
    const char* skip = getenv("ORVANEL_BENCH_NO_FLUSH");
    return skip && strcmp(skip, "1") == 0;
}

static void note(double seconds) {
    const char* log = getenv("ORVANEL_BENCH_FLUSH_LOG");
    int out = log ? open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (out >= 0) {
        dprintf(out, "%.6f\n", seconds);
        close(out);
    }
}

int fsync(int fd) {
    if (skipped()) return 0;
    int (*real)(int);
    *(void**)&real = dlsym(RTLD_NEXT, "fsync");
    double start = now();
    int result = real(fd);
    note(now() - start);
    return result;
}

int sync_file_range(int fd, off_t offset, off_t n, unsigned int flags) {
    if (skipped()) return 0;
    int (*real)(int, off_t, off_t, unsigned int);
    *(void**)&real = dlsym(RTLD_NEXT, "sync_file_range");
    double start = now();
    int result = real(fd, offset, n, flags);
    note(now() - start);
    return result;
}
