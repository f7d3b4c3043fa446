#pragma once

// Module ConvertExtensions: the names proposed beside a chosen input image.

#include <string>
#include <string_view>

#include "ConversionMode.h"

namespace orvanel {

// The chosen input name, and the output and temporary names proposed
// beside it.
struct DerivedFileNames {
    std::string InputFile;
    std::string OutputFile;
    std::string tmpFile;
};

// Whether two extensions are the same, capital and small letters alike.
bool SameExtension(const std::string& a, std::string_view b);

// The longest name the names are derived from, in characters.
inline constexpr int kLongestFileName = 32767;

// The extension of a name is simply its last four characters; no dot is
// looked for. InputFile is the path exactly as chosen, OutputFile the path
// with those four replaced by the target format's extension of the selected
// mode (in small letters), and tmpFile the path with ".tmp" in their place.
// When the path already ends in the target's extension, in any case, or no
// mode is selected, OutputFile is the path itself. Lengths count
// characters, not bytes. A path of fewer than four characters throws
// std::invalid_argument, one of more than kLongestFileName std::length_error;
// the message of either is meant for the user. The temporary name is the
// one the conversion job derives itself when it has none.
DerivedFileNames DeriveFileNames(const std::string& path, const ConversionMode* selectedMode);

}  // namespace orvanel
