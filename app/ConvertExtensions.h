#pragma once

// Module ConvertExtensions: the names proposed beside a chosen input image.

#include <string>

#include "ConversionMode.h"

namespace orvanel {

// The input name with its ending in small letters, and the output and
// temporary names proposed beside it.
struct DerivedFileNames {
    std::string InputFile;
    std::string OutputFile;
    std::string tmpFile;
};

// The longest name the names are derived from, in characters.
inline constexpr int kLongestFileName = 32767;

// The extension of a name is simply its last four characters; no dot is
// looked for. InputFile is the path with those four in small letters,
// OutputFile the path with them replaced by the target format's extension
// of the selected mode (the input's own, in small letters, when no mode is
// selected), and tmpFile the path with ".tmp" in their place. Lengths count
// characters, not bytes. A path of fewer than four characters throws
// std::invalid_argument, one of more than kLongestFileName std::length_error;
// the message of either is meant for the user. The temporary name is the
// one the conversion job derives itself when it has none.
DerivedFileNames DeriveFileNames(const std::string& path, const ConversionMode* selectedMode);

}  // namespace orvanel
