// ciso.exe: converts between plain ISO images and CSO images.
#include "numbers.h"
#include "program.h"

namespace {

const char kUsage[] =
    "usage: ciso.exe LEVEL SOURCE DESTINATION\n"
    "  LEVEL 0      decompress the CSO image SOURCE to the ISO image DESTINATION\n"
    "  LEVEL 1..9   compress the ISO image SOURCE to the CSO image DESTINATION\n"
    "               (1 fastest, 9 smallest)\n";

// Both checks come before the first write to r, so a rejected command line leaves r untouched; an
// empty return means success.
std::string parse(int argc, char** argv, orvanel::tool::Request& r) {
    using namespace orvanel::tool;
    if (argc != 4) return "expected LEVEL SOURCE DESTINATION";
    long level = 0;
    if (!parse_number(argv[1], 0, 9, level)) return range_message("LEVEL", 0, 9, argv[1]);
    r.format = orvanel::codec::Format::cso;
    r.decompress = level == 0;
    // LEVEL 0 only selects decompression, so the options carry 9 in its place; LEVEL 3 gives
    // decompress false and level 3.
    r.options.level = level ? int(level) : 9;
    r.source = argv[2];
    r.destination = argv[3];
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    return orvanel::tool::program_main("ciso.exe", kUsage, argc, argv, parse);
}
