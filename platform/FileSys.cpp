#include "FileSys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "orvanel/file_source.h"

namespace orvanel {
namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

// What a thing that is not a regular file is, in words a user can act on.
std::string NotAFile(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode))
        return "is a device or a pipe, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

// A name made absolute, without "." and "..", doubled or trailing separators.
std::string Tidied(const std::filesystem::path& name) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    std::string tidied = (error ? name : absolute).lexically_normal().string();
    while (tidied.size() > 1 && tidied.back() == '/') tidied.pop_back();
    return tidied;
}

// The folder a name is in, resolved, and its last name: what two spellings
// of the same place have in common before any file is there.
std::string EntryName(const std::string& path) {
    const std::filesystem::path name(path);
    const std::filesystem::path last = name.filename();
    if (last.empty() || last == "." || last == "..") return Tidied(name);
    const std::filesystem::path folder = name.has_parent_path() ? name.parent_path() : ".";
    char* resolved = ::realpath(folder.c_str(), nullptr);
    // The links on the way are followed where the folder exists; a folder
    // that does not exist holds nothing yet, and its name is all there is.
    const std::string entry = resolved ? std::string(resolved) : Tidied(folder);
    std::free(resolved);
    return (entry == "/" ? "" : entry) + "/" + last.string();
}

}  // namespace

bool FileSys::FileExists(const std::string& path) const {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileSys::PathExists(const std::string& path) const {
    struct stat info {};
    // lstat looks at the name itself, so a broken link counts as present here though FileExists
    // denies it.
    return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

bool FileSys::SameFile(const std::string& a, const std::string& b) const {
    struct stat first {
    }, second{};
    if (a.empty() || b.empty()) return false;
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return EntryName(a) == EntryName(b);
}

std::string FileSys::CheckName(const std::string& path) const {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) == 0 || errno != ENAMETOOLONG) return {};
    // One name in it is longer than its folder allows, or the whole is
    // longer than any path may be.
    const std::filesystem::path name(path);
    std::size_t longest = 0;
    for (const std::filesystem::path& part : name)
        longest = std::max(longest, part.native().size());
    const std::string folder = name.has_parent_path() ? name.parent_path().string() : ".";
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    if (longest > static_cast<std::size_t>(limit))
        return "the name is too long for the file system (a name in a folder can have at most " +
               std::to_string(limit) + " bytes there; this one has " + std::to_string(longest) +
               ")";
    return "the name is too long for the file system (a path can have at most " +
           std::to_string(PATH_MAX) + " bytes; this one has " + std::to_string(path.size()) + ")";
}

std::string FileSys::CreateNewFile(const std::string& path) {
    // O_EXCL makes the check and the creation one step: a name already taken, even by a broken
    // link, fails and its contents stay untouched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Reason(errno);
    ::close(fd);
    return {};
}

std::string FileSys::DeleteFile(const std::string& path, bool force) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Reason(errno);
    if (S_ISDIR(info.st_mode)) return "it " + NotAFile(info.st_mode);
    if (!force && S_ISREG(info.st_mode) && !(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
        return "the file is read-only";
    return Kill(path);
}

FileIdentity FileSys::Identify(const std::string& path) const {
    FileIdentity identity;
    struct stat info {};
    if (path.empty()) return identity;
    if (::stat(path.c_str(), &info) != 0) {
        // A broken link, or a name that cannot be examined, is something;
        // only a name with nothing under it is absent.
        const int error = errno;
        const bool nothing =
            (error == ENOENT && ::lstat(path.c_str(), &info) != 0) || error == ENOTDIR;
        if (!nothing) identity.kind = FileIdentity::Kind::Other;
        return identity;
    }
    identity.kind = S_ISREG(info.st_mode) ? FileIdentity::Kind::Regular : FileIdentity::Kind::Other;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modifiedSeconds = info.st_mtim.tv_sec;
    identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
    identity.changedSeconds = info.st_ctim.tv_sec;
    identity.changedNanoseconds = info.st_ctim.tv_nsec;
    return identity;
}

std::string FileSys::WhyNotAFile(const std::string& path) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? "" : NotAFile(info.st_mode);
    const int error = errno;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && error == ENOENT)
        return "is a link that leads nowhere";
    if (error == ENOENT || error == ENOTDIR) return "does not exist";
    return "cannot be examined: " + Reason(error);
}

std::unique_ptr<codec::Source> FileSys::OpenForReading(const std::string& path,
                                                       std::string* error) {
    // Without blocking, so that a FIFO put under the name cannot hang the
    // program in open(); it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = Reason(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *error = Reason(errno);
    } else if (!S_ISREG(info.st_mode)) {
        *error = "it " + NotAFile(info.st_mode);
    } else {
        return std::make_unique<codec::FileSource>(fd, static_cast<std::uint64_t>(info.st_size));
    }
    ::close(fd);
    return nullptr;
}

std::string FileSys::Kill(const std::string& path) {
    if (::unlink(path.c_str()) != 0)
        return errno == EISDIR ? "it " + NotAFile(S_IFDIR) : Reason(errno);
    return {};
}

}  // namespace orvanel
