// daxcr.exe: converts between plain ISO images and DAX images.
#include <cstring>

#include "messages.h"
#include "numbers.h"
#include "program.h"

namespace {

const char kUsage[] =
    "usage: daxcr.exe -d SOURCE DESTINATION\n"
    "       daxcr.exe -lN [-a] [-v] [-s] SOURCE DESTINATION\n"
    "  -d   decompress the DAX image SOURCE to the ISO image DESTINATION\n"
    "  -lN  compress the ISO image SOURCE to the DAX image DESTINATION at level N\n"
    "       (1 fastest, 9 smallest)\n"
    "  -a   keep the frames of media files plain in NC areas:\n"
    "  -s     audio files (at3 aa3 oma omg vag wav mp3 ogg adx aac)\n"
    "  -v     video files (pmf mps mpg mpeg mp4 avi m2v m4v)\n"
    "       both kinds with both flags or with neither; without -a, -s and -v do nothing\n"
    "The last two arguments are always SOURCE and DESTINATION.\n";

struct Command {
    bool decompress = false;
    long level = 0;  // 0 until -l is seen
    bool keep_media = false, audio = false, video = false;
};

// Parses the options before the two names; returns an empty string or what is wrong.
std::string parse_options(int count, char** opts, Command& c) {
    using orvanel::tool::parse_number;
    using orvanel::tool::range_message;
    // Options may come in any order and may repeat; when -l is given twice, the later level
    // replaces the earlier one.
    for (int i = 0; i < count; ++i) {
        const char* o = opts[i];
        if (std::strcmp(o, "-d") == 0) {
            c.decompress = true;
        } else if (std::strcmp(o, "-a") == 0) {
            c.keep_media = true;
        } else if (std::strcmp(o, "-s") == 0) {
            c.audio = true;
        } else if (std::strcmp(o, "-v") == 0) {
            c.video = true;
        } else if (std::strncmp(o, "-l", 2) == 0) {
            // The level may be attached or separate: -l9 and -l 9 both give 9. The increment of i
            // keeps the loop from reading the separate level as an option. count leaves out the
            // two file names, so a trailing -l gets an empty text rather than SOURCE.
            const char* text = o[2] ? o + 2 : (i + 1 < count ? opts[++i] : "");
            if (!parse_number(text, 1, 9, c.level))
                return range_message("the level of -l", 1, 9, text);
        } else {
            return std::string("unknown option ") + orvanel::tool::quoted(o);
        }
    }
    // The two sides are equal when both or neither were given: -d with -l5 compares true with
    // true, and no mode at all compares false with false. This works because level 0 lies outside
    // the accepted range and so still means that -l was not seen.
    if (c.decompress == (c.level != 0)) return "give either -d or -lN";
    if (c.decompress && (c.keep_media || c.audio || c.video))
        return "-a, -s and -v go with -lN only";
    return "";
}

std::string parse(int argc, char** argv, orvanel::tool::Request& r) {
    using namespace orvanel;
    if (argc < 4) return "expected options, SOURCE and DESTINATION";
    Command c;
    // argc also counts the program name and the two file names: for daxcr.exe -l9 A B it is 4,
    // which leaves one option, starting at argv[1].
    std::string why = parse_options(argc - 3, argv + 1, c);
    r.format = codec::Format::dax;
    r.decompress = c.decompress;
    r.options.level = c.decompress ? 9 : int(c.level);
    r.options.keep_media_plain = c.keep_media;
    // With neither -s nor -v the mask is 0, also under -a; the rule in kUsage that this means both
    // kinds is not expanded here.
    r.options.media = (c.audio ? codec::media_audio : 0u) | (c.video ? codec::media_video : 0u);
    r.source = argv[argc - 2];
    r.destination = argv[argc - 1];
    // r has been filled even when why holds an error, so its contents count only if the returned
    // string is empty.
    return why;
}

}  // namespace

int main(int argc, char** argv) {
    return orvanel::tool::program_main("daxcr.exe", kUsage, argc, argv, parse);
}
