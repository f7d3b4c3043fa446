#include "FileNames.h"

namespace orvanel {
namespace {

// A byte that continues a UTF-8 sequence rather than starting a character.
bool ContinuesCharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char byte : text)
        if (!ContinuesCharacter(byte)) ++count;
    return count;
}

std::optional<NameParts> SplitExtension(const std::string& path) {
    std::size_t cut = path.size();
    for (std::size_t found = 0; found < kExtensionCharacters; ++found) {
        if (cut == 0) return std::nullopt;
        // Step back over the continuation bytes to the start of the character.
        --cut;
        while (cut > 0 && ContinuesCharacter(path[cut])) --cut;
    }
    // Anything else is part of the name: replacing it would propose another
    // name, or a hidden file in the folder above.
    if (path[cut] != '.' || path.find(kPathSeparator, cut) != std::string::npos)
        return std::nullopt;
    return NameParts{path.substr(0, cut), path.substr(cut)};
}

std::string TemporaryName(const std::string& path) {
    const std::optional<NameParts> parts = SplitExtension(path);
    return (parts ? parts->stem : path) + ".tmp";
}

}  // namespace orvanel
