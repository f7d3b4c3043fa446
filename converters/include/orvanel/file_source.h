// A regular file read as an image, shared by the converters and the window
// program, and the words for a write that failed, shared by every message
// about one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "orvanel/codec.h"

namespace orvanel::codec {

// Reads an open file at offsets (pread), whatever thread asks.
class FileSource : public Source {
  public:
    // Takes the descriptor (or none, -1) and closes it with this object.
    explicit FileSource(int fd = -1, uint64_t size = 0) : fd_(fd), size_(size) {}
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return size_; }
    // Retries reads the system cuts short or interrupts; ENODATA at the end
    // of the file.
    int read_at(uint64_t offset, void* buf, size_t n) override;

  protected:
    int fd() const { return fd_; }
    // Takes another descriptor (closing the one held, unless it is the
    // same) and size.
    void reset(int fd, uint64_t size);

  private:
    int fd_;
    uint64_t size_;
};

// Why a write failed, for a message: "cannot write: the disk is full" (also
// for a full quota), "cannot write: the file has reached the size limit", or
// the system's words for any other errno value.
std::string write_failure(int err);

}  // namespace orvanel::codec
