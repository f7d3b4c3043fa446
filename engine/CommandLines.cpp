/*
 * Builds the argument lists, and the matching text, for the converter programs that pack or unpack
 * an image. Both command line functions turn ISO away, look up the converter by format, feed a
 * LineBuilder in the order chosen for that format, and take the finished line out at the end. The
 * level and NC functions turn list positions into the values a compress line is built from.
 */
#include "CommandLines.h"

#include <string_view>

#include "FileNames.h"

namespace orvanel {
namespace {

// Writes a command line piece by piece: each piece goes both into the text
// and, as exactly one argument, into the argument list.
class LineBuilder {
  public:
    // The folder must come without a trailing separator, since one is added here: /opt/app with
    // ciso.exe gives /opt/app/files/ciso.exe.
    LineBuilder(const std::string& applicationFolder, std::string_view converter) {
        line_.program = applicationFolder;
        line_.program += kPathSeparator;
        line_.program += "files";
        line_.program += kPathSeparator;
        line_.program += converter;
        line_.text = line_.program;
    }

    // A blank and a word.
    LineBuilder& word(std::string_view piece) {
        line_.text += ' ';
        line_.text += piece;
        line_.arguments.emplace_back(piece);
        return *this;
    }

    // A blank and a file name between double quotes. The name reaches the
    // program as one argument whatever it holds, quotes included.
    LineBuilder& quoted(const std::string& name) {
        line_.text += " \"";
        line_.text += name;
        line_.text += '"';
        line_.arguments.push_back(name);
        return *this;
    }

    // Moves the line out, so it must be the last call on a builder.
    CommandLine take() { return std::move(line_); }

  private:
    CommandLine line_;
};

// The position flags of daxcr.exe: which media files keep plain frames.
void AddNCFlags(LineBuilder& line, NCChoice choice) {
    switch (choice) {
        case NCChoice::Audio:
            line.word("-s");
            break;
        case NCChoice::Video:
            line.word("-v");
            break;
        case NCChoice::AudioAndVideo:
            line.word("-v").word("-s");
            break;
    }
}

}  // namespace

const std::array<NCChoiceInfo, 3>& NCChoices() {
    static const std::array<NCChoiceInfo, 3> choices{{
        {NCChoice::Audio, "Audio"},
        {NCChoice::Video, "Video"},
        {NCChoice::AudioAndVideo, "Audio & Video"},
    }};
    return choices;
}

NCChoice NCChoiceAt(int position) {
    const auto& choices = NCChoices();
    // The negative test runs first, so the cast to an unsigned type only ever sees 0 and up.
    if (position < 0 || static_cast<std::size_t>(position) >= choices.size())
        return NCChoice::AudioAndVideo;
    return choices[static_cast<std::size_t>(position)].choice;
}

std::optional<std::string> LevelText(int levelPosition) {
    // A position of -1, which the window reports when no level is selected, ends here as nullopt.
    if (levelPosition < 0 || levelPosition > 8) return std::nullopt;
    return std::to_string(levelPosition + 1);
}

std::optional<CommandLine> DecompressCommandLine(const std::string& applicationFolder,
                                                 ImageFormat source, const std::string& sourceFile,
                                                 const std::string& destinationFile) {
    // This must come before the builder: the ISO row has an empty converter name, so the program
    // path would end at the files folder.
    if (source == ImageFormat::ISO) return std::nullopt;
    LineBuilder line(applicationFolder, FormatInfo(source).converter);
    switch (source) {
        case ImageFormat::CSO:
            // The 0 stands where the compress line puts the level, so a.cso to a.iso gives 0
            // "a.cso" "a.iso".
            line.word("0").quoted(sourceFile).quoted(destinationFile);
            break;
        case ImageFormat::DAX:
            line.word("-d").quoted(sourceFile).quoted(destinationFile);
            break;
        case ImageFormat::JSO:
            line.word("-d").word("-i").quoted(sourceFile).word("-o").quoted(destinationFile);
            break;
        case ImageFormat::ISO:
            break;
    }
    return line.take();
}

std::optional<CommandLine> CompressCommandLine(const std::string& applicationFolder,
                                               ImageFormat target, const CompressSettings& settings,
                                               const std::string& sourceFile,
                                               const std::string& destinationFile) {
    if (target == ImageFormat::ISO) return std::nullopt;
    LineBuilder line(applicationFolder, FormatInfo(target).converter);
    switch (target) {
        case ImageFormat::CSO:
            line.word(settings.levelText).quoted(sourceFile).quoted(destinationFile);
            break;
        case ImageFormat::DAX:
            // The level is joined to its flag as one argument, -l9 for level 9, while JSO gets -l
            // and 9 as two. With NC on and both media chosen, the flags run -l9 -a -v -s; with it
            // off, settings.nc is ignored.
            line.word("-l" + settings.levelText);
            if (settings.useNC) {
                line.word("-a");
                AddNCFlags(line, settings.nc);
            }
            line.quoted(sourceFile).quoted(destinationFile);
            break;
        case ImageFormat::JSO:
            line.word("-c").word("-l").word(settings.levelText);
            line.word("-i").quoted(sourceFile).word("-o").quoted(destinationFile);
            break;
        case ImageFormat::ISO:
            break;
    }
    return line.take();
}

}  // namespace orvanel
