#pragma once

// Images given to the window from outside its file dialogs: the file named
// on the command line (what a desktop's "Open with" passes) and files
// dropped on the window.

#include <optional>
#include <string>
#include <vector>

#include "Ports.h"

class QMimeData;

namespace orvanel {

// The short messages that refuse what was given.
inline constexpr const char* kOneImageAtATime = "Orvanel takes one image at a time.";
inline constexpr const char* kOnlyFilesDropped = "Only an image file can be dropped here.";

// The names of the local files a drop carries, in order; nullopt when it
// carries anything else (text, a web address) or nothing.
std::optional<std::vector<std::string>> DroppedFiles(const QMimeData& data);

// Why a given name cannot become the input (it names nothing, a folder, or
// something else that is not a regular file), as a message; empty when it
// can.
std::string GivenFileRefusal(const FileSystemObject& files, const std::string& path);

}  // namespace orvanel
