/*
 * Reads at explicit offsets from a file descriptor that the object owns and closes, and words the
 * errno values of failed writes.
 */
#include "orvanel/file_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvanel::codec {

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

void FileSource::reset(int fd, uint64_t size) {
    // Passing the descriptor already held keeps it open and changes only the size.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
    size_ = size;
}

int FileSource::read_at(uint64_t offset, void* buf, size_t n) {
    auto* to = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, to, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        // End of file before n bytes were read; read_error() turns ENODATA into `truncated`. The
        // buffer may be partly filled by then.
        if (got == 0) return ENODATA;
        to += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return 0;
}

std::string write_failure(int err) {
    if (err == ENOSPC || err == EDQUOT) return "cannot write: the disk is full";
    if (err == EFBIG) return "cannot write: the file has reached the size limit";
    return std::string("cannot write: ") + std::strerror(err);
}

}  // namespace orvanel::codec
