// Taking names apart by characters: the extension and the temporary name.
#include <gtest/gtest.h>

#include "FileNames.h"

namespace orvanel {
namespace {

struct NameCase {
    const char* path;
    const char* stem;  // nullptr: too short to have an extension
    const char* extension;
    const char* temporary;
};

TEST(FileNames, TheLastFourCharactersAreTheExtension) {
    const NameCase cases[] = {
        {"/images/game.cso", "/images/game", ".cso", "/images/game.tmp"},
        {"/x/GAMEDISC", "/x/GAME", "DISC", "/x/GAME.tmp"},
        {".iso", "", ".iso", ".tmp"},
        // Letters of two and three bytes each count as one character.
        {"/Bilder/Spiel.dé", "/Bilder/Spie", "l.dé", "/Bilder/Spie.tmp"},
        {"/x/game.日本", "/x/gam", "e.日本", "/x/gam.tmp"},
        {"/x/ÄÖÜß", "/x/", "ÄÖÜß", "/x/.tmp"},
        // Fewer than four characters: no extension; the whole name is kept.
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
