#pragma once

// The two stages of a conversion: decompressing an image into a plain one
// and compressing a plain image, each by running its converter.

#include <string>

#include "Ports.h"

namespace orvanel {

// Whether a stage did its work, and if not, the message that says why.
// A stage the user cancelled is not a failure of its converter.
struct StageResult {
    bool ok = false;
    std::string failure;
    bool cancelled = false;
};

// What the job says when the user cancelled a stage.
inline constexpr const char* kCancelledMessage = "The conversion was cancelled.";

// Run one stage of the selected mode with the converter of its source
// (decompress) or target (compress) format. The main window is hidden while
// the converter runs. A stage succeeds when its converter started, ended
// with status 0, and its destination was written by this run and holds an
// image of the right format and plain size (StageChecks.h).
StageResult RunDecompressStage(MainWindowPort& window, Services& services,
                               const std::string& source, const std::string& destination);
StageResult RunCompressStage(MainWindowPort& window, Services& services, const std::string& source,
                             const std::string& destination);

}  // namespace orvanel
