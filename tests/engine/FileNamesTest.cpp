// Taking names apart by characters: the extension and the temporary name.
#include <gtest/gtest.h>

#include "FileNames.h"

namespace orvanel {
namespace {

struct NameCase {
    const char* path;
    const char* stem;  // nullptr: the name has no extension
    const char* extension;
    const char* temporary;
};

TEST(FileNames, TheExtensionIsADotAndThreeCharacters) {
    const NameCase cases[] = {
        {"/images/game.cso", "/images/game", ".cso", "/images/game.tmp"},
        {".iso", "", ".iso", ".tmp"},
        {"/x/Game.a.b", "/x/Game", ".a.b", "/x/Game.tmp"},
        // Letters of two and three bytes each count as one character.
        {"/Bilder/Spiel.dés", "/Bilder/Spiel", ".dés", "/Bilder/Spiel.tmp"},
        {"/x/game.日本語", "/x/game", ".日本語", "/x/game.tmp"},
        // Bytes that are not UTF-8 are kept as they are.
        {"/x/caf\xe9.cso", "/x/caf\xe9", ".cso", "/x/caf\xe9.tmp"},
        // No extension: the whole name is kept and ".tmp" added, so that no
        // name proposes a hidden file in the folder above, or cuts a name.
        {"/x/ab", nullptr, nullptr, "/x/ab.tmp"},
        {"/x/disc", nullptr, nullptr, "/x/disc.tmp"},
        {"/x/GAMEDISC", nullptr, nullptr, "/x/GAMEDISC.tmp"},
        {"/x/game.jpeg", nullptr, nullptr, "/x/game.jpeg.tmp"},
        {"/x/a.b/cd", nullptr, nullptr, "/x/a.b/cd.tmp"},
        {"/Bilder/Spiel.dé", nullptr, nullptr, "/Bilder/Spiel.dé.tmp"},
        {"/x/caf\xe9", nullptr, nullptr, "/x/caf\xe9.tmp"},
        {"äöü", nullptr, nullptr, "äöü.tmp"},
        {"", nullptr, nullptr, ".tmp"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.path);
        const auto parts = SplitExtension(c.path);
        if (c.stem) {
            ASSERT_TRUE(parts);
            EXPECT_EQ(parts->stem, c.stem);
            EXPECT_EQ(parts->extension, c.extension);
        } else {
            EXPECT_FALSE(parts);
        }
        EXPECT_EQ(TemporaryName(c.path), c.temporary);
    }
}

TEST(FileNames, CharactersAreCountedNotBytes) {
    EXPECT_EQ(CharacterCount(""), 0u);
    EXPECT_EQ(CharacterCount("game.iso"), 8u);
    EXPECT_EQ(CharacterCount("Spiel.dé"), 8u);
    EXPECT_EQ(CharacterCount("日本"), 2u);
    EXPECT_EQ(CharacterCount("\xF0\x9F\x92\xBF"), 1u);  // a letter of four bytes
}

}  // namespace
}  // namespace orvanel
