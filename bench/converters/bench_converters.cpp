// Measures ciso.exe, daxcr.exe and jiso.exe side by side with a classic
// baseline built here: a single-threaded CSO compressor that deflates one
// 2048-byte block at a time with zlib at level 9 (one stream reused, raw
// deflate, a block stored plain when not smaller), and its inverse. Every
// measurement is a child process (the baseline too: this program runs itself
// in a hidden mode), so each row has wall, user and system time and peak
// resident memory from wait4. Rows run in rounds, one run of every row per
// round, and each row keeps its fastest run: the baseline and the converters
// are measured across the same stretch of time, so the ratios hold when the
// speed of a shared machine drifts.
//
// Corpora: the generated isogen image, and a real one (scripts/real-corpus)
// when given. Usage: see kUsage below, or bench/README.md.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cores.h"
#include "isogen.h"
#include "run/sizing.h"
#include "run_child.h"

namespace {

using orvanel::bench::run_child;
using orvanel::bench::Usage;

// Goes to stderr when parse_args refuses the arguments. The defaults quoted in the text are plain
// literals, so a changed default in Config or parse_args has to be repeated here. The two hidden
// baseline modes are taken by main before parse_args and are not listed.
const char kUsage[] =
    "usage: bench_converters [--real ISO [--make-real] [--skip-generated]] [--size-mb N]\n"
    "                        [--seed N] [--repeat N] [--dir DIR] [--memory-mb N]\n"
    "                        [--memory-only] [--cores N] [--keep]\n"
    "  --real ISO        also measure on this image of real files (the figures that\n"
    "                    count; made by scripts/real-corpus)\n"
    "  --make-real       make the real image with scripts/real-corpus first when it is\n"
    "                    missing (at " ORVANEL_BENCH_BUILD_DIR
    "/real-corpus.iso without --real)\n"
    "  --skip-generated  measure only on the real image\n"
    "  --size-mb N       size of the generated ISO 9660 image (default 256)\n"
    "  --repeat N        run every row N times, interleaved, and keep the fastest\n"
    "                    (default 1)\n"
    "  --dir DIR         where to make the work folder (default /dev/shm, a RAM disk, so\n"
    "                    that disk write-back does not blur the figures; needs about\n"
    "                    5x the image size)\n"
    "  --memory-mb N     also measure peak memory on images of N MiB (CSO) and\n"
    "                    4095 MiB (DAX, JSO); 0 skips it (default 0; use 4200)\n"
    "  --memory-only     skip the speed and size figures\n"
    "  --cores N         run every row on N of the cores this process may use (default\n"
    "                    2, the machine the targets are set for; 0 for all of them)\n"
    "  --keep            keep the work files\n";

// Holds the defaults, which parse_args overwrites option by option. An empty real means that no
// real image was asked for, and memory_mb 0 leaves out the memory section.
struct Config {
    uint64_t size_mb = 256;
    uint64_t seed = 1;
    uint64_t memory_mb = 0;
    // Falls back to /tmp when /dev/shm is missing or not writable; the times of a row may then
    // include disk write-back.
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string real;
    bool make_real = false;
    bool skip_generated = false;
    bool keep = false;
    int repeat = 1;
    bool memory_only = false;
    int cores = 2;
};

// Returns 0 for a missing file as well as for an empty one, so a row whose program wrote nothing
// ends with out_size 0 instead of an error.
uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Reads until fread returns 0 and never asks for the size first, because files under /proc report
// a size of 0. A file that cannot be opened gives an empty string: f is tested before each fread.
std::string read_text(const std::string& path) {
    std::string text;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    char buf[4096];
    for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) text.append(buf, n);
    return text;
}

// Compares in steps of 1 MiB. Files of different length show up as different counts from fread,
// and two counts of 0 mean both ended together. A file that cannot be opened counts as different,
// so a program that wrote no output fails its check.
bool same_files(const std::string& a, const std::string& b) {
    std::unique_ptr<FILE, int (*)(FILE*)> fa(std::fopen(a.c_str(), "rb"), std::fclose),
        fb(std::fopen(b.c_str(), "rb"), std::fclose);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        size_t na = std::fread(ba.data(), 1, ba.size(), fa.get()),
               nb = std::fread(bb.data(), 1, bb.size(), fb.get());
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
        if (na == 0) return true;
    }
}

// Writes the low byte first whatever the byte order of the machine: 0x12345678 becomes 78 56 34
// 12.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Each byte is widened to uint32_t before the shift. Without that, p[3] would be shifted as a
// signed int and could reach its sign bit, which is where the index keeps its plain mark.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The classic compressor: one zlib stream at level 9, reset for every block.
void classic_compress(const std::string& iso, const std::string& cso) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(iso.c_str(), "rb"), std::fclose),
        out(std::fopen(cso.c_str(), "wb"), std::fclose);
    if (!in || !out) throw std::runtime_error("cannot open " + iso + " or " + cso);
    // Rounds up so that a short tail gets a block of its own: 5000 bytes give (5000 + 2047) / 2048
    // = 3 blocks, the last one of 904 bytes.
    const uint64_t size = file_size(iso), blocks = (size + 2047) / 2048;
    // The index has one entry more than there are blocks. The extra one holds the end of the data,
    // so that the stored length of every block, the last included, is the difference between two
    // neighbouring entries.
    std::vector<uint8_t> header(24, 0), index(4 * (blocks + 1)), block(2048), packed(2048);
    std::memcpy(header.data(), "CISO", 4);
    put32(&header[4], 24);
    put32(&header[8], uint32_t(size));
    put32(&header[12], uint32_t(size >> 32));
    put32(&header[16], 2048);
    header[20] = 1;
    std::fwrite(header.data(), 1, 24, out.get());
    // Only reserves the room: the entries are still zero here, since the offsets are known only
    // after the blocks are compressed. The finished index is written over it at offset 24 below.
    std::fwrite(index.data(), 1, index.size(), out.get());
    z_stream zs{};
    // The negative window size selects raw deflate with a 32 KiB window and no zlib header or
    // checksum. classic_decompress has to pass the same -15 to inflateInit2.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    uint64_t pos = 24 + index.size();
    for (uint64_t i = 0; i < blocks; ++i) {
        size_t n = std::fread(block.data(), 1, 2048, in.get());
        // Drops the history of the block before, so that every block can be inflated by itself,
        // but keeps the memory of the stream, which saves an allocation per block.
        deflateReset(&zs);
        zs.next_in = block.data();
        zs.avail_in = uInt(n);
        zs.next_out = packed.data();
        // The output may take no more than the input did. A block that would grow runs out of
        // room, deflate does not reach Z_STREAM_END, and the block is stored plain; packed can't
        // overflow either.
        zs.avail_out = uInt(n);
        // A stream of exactly n bytes gains nothing and is refused too: for n = 2048, 2047 packed
        // bytes are kept, while 2048 make the block plain.
        bool plain = deflate(&zs, Z_FINISH) != Z_STREAM_END || zs.total_out >= n;
        size_t stored = plain ? n : zs.total_out;
        std::fwrite(plain ? block.data() : packed.data(), 1, stored, out.get());
        // The entry is the offset of the block, with the top bit set for a plain one. For an image
        // of 5000 bytes the index takes 16 bytes and pos starts at 40. If the first block packs to
        // 1000 bytes, the entries begin with 40 and 1040, and a plain second block turns the
        // latter into 0x80000410 and moves pos to 3088.
        put32(&index[4 * i], uint32_t(pos) | (plain ? 0x80000000u : 0));
        pos += stored;
    }
    put32(&index[4 * blocks], uint32_t(pos));
    deflateEnd(&zs);
    std::fseek(out.get(), 24, SEEK_SET);
    std::fwrite(index.data(), 1, index.size(), out.get());
    // The closer in the unique_ptr drops the result of fclose, so the buffered rest is flushed
    // here, where a failure can still be thrown.
    if (std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + cso);
}

// Its inverse: one inflate stream, reset for every block.
void classic_decompress(const std::string& cso, const std::string& iso) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(cso.c_str(), "rb"), std::fclose),
        out(std::fopen(iso.c_str(), "wb"), std::fclose);
    if (!in || !out) throw std::runtime_error("cannot open " + cso + " or " + iso);
    uint8_t header[24];
    if (std::fread(header, 1, 24, in.get()) != 24) throw std::runtime_error("short baseline CSO");
    // The image size is the only header field used. The block size of 2048 is fixed here as it is
    // in classic_compress, and the two functions must change together.
    const uint64_t size = get32(header + 8) | uint64_t(get32(header + 12)) << 32,
                   blocks = (size + 2047) / 2048;
    std::vector<uint8_t> index(4 * (blocks + 1)), packed(4096), block(2048);
    if (std::fread(index.data(), 1, index.size(), in.get()) != index.size())
        throw std::runtime_error("short index");
    z_stream zs{};
    inflateInit2(&zs, -15);
    for (uint64_t i = 0; i < blocks; ++i) {
        uint32_t a = get32(&index[4 * i]), b = get32(&index[4 * i + 4]);
        // room is the stored length, taken from the two offsets with their plain marks masked off;
        // n is the decoded length, which is shorter only for a partial last block. With 5000
        // bytes, block 2 has n = 5000 - 4096 = 904.
        size_t room = (b & 0x7fffffff) - (a & 0x7fffffff),
               n = size_t(std::min<uint64_t>(2048, size - i * 2048));
        // Offsets that run backwards wrap to a huge unsigned room, which the size test rejects
        // before fread could overrun packed. There is no seek: the blocks must follow the index
        // without gaps and in index order, as classic_compress writes them.
        if (room > packed.size() || std::fread(packed.data(), 1, room, in.get()) != room)
            throw std::runtime_error("bad block in the baseline CSO");
        if (a & 0x80000000u) {
            std::fwrite(packed.data(), 1, n, out.get());
            continue;
        }
        inflateReset(&zs);
        zs.next_in = packed.data();
        zs.avail_in = uInt(room);
        zs.next_out = block.data();
        zs.avail_out = uInt(n);
        // The output room is exactly n, so a stream that holds more than the block should cannot
        // reach Z_STREAM_END and is reported as a failure.
        if (inflate(&zs, Z_FINISH) != Z_STREAM_END)
            throw std::runtime_error("baseline inflate failed");
        std::fwrite(block.data(), 1, n, out.get());
    }
    inflateEnd(&zs);
    if (std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + iso);
}

// The one-minute load average: how busy the machine was around the figures.
std::string load_average() {
    std::string text = read_text("/proc/loadavg");
    // Keeps the text before the first space. An unreadable file gives an empty string, since
    // substr then takes all of an empty text.
    return text.substr(0, text.find(' '));
}

// The baseline rows start this same program again, and argv[0] would not do for that: it may be a
// bare name that the shell found through PATH.
std::string self_path() {
    char buf[4096];
    // readlink does not end the text with a zero byte, so the string is built from the returned
    // length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find this program's path");
    return std::string(buf, size_t(n));
}

std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// One line of the table: a program run on the image, or a floor.
struct Row {
    std::string name;
    std::vector<std::string> args, env;
    std::string output;       // the file it writes
    std::string against;      // the row whose wall time its speed is compared with
    std::string same_as;      // a row whose output must equal this one's (thread counts)
    bool decodes = false;     // writes the image back: checked against it, then removed
    bool compresses = false;  // its size is shown against the classic CSO
    bool prints = false;      // its output is what it prints
    // The whole usage of the run with the shortest wall time. User time, system time and memory
    // belong to that same run and are not minima of their own.
    Usage best;
    uint64_t out_size = 0;
    int runs = 0;
};

// A target of the issue, checked against one figure.
struct Target {
    std::string what;
    std::string figure;
    bool met;
};

void print_target(const Target& t) {
    std::printf("  %-56s %-14s %s\n", t.what.c_str(), t.figure.c_str(), t.met ? "met" : "missed");
}

void print_header() {
    std::printf("  %-26s %8s %8s %8s %8s %8s %8s  %-18s %s\n", "row", "wall s", "user s", "sys s",
                "peak MB", "MB/s", "speed", "against", "size");
}

// The speed is the wall time of ref divided by that of the row: 10 s against 4 s prints 2.50x.
// Without a ref the speed is a dash, and so is the size when classic_size is 0, which is how
// memory() calls it. MB/s counts bytes of the uncompressed image for compressors and decoders
// alike, in units of 10^6 bytes.
void print_row(const Row& r, uint64_t image_size, const Row* ref, uint64_t classic_size) {
    std::string speed = ref ? fixed(ref->best.wall / r.best.wall, 2) + "x" : "-";
    std::string size = r.compresses && classic_size
                           ? fixed(double(r.out_size) / double(classic_size), 4)
                           : std::string("-");
    std::printf("  %-26s %8.2f %8.2f %8.2f %8.1f %8.1f %8s  %-18s %s\n", r.name.c_str(),
                r.best.wall, r.best.user, r.best.sys, double(r.best.max_rss_kb) / 1024,
                double(image_size) / r.best.wall / 1e6, speed.c_str(),
                ref ? ref->name.c_str() : "-", size.c_str());
}

// Carries the state of one whole run. main fills in cfg and work before anything else is called,
// because path() builds on work. corpus() gets its rows from rows_for(), passes them through
// run_row() round by round and prints the result; memory() keeps a table of its own. clean_up()
// comes last.
struct Bench {
    Config cfg;
    std::string files = ORVANEL_BENCH_FILES_DIR;
    std::string work;                  // a fresh folder made for this run
    std::vector<std::string> created;  // the files in it, removed at the end
    // Grows over all corpora and the memory section, and main turns anything but 0 into exit
    // status 1. Missed targets are not counted here.
    int failed_checks = 0;

    std::string tool(const char* name) const { return files + "/" + name; }
    // Records the name as well as building it, once however often it is asked for. New files in
    // the work folder have to get their name here: clean_up() deletes only what is recorded, and
    // rmdir fails on a folder that isn't empty.
    std::string path(const std::string& name) {
        std::string p = work + "/" + name;
        if (std::find(created.begin(), created.end(), p) == created.end()) created.push_back(p);
        return p;
    }
    // Many of these files are gone by now; remove just fails for them, and the result is ignored.
    void clean_up() {
        for (const auto& p : created) std::remove(p.c_str());
        rmdir(work.c_str());
    }

    void make_image(const std::string& out, uint64_t mb) {
        orvanel::isogen::Options o;
        o.size = mb << 20;
        o.seed = cfg.seed;
        std::string why;
        if (!orvanel::isogen::write_file(orvanel::isogen::Image(o), out, why))
            throw std::runtime_error(why);
    }

    std::vector<Row> rows_for(const std::string& image);
    void run_row(std::vector<Row>& rows, Row& r, const std::string& image);
    void check(const std::string& what, bool ok);
    void corpus(const std::string& title, const std::string& image);
    void print_targets(const std::vector<Row>& rows);
    void memory();
};

// The reference points into rows and lasts only as long as the vector doesn't grow. Names are
// matched exactly, so the literals in corpus() and print_targets() must be spelled as in
// rows_for(); an unknown one throws.
const Row& find(const std::vector<Row>& rows, const std::string& name) {
    for (const auto& r : rows)
        if (r.name == name) return r;
    throw std::logic_error("no row " + name);
}

// The rows in the order they run and print. A decoder reads what a compressor
// earlier in the list wrote.
std::vector<Row> Bench::rows_for(const std::string& image) {
    const std::string self = self_path(), cc = "classic compress", cd = "classic decompress";
    std::vector<Row> rows;
    // The returned reference is good only until the next add, which may move the rows. Callers
    // therefore set their flag or env in the same statement and don't keep it.
    auto add = [&](std::string name, std::vector<std::string> args, std::string output,
                   std::string against) -> Row& {
        Row r;
        r.name = std::move(name);
        r.args = std::move(args);
        r.output = std::move(output);
        r.against = std::move(against);
        rows.push_back(std::move(r));
        return rows.back();
    };
    auto compress = [&](std::string name, std::vector<std::string> args, std::string output,
                        std::string against) -> Row& {
        Row& r = add(std::move(name), std::move(args), std::move(output), std::move(against));
        r.compresses = true;
        return r;
    };
    compress(cc, {self, "--classic-compress", image, path("classic.cso")}, path("classic.cso"), "");
    // The file of level 9, ciso9.cso, is also the input of the "ciso 0" row further down, so its
    // name and its place before that row matter.
    for (const char* level : {"9", "5", "1"})
        compress(std::string("ciso ") + level,
                 {tool("ciso.exe"), level, image, path(std::string("ciso") + level + ".cso")},
                 path(std::string("ciso") + level + ".cso"), cc);
    // Each level gets two rows, one held to a single thread and one that isn't. The first must run
    // earlier, as run_row compares the output of the second with it, and the speed of the second
    // is given against it.
    for (const char* level : {"1", "9"}) {
        std::string l = level, one = "daxcr -l" + l + " 1 thread", all = "daxcr -l" + l;
        compress(one, {tool("daxcr.exe"), "-l" + l, image, path("d" + l + "-1.dax")},
                 path("d" + l + "-1.dax"), cc)
            .env = {"ORVANEL_THREADS=1"};
        compress(all, {tool("daxcr.exe"), "-l" + l, image, path("d" + l + ".dax")},
                 path("d" + l + ".dax"), one)
            .same_as = one;
    }
    compress("daxcr -l9 -a", {tool("daxcr.exe"), "-l9", "-a", image, path("d9a.dax")},
             path("d9a.dax"), cc);
    for (const char* level : {"1", "9"}) {
        std::string l = level, one = "jiso -l " + l + " 1 thread", all = "jiso -l " + l;
        compress(one,
                 {tool("jiso.exe"), "-c", "-l", l, "-i", image, "-o", path("j" + l + "-1.jso")},
                 path("j" + l + "-1.jso"), cc)
            .env = {"ORVANEL_THREADS=1"};
        compress(all, {tool("jiso.exe"), "-c", "-l", l, "-i", image, "-o", path("j" + l + ".jso")},
                 path("j" + l + ".jso"), one)
            .same_as = one;
    }
    // All decoders and cp write to this one path. That works because run_row removes the file
    // after each check, and it keeps the folder from holding several full copies of the image.
    std::string back = path("back.iso");
    add(cd, {self, "--classic-decompress", path("classic.cso"), back}, back, "").decodes = true;
    add("ciso 0", {tool("ciso.exe"), "0", path("ciso9.cso"), back}, back, cd).decodes = true;
    add("daxcr -d", {tool("daxcr.exe"), "-d", path("d9.dax"), back}, back, cd).decodes = true;
    add("jiso -d", {tool("jiso.exe"), "-d", "-i", path("j9.jso"), "-o", back}, back, cd).decodes =
        true;
    // The floors: writing the image into the same folder, and its MD5 (which a
    // JSO decoder must compute).
    add("copy (cp)", {"/bin/cp", image, back}, back, cd).decodes = true;
    // Writes no file of its own, so prints is set and its standard output is caught in md5.txt,
    // from which corpus() later takes the digest for the heading.
    add("md5 (md5sum)", {"/usr/bin/md5sum", image}, path("md5.txt"), cd).prints = true;
    return rows;
}

// A failure is printed and counted but not thrown, so the remaining rows still run and the table
// is still complete.
void Bench::check(const std::string& what, bool ok) {
    if (!ok) {
        std::printf("  CHECK FAILED: %s\n", what.c_str());
        ++failed_checks;
    }
}

void Bench::run_row(std::vector<Row>& rows, Row& r, const std::string& image) {
    // Its output of the round before goes first, so that no row writes while
    // its own earlier output still holds memory: on a virtual machine whose
    // kernel hands freed memory back to the host, what writing costs the
    // kernel depends on that, and rows compared with each other must meet
    // the same.
    std::remove(r.output.c_str());
    Usage u = run_child(r.args, r.env, r.prints ? r.output : "/dev/null");
    // The first run always replaces the empty best; later ones only when faster. Wall times of
    // 5.0, 4.2 and 4.6 s leave the second run in place.
    if (r.runs++ == 0 || u.wall < r.best.wall) r.best = u;
    // Must be read before the removals below, after which a decoder's output would count as 0
    // bytes.
    r.out_size = file_size(r.output);
    if (r.decodes) {
        check(r.name + ": the image it wrote differs from the input", same_files(image, r.output));
        std::remove(r.output.c_str());
    }
    if (!r.same_as.empty()) {
        const Row& one = find(rows, r.same_as);
        check(r.name + ": output differs from the one-thread output",
              same_files(one.output, r.output));
        // The one-thread output has served its purpose once compared, and removing it frees room
        // in the work folder. The next round writes it again before this row needs it. The output
        // of r itself stays, because a decoder may read it.
        std::remove(one.output.c_str());
    }
}

void Bench::corpus(const std::string& title, const std::string& image) {
    std::vector<Row> rows = rows_for(image);
    same_files(image, image);  // read it once, so that the first round finds it cached
    const std::string load_before = load_average();
    // failed_checks also counts earlier corpora, so the closing line of this one compares with the
    // value at its start.
    const int failed_before = failed_checks;
    for (int round = 0; round < cfg.repeat; ++round)
        for (auto& r : rows) run_row(rows, r, image);

    const uint64_t size = file_size(image), classic = find(rows, "classic compress").out_size;
    // md5sum prints the digest first, as 32 hex digits, followed by the file name, which is cut
    // off here.
    std::string md5 = read_text(find(rows, "md5 (md5sum)").output).substr(0, 32);
    std::printf(
        "\n== %s\n   %s: %.1f MiB, md5 %s; classic CSO %.4f of the image\n"
        "   fastest of %d; load average %s before, %s after (%u of %ld cores)\n\n",
        title.c_str(), image.c_str(), double(size) / 1048576, md5.c_str(),
        double(classic) / double(size), cfg.repeat, load_before.c_str(), load_average().c_str(),
        orvanel::codec::usable_cores(), sysconf(_SC_NPROCESSORS_ONLN));
    print_header();
    for (const auto& r : rows) {
        const Row* ref = r.against.empty() ? nullptr : &find(rows, r.against);
        print_row(r, size, ref, classic);
    }
    print_targets(rows);
    std::printf(
        "\n  every decoded image equals the input, every output equals its one-thread output: "
        "%s\n",
        failed_checks == failed_before ? "yes" : "NO");
    // Frees the room before the next corpus or the memory section. The file names are the same for
    // every corpus, so with --keep the outputs of a later corpus replace those of an earlier one.
    if (!cfg.keep)
        for (const auto& r : rows) std::remove(r.output.c_str());
}

// Turns the finished rows into verdicts. Speeds are the baseline's wall time over the row's, so
// higher is better; sizes are relative to the classic CSO, so lower is better. A missed target is
// only printed and does not change the exit status.
void Bench::print_targets(const std::vector<Row>& rows) {
    auto wall = [&](const char* name) { return find(rows, name).best.wall; };
    auto size = [&](const char* name) {
        return double(find(rows, name).out_size) / double(find(rows, "classic compress").out_size);
    };
    auto x = [](double v, int decimals = 2) { return fixed(v, decimals) + "x"; };
    const double cc = wall("classic compress"), cd = wall("classic decompress");
    // The verdict uses the exact ratio, the figure a rounded one: a speed of 1.196 prints as 1.20x
    // and still misses the 1.2 target.
    std::vector<Target> t = {
        {"ciso 9: at most 0.985x the classic size", x(size("ciso 9"), 4), size("ciso 9") <= 0.985},
        {"ciso 9: at least 1.2x the classic speed", x(cc / wall("ciso 9")),
         cc / wall("ciso 9") >= 1.2},
        {"ciso 5: at most 0.998x the classic size", x(size("ciso 5"), 4), size("ciso 5") <= 0.998},
        {"ciso 5: at least 4.5x the classic speed", x(cc / wall("ciso 5")),
         cc / wall("ciso 5") >= 4.5},
        {"ciso 1: at least 7x the classic speed", x(cc / wall("ciso 1")), cc / wall("ciso 1") >= 7},
        {"ciso 0: at least 4x the classic decode", x(cd / wall("ciso 0")),
         cd / wall("ciso 0") >= 4},
        {"daxcr -d: at least 4x the classic decode", x(cd / wall("daxcr -d")),
         cd / wall("daxcr -d") >= 4},
    };
    // The one-thread partner is found by appending " 1 thread" to the name, so rows_for() has to
    // keep that naming.
    for (const char* name : {"daxcr -l1", "daxcr -l9", "jiso -l 1", "jiso -l 9"}) {
        double ratio = wall((std::string(name) + " 1 thread").c_str()) / wall(name);
        t.push_back(
            {std::string(name) + ": at least 1.8x its one-thread speed", x(ratio), ratio >= 1.8});
    }
    std::printf("\n  %-56s %-14s %s\n", "target", "figure", "verdict");
    for (const auto& target : t) print_target(target);
}

// Runs each program once and judges only its peak memory. The large files are removed between the
// steps, so that the work folder need not hold both image sets at the same time.
void Bench::memory() {
    std::printf("\n== peak resident memory on large generated images\n\n");
    print_header();
    std::string big = path("big.iso"), mid = path("mid.iso");
    std::vector<Target> t;
    // Prints a row without reference or classic size and adds its target. The limit of 65536 KiB
    // is 64 MiB, and a peak of exactly that much misses it.
    auto measure = [&](const char* name, std::vector<std::string> args, const std::string& image) {
        Row r;
        r.name = name;
        r.best = run_child(args);
        print_row(r, file_size(image), nullptr, 0);
        t.push_back({std::string(name) + ": under 64 MB",
                     fixed(double(r.best.max_rss_kb) / 1024, 1) + " MB",
                     r.best.max_rss_kb < 65536});
    };
    make_image(big, cfg.memory_mb);
    std::string big_name = "ciso 9, " + std::to_string(cfg.memory_mb) + " MiB";
    measure(big_name.c_str(), {tool("ciso.exe"), "9", big, path("big.cso")}, big);
    measure("ciso 0, back", {tool("ciso.exe"), "0", path("big.cso"), path("big2.iso")}, big);
    check("ciso 0 on the large image: the image differs", same_files(big, path("big2.iso")));
    std::remove(path("big2.iso").c_str());
    std::remove(big.c_str());
    std::remove(path("big.cso").c_str());
    // 4095 MiB is 4293918720 bytes, 1 MiB below 2^32, so the image size still fits in 32 bits.
    make_image(mid, 4095);
    measure("daxcr -l9 -a, 4095 MiB", {tool("daxcr.exe"), "-l9", "-a", mid, path("mid.dax")}, mid);
    measure("daxcr -d, back", {tool("daxcr.exe"), "-d", path("mid.dax"), path("mid2.iso")}, mid);
    std::remove(path("mid.dax").c_str());
    measure("jiso -l 9, 4095 MiB",
            {tool("jiso.exe"), "-c", "-l", "9", "-i", mid, "-o", path("mid.jso")}, mid);
    measure("jiso -d, back",
            {tool("jiso.exe"), "-d", "-i", path("mid.jso"), "-o", path("mid2.iso")}, mid);
    check("jiso -d on the large image: the image differs", same_files(mid, path("mid2.iso")));
    std::printf("\n  %-56s %-14s %s\n", "target", "figure", "verdict");
    for (const auto& target : t) print_target(target);
}

// Returns false for an unknown option, for an option that lacks its value, and for a combination
// with nothing to work on; main then prints the usage text.
bool parse_args(int argc, char** argv, Config& cfg) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Null for the last argument. The options that take a value test it first, so a trailing
        // "--seed" falls through to the final else and is refused.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--keep") {
            cfg.keep = true;
        } else if (a == "--memory-only") {
            cfg.memory_only = true;
        } else if (a == "--make-real") {
            cfg.make_real = true;
        } else if (a == "--skip-generated") {
            cfg.skip_generated = true;
        } else if (v && a == "--real") {
            cfg.real = argv[++i];
        } else if (v && a == "--size-mb") {
            cfg.size_mb = std::strtoull(argv[++i], nullptr, 10);
        } else if (v && a == "--seed") {
            cfg.seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (v && a == "--memory-mb") {
            cfg.memory_mb = std::strtoull(argv[++i], nullptr, 10);
        } else if (v && a == "--repeat") {
            // atoi gives 0 for text that is not a number, so such a value, like a negative one,
            // ends up as one round.
            cfg.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (v && a == "--cores") {
            cfg.cores = std::max(0, std::atoi(argv[++i]));
        } else if (v && a == "--dir") {
            cfg.dir = argv[++i];
        } else {
            return false;
        }
    }
    // Done after the loop so that the order of --real and --make-real doesn't matter; a path given
    // with --real wins.
    if (cfg.make_real && cfg.real.empty()) cfg.real = ORVANEL_BENCH_BUILD_DIR "/real-corpus.iso";
    // Without the generated image there must be a real one, or no corpus would be left. A size of
    // 0, which strtoull also returns for text that is no number, is refused even when the
    // generated image is skipped.
    return cfg.size_mb > 0 && (!cfg.skip_generated || !cfg.real.empty());
}

// The hidden modes in which this program is the classic baseline's child.
int classic_mode(char** argv) {
    // Relies on main having checked that there are exactly two paths after the mode. Exceptions
    // end here as a message and exit status 1.
    try {
        if (std::strcmp(argv[1], "--classic-compress") == 0) {
            classic_compress(argv[2], argv[3]);
        } else {
            classic_decompress(argv[2], argv[3]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_converters: %s\n", e.what());
        return 1;
    }
    return 0;
}

void run_all(Bench& b) {
    // Comes before any child is started, because the core limit is meant to hold for every row,
    // the baseline included.
    orvanel::bench::keep_to_cores(b.cfg.cores);
    // The script runs only when the image can't be read and --make-real was given; an image that
    // is already there is used as it is.
    if (!b.cfg.real.empty() && access(b.cfg.real.c_str(), R_OK) != 0) {
        if (!b.cfg.make_real) throw std::runtime_error("cannot read " + b.cfg.real);
        run_child({"/bin/bash", ORVANEL_BENCH_SOURCE_DIR "/scripts/real-corpus", b.cfg.real}, {},
                  "");
    }
    if (!b.cfg.memory_only) {
        if (!b.cfg.real.empty()) b.corpus("real files (the figures that count)", b.cfg.real);
        if (!b.cfg.skip_generated) {
            std::string iso = b.path("generated.iso");
            b.make_image(iso, b.cfg.size_mb);
            b.corpus("generated by isogen, " + std::to_string(b.cfg.size_mb) + " MiB, seed " +
                         std::to_string(b.cfg.seed),
                     iso);
            // corpus() removes the outputs but not its input, so the generated image goes here,
            // before memory() fills the folder with larger ones.
            if (!b.cfg.keep) std::remove(iso.c_str());
        }
    }
    if (b.cfg.memory_mb) b.memory();
}

}  // namespace

int main(int argc, char** argv) {
    // Checked ahead of parse_args, which would refuse these modes as unknown options. A child that
    // runs the baseline thus never makes a work folder or starts children of its own.
    if (argc >= 2 && (std::strcmp(argv[1], "--classic-compress") == 0 ||
                      std::strcmp(argv[1], "--classic-decompress") == 0)) {
        return argc == 4 ? classic_mode(argv) : 2;
    }
    Bench b;
    if (!parse_args(argc, argv, b.cfg)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // mkdtemp replaces the six X characters in place with a unique ending, so the string has to be
    // writable and afterwards holds the real folder name.
    std::string pattern = b.cfg.dir + "/orvanel-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "bench_converters: cannot make a work folder in %s\n",
                     b.cfg.dir.c_str());
        return 1;
    }
    b.work = pattern;
    int status = 0;
    // Exceptions are caught here so that the work folder is still removed, or its path printed
    // with --keep, after a run that broke off.
    try {
        run_all(b);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_converters: %s\n", e.what());
        status = 1;
    }
    if (b.failed_checks) status = 1;
    if (b.cfg.keep) {
        std::printf("work files kept in %s\n", b.work.c_str());
    } else {
        b.clean_up();
    }
    return status;
}
