// jiso.exe: converts between plain ISO images and JSO images.
#include <cstring>

#include "messages.h"
#include "numbers.h"
#include "program.h"

namespace {

const char kUsage[] =
    "usage: jiso.exe -c -l N -i SOURCE -o DESTINATION\n"
    "       jiso.exe -d -i SOURCE -o DESTINATION\n"
    "  -c    compress the ISO image SOURCE to the JSO image DESTINATION (LZO1X)\n"
    "  -l N  compression level, 1 fastest to 9 smallest (default 9)\n"
    "  -d    decompress the JSO image SOURCE to the ISO image DESTINATION\n"
    "  -i    the source file, taken as it stands even when it starts with a dash\n"
    "  -o    the destination file, likewise\n";

// A level of 0 and null names mean that the option was not seen, which the checks at the end of
// parse rely on. The names point into argv and are not copied.
struct Command {
    bool compress = false, decompress = false;
    long level = 0;
    const char* source = nullptr;
    const char* destination = nullptr;
};

// The argument after option i, or nullptr when there is none.
const char* value_after(int& i, int argc, char** argv) {
    // Moving i onto the value makes the caller's loop step past it, so in -i -d the -d is a file
    // name and not the mode. With nothing left, i stays put.
    return i + 1 < argc ? argv[++i] : nullptr;
}

std::string parse(int argc, char** argv, Command& c) {
    using namespace orvanel::tool;
    for (int i = 1; i < argc; ++i) {
        const char* o = argv[i];
        if (std::strcmp(o, "-c") == 0) {
            c.compress = true;
        } else if (std::strcmp(o, "-d") == 0) {
            c.decompress = true;
        } else if (std::strcmp(o, "-i") == 0 || std::strcmp(o, "-o") == 0) {
            const char* name = value_after(i, argc, argv);
            if (!name) return std::string(o) + " needs a file name";
            (o[1] == 'i' ? c.source : c.destination) = name;
        } else if (std::strncmp(o, "-l", 2) == 0) {
            // Both -l5 and -l 5 give 5. A trailing -l gives nullptr, which is tested before
            // parse_number and replaced by an empty text for the message.
            const char* text = o[2] ? o + 2 : value_after(i, argc, argv);
            if (!text || !parse_number(text, 1, 9, c.level))
                return range_message("the level of -l", 1, 9, text ? text : "");
        } else {
            return "unknown option " + quoted(o);
        }
    }
    // Equal flags mean that both or neither were given, and exactly one mode is required.
    if (c.compress == c.decompress) return "give either -c or -d";
    if (c.decompress && c.level) return "-l goes with -c only";
    if (!c.source || !c.destination) return "give the source with -i and the destination with -o";
    return "";
}

std::string parse_request(int argc, char** argv, orvanel::tool::Request& r) {
    // Parsing into a local Command first means that r is written only after the whole command line
    // has passed.
    Command c;
    std::string why = parse(argc, argv, c);
    if (!why.empty()) return why;
    r.format = orvanel::codec::Format::jso;
    r.decompress = c.decompress;
    // Level 0 here means no -l, so compression falls back to the documented default of 9;
    // decompression always takes this path, since parse rejects -l together with -d.
    r.options.level = c.level ? int(c.level) : 9;
    r.source = c.source;
    r.destination = c.destination;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    return orvanel::tool::program_main("jiso.exe", kUsage, argc, argv, parse_request);
}
