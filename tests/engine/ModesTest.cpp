// The constant tables of formats and modes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ConversionMode.h"

namespace orvanel {
namespace {

// Row i is compared with entry i of the table, so the order counts as well as the content. A new
// mode needs a row here at the same position.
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
    // This has to stop the test on a mismatch, because the loop below indexes both tables with the
    // same i and would run past the end of a shorter one.
    ASSERT_EQ(ConversionModes().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const ConversionMode& mode = ConversionModes()[i];
        EXPECT_EQ(mode.tag, rows[i].tag);
        EXPECT_EQ(mode.optionButton, rows[i].button);
        EXPECT_EQ(mode.caption(), rows[i].caption);
        EXPECT_EQ(mode.verb(), rows[i].verb);
        // Both lookups are compared by address: they must return the table's own entry, not an
        // equal copy. Two modes sharing a tag or a button would fail too, since one lookup cannot
        // return both addresses.
        EXPECT_EQ(ModeByTag(rows[i].tag), &mode);
        EXPECT_EQ(ModeByOptionButton(rows[i].button), &mode);
    }
}

// Four formats give 4 * 3 = 12 ordered pairs with different ends. The set drops repeats, so twelve
// distinct pairs with no source equal to its target means that each possible conversion is
// present.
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
    // Read as numbers, "01" and "1 " would both find mode 1. A null result shows that the whole
    // text must match, without trimming or parsing. "13" is one past the last tag.
    EXPECT_EQ(ModeByTag("01"), nullptr);
    EXPECT_EQ(ModeByTag("1 "), nullptr);
    EXPECT_EQ(ModeByTag(""), nullptr);
    EXPECT_EQ(ModeByTag("13"), nullptr);
}

TEST(Modes, FormatsHaveTheirNameExtensionFilterAndConverter) {
    struct Row {
        ImageFormat format;
        const char* name;
        const char* extension;
        const char* filter;
        const char* converter;
    };
    const Row rows[] = {
        {ImageFormat::ISO, "ISO", ".iso", "ISO Images|*.iso", ""},
        {ImageFormat::CSO, "CSO", ".cso", "CSO Compressed Images|*.cso", "ciso.exe"},
        {ImageFormat::DAX, "DAX", ".dax", "DAX Compressed Images|*.dax", "daxcr.exe"},
        {ImageFormat::JSO, "JSO", ".jso", "JSO Compressed Images|*.jso", "jiso.exe"},
    };
    ASSERT_EQ(ImageFormats().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const ImageFormatInfo& info = FormatInfo(row.format);
        // FormatInfo must hand out the entry inside ImageFormats, and the table must keep the
        // order of these rows: CSO, for example, has to be element 1.
        EXPECT_EQ(&ImageFormats()[i], &info);
        EXPECT_EQ(info.format, row.format);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.extension, row.extension);
        EXPECT_EQ(info.filter, row.filter);
        EXPECT_EQ(info.converter, row.converter);
    }
}

TEST(Modes, AFileIsKnownByItsFirstBytes) {
    const std::pair<std::string_view, ImageFormat> cases[] = {
        {"CISO\x18\0\0\0", ImageFormat::CSO},
        {std::string_view("DAX\0\x01", 5), ImageFormat::DAX},
        {"JISO", ImageFormat::JSO},
        // Anything else is taken as a plain image.
        {"DAX ", ImageFormat::ISO},
        {"ciso", ImageFormat::ISO},
        {"CIS", ImageFormat::ISO},
        {"", ImageFormat::ISO},
        {std::string_view("\0\0\0\0", 4), ImageFormat::ISO},
        {"\x89PNG", ImageFormat::ISO},
    };
    for (const auto& [bytes, format] : cases) EXPECT_EQ(FormatOfFirstBytes(bytes), format) << bytes;
}

// An image of another format than the selected mode starts from gives the
// mode from its format that keeps the selected target; when that target is
// the image's own format, the conversion goes to the other side.
TEST(Modes, TheModeStartingFromAGivenFormat) {
    struct Case {
        const char* selected;
        ImageFormat given;
        const char* expected;
    };
    const Case cases[] = {
        {"optISODAX", ImageFormat::ISO, "optISODAX"}, {"optISODAX", ImageFormat::CSO, "optCSODAX"},
        {"optISODAX", ImageFormat::DAX, "optDAXISO"}, {"optISOCSO", ImageFormat::CSO, "optCSOISO"},
        {"optISOJSO", ImageFormat::DAX, "optDAXJSO"}, {"optCSODAX", ImageFormat::ISO, "optISODAX"},
        {"optCSODAX", ImageFormat::JSO, "optJSODAX"}, {"optCSODAX", ImageFormat::DAX, "optDAXISO"},
        {"optCSODAX", ImageFormat::CSO, "optCSODAX"}, {"optCSOISO", ImageFormat::ISO, "optISOCSO"},
        {"optJSOISO", ImageFormat::DAX, "optDAXISO"}, {"optDAXISO", ImageFormat::DAX, "optDAXISO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selected) + " given " + std::string(FormatInfo(c.given).name));
        EXPECT_EQ(ModeStartingFrom(c.given, *ModeByOptionButton(c.selected)).optionButton,
                  c.expected);
    }
}

}  // namespace
}  // namespace orvanel
