// A generator of ISO 9660 test images, deterministic from a seed: nested
// folders, upper-case names with ";1" suffixes as real discs have, media files
// (.AT3, .PMF, .MP4, .WAV, ...) full of incompressible data, compressible text,
// program-like binaries, incompressible data files and runs of zeros. Images
// are written as a stream, so their size costs no memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvanel::isogen {

enum class Content { text, binary, random, zeros, audio, video };

const char* content_name(Content c);

struct File {
    std::string path;  // e.g. "PSP_GAME/USRDIR/MOVIE/OPENING.PMF;1"
    Content content = Content::zeros;
    uint64_t size = 0;
    uint32_t sector = 0;  // first 2048-byte sector of the extent (0 for empty files)
};

struct Options {
    uint64_t size = 8u << 20;  // bytes of the whole image, rounded up to 2048
    uint64_t seed = 1;
    bool random_data = true;   // incompressible files that are not media files
    unsigned media_files = 0;  // extra small media files (many NC areas); 0: none
};

class Image {
  public:
    // Plans the folders, files and layout. Images below about 160 KiB hold
    // no files; an image too small for its metadata grows to fit it.
    explicit Image(const Options& options);

    const std::vector<File>& files() const { return files_; }
    uint64_t size() const { return uint64_t(sectors_) * 2048; }

    // Streams the whole image through `out` in order, in pieces of at most
    // 1 MiB; stops and returns false as soon as `out` returns false.
    bool write(const std::function<bool(const uint8_t*, size_t)>& out) const;

    struct Dir {
        std::string name;  // "" for the root
        int parent = 0;
        int depth = 0;
        std::vector<int> subdirs;
        std::vector<int> files;  // indexes into files()
        uint32_t sector = 0;
        uint32_t sectors = 0;
    };

  private:
    void plan_tree();
    void plan_files();
    int add_dir(int parent, const std::string& name);
    void add_file(int dir, const std::string& name, Content content, uint64_t size);
    void layout();
    std::vector<uint8_t> metadata() const;
    size_t put_path_tables(uint8_t* m) const;
    void put_directories(uint8_t* m) const;
    void put_descriptors(uint8_t* m, size_t path_table_size) const;

    Options options_;
    std::vector<Dir> dirs_;
    std::vector<File> files_;
    uint32_t sectors_ = 0;
    uint32_t meta_sectors_ = 0;
};

// Writes the image to a file; on failure `why` says what went wrong.
bool write_file(const Image& image, const std::string& path, std::string& why);

}  // namespace orvanel::isogen
