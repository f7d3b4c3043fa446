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

// InputFile is the path exactly as chosen. OutputFile is the path with its
// extension (a dot and three characters, see SplitExtension) replaced by the
// target format's extension of the selected mode, in small letters; a path
// without an extension keeps all its characters and gets the target's
// extension added. When the path already ends in the target's extension, in
// any case, or no mode is selected, OutputFile is the path itself. tmpFile
// is made the same way with ".tmp". A path that is empty or ends in a
// folder separator throws std::invalid_argument, one of more than
// kLongestFileName characters std::length_error; the message of either is
// meant for the user. The temporary name is the one the conversion job
// derives itself when it has none.
DerivedFileNames DeriveFileNames(const std::string& path, const ConversionMode* selectedMode);

}  // namespace orvanel
