// Loaded into a converter with LD_PRELOAD by the tests: writes one line for
// every fsync, linkat and rename to the file named by ORVANEL_SPY_LOG, in
// the order they happen, then does the real call. With
// ORVANEL_SPY_FAIL_FSYNC=1, fsync of a regular file fails with EIO instead.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The next definition of `name` (libc's), as POSIX allows a function
// pointer to be taken from dlsym().
static void* next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

static void note(const char* what, const char* name) {
    const char* log = getenv("ORVANEL_SPY_LOG");
    if (!log) return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    dprintf(fd, "%s %s\n", what, name);
    close(fd);
}

int fsync(int fd) {
    char link[64], name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, sizeof name - 1);
    name[n > 0 ? n : 0] = '\0';
    struct stat st;
    int is_folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    note(is_folder ? "fsync-folder" : "fsync-file", name);
    const char* fail = getenv("ORVANEL_SPY_FAIL_FSYNC");
    if (!is_folder && fail && strcmp(fail, "1") == 0) {
        errno = EIO;
        return -1;
    }
    int (*real)(int);
    *(void**)&real = next("fsync");
    return real(fd);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    note("name", to);
    int (*real)(int, const char*, int, const char*, int);
    *(void**)&real = next("linkat");
    return real(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to) {
    note("name", to);
    int (*real)(const char*, const char*);
    *(void**)&real = next("rename");
    return real(from, to);
}
