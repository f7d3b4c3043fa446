#pragma once

// File names as the program takes them apart: the folder separator, and the
// extension, a name's last four characters when they are a dot and three
// characters without a folder separator among them. Characters are counted
// in UTF-8: a letter outside ASCII is one character and is never cut in two.

#include <cstddef>
#include <optional>
#include <string>

namespace orvanel {

// The character between folder names on this platform.
inline constexpr char kPathSeparator = '/';

// How many characters an extension has, its dot included.
inline constexpr std::size_t kExtensionCharacters = 4;

// The number of characters of a UTF-8 text.
std::size_t CharacterCount(const std::string& text);

// A name cut before its extension.
struct NameParts {
    std::string stem;       // everything before the last four characters
    std::string extension;  // the last four characters, as they stand
};

// The name cut before its extension; nullopt for a name that has none
// (fewer than four characters, no dot four from the end, or a separator in
// the last three: "/x/ab", "/x/disc", "game.jpeg").
std::optional<NameParts> SplitExtension(const std::string& path);

// The name of the temporary image beside an image: the name with ".tmp" in
// place of its extension, or with ".tmp" added when it has none.
std::string TemporaryName(const std::string& path);

}  // namespace orvanel
