#pragma once

// File names as the program takes them apart: the folder separator, and the
// extension, which is simply a name's last four characters (no dot is looked
// for). Characters are counted in UTF-8: a letter outside ASCII is one
// character and is never cut in two.

#include <cstddef>
#include <optional>
#include <string>

namespace orvanel {

// The character between folder names on this platform.
inline constexpr char kPathSeparator = '/';

// How many characters an extension has.
inline constexpr std::size_t kExtensionCharacters = 4;

// The number of characters of a UTF-8 text.
std::size_t CharacterCount(const std::string& text);

// A name cut before its extension.
struct NameParts {
    std::string stem;       // everything before the last four characters
    std::string extension;  // the last four characters, as they stand
};

// The name cut before its last four characters; nullopt for a name of fewer
// than four characters.
std::optional<NameParts> SplitExtension(const std::string& path);

// The name of the temporary image beside an image: the name with ".tmp" in
// place of its last four characters. A name of fewer than four characters
// keeps them all and gets ".tmp" added.
std::string TemporaryName(const std::string& path);

}  // namespace orvanel
