/*
 * Makes up an ISO 9660 disc image from a seed and a size, with folders, named files and generated
 * contents. The constructor plans the folders, then the files, then gives both their sectors;
 * nothing is generated until write() asks for it. write() builds the metadata sectors in memory
 * and then streams file contents in sector order through one buffer. Folders and files refer to
 * each other by index into dirs_ and files_, and some of those indexes are fixed numbers that
 * depend on the order of creation. The random draws depend on their order too, so adding or moving
 * one changes the image a seed gives.
 */
#include "isogen.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvanel::isogen {

namespace {

constexpr uint64_t kSector = 2048;
// Sectors 16 and 17 hold the volume descriptors, so the path tables start right behind them.
constexpr uint32_t kFirstPathTable = 18;
// The most that write() hands over at once for contents and padding, and the most that one refill
// makes of zeros or random bytes.
constexpr size_t kChunk = 1 << 20;

// splitmix64: small, fast and the same on every platform.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // A bound of 0 gives 0 without taking a draw, so the sequence does not advance.
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    // Both ends are included: between(6, 12) is 6 + next() % 7. lo must not exceed hi, or the
    // subtraction wraps.
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }

  private:
    uint64_t s_;
};

// Text and symbol names both draw from this list by position, so changing its length or order
// changes the generated contents.
const char* const kWords[] = {
    "the",    "of",     "and",     "a",     "to",     "in",      "is",     "you",    "that",
    "it",     "he",     "was",     "for",   "on",     "are",     "as",     "with",   "his",
    "they",   "at",     "be",      "this",  "have",   "from",    "or",     "one",    "had",
    "by",     "word",   "but",     "not",   "what",   "all",     "were",   "we",     "when",
    "your",   "can",    "said",    "there", "use",    "an",      "each",   "which",  "she",
    "do",     "how",    "their",   "if",    "will",   "up",      "other",  "about",  "out",
    "many",   "then",   "them",    "these", "so",     "some",    "her",    "would",  "make",
    "like",   "him",    "into",    "time",  "has",    "look",    "two",    "more",   "write",
    "go",     "see",    "number",  "no",    "way",    "could",   "people", "my",     "than",
    "first",  "water",  "been",    "call",  "who",    "oil",     "its",    "now",    "find",
    "long",   "down",   "day",     "did",   "get",    "come",    "made",   "may",    "part",
    "player", "castle", "dragon",  "sword", "shield", "village", "quest",  "potion", "level",
    "enemy",  "attack", "defense", "magic", "stage",  "battle",  "save",   "load",   "menu"};

// Produces a file's bytes in order, in any piece sizes.
class ContentStream {
  public:
    ContentStream(Content c, uint64_t seed) : c_(c), rng_(seed) {
        if (c_ == Content::audio) pending_ = "RIFF\x24\x00\x10\x00WAVEfmt ";
        if (c_ == Content::video) pending_ = "PSMF0015\x00\x00\x08\x00";
    }

    // Copies from pending_ and refills it when pos_ reaches its end. The loop ends because each
    // refill leaves at least one byte, which holds for zeros and random data because n is above 0
    // here.
    void fill(uint8_t* out, size_t n) {
        while (n > 0) {
            if (pos_ == pending_.size()) refill(n);
            size_t k = std::min(n, pending_.size() - pos_);
            std::memcpy(out, pending_.data() + pos_, k);
            pos_ += k;
            out += k;
            n -= k;
        }
    }

  private:
    // n of the caller bounds the bulk kinds, so a small file does not generate a whole chunk. Text
    // and binary data come in records of their own length instead, and what is left over waits in
    // pending_. Audio, video and random contents share the last branch.
    void refill(size_t want) {
        pending_.clear();
        pos_ = 0;
        if (c_ == Content::text) {
            text_paragraph();
        } else if (c_ == Content::binary) {
            binary_record();
        } else if (c_ == Content::zeros) {
            pending_.assign(std::min(want, kChunk), '\0');
        } else {
            random_bytes(std::min(want, kChunk));
        }
    }

    void random_bytes(size_t n) {
        pending_.resize(n);
        // The last draw may be used in part: n = 20 takes three draws and drops four bytes of the
        // third. Asking for the same data in other piece sizes can therefore change the bytes,
        // which is why the chunking in write() is part of the result.
        for (size_t i = 0; i < n; i += 8) {
            uint64_t v = rng_.next();
            std::memcpy(&pending_[i], &v, std::min<size_t>(8, n - i));
        }
    }

    void text_paragraph() {
        size_t sentences = rng_.between(2, 6);
        for (size_t s = 0; s < sentences; ++s) {
            size_t words = rng_.between(4, 14);
            for (size_t w = 0; w < words; ++w) {
                if (w) pending_ += ' ';
                // About one word in twenty is a number below 1000, and three sentences in four end
                // in a full stop.
                if (rng_.below(20) == 0) {
                    pending_ += std::to_string(rng_.below(1000));
                } else {
                    pending_ += kWords[rng_.below(sizeof kWords / sizeof *kWords)];
                }
            }
            pending_ += rng_.below(4) ? ". " : "!\r\n";
        }
        pending_ += "\r\n";
    }

    // Program-like data: instruction words from a few patterns, smooth
    // tables, symbol names and zero padding.
    void binary_record() {
        // Of eight equal chances, one each goes to symbol names, to a run of 64 to 4096 zero bytes
        // and to a table; the other five go to instructions.
        uint64_t kind = rng_.below(8);
        if (kind == 0) {
            symbol_names();
        } else if (kind == 1) {
            pending_.assign(size_t(rng_.between(16, 1024)) * 4, '\0');
        } else if (kind == 2) {
            table();
        } else {
            instructions();
        }
    }

    void instructions() {
        static const uint32_t kOps[] = {0x27bd0000, 0xafbf0000, 0x8fbf0000, 0x0c000000, 0x24020000,
                                        0x3c040000, 0x00000000, 0x03e00008, 0x8c820000, 0x10400000};
        for (int i = 0; i < 64; ++i) {
            // Fields are put in with OR, so bits set in the pattern stay set. Pattern 0x3c040000
            // with 3 in the upper field and 16 * 4 in the lower gives 0x3c070040. Three times in
            // four the low half is a small multiple of 4, otherwise it is any 16-bit value.
            uint32_t op = kOps[rng_.below(10)] | uint32_t(rng_.below(8)) << 16;
            op |= uint32_t(rng_.below(4) ? rng_.below(64) * 4 : rng_.below(65536));
            pending_.append(reinterpret_cast<const char*>(&op), 4);
        }
    }

    void table() {
        int16_t v = int16_t(rng_.below(2000));
        for (int i = 0; i < 128; ++i) {
            // Steps run from -4 to 4. Over 128 steps the value moves at most 512 from a start of 0
            // to 1999, so it stays well inside 16 bits.
            v = int16_t(v + int(rng_.below(9)) - 4);
            pending_.append(reinterpret_cast<const char*>(&v), 2);
        }
    }

    void symbol_names() {
        for (int i = 0; i < 8; ++i) {
            pending_ += rng_.below(2) ? "g_" : "sce";
            pending_ += kWords[rng_.below(sizeof kWords / sizeof *kWords)];
            pending_ += '_';
            pending_ += kWords[rng_.below(sizeof kWords / sizeof *kWords)];
            // Appended as a character, since a string literal would add nothing; each name ends in
            // a zero byte.
            pending_ += '\0';
        }
    }

    Content c_;
    Rng rng_;
    std::string pending_;
    size_t pos_ = 0;
};

struct KindPlan {
    Content content;
    unsigned share;  // per cent of the space for files
    uint64_t min, max;
};

// The shares add up to 100. Sizes are in bytes, and the order of the rows sets the order of the
// draws and serial numbers in plan_files().
const KindPlan kKinds[] = {
    {Content::text, 18, 1024, 1536 << 10},   {Content::binary, 25, 4096, 6 << 20},
    {Content::audio, 14, 16 << 10, 3 << 20}, {Content::video, 20, 64 << 10, 24 << 20},
    {Content::random, 6, 4096, 2 << 20},     {Content::zeros, 17, 16 << 10, 12 << 20},
};

// Name patterns: a prefix, a serial number of three digits, an extension.
struct NamePattern {
    const char* prefix;
    const char* ext;
};

// The extensions here and in kVideoNames are the ones that codec.h lists for its two media kinds,
// so that the media search has each of them to find.
const NamePattern kAudioNames[] = {
    {"BGM", "AT3"}, {"SE", "VAG"}, {"VOICE", "WAV"}, {"TRACK", "MP3"}, {"JING", "OMA"},
    {"AMB", "ADX"}, {"FX", "AAC"}, {"LOOP", "OGG"},  {"SND", "AA3"},   {"CUE", "OMG"}};
const NamePattern kVideoNames[] = {{"MOV", "PMF"},  {"OPEN", "MPS"},  {"CLIP", "MP4"},
                                   {"DEMO", "AVI"}, {"SCENE", "M2V"}, {"TRAIL", "M4V"},
                                   {"FILM", "MPG"}, {"PV", "MPEG"}};
const NamePattern kTextNames[] = {
    {"MSG", "TXT"}, {"SCRIPT", "XML"}, {"CONF", "INI"}, {"README", "TXT"}};
const NamePattern kBinaryNames[] = {
    {"DATA", "BIN"}, {"MOD", "PRX"}, {"PACK", "PAK"}, {"OBJ", "DAT"}};
const NamePattern kDirNames[] = {{"AREA", ""}, {"MAP", ""}, {"OBJ", ""}, {"SCN", ""}, {"CHR", ""}};

// Pads the number to three digits and lets longer ones stand: 7 gives BGM007.AT3 and 1234 gives
// BGM1234.AT3. Names stay distinct because callers pass a new number each time. Folders have an
// empty extension and get no dot.
template <size_t N>
std::string pick_name(const NamePattern (&names)[N], Rng& rng, unsigned n) {
    const NamePattern& p = names[rng.below(N)];
    std::string number = std::to_string(n);
    std::string name =
        p.prefix + std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number;
    return *p.ext ? name + "." + p.ext : name;
}

// ISO 9660 stores such numbers twice, little-endian then big-endian: 0x0800 becomes 00 08 08 00.
void put_both16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

void put_both32(uint8_t* p, uint32_t v) {
    put_le32(p, v);
    put_be32(p + 4, v);
}

// Fills the field with spaces and cuts text that is too long; no zero byte is written behind it.
void put_text(uint8_t* p, size_t width, const char* text) {
    std::memset(p, ' ', width);
    std::memcpy(p, text, std::min(width, std::strlen(text)));
}

// 33 fixed bytes, the identifier, and a pad byte when the identifier has an even length, which
// keeps records even: "DATA" takes 38 bytes and a one-byte identifier 34. layout() and
// put_directories() both rely on this figure.
size_t record_size(const std::string& id) {
    return 33 + id.size() + (id.size() % 2 == 0);
}

// One directory record: extent, length, flags and identifier.
size_t put_record(uint8_t* p, uint32_t sector, uint32_t bytes, bool dir, const std::string& id) {
    size_t len = record_size(id);
    // Clears the pad byte and the fields not set below. The caller must have record_size(id) bytes
    // free at p, and moves on by the length returned.
    std::memset(p, 0, len);
    p[0] = uint8_t(len);
    put_both32(p + 2, sector);
    put_both32(p + 10, bytes);
    // The year counts from 1900, and the last byte is the offset from GMT in quarter hours, so 36
    // means nine hours.
    const uint8_t date[7] = {105, 6, 15, 12, 0, 0, 36};  // 2005-06-15 12:00:00 +09:00
    std::memcpy(p + 18, date, 7);
    p[25] = dir ? 2 : 0;
    put_both16(p + 28, 1);
    p[32] = uint8_t(id.size());
    std::memcpy(p + 33, id.data(), id.size());
    return len;
}

std::string leaf(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

const char* content_name(Content c) {
    switch (c) {
        case Content::text:
            return "text";
        case Content::binary:
            return "binary";
        case Content::random:
            return "random";
        case Content::zeros:
            return "zeros";
        case Content::audio:
            return "audio";
        case Content::video:
            return "video";
    }
    return "?";
}

// The order is fixed: plan_files() uses folder indexes made by plan_tree(), and layout() needs the
// complete list with the padding file at its end.
Image::Image(const Options& options) : options_(options) {
    plan_tree();
    plan_files();
    layout();
}

// The first call makes the root, which is its own parent at depth 0. It is not entered in its own
// subdirs, or the breadth-first walks would never end. Callers keep indexes, not references, since
// push_back may move the folders.
int Image::add_dir(int parent, const std::string& name) {
    Dir d;
    d.name = name;
    d.parent = parent;
    d.depth = dirs_.empty() ? 0 : dirs_[size_t(parent)].depth + 1;
    dirs_.push_back(d);
    int index = int(dirs_.size() - 1);
    if (index != 0) dirs_[size_t(parent)].subdirs.push_back(index);
    return index;
}

void Image::add_file(int dir, const std::string& name, Content content, uint64_t size) {
    std::string path;
    // Climbs to the root, putting each folder's name in front: a file in folder 4 gets the path
    // PSP_GAME/USRDIR/MOVIE/ and its name. The root adds nothing.
    for (int d = dir; d != 0; d = dirs_[size_t(d)].parent)
        path = dirs_[size_t(d)].name + "/" + path;
    File f;
    f.path = path + name + ";1";
    f.content = content;
    f.size = size;
    files_.push_back(f);
    dirs_[size_t(dir)].files.push_back(int(files_.size() - 1));
}

void Image::plan_tree() {
    // A generator of its own keeps draws for the tree from shifting those for the files.
    Rng rng(options_.seed * 7919 + 1);
    // plan_files() names folders by number, so these calls must keep their order: 0 is the root, 1
    // PSP_GAME, 3 USRDIR, 4 MOVIE, 6 BGM and 7 SE. New fixed folders belong after these.
    add_dir(0, "");
    int game = add_dir(0, "PSP_GAME");
    add_dir(game, "SYSDIR");
    int usr = add_dir(game, "USRDIR");
    add_dir(usr, "MOVIE");
    int sound = add_dir(usr, "SOUND");
    add_dir(sound, "BGM");
    add_dir(sound, "SE");
    int data = add_dir(usr, "DATA");
    std::vector<int> nest{data};
    for (unsigned i = 0, n = unsigned(rng.between(6, 12)); i < n; ++i) {
        int parent = nest[rng.below(nest.size())];
        // Holds the deepest folder at depth 7, which with the root makes the eight levels ISO 9660
        // allows.
        if (dirs_[size_t(parent)].depth >= 7) parent = data;
        nest.push_back(add_dir(parent, pick_name(kDirNames, rng, i)));
    }
}

void Image::plan_files() {
    Rng rng(options_.seed);
    const uint64_t target = std::max<uint64_t>(options_.size, kSector);
    // Room for the metadata (about 40 sectors, more with many extra media
    // files) and for the extra media files themselves.
    const uint64_t reserve = (96u << 10) + uint64_t(options_.media_files) * (54u << 10);
    // With no extra media files, an image of 128 KiB or less gets no space, and then the padding
    // file is its sole file.
    const uint64_t space = target > reserve + (32u << 10) ? target - reserve : 0;
    std::vector<int> all;
    for (size_t d = 1; d < dirs_.size(); ++d) all.push_back(int(d));
    if (space > 0) {
        add_file(0, "UMD_DATA.BIN", Content::text, 61);
        add_file(1, "PARAM.SFO", Content::binary, 1 + rng.below(1500));
        add_file(3, "EMPTY.DAT", Content::zeros, 0);
    }
    unsigned serial = 0;
    for (const KindPlan& k : kKinds) {
        Content c =
            k.content == Content::random && !options_.random_data ? Content::binary : k.content;
        uint64_t budget = space / 100 * k.share;
        // A third of the budget as upper limit spreads a kind over several files; the outer max
        // keeps the range valid when that third is below k.min.
        uint64_t max = std::max(k.min, std::min(k.max, budget / 3));
        while (budget >= k.min) {
            uint64_t size = rng.between(k.min, std::min(max, budget));
            // Charges whole sectors, as the file will occupy them. Rounding up can pass what is
            // left, so the charge is capped: with 5000 left, a file of 4500 bytes would cost 6144,
            // and the budget becomes 0 instead of wrapping.
            budget -= std::min(budget, (size + kSector - 1) / kSector * kSector);
            int dir = c == Content::video   ? 4
                      : c == Content::audio ? int(6 + rng.below(2))
                                            : all[rng.below(all.size())];
            std::string name = c == Content::audio   ? pick_name(kAudioNames, rng, serial)
                               : c == Content::video ? pick_name(kVideoNames, rng, serial)
                               : c == Content::text  ? pick_name(kTextNames, rng, serial)
                                                     : pick_name(kBinaryNames, rng, serial);
            add_file(dir, name, c, size);
            ++serial;
        }
    }
    // Each media file is paired with a text file of the same number. layout() sorts by name, so
    // E00000.AT3, E00000.TXT, E00001.PMF follow each other on the disc, with at least 17000 plain
    // text bytes between two media files.
    for (unsigned i = 0; i < options_.media_files && space > 0; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "E%05u.%s", i, i % 2 ? "PMF" : "AT3");
        add_file(7, name, i % 2 ? Content::video : Content::audio, rng.between(3000, 20000));
        std::snprintf(name, sizeof name, "E%05u.TXT", i);
        add_file(7, name, Content::text, rng.between(17000, 30000));
    }
    // Must stay the last file added, because layout() takes files_.back() as the padding.
    add_file(0, "DUMMY.DAT", Content::zeros, 0);  // pads the image to its size
}

// Places path tables, directories and files, then pads the image to its
// size with the padding file (an image too small for its files grows).
void Image::layout() {
    std::vector<int> order{0};  // breadth first: the path table order
    // order grows while it is walked, hence the index. The sorting is done in place, so the later
    // walks over subdirs and files see the same order without sorting again.
    for (size_t i = 0; i < order.size(); ++i) {
        Dir& d = dirs_[size_t(order[i])];
        std::sort(d.subdirs.begin(), d.subdirs.end(),
                  [&](int a, int b) { return dirs_[size_t(a)].name < dirs_[size_t(b)].name; });
        std::sort(d.files.begin(), d.files.end(), [&](int a, int b) {
            return leaf(files_[size_t(a)].path) < leaf(files_[size_t(b)].path);
        });
        order.insert(order.end(), d.subdirs.begin(), d.subdirs.end());
    }
    size_t table = 0;
    // An entry is 8 bytes and the name, made even. The root's name is empty but is stored as one
    // zero byte, so it counts as 1: the root takes 10 bytes and PSP_GAME 16.
    for (const Dir& d : dirs_)
        table += 8 + std::max<size_t>(1, d.name.size()) + (std::max<size_t>(1, d.name.size()) % 2);
    uint32_t table_sectors = uint32_t((table + kSector - 1) / kSector);
    uint32_t next = kFirstPathTable + 2 * table_sectors;
    for (int i : order) {
        Dir& d = dirs_[size_t(i)];
        size_t used = 68, sectors = 1;  // "." and ".."
        auto place = [&](const std::string& id) {
            // Must count as put_directories() writes, in the same order and with the same test, or
            // records would run past the sectors reserved here. The starting 68 is two records of
            // 34 bytes.
            if (used + record_size(id) > kSector) used = 0, ++sectors;
            used += record_size(id);
        };
        for (int s : d.subdirs) place(dirs_[size_t(s)].name);
        for (int f : d.files) place(leaf(files_[size_t(f)].path));
        d.sector = next;
        d.sectors = uint32_t(sectors);
        next += d.sectors;
    }
    meta_sectors_ = next;
    File& pad = files_.back();
    for (int i : order) {
        for (int f : dirs_[size_t(i)].files) {
            File& file = files_[size_t(f)];
            if (&file == &pad) continue;
            // Empty files get sector 0 and take no space; write() leaves them out.
            file.sector = file.size ? next : 0;
            next += uint32_t((file.size + kSector - 1) / kSector);
        }
    }
    uint64_t target = (std::max<uint64_t>(options_.size, kSector) + kSector - 1) / kSector;
    pad.sector = next;
    // The padding takes what remains: a target of 512 sectors with 400 used gives 112 sectors, or
    // 229376 bytes. When the files already reach the target, it stays empty and sectors_ becomes
    // the larger count.
    pad.size = target > next ? (target - next) * kSector : 0;
    sectors_ = std::max<uint32_t>(uint32_t(target), next);
    if (!pad.size) pad.sector = 0;
}

// Path tables, little-endian then big-endian, in breadth-first order;
// returns their size in bytes.
size_t Image::put_path_tables(uint8_t* m) const {
    std::vector<int> order{0}, number(dirs_.size(), 0);
    // Numbers folders from 1 in table order before any entry is written, since entries name their
    // parent by number. The root is its own parent and gets 1.
    for (size_t i = 0; i < order.size(); ++i) {
        number[size_t(order[i])] = int(i + 1);
        for (int s : dirs_[size_t(order[i])].subdirs) order.push_back(s);
    }
    size_t table = 0;
    // Works back from layout(), which put the root folder directly behind two tables of equal
    // length.
    const uint32_t table_sectors = (dirs_[0].sector - kFirstPathTable) / 2;
    for (int i : order) {
        const Dir& d = dirs_[size_t(i)];
        std::string id = i == 0 ? std::string(1, '\0') : d.name;
        uint16_t parent = uint16_t(number[size_t(d.parent)]);
        for (int big = 0; big < 2; ++big) {
            // Both tables advance by the same offset, the second starting table_sectors later.
            // Bytes not set here, such as the padding of odd names, rely on the buffer being
            // zeroed.
            uint8_t* p = m + (kFirstPathTable + big * table_sectors) * kSector + table;
            p[0] = uint8_t(id.size());
            big ? put_be32(p + 2, d.sector) : put_le32(p + 2, d.sector);
            p[6] = uint8_t(big ? parent >> 8 : parent), p[7] = uint8_t(big ? parent : parent >> 8);
            std::memcpy(p + 8, id.data(), id.size());
        }
        table += 8 + id.size() + id.size() % 2;
    }
    return table;
}

// Each folder's records: ".", "..", then sub-folders and files by name;
// a record never crosses a sector.
void Image::put_directories(uint8_t* m) const {
    for (const Dir& d : dirs_) {
        uint8_t* base = m + size_t(d.sector) * kSector;
        const Dir& up = dirs_[size_t(d.parent)];
        size_t at =
            put_record(base, d.sector, d.sectors * uint32_t(kSector), true, std::string(1, '\0'));
        at += put_record(base + at, up.sector, up.sectors * uint32_t(kSector), true,
                         std::string(1, '\1'));
        auto put = [&](uint32_t sector, uint32_t bytes, bool dir, const std::string& id) {
            // Moves to the next sector when the record would not fit. After an exactly full sector
            // at is already on the boundary and the test does nothing, which matches the count in
            // layout().
            if (at % kSector + record_size(id) > kSector) at = (at / kSector + 1) * kSector;
            at += put_record(base + at, sector, bytes, dir, id);
        };
        for (int s : d.subdirs) {
            const Dir& sub = dirs_[size_t(s)];
            put(sub.sector, sub.sectors * uint32_t(kSector), true, sub.name);
        }
        for (int f : d.files) {
            const File& file = files_[size_t(f)];
            put(file.sector, uint32_t(file.size), false, leaf(file.path));
        }
    }
}

// The primary volume descriptor at sector 16 and the terminator after it.
void Image::put_descriptors(uint8_t* m, size_t path_table_size) const {
    const uint32_t table_sectors = (dirs_[0].sector - kFirstPathTable) / 2;
    uint8_t* pvd = m + 16 * kSector;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    put_text(pvd + 8, 32, "PSP GAME");
    char volume[33];
    // Takes the low 32 bits of the seed, so the name is always 16 characters.
    std::snprintf(volume, sizeof volume, "ORVANEL_%08llX",
                  static_cast<unsigned long long>(options_.seed & 0xffffffffu));
    put_text(pvd + 40, 32, volume);
    put_both32(pvd + 80, sectors_);
    put_both16(pvd + 120, 1);
    put_both16(pvd + 124, 1);
    put_both16(pvd + 128, uint16_t(kSector));
    put_both32(pvd + 132, uint32_t(path_table_size));
    put_le32(pvd + 140, kFirstPathTable);
    // The little-endian table comes first and the big-endian one behind it, as put_path_tables()
    // lays them out.
    put_be32(pvd + 148, kFirstPathTable + table_sectors);
    put_record(pvd + 156, dirs_[0].sector, dirs_[0].sectors * uint32_t(kSector), true,
               std::string(1, '\0'));
    // Blanks the text fields from 190 up to the four dates at 813; those end at 881, where the
    // next byte is set.
    put_text(pvd + 190, 623, "");
    for (int k = 0; k < 4; ++k) std::memcpy(pvd + 813 + 17 * k, "2005061512000000\x24", 17);
    pvd[881] = 1;
    uint8_t* end = m + 17 * kSector;
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;
}

std::vector<uint8_t> Image::metadata() const {
    // Zeroed because the writers below skip reserved and padding bytes, and sectors 0 to 15 stay
    // empty. The path tables go first, as the descriptor needs their size.
    std::vector<uint8_t> m(size_t(meta_sectors_) * kSector, 0);
    size_t table = put_path_tables(m.data());
    put_directories(m.data());
    put_descriptors(m.data(), table);
    return m;
}

// Hands the image to out in order from the first byte, and stops with false as soon as out returns
// false.
bool Image::write(const std::function<bool(const uint8_t*, size_t)>& out) const {
    std::vector<uint8_t> meta = metadata();
    if (!out(meta.data(), meta.size())) return false;
    std::vector<const File*> order;
    for (const File& f : files_) {
        // An empty file has sector 0, which lies before the metadata's end and would make the gap
        // computed below wrap.
        if (f.size) order.push_back(&f);
    }
    std::sort(order.begin(), order.end(),
              [](const File* a, const File* b) { return a->sector < b->sector; });
    std::vector<uint8_t> buf(kChunk);
    uint64_t at = meta.size();
    auto zeros = [&](uint64_t n) {
        // The buffer is shared with the contents, so it has to be cleared again each time.
        std::fill(buf.begin(), buf.end(), 0);
        for (; n > 0; n -= std::min<uint64_t>(n, kChunk)) {
            if (!out(buf.data(), size_t(std::min<uint64_t>(n, kChunk)))) return false;
        }
        return true;
    };
    for (const File* f : order) {
        // Fills the rest of the previous file's last sector: 3000 bytes at sector 100 leave 1096
        // zeros before sector 102.
        if (!zeros(uint64_t(f->sector) * kSector - at)) return false;
        // Seeding by sector gives each file its own stream, and also means that a file moved by a
        // change in layout gets other contents.
        ContentStream content(f->content,
                              options_.seed ^ (uint64_t(f->sector) * 0x9e3779b97f4a7c15ull));
        for (uint64_t left = f->size; left > 0;) {
            size_t n = size_t(std::min<uint64_t>(left, kChunk));
            content.fill(buf.data(), n);
            if (!out(buf.data(), n)) return false;
            left -= n;
        }
        at = uint64_t(f->sector) * kSector + f->size;
    }
    return zeros(size() - at);
}

bool write_file(const Image& image, const std::string& path, std::string& why) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = image.write(
        [&](const uint8_t* data, size_t n) { return std::fwrite(data, 1, n, f.get()) == n; });
    // Flushing here brings out errors still held in the stdio buffer, which the closing at return
    // would not report. It stands before ok so that it runs even after a failed write. A partial
    // file is left in place on failure.
    ok = std::fflush(f.get()) == 0 && ok;
    if (!ok) why = std::strerror(errno);
    return ok;
}

}  // namespace orvanel::isogen
