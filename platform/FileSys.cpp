#include "FileSys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanel {
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

}  // namespace

bool FileSys::FileExists(const std::string& path) const {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileSys::PathExists(const std::string& path) const {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool FileSys::SameFile(const std::string& a, const std::string& b) const {
    struct stat first {
    }, second{};
    if (a.empty() || b.empty()) return false;
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string FileSys::CreateNewFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Reason(errno);
    ::close(fd);
    return {};
}

std::string FileSys::DeleteFile(const std::string& path, bool force) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Reason(errno);
    if (S_ISDIR(info.st_mode)) return "it is a folder";
    if (!force && S_ISREG(info.st_mode) && !(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
        return "the file is read-only";
    return Kill(path);
}

std::string FileSys::Kill(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return errno == EISDIR ? "it is a folder" : Reason(errno);
    return {};
}

}  // namespace orvanel
