// Helpers for the converter tests: images in memory, generated ISO 9660
// images, a scratch folder, and running the real programs.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "isogen.h"
#include "orvanel/codec.h"

namespace orvanel::testing {

using Bytes = std::vector<uint8_t>;

class MemorySource : public codec::Source {
  public:
    explicit MemorySource(const Bytes& data) : data_(data) {}
    uint64_t size() const override { return data_.size(); }
    int read_at(uint64_t offset, void* buf, size_t n) override;

  private:
    const Bytes& data_;
};

class MemorySink : public codec::Sink {
  public:
    int write_at(uint64_t offset, const void* data, size_t n) override;
    Bytes bytes;
};

// A generated ISO 9660 image and its file list.
struct GeneratedIso {
    Bytes bytes;
    std::vector<isogen::File> files;
};
GeneratedIso generate_iso(uint64_t size, uint64_t seed = 1, bool random_data = true,
                          unsigned media_files = 0);

// Pieces of hand-made ISO 9660 images (2048-byte sectors): the primary
// volume descriptor at sector 16 with its root folder at sector `root`
// (`root_length` bytes) and the set terminator at sector 17; the image must
// hold 18 sectors.
void put_volume_descriptors(Bytes& image, uint32_t root, uint32_t root_length);
// Writes a directory record at byte `at` and returns its length.
size_t put_record(Bytes& image, size_t at, uint32_t extent, uint32_t length, bool folder,
                  const std::string& name);
// An image of `size` bytes whose root folder (from sector 18) holds
// `records` records of sub-folders with one-letter names, each pointing to a
// sector of its own past the root folder (past the end of the image for
// most); the sectors they point to are empty.
Bytes folder_records_iso(size_t records, size_t size);

// Memory that ends where an inaccessible page begins: reading or writing
// past its end stops the test with a fault instead of going unnoticed.
class Guarded {
  public:
    explicit Guarded(size_t size) : size_(size) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        room_ = (size + page - 1) / page * page;
        base_ = static_cast<uint8_t*>(mmap(nullptr, room_ + page, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED || mprotect(base_ + room_, page, PROT_NONE) != 0) std::abort();
        map_size_ = room_ + page;
    }
    ~Guarded() { munmap(base_, map_size_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    uint8_t* data() { return base_ + room_ - size_; }

  private:
    size_t size_, room_ = 0, map_size_ = 0;
    uint8_t* base_ = nullptr;
};

// Bytes that mix text, zeros and random data, for odd sizes.
Bytes mixed_bytes(size_t n, uint64_t seed = 1);
// n bytes of a Mersenne Twister seeded with seed: data no encoder shrinks.
Bytes random_bytes(size_t n, uint32_t seed);
// a followed by b.
Bytes concat(Bytes a, const Bytes& b);
// A damaged copy of a compressed stream: one to three bytes changed at
// random and, with cut_short, cut at a random length.
Bytes damage(Bytes stream, std::mt19937& rng, bool cut_short);

codec::Error compress(codec::Format f, const Bytes& in, Bytes& out, int level = 9,
                      unsigned threads = 0);
// With reference_decoders, the blocks are decoded by libdeflate and liblzo2
// (codec::Options::reference_decoders).
codec::Error decompress(codec::Format f, const Bytes& in, Bytes& out, unsigned threads = 0,
                        bool reference_decoders = false);

// A JSO image (LZO1X blocks, no block headers) with one byte put after the
// end of the stream of compressed block `block`, the index moved to match:
// the plain image and its MD5 stay the same, but the stream no longer ends
// where the block does, which liblzo2's safe decoder refuses.
Bytes jso_with_a_byte_after_block(const Bytes& jso, size_t block);
// The first block of a JSO image (without block headers) that is stored
// compressed.
size_t first_compressed_jso_block(const Bytes& jso);

// Little-endian access for checking file structure.
uint32_t le32(const Bytes& b, size_t at);
// Index of the first block of a CSO image that is stored compressed.
size_t first_compressed_cso_block(const Bytes& cso);
uint16_t le16(const Bytes& b, size_t at);
void put_le32(Bytes& b, size_t at, uint32_t v);

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Names in the folder, hidden ones included.
    std::vector<std::string> list() const;

  private:
    std::string dir_;
};

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);
bool exists(const std::string& path);

struct RunOptions {
    std::vector<std::string> env;  // extra NAME=value settings
    long file_size_limit = -1;     // RLIMIT_FSIZE in bytes; -1 leaves it alone
    // SIGALRM ends the program after this many seconds (0: never), so that
    // a program that hangs fails its test instead of stalling the suite.
    unsigned hang_limit_seconds = 0;
};

struct RunResult {
    int exit_code = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out, err;
    // Peak resident memory of the program. A child starts as a copy of the
    // test process, so this is at least the test's own resident memory.
    long max_rss_kb = 0;
};

// Runs a program with exactly these arguments (no shell) and waits for it.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The programs under test.
std::string ciso_exe();
std::string daxcr_exe();
std::string jiso_exe();

}  // namespace orvanel::testing
