#include "files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "signals.h"

namespace orvanel::tool {

namespace {

std::string open_problem(int err) {
    switch (err) {
        case ENOENT:
            return "no such file";
        case EACCES:
            return "permission denied";
        case EISDIR:
            return "is a folder, not a regular file";
        default:
            return std::string("cannot open: ") + std::strerror(err);
    }
}

// What a file that is not a regular file is, for messages.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

std::string not_regular(mode_t mode) {
    return std::string("is ") + kind_of(mode) + ", not a regular file";
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes a file's data, or a folder's entries, to the disk: 0 or an errno
// value. A file system that cannot flush (EINVAL) has nothing to flush to.
int flush(int fd) {
    return fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

// Why a new file cannot take the name `path` in its folder ("" when it
// can): asked of the folder, so nothing is made that could be left behind.
std::string name_problem(const std::string& path) {
    long most = pathconf(folder_of(path).c_str(), _PC_NAME_MAX);
    const size_t length = base_of(path).size();
    if (most > 0 && length > size_t(most)) {
        return "the name is too long for its folder (" + std::to_string(length) +
               " bytes, at most " + std::to_string(most) + ")";
    }
    return "";
}

}  // namespace

bool InputFile::open(const std::string& name, std::string& why) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
    // come; the file type is checked first, and only a regular file is read.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat named {};
    if (fd < 0 && errno == ENXIO && stat(name.c_str(), &named) == 0) {
        why = not_regular(named.st_mode);  // a socket cannot be opened at all
        return false;
    }
    if (fd < 0) {
        why = open_problem(errno);
        return false;
    }
    reset(fd, 0);  // closed with this object from here on
    if (fstat(fd, &st_) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st_.st_mode)) {
        why = not_regular(st_.st_mode);
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    reset(fd, uint64_t(st_.st_size));
    name_ = name;
    return true;
}

std::string InputFile::change_since_open() const {
    struct stat now {};
    if (fstat(fd(), &now) != 0) return std::string("it cannot be read: ") + std::strerror(errno);
    if (now.st_size != st_.st_size) {
        return "its size changed from " + std::to_string(st_.st_size) + " to " +
               std::to_string(now.st_size) + " bytes";
    }
    if (now.st_mtim.tv_sec != st_.st_mtim.tv_sec || now.st_mtim.tv_nsec != st_.st_mtim.tv_nsec)
        return "it was modified";
    struct stat named {};
    if (stat(name_.c_str(), &named) != 0 || named.st_dev != st_.st_dev ||
        named.st_ino != st_.st_ino)
        return "its name now leads to another file or to none";
    // A rewrite in place whose modification time was put back still moves
    // the change time, which no one can set (so does a change of its
    // permissions or links, which the name checked above may also be).
    if (now.st_ctim.tv_sec != st_.st_ctim.tv_sec || now.st_ctim.tv_nsec != st_.st_ctim.tv_nsec)
        return "it was changed in place (its status change time moved)";
    return "";
}

OutputFile::OutputFile(Temporary kind) : kind_(kind) {}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::create(const std::string& destination, std::string& why) {
    destination_ = destination;
    if (kind_ == Temporary::unnamed_where_possible && create_unnamed(why)) return true;
    return why.empty() && create_named(why);
}

bool OutputFile::create_unnamed(std::string& why) {
    // In the destination's own folder, so that linking it in never crosses
    // file systems. Nothing is left behind whatever ends the process.
    fd_ = ::open(folder_of(destination_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // These say that the file system (or kernel) has no unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            why = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    // It is linked in through /proc at the end; without /proc it could not
    // be, and a named file is used instead.
    struct stat st {};
    if (stat(fd_path().c_str(), &st) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    unnamed_ = true;
    return true;
}

bool OutputFile::create_named(std::string& why) {
    std::string path = hidden_prefix() + "XXXXXX";
    // The signal handler keeps the name in a buffer of PATH_MAX bytes.
    if (path.size() >= PATH_MAX) {
        why = "the name is too long";
        return false;
    }
    fd_ = mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) {
        why = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    temp_ = path;
    remove_on_signal(temp_);
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0) {
        why = std::string("cannot create a file beside it: ") + std::strerror(errno);
        discard();
        return false;
    }
    return true;
}

std::string OutputFile::hidden_prefix() const {
    return folder_of(destination_) + "/." + base_of(destination_).substr(0, 100) + ".part-";
}

std::string OutputFile::fd_path() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

int OutputFile::write_at(uint64_t offset, const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = pwrite(fd_, p, n, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return EIO;
        p += put;
        n -= size_t(put);
        offset += uint64_t(put);
        unflushed_ += uint64_t(put);
    }
    // Start writing back what is written as the work goes on, so that the
    // flush at the end waits for the last stretch only and not for the whole
    // image. Errors surface at that flush.
    if (unflushed_ >= kWriteBackStep) {
        sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        unflushed_ = 0;
    }
    return 0;
}

bool OutputFile::commit(std::string& why) {
    // Something other than a regular file may have taken the name since the
    // run began; it is never replaced.
    struct stat st {};
    if (stat(destination_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = not_regular(st.st_mode) + "; choose another destination";
        discard();
        return false;
    }
    // The data reach the disk before the name does: after a power cut the
    // destination is the old file or the complete new one, never an empty
    // or partial file under the new name.
    int err = flush(fd_);
    if (!err && unnamed_) err = link_unnamed();
    if (close(fd_) != 0 && !err) err = errno;
    fd_ = -1;
    if (!err && !temp_.empty() && rename(temp_.c_str(), destination_.c_str()) != 0) err = errno;
    if (err) {
        why = codec::write_failure(err);
        if (linked_directly_) unlink(destination_.c_str());  // ours, made a moment ago
        discard();
        return false;
    }
    keep_on_signal();
    temp_.clear();
    // And the new name itself, which lives in the folder.
    int folder = ::open(folder_of(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    err = folder < 0 ? errno : flush(folder);
    if (folder >= 0) close(folder);
    if (err) {
        why = codec::write_failure(err) +
              " (the file is in place, but its name may not survive a crash)";
        return false;
    }
    return true;
}

int OutputFile::link_unnamed() {
    const std::string from = fd_path();
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, destination_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        linked_directly_ = true;
        return 0;
    }
    if (errno != EEXIST) return errno;
    // The destination exists: link to a free hidden name beside it, which
    // commit() renames over it.
    for (int tries = 0;; ++tries) {
        std::string name = hidden_prefix() + random_tail();
        if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temp_ = name;
            remove_on_signal(temp_);
            return 0;
        }
        if (errno != EEXIST || tries == 99) return errno;
    }
}

std::string OutputFile::random_tail() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char r[6] = {};
    if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r)) {
        // No randomness: a counter still finds a free name.
        static unsigned n = 0;
        uint64_t v = uint64_t(getpid()) * 1000 + n++;
        for (unsigned char& c : r) c = uint8_t(v), v >>= 8;
    }
    std::string tail;
    for (unsigned char c : r) tail += letters[c % (sizeof letters - 1)];
    return tail;
}

void OutputFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    keep_on_signal();
    temp_.clear();
}

std::string destination_problem(const InputFile& source, const std::string& destination) {
    if (destination.empty()) return "the destination name is empty";
    struct stat st {};
    if (stat(destination.c_str(), &st) != 0) return name_problem(destination);
    if (st.st_dev == source.status().st_dev && st.st_ino == source.status().st_ino) {
        return "is the source file itself; choose another destination";
    }
    // Renaming over a device, FIFO or socket would replace it (even
    // /dev/null, for root); such a destination is never touched.
    if (!S_ISREG(st.st_mode)) return not_regular(st.st_mode) + "; choose another destination";
    return "";
}

}  // namespace orvanel::tool
