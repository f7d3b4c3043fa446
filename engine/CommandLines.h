#pragma once

// The converter command lines of the two stages: which program, which
// arguments, and the text they make when written out.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ImageFormat.h"
#include "Ports.h"

namespace orvanel {

// The level text of a position of the level list: "1" for 0 up to "9" for 8;
// nullopt for any other position.
std::optional<std::string> LevelText(int levelPosition);

// The command line that decompresses an image of the given format into a
// plain image; nullopt for ISO, which has no converter.
std::optional<CommandLine> DecompressCommandLine(const std::string& applicationFolder,
                                                 ImageFormat source, const std::string& sourceFile,
                                                 const std::string& destinationFile);

// Which media files a DAX image keeps with plain frames when "Use NC" is
// checked, in the order of the NC options list.
enum class NCChoice { Audio, Video, AudioAndVideo };

struct NCChoiceInfo {
    NCChoice choice;
    std::string_view label;  // its entry in the NC options list
};

// The choices in the order of the NC options list, with their labels.
const std::array<NCChoiceInfo, 3>& NCChoices();

// The choice at a position of the NC options list; a position outside the
// list counts as the last choice, audio and video.
NCChoice NCChoiceAt(int position);

// The settings a compress stage reads from the main window.
struct CompressSettings {
    std::string levelText;  // "1" to "9"
    bool useNC = false;
    NCChoice nc = NCChoice::Audio;
};

// The command line that compresses a plain image into the given format;
// nullopt for ISO.
std::optional<CommandLine> CompressCommandLine(const std::string& applicationFolder,
                                               ImageFormat target, const CompressSettings& settings,
                                               const std::string& sourceFile,
                                               const std::string& destinationFile);

}  // namespace orvanel
