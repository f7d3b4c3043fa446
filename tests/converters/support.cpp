/*
 * Supports converter tests with made-up input, in-memory codec runs, deliberate damage and child
 * processes. Disc images and byte patterns are computed from sizes and seeds, so a test can build
 * the same input again. The compress and decompress wrappers feed such bytes through a memory
 * source and collect the result from a memory sink, while the index helpers find or shift blocks
 * in the finished stream. Command-line programs go through run(), which forks, sends the output to
 * files in a scratch folder and reads them back before that folder is removed.
 */
#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orvanel::testing {

// A read is all or nothing: a range that runs past the end gives ENODATA and leaves buf untouched.
// Checking offset first keeps the subtraction from wrapping around. An empty read exactly at the
// end succeeds.
int MemorySource::read_at(uint64_t offset, void* buf, size_t n) {
    if (offset > data_.size() || n > data_.size() - offset) return ENODATA;
    if (n) std::memcpy(buf, data_.data() + offset, n);
    return 0;
}

int MemorySink::write_at(uint64_t offset, const void* data, size_t n) {
    if (bytes.size() < offset + n) bytes.resize(size_t(offset + n));
    if (n) std::memcpy(bytes.data() + offset, data, n);
    return 0;
}

GeneratedIso generate_iso(uint64_t size, uint64_t seed, bool random_data, unsigned media_files) {
    isogen::Options o;
    o.size = size;
    o.seed = seed;
    o.random_data = random_data;
    o.media_files = media_files;
    isogen::Image image(o);
    GeneratedIso g;
    g.files = image.files();
    g.bytes.reserve(size_t(image.size()));
    image.write([&](const uint8_t* p, size_t n) {
        g.bytes.insert(g.bytes.end(), p, p + n);
        return true;
    });
    return g;
}

// The image must already reach to the end of sector 17, because both descriptor sectors are
// cleared first. The root folder's record sits inside the first one at byte 156, with a single
// zero byte as its name.
void put_volume_descriptors(Bytes& image, uint32_t root, uint32_t root_length) {
    uint8_t* pvd = &image.at(16 * 2048);
    std::memset(pvd, 0, 2 * 2048);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    pvd[128] = 0x00, pvd[129] = 0x08;  // logical block size 2048, both byte orders
    pvd[130] = 0x08, pvd[131] = 0x00;
    put_record(image, 16 * 2048 + 156, root, root_length, true, std::string(1, '\0'));
    uint8_t* end = pvd + 2048;
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    end[6] = 1;
}

size_t put_record(Bytes& image, size_t at, uint32_t extent, uint32_t length, bool folder,
                  const std::string& name) {
    // The padding byte keeps the record length even: a 1-byte name gives 34, a 2-byte name 33 + 2
    // + 1 = 36. The length must fit the single byte r[0], so names can have at most 221 bytes.
    const size_t len = 33 + name.size() + (name.size() % 2 == 0);
    if (at + len > image.size()) throw std::out_of_range("a record past the end of the image");
    uint8_t* r = image.data() + at;
    std::memset(r, 0, len);
    r[0] = uint8_t(len);
    for (int i = 0; i < 4; ++i) {
        r[2 + i] = r[9 - i] = uint8_t(extent >> (8 * i));  // both byte orders
        r[10 + i] = r[17 - i] = uint8_t(length >> (8 * i));
    }
    r[25] = folder ? 2 : 0;
    r[32] = uint8_t(name.size());
    std::memcpy(r + 33, name.data(), name.size());
    return len;
}

// Size is only a minimum, as the image grows until the root folder fits. A sector takes 60 records
// of 34 bytes and its last 8 bytes stay zero, since a record may not cross a sector border. With
// 61 records the root takes sectors 18 and 19, and record 60 starts sector 19.
Bytes folder_records_iso(size_t records, size_t size) {
    const size_t per_sector = 2048 / 34, root = 18;
    const size_t root_sectors = (records + per_sector - 1) / per_sector;
    Bytes image(std::max(size, (root + root_sectors) * 2048), 0);
    put_volume_descriptors(image, uint32_t(root), uint32_t(root_sectors * 2048));
    for (size_t k = 0; k < records; ++k) {
        size_t at = (root + k / per_sector) * 2048 + (k % per_sector) * 34;
        // Folder extents are numbered from the sector after the root, and may point past the end
        // of the image.
        put_record(image, at, uint32_t(root + root_sectors + k), 2048, true, "A");
    }
    return image;
}

Bytes mixed_bytes(size_t n, uint64_t seed) {
    Bytes b(n);
    // The added 1 gives seed 0 a nonzero start; a xorshift state of zero would stay zero.
    uint64_t s = seed * 0x9e3779b97f4a7c15ull + 1;
    const char text[] = "the quick brown fox jumps over the lazy dog while the castle sleeps ";
    for (size_t i = 0; i < n; ++i) {
        size_t region = (i / 3000) % 3;  // text, zeros, random in turn
        // The state advances in the text and zero regions too, so a random byte depends only on
        // the seed and its position.
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        b[i] = region == 0   ? uint8_t(text[(i + seed) % (sizeof text - 1)])
               : region == 1 ? 0
                             : uint8_t(s);
    }
    return b;
}

Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& x : b) x = uint8_t(rng());
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Overwrites one to three bytes, then may cut the stream to a length from 0 to one less than it
// had. The stream must not be empty, because its size is the divisor. A new byte can equal the old
// one, so the result may match the input.
Bytes damage(Bytes stream, std::mt19937& rng, bool cut_short) {
    for (int f = 1 + int(rng() % 3); f > 0; --f) stream[rng() % stream.size()] = uint8_t(rng());
    if (cut_short) stream.resize(rng() % stream.size());
    return stream;
}

codec::Error compress(codec::Format f, const Bytes& in, Bytes& out, int level, unsigned threads) {
    MemorySource src(in);
    MemorySink sink;
    codec::Options o;
    o.level = level;
    o.threads = threads;
    codec::Error e = codec::compress(f, src, sink, o);
    // The output is handed over even when the codec reports an error, so a caller can look at what
    // was written up to then.
    out = std::move(sink.bytes);
    return e;
}

codec::Error decompress(codec::Format f, const Bytes& in, Bytes& out, unsigned threads,
                        bool reference_decoders) {
    MemorySource src(in);
    MemorySink sink;
    codec::Options o;
    o.threads = threads;
    o.reference_decoders = reference_decoders;
    codec::Error e = codec::decompress(f, src, sink, o);
    out = std::move(sink.bytes);
    return e;
}

// A block's stored length is the difference between neighbouring index entries, and a block counts
// as compressed when that differs from its plain length. The last block may be short: a size of
// 5000 gives 3 blocks, the last with 5000 - 4096 = 904 plain bytes.
size_t first_compressed_jso_block(const Bytes& jso) {
    const size_t size = le32(jso, 12), blocks = (size + 2047) / 2048;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t plain = std::min<size_t>(2048, size - i * 2048);
        if (le32(jso, 52 + 4 * i) - le32(jso, 48 + 4 * i) != plain) return i;
    }
    throw std::runtime_error("no compressed block in the JSO image");
}

Bytes jso_with_a_byte_after_block(const Bytes& jso, size_t block) {
    const size_t blocks = (le32(jso, 12) + 2047) / 2048;
    Bytes out = jso;
    const size_t end = le32(jso, 52 + 4 * block);
    out.insert(out.begin() + long(end), 0x00);
    // Entry block + 1 is the end of this block, so raising it makes the extra byte part of the
    // block's stored range. Later entries move by one as well, including the final one that marks
    // the end of the last block.
    for (size_t i = block + 1; i <= blocks; ++i)
        put_le32(out, 48 + 4 * i, le32(jso, 48 + 4 * i) + 1);
    return out;
}

uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// A set top bit in an index entry marks a block that is not compressed. The image must hold a
// compressed block, since the loop does not consult the block count.
size_t first_compressed_cso_block(const Bytes& cso) {
    for (size_t i = 0;; ++i) {
        if (!(le32(cso, 24 + 4 * i) & 0x80000000u)) return i;
    }
}

uint16_t le16(const Bytes& b, size_t at) {
    return uint16_t(b.at(at) | b.at(at + 1) << 8);
}

void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

ScratchDir::ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvanel-test-XXXXXX";
    // mkdtemp() replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    dir_ = pattern;
}

ScratchDir::~ScratchDir() {
    // Only this test's own folder: its files and one level of sub-folders.
    for (const std::string& name : list()) {
        std::string p = path(name);
        // rmdir() fails on a plain file, which unlink() then removes. Sub-folders have to be empty
        // by now, or they and the scratch folder remain.
        if (rmdir(p.c_str()) != 0) unlink(p.c_str());
    }
    rmdir(dir_.c_str());
}

std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat() does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

namespace {

// Unlike read_file(), a file that cannot be opened gives an empty string instead of an exception.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const RunOptions& o,
                             const std::string& out, const std::string& err) {
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fo, 1);
    dup2(fe, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    // putenv() keeps the pointer instead of copying, which works because the option strings
    // outlive the execv() call.
    for (const auto& e : o.env) putenv(const_cast<char*>(e.c_str()));
    // A negative limit means none, while 0 is a real limit. It also covers the captured output
    // files.
    if (o.file_size_limit >= 0) {
        struct rlimit rl {
            rlim_t(o.file_size_limit), rlim_t(o.file_size_limit)
        };
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    // A pending alarm survives execv().
    if (o.hang_limit_seconds) alarm(o.hang_limit_seconds);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv() fails. _exit() skips the exit handlers and stream buffers copied
    // from the parent, which would otherwise run or be flushed twice.
    _exit(127);
}

}  // namespace

// Waits for the program to end. argv[0] must be a path, as execv() does not search PATH. A start
// that fails shows up as exit code 127, and a hang limit that expires normally as signal SIGALRM.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
    ScratchDir io;
    std::string out = io.path("out"), err = io.path("err");
    // Cleared before the fork so the child does not inherit it; options.env can still set it for
    // one run.
    unsetenv("ORVANEL_PROGRESS");
    pid_t pid = fork();
    if (pid == 0) exec_child(argv, options, out, err);
    int status = 0;
    struct rusage usage {};
    // wait4() also returns the resource usage of this one child, and is repeated when a signal
    // interrupts it.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    RunResult r;
    r.max_rss_kb = usage.ru_maxrss;
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::string ciso_exe() {
    return ORVANEL_CISO_EXE;
}
std::string daxcr_exe() {
    return ORVANEL_DAXCR_EXE;
}
std::string jiso_exe() {
    return ORVANEL_JISO_EXE;
}

}  // namespace orvanel::testing
