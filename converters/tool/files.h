// The files of a conversion: the source, read-only, and the destination,
// written beside itself and renamed over it only when complete.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "orvanel/file_source.h"

namespace orvanel::tool {

// The source image, read-only.
class InputFile : public codec::FileSource {
  public:
    // Opens a regular file; on failure `why` says what is wrong with it.
    bool open(const std::string& name, std::string& why);
    const struct stat& status() const { return st_; }
    // How the source differs from what was opened ("" when it does not):
    // its size, modification time or change time (ctime) changed, or
    // another file now has its name. An image still being copied into place
    // is caught this way, and so is one rewritten in place.
    std::string change_since_open() const;

  private:
    std::string name_;
    struct stat st_ {};
};

// The destination: written to a temporary file beside it and given its name
// by commit() only when complete. Until then (and on a signal that ends the
// program) the temporary file is the only thing removed; the destination is
// untouched. Where the file system allows, the temporary file has no name
// at all until commit(), so that even SIGKILL or a crash leaves nothing.
class OutputFile : public codec::Sink {
  public:
    enum class Temporary {
        unnamed_where_possible,  // O_TMPFILE, falling back to a named file
        named,                   // a hidden ".NAME.part-XXXXXX" beside the destination
    };
    explicit OutputFile(Temporary kind = Temporary::unnamed_where_possible);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool create(const std::string& destination, std::string& why);
    int write_at(uint64_t offset, const void* data, size_t n) override;
    // Flushes the finished file to the disk, gives it the destination's
    // name (linked directly when the name is free, else renamed over the
    // existing regular file), then flushes the folder, so that a power cut
    // leaves the old destination or the complete new one.
    bool commit(std::string& why);
    // Whether the temporary file has no name (it is in no folder).
    bool unnamed() const { return unnamed_; }

  private:
    // False with `why` empty when the file system has no unnamed files.
    bool create_unnamed(std::string& why);
    bool create_named(std::string& why);
    // Gives the unnamed file a name: the destination's when it is free,
    // else a hidden one beside it (temp_). Returns 0 or an errno value.
    int link_unnamed();
    std::string hidden_prefix() const;
    std::string fd_path() const;
    static std::string random_tail();
    void discard();

    // Bytes written between two starts of the write-back.
    static constexpr uint64_t kWriteBackStep = 32u << 20;

    Temporary kind_;
    uint64_t unflushed_ = 0;
    bool unnamed_ = false;
    bool linked_directly_ = false;
    int fd_ = -1;
    std::string temp_, destination_;
};

// Why `destination` cannot be written from `source` ("" when it can): it
// names the source file itself, or something other than a regular file (a
// folder, FIFO, device or socket, or a symbolic link to one).
std::string destination_problem(const InputFile& source, const std::string& destination);

}  // namespace orvanel::tool
