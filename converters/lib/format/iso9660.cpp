// Finds media files in an ISO 9660 file system: the primary volume
// descriptor from sector 16, its root directory record, and the directory
// records below it. Damaged file systems are walked as far as they make
// sense; loops, huge directories and absurd extents cost bounded work.
//
// The walk is depth first and hands each media file to its caller as it
// comes, so that memory does not grow with the number of records: it holds
// one sector for each open folder (at most kMaxDepth) and one bit for each
// logical block of the image, to walk each folder once.
#include "format/iso9660.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "errors.h"

namespace orvanel::codec {

namespace {

constexpr uint64_t kSector = 2048;
constexpr size_t kMinRecord = 33;
constexpr size_t kMaxDepth = 255;  // ISO 9660 itself allows 8 levels
constexpr uint64_t kMaxDirectoryBytes = uint64_t(256) << 20;

struct Record {
    uint64_t extent = 0;  // logical block number
    uint32_t length = 0;
    uint8_t xattr = 0;  // blocks of extended attributes before the data
    bool directory = false;
    const uint8_t* name = nullptr;
    size_t name_len = 0;
};

bool parse_record(const uint8_t* p, size_t len, Record& r) {
    if (len < kMinRecord) return false;
    size_t name_len = p[32];
    if (kMinRecord + name_len > len) return false;
    r.xattr = p[1];
    r.extent = load32(p + 2);
    r.length = load32(p + 10);
    r.directory = (p[25] & 0x02) != 0;
    r.name = p + 33;
    r.name_len = name_len;
    return true;
}

class Walker {
  public:
    Walker(Source& src, unsigned media, const std::function<void(const Extent&)>& found)
        : src_(src),
          media_(media),
          found_(found),
          budget_(std::min(kMaxDirectoryBytes, 2 * src.size() + 65536)) {}

    Error run() {
        Record root;
        bool found = false;
        if (Error e = find_root(root, found)) return e;
        if (!found) return {};
        seen_.assign(size_t(ceil_div(src_.size(), block_)), false);
        open_.reserve(kMaxDepth);  // entering a folder never moves the open ones
        enter(root);
        while (!open_.empty()) {
            if (Error e = step()) return e;
        }
        return {};
    }

  private:
    // A folder being walked: the sector read last and where its next record
    // lies.
    struct Open {
        uint64_t next_sector = 0;  // file offset of the sector after `sector`
        uint64_t end = 0;          // file offset where the folder ends
        uint8_t sector[kSector];
        size_t size = 0;  // bytes of `sector` read
        size_t at = 0;    // offset of the next record in `sector`
    };

    Error find_root(Record& root, bool& found) {
        uint8_t s[kSector];
        for (uint64_t n = 16; n < 16 + 64 && (n + 1) * kSector <= src_.size(); ++n) {
            if (Error e = read_exact(src_, n * kSector, s, kSector, "the volume descriptors"))
                return e;
            if (std::memcmp(s + 1, "CD001", 5) != 0 || s[0] == 255) return {};
            if (s[0] != 1) continue;
            block_ = load16(s + 128);
            if (block_ != 512 && block_ != 1024 && block_ != 2048) return {};
            found = parse_record(s + 156, 34, root) && root.directory;
            return {};
        }
        return {};
    }

    // Opens a folder once, when it has data inside the image and the walk is
    // not too deep.
    void enter(const Record& dir) {
        const uint64_t start = dir.extent * block_;
        if (start >= src_.size() || dir.length == 0 || open_.size() >= kMaxDepth) return;
        if (seen_[size_t(dir.extent)]) return;
        seen_[size_t(dir.extent)] = true;
        open_.emplace_back();
        Open& o = open_.back();
        o.next_sector = start;
        o.end = std::min<uint64_t>(start + dir.length, src_.size());
    }

    // Handles the next record of the innermost open folder: reads its next
    // sector when needed, enters a sub-folder, reports a media file, or
    // closes the folder at its end.
    Error step() {
        Open& o = open_.back();
        // Records never cross a sector; a zero length byte ends the sector.
        if (o.at >= o.size || o.sector[o.at] == 0) {
            if (o.next_sector >= o.end || budget_ < kSector) {
                open_.pop_back();
                return {};
            }
            o.size = size_t(std::min<uint64_t>(kSector, o.end - o.next_sector));
            o.at = 0;
            budget_ -= kSector;
            if (Error e =
                    read_exact(src_, o.next_sector, o.sector, o.size, "the directory records"))
                return e;
            o.next_sector += kSector;
            return {};
        }
        const size_t len = o.sector[o.at];
        Record r;
        if (o.at + len > o.size || !parse_record(o.sector + o.at, len, r)) {
            o.at = o.size;  // the rest of this sector makes no sense
            return {};
        }
        o.at += len;
        bool self_or_parent = r.name_len == 1 && (r.name[0] == 0 || r.name[0] == 1);
        if (self_or_parent) return {};
        if (r.directory) {
            enter(r);
        } else if (r.length > 0 &&
                   is_media_name(std::string(r.name, r.name + r.name_len), media_)) {
            report(r);
        }
        return {};
    }

    void report(const Record& r) {
        uint64_t offset = r.extent * block_;
        if (offset >= src_.size()) return;
        found_(Extent{offset, uint64_t(r.xattr) * block_ + r.length});
    }

    Source& src_;
    unsigned media_;
    const std::function<void(const Extent&)>& found_;
    uint64_t budget_;
    uint64_t block_ = kSector;
    std::vector<bool> seen_;  // folders entered, by logical block
    std::vector<Open> open_;
};

const char* const kAudio[] = {"at3", "aa3", "oma", "omg", "vag", "wav", "mp3", "ogg", "adx", "aac"};
const char* const kVideo[] = {"pmf", "mps", "mpg", "mpeg", "mp4", "avi", "m2v", "m4v"};

template <size_t N>
bool listed(const std::string& ext, const char* const (&list)[N]) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* e) { return ext == e; });
}

}  // namespace

bool is_media_name(const std::string& name, unsigned media) {
    std::string base = name.substr(0, name.find(';'));
    while (!base.empty() && base.back() == '.') base.pop_back();
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = base.substr(dot + 1);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ((media & media_audio) && listed(ext, kAudio)) ||
           ((media & media_video) && listed(ext, kVideo));
}

Error for_each_media_extent(Source& iso, unsigned media,
                            const std::function<void(const Extent&)>& found) {
    return Walker(iso, media, found).run();
}

}  // namespace orvanel::codec
