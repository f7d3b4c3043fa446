// Finds media files in an ISO 9660 file system: the primary volume
// descriptor from sector 16, its root directory record, and the directory
// records below it. Damaged file systems are walked as far as they make
// sense; loops, huge directories and absurd extents cost bounded work.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <set>
#include <string>

#include "bytes.h"
#include "errors.h"
#include "orvanel/codec.h"

namespace orvanel::codec {

namespace {

constexpr uint64_t kSector = 2048;
// Size of a directory record's fixed part; the name follows it directly.
constexpr size_t kMinRecord = 33;
constexpr size_t kMaxDirectories = 1 << 20;
constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;

struct Record {
    uint64_t extent = 0;  // logical block number
    uint32_t length = 0;
    uint8_t xattr = 0;  // blocks of extended attributes before the data
    bool directory = false;
    std::string name;
};

// Refuses the record before setting any field of r when the fixed part or the name would run past
// len.
bool parse_record(const uint8_t* p, size_t len, Record& r) {
    if (len < kMinRecord) return false;
    size_t name_len = p[32];
    if (kMinRecord + name_len > len) return false;
    r.xattr = p[1];
    r.extent = load32(p + 2);
    r.length = load32(p + 10);
    r.directory = (p[25] & 0x02) != 0;
    r.name.assign(reinterpret_cast<const char*>(p + 33), name_len);
    return true;
}

class Walker {
  public:
    // The budget is twice the file size plus 64 KiB, at most 256 MiB, so directories that overlap
    // cannot multiply the reading without limit.
    Walker(Source& src, unsigned media, std::vector<Extent>& out)
        : src_(src),
          media_(media),
          out_(out),
          budget_(std::min(kMaxDirectoryBytes, 2 * src.size() + 65536)) {}

    // Goes breadth first: walk() appends subdirectories to queue_ while this loop drains it. A
    // source without a usable root gives no extents and no error. A failed read returns before the
    // sort, so out_ may then be partial and unordered.
    Error run() {
        Record root;
        bool found = false;
        if (Error e = find_root(root, found)) return e;
        if (!found) return {};
        queue_.push_back(root);
        seen_.insert(root.extent);
        while (!queue_.empty()) {
            Record dir = queue_.front();
            queue_.pop_front();
            if (Error e = walk(dir)) return e;
        }
        std::sort(out_.begin(), out_.end(),
                  [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
        return {};
    }

  private:
    // Tries up to 64 sectors from sector 16. A missing signature or the terminator (type 255) ends
    // the search with found still false, and so does an unexpected block size in the primary
    // descriptor (type 1).
    Error find_root(Record& root, bool& found) {
        uint8_t s[kSector];
        for (uint64_t n = 16; n < 16 + 64 && (n + 1) * kSector <= src_.size(); ++n) {
            if (Error e = read_exact(src_, n * kSector, s, kSector, "the volume descriptors"))
                return e;
            if (std::memcmp(s + 1, "CD001", 5) != 0 || s[0] == 255) return {};
            if (s[0] != 1) continue;
            block_ = load16(s + 128);
            if (block_ != 512 && block_ != 1024 && block_ != 2048) return {};
            // The root's record is 34 bytes: the 33 fixed ones and a one-byte name.
            found = parse_record(s + 156, 34, root) && root.directory;
            return {};
        }
        return {};
    }

    Error walk(const Record& dir) {
        uint64_t start = dir.extent * block_;
        // Cut to the file size, so a directory that starts past the end reads nothing.
        uint64_t end = std::min<uint64_t>(start + dir.length, src_.size());
        uint8_t s[kSector];
        // Testing the budget before charging it keeps the unsigned value from wrapping. When it
        // runs low, the rest of the directory is skipped without an error.
        for (uint64_t at = start; at < end && budget_ >= kSector; at += kSector) {
            size_t n = size_t(std::min<uint64_t>(kSector, end - at));
            budget_ -= kSector;
            if (Error e = read_exact(src_, at, s, n, "the directory records")) return e;
            walk_sector(s, n);
        }
        return {};
    }

    // Records never cross a sector; a zero length byte ends the sector.
    void walk_sector(const uint8_t* s, size_t n) {
        for (size_t at = 0; at < n && s[at] != 0;) {
            size_t len = s[at];
            Record r;
            // A bad record drops the rest of its sector, since the next record's place depends on
            // this length. A parsed one has len of at least 33, so the loop always advances.
            if (at + len > n || !parse_record(s + at, len, r)) return;
            at += len;
            // A name of a single 0 or 1 byte stands for the directory itself or its parent.
            bool self_or_parent = r.name.size() == 1 && (r.name[0] == 0 || r.name[0] == 1);
            if (self_or_parent) continue;
            if (r.directory) {
                // Each extent is queued once, which breaks cycles between directories; at the cap,
                // further ones are dropped.
                if (seen_.size() < kMaxDirectories && seen_.insert(r.extent).second)
                    queue_.push_back(r);
            } else if (r.length > 0 && is_media_name(r.name, media_)) {
                add(r);
            }
        }
    }

    void add(const Record& r) {
        uint64_t offset = r.extent * block_;
        if (offset >= src_.size()) return;
        // The attribute blocks lie before the data and count as part of the extent: block 100, one
        // attribute block, length 5000 and 2048-byte blocks give offset 204800 and length 7048.
        out_.push_back(Extent{offset, uint64_t(r.xattr) * block_ + r.length});
    }

    Source& src_;
    unsigned media_;
    std::vector<Extent>& out_;
    uint64_t budget_;
    uint64_t block_ = kSector;
    std::set<uint64_t> seen_;
    std::deque<Record> queue_;
};

// Entries must be lower case and without a dot, because is_media_name lowers the extension and
// compares it whole.
const char* const kAudio[] = {"at3", "aa3", "oma", "omg", "vag", "wav", "mp3", "ogg", "adx", "aac"};
const char* const kVideo[] = {"pmf", "mps", "mpg", "mpeg", "mp4", "avi", "m2v", "m4v"};

template <size_t N>
bool listed(const std::string& ext, const char* const (&list)[N]) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* e) { return ext == e; });
}

}  // namespace

// Drops the version suffix and trailing dots, then takes what follows the last dot: "MOVIE.PMF;1"
// gives "pmf", while "README.;1" is left with no extension and fails.
bool is_media_name(const std::string& name, unsigned media) {
    std::string base = name.substr(0, name.find(';'));
    while (!base.empty() && base.back() == '.') base.pop_back();
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = base.substr(dot + 1);
    // The cast matters because tolower is undefined for negative values other than EOF.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ((media & media_audio) && listed(ext, kAudio)) ||
           ((media & media_video) && listed(ext, kVideo));
}

// Clears extents first because the walker only appends to it.
Error find_media_extents(Source& iso, unsigned media, std::vector<Extent>& extents) {
    extents.clear();
    return Walker(iso, media, extents).run();
}

}  // namespace orvanel::codec
