#pragma once

// What an input file is, by its first bytes, and whether it is what a
// conversion starts from.

#include <optional>
#include <string>

#include "ConversionMode.h"
#include "Ports.h"

namespace orvanel {

// The format the file's first bytes say it is (see FormatOfFirstBytes);
// nullopt with the reason in *error when the file cannot be read.
std::optional<ImageFormat> IdentifyImage(FileSystemObject& files, const std::string& path,
                                         std::string* error);

// Why the input cannot be converted in the mode: it cannot be read, it is
// a compressed image of another format than the mode starts from, or the
// mode starts from a compressed format and the file is not one of it. The
// message names the file, says what it is and what the mode expects, and
// suggests the mode that fits. Empty when the input fits, or no mode is
// selected.
std::string InputFormatRefusal(FileSystemObject& files, const ConversionMode* mode,
                               const std::string& input);

}  // namespace orvanel
