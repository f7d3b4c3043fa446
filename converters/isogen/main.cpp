// isogen: writes a generated ISO 9660 image for tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "isogen.h"

namespace {

const char kUsage[] =
    "usage: isogen [--size-mb N] [--size-kb N] [--seed N] [--no-random-data]\n"
    "              [--media-files N] [--list] OUTPUT.iso\n"
    "Writes an ISO 9660 image that is the same for the same options: nested\n"
    "folders; upper-case names with \";1\"; media files (.AT3 .VAG .WAV .MP3 .PMF\n"
    ".MP4 .AVI ...) of incompressible data; compressible text; program-like\n"
    "binaries; incompressible data files; runs of zeros; a padding file.\n"
    "  --size-mb N        image size in MiB (default 8)\n"
    "  --size-kb N        image size in KiB instead\n"
    "  --seed N           seed of the content (default 1)\n"
    "  --no-random-data   no incompressible files other than media files\n"
    "  --media-files N    N extra small media files, each followed by a text file\n"
    "  --list             print the files (sector, size, kind, path) to standard output\n";

// Takes a whole decimal number with nothing after it: "12" passes, while "12x" leaves end on the x
// and is refused. A leading minus is turned away first because strtoull would accept "-1" and wrap
// it to the largest value. Null and empty text fail too, so main can pass a missing option value
// straight in.
bool parse_u64(const char* text, unsigned long long& v) {
    char* end = nullptr;
    if (!text || !*text || *text == '-') return false;
    v = std::strtoull(text, &end, 10);
    return *end == '\0';
}

// Returns 2 so that main can return the call itself; a failed write exits with 1, which lets
// scripts tell the two apart.
int usage_error(const char* what) {
    std::fprintf(stderr, "isogen: %s\n%s", what, kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanel::isogen;
    Options o;
    bool list = false;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        unsigned long long v = 0;
        bool takes_value =
            a == "--size-mb" || a == "--size-kb" || a == "--seed" || a == "--media-files";
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (takes_value) {
            // The ++i steps over the value so that the loop does not take it for an option or the
            // output name. When the option comes last, i stays put and the null is refused.
            if (!parse_u64(i + 1 < argc ? argv[++i] : nullptr, v))
                return usage_error(("bad value for " + a).c_str());
            // Both size options set the same field, so the later one wins: --size-mb 1 --size-kb
            // 512 gives 524288 bytes.
            if (a == "--size-mb") o.size = v << 20;
            if (a == "--size-kb") o.size = v << 10;
            if (a == "--seed") o.seed = v;
            if (a == "--media-files") o.media_files = unsigned(v);
        } else if (a == "--no-random-data") {
            o.random_data = false;
        } else if (a == "--list") {
            list = true;
        } else if (!output && (a.empty() || a[0] != '-' || a == "-")) {
            // A second name finds output already set and ends in the error below; a lone "-"
            // counts as a name.
            output = argv[i];
        } else {
            return usage_error(("unexpected argument \"" + a + "\"").c_str());
        }
    }
    if (!output) return usage_error("no output file given");
    Image image(o);
    std::string why;
    if (!write_file(image, output, why)) {
        std::fprintf(stderr, "isogen: \"%s\": %s\n", output, why.c_str());
        return 1;
    }
    // Reached only once the image is written, so a failed run lists nothing.
    for (const File& f : image.files()) {
        if (list)
            std::printf("%10u %12llu %-7s %s\n", f.sector, static_cast<unsigned long long>(f.size),
                        content_name(f.content), f.path.c_str());
    }
    return 0;
}
