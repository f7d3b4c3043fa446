#pragma once

// The conversion engine: the converter command lines of the two stages,
// running a converter and waiting for it, and the conversion job that the
// action button runs.

#include <cstdint>
#include <optional>
#include <string>

#include "ConversionMode.h"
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

// What became of one run of a command line.
struct RunOutcome {
    enum class Status {
        NotStarted,  // the program could not be started; see error
        NotWatched,  // started, but could not be opened for queries
        Ended,       // the process ended; see exitCode and end
        TimedOut,    // the time limit passed while it still ran
    };
    Status status = Status::NotStarted;
    std::uint32_t exitCode = 0;
    ProcessEnd end;
    std::string error;
};

// Starts the command line and returns when its process has ended, when the
// time limit (seconds, 0 for none) has passed, or at once when it cannot be
// started. Pending events are processed while it waits; when none are
// pending it sleeps until the next one, so waiting costs no CPU.
RunOutcome RunAndWait(ProcessPlatform& processes, Clock& clock, const CommandLine& command,
                      bool hide, std::int32_t timeout);

// Whether a stage did its work, and if not, the message that says why.
struct StageResult {
    bool ok = false;
    std::string failure;
};

// Run one stage of the selected mode with the converter of its source
// (decompress) or target (compress) format. The main window is hidden while
// the converter runs. A stage succeeds when its converter started, ended
// with status 0 and its destination exists.
StageResult RunDecompressStage(MainWindowPort& window, Services& services,
                               const std::string& source, const std::string& destination);
StageResult RunCompressStage(MainWindowPort& window, Services& services, const std::string& source,
                             const std::string& destination);

// The whole job of the action button: checks the names, asks before an
// existing output is replaced, runs the stages of the selected mode, removes
// its own temporary image, then deletes the input and opens the file manager
// when asked to and when the conversion succeeded. Every outcome other than
// success is shown in a message box.
void RunConversionJob(MainWindowPort& window, Services& services);

}  // namespace orvanel
