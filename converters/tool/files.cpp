#include "files.h"

#include <fcntl.h>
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

// Why a new file cannot take the name `path` in its folder ("" when it
// can): asked of the folder, so nothing is made that could be left behind.
std::string name_problem(const std::string& path) {
    errno = 0;
    long most = pathconf(folder_of(path).c_str(), _PC_NAME_MAX);
    const size_t length = base_of(path).size();
    if (most > 0 && length > size_t(most)) {
        return "the name is too long for its folder (" + std::to_string(length) +
               " bytes, at most " + std::to_string(most) + ")";
    }
    return "";
}

}  // namespace

InputFile::~InputFile() {
    if (fd_ >= 0) close(fd_);
}

bool InputFile::open(const std::string& name, std::string& why) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
    // come; the file type is checked first, and only a regular file is read.
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat named {};
    if (fd_ < 0 && errno == ENXIO && stat(name.c_str(), &named) == 0) {
        why = not_regular(named.st_mode);  // a socket cannot be opened at all
        return false;
    }
    if (fd_ < 0) {
        why = open_problem(errno);
        return false;
    }
    if (fstat(fd_, &st_) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st_.st_mode)) {
        why = not_regular(st_.st_mode);
        return false;
    }
    if (fcntl(fd_, F_SETFL, O_RDONLY) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    name_ = name;
    return true;
}

std::string InputFile::change_since_open() const {
    struct stat now {
    }, named{};
    if (fstat(fd_, &now) != 0) return std::string("cannot read: ") + std::strerror(errno);
    if (now.st_size != st_.st_size) {
        return "its size changed from " + std::to_string(st_.st_size) + " to " +
               std::to_string(now.st_size) + " bytes";
    }
    if (now.st_mtim.tv_sec != st_.st_mtim.tv_sec || now.st_mtim.tv_nsec != st_.st_mtim.tv_nsec)
        return "it was modified";
    if (stat(name_.c_str(), &named) != 0 || named.st_dev != st_.st_dev ||
        named.st_ino != st_.st_ino)
        return "another file took its name";
    return "";
}

int InputFile::read_at(uint64_t offset, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t got = pread(fd_, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return ENODATA;
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return 0;
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::create(const std::string& destination, std::string& why) {
    destination_ = destination;
    // A hidden name in the destination's own folder, so that the final
    // rename never crosses file systems.
    std::string path =
        folder_of(destination) + "/." + base_of(destination).substr(0, 100) + ".part-XXXXXX";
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
    return true;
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
    }
    return 0;
}

bool OutputFile::commit(std::string& why) {
    mode_t mask = umask(0);
    umask(mask);
    int err = fchmod(fd_, 0666 & ~mask) != 0 ? errno : 0;
    if (close(fd_) != 0 && !err) err = errno;
    fd_ = -1;
    if (!err && rename(temp_.c_str(), destination_.c_str()) != 0) err = errno;
    if (err) {
        why = std::string("cannot write: ") + std::strerror(err);
        discard();
        return false;
    }
    keep_on_signal();
    temp_.clear();
    return true;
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
