#pragma once

// The converter command lines of the two stages: which program, which
// arguments, and the text they make when written out.

#include <optional>
#include <string>

#include "ImageFormat.h"
#include "Ports.h"

namespace orvanel {

// The character between folder names on this platform.
inline constexpr char kPathSeparator = '/';

// The level text of a position of the level list: "1" for 0 up to "9" for 8;
// nullopt for any other position.
std::optional<std::string> LevelText(int levelPosition);

// The command line that decompresses an image of the given format into a
// plain image; nullopt for ISO, which has no converter.
std::optional<CommandLine> DecompressCommandLine(const std::string& applicationFolder,
                                                 ImageFormat source, const std::string& sourceFile,
                                                 const std::string& destinationFile);

// The settings a compress stage reads from the main window.
struct CompressSettings {
    std::string levelText;  // "1" to "9"
    bool useNC = false;
    int ncOptionsPosition = 0;  // 0 Audio, 1 Video, 2 Audio & Video
};

// The command line that compresses a plain image into the given format;
// nullopt for ISO.
std::optional<CommandLine> CompressCommandLine(const std::string& applicationFolder,
                                               ImageFormat target, const CompressSettings& settings,
                                               const std::string& sourceFile,
                                               const std::string& destinationFile);

}  // namespace orvanel
