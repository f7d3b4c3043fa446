// The constant tables of formats and modes.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "ConversionMode.h"

namespace orvanel {
namespace {

TEST(Modes, TableRowsCarryButtonCaptionVerbAndFormats) {
    struct Row {
        const char* tag;
        const char* button;
        const char* caption;
        const char* verb;
    };
    const Row rows[] = {
        {"1", "optISODAX", "Compress ISO->DAX", "Compress"},
        {"2", "optISOCSO", "Compress ISO->CSO", "Compress"},
        {"3", "optISOJSO", "Compress ISO->JSO", "Compress"},
        {"4", "optDAXCSO", "Convert DAX->CSO", "Convert"},
        {"5", "optDAXJSO", "Convert DAX->JSO", "Convert"},
        {"6", "optCSODAX", "Convert CSO->DAX", "Convert"},
        {"7", "optCSOJSO", "Convert CSO->JSO", "Convert"},
        {"8", "optJSOCSO", "Convert JSO->CSO", "Convert"},
        {"9", "optJSODAX", "Convert JSO->DAX", "Convert"},
        {"10", "optDAXISO", "Uncompress DAX->ISO", "Uncompress"},
        {"11", "optCSOISO", "Uncompress CSO->ISO", "Uncompress"},
        {"12", "optJSOISO", "Uncompress JSO->ISO", "Uncompress"},
    };
    ASSERT_EQ(ConversionModes().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const ConversionMode& mode = ConversionModes()[i];
        EXPECT_EQ(mode.tag, rows[i].tag);
        EXPECT_EQ(mode.optionButton, rows[i].button);
        EXPECT_EQ(mode.caption(), rows[i].caption);
        EXPECT_EQ(mode.verb(), rows[i].verb);
        EXPECT_EQ(ModeByTag(rows[i].tag), &mode);
        EXPECT_EQ(ModeByOptionButton(rows[i].button), &mode);
    }
}

TEST(Modes, AreExactlyTheTwelvePairsOfDifferentFormats) {
    std::set<std::pair<ImageFormat, ImageFormat>> pairs;
    for (const ConversionMode& mode : ConversionModes()) {
        EXPECT_NE(mode.source, mode.target);
        pairs.insert({mode.source, mode.target});
    }
    EXPECT_EQ(pairs.size(), 12u);
}

TEST(Modes, TagsCompareAsText) {
    EXPECT_EQ(ModeByTag("1")->optionButton, "optISODAX");
    EXPECT_EQ(ModeByTag("10")->optionButton, "optDAXISO");
    EXPECT_EQ(ModeByTag("01"), nullptr);
    EXPECT_EQ(ModeByTag("1 "), nullptr);
    EXPECT_EQ(ModeByTag(""), nullptr);
    EXPECT_EQ(ModeByTag("13"), nullptr);
}

TEST(Modes, FormatsHaveTheirExtensionFilterAndConverter) {
    EXPECT_EQ(FormatInfo(ImageFormat::ISO).extension, ".iso");
    EXPECT_EQ(FormatInfo(ImageFormat::ISO).filter, "ISO Images|*.iso");
    EXPECT_EQ(FormatInfo(ImageFormat::ISO).converter, "");
    EXPECT_EQ(FormatInfo(ImageFormat::CSO).filter, "CSO Compressed Images|*.cso");
    EXPECT_EQ(FormatInfo(ImageFormat::CSO).converter, "ciso.exe");
    EXPECT_EQ(FormatInfo(ImageFormat::DAX).extension, ".dax");
    EXPECT_EQ(FormatInfo(ImageFormat::DAX).filter, "DAX Compressed Images|*.dax");
    EXPECT_EQ(FormatInfo(ImageFormat::DAX).converter, "daxcr.exe");
    EXPECT_EQ(FormatInfo(ImageFormat::JSO).extension, ".jso");
    EXPECT_EQ(FormatInfo(ImageFormat::JSO).filter, "JSO Compressed Images|*.jso");
    EXPECT_EQ(FormatInfo(ImageFormat::JSO).converter, "jiso.exe");
}

}  // namespace
}  // namespace orvanel
