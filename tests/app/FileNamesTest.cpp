// The names proposed for a chosen input, and the two file dialogs.
#include <QRadioButton>
#include <stdexcept>

#include "ConvertExtensions.h"
#include "WindowFixture.h"

namespace orvanel::testing {
namespace {

// One row of the derivation tables. The fields are plain C strings, so a byte such as \xe9 that
// isn't valid UTF-8 reaches the derivation unchanged. In every row input repeats path, because the
// derivation must hand back the chosen name untouched.
struct DerivationCase {
    const char* path;
    const char* tag;  // the selected mode; nullptr for none
    const char* input;
    const char* output;
    const char* temporary;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DerivationCase. A failing row is then named by its path.
void PrintTo(const DerivationCase& c, std::ostream* out) {
    *out << c.path;
}

class DeriveFileNamesTable : public ::testing::TestWithParam<DerivationCase> {};

// Both tables below run through this one body. A row without a tag passes a null mode, and its
// output is then expected to equal the input while the temporary name is still derived.
TEST_P(DeriveFileNamesTable, ReplacesTheExtensionOrAddsOne) {
    const DerivationCase& c = GetParam();
    const DerivedFileNames names = DeriveFileNames(c.path, c.tag ? ModeByTag(c.tag) : nullptr);
    EXPECT_EQ(names.InputFile, c.input);
    EXPECT_EQ(names.OutputFile, c.output);
    EXPECT_EQ(names.tmpFile, c.temporary);
}

// The Ä, Ö, Ü row shows why counting bytes would fail: ".ÄÖÜ" is four characters but seven bytes,
// and all seven have to go before ".cso" is added. With tag 4 the input already ends in the
// target's extension, so output and input are the same name; the derivation lets that pass.
INSTANTIATE_TEST_SUITE_P(Examples, DeriveFileNamesTable,
                         ::testing::Values(
                             // Target CSO (mode 2), DAX (1), ISO (11), JSO (7).
                             DerivationCase{"/images/Game.iso", "2", "/images/Game.iso",
                                            "/images/Game.cso", "/images/Game.tmp"},
                             DerivationCase{"/x/game.cso", "4", "/x/game.cso", "/x/game.cso",
                                            "/x/game.tmp"},
                             // Characters, not bytes: the extension's letters are outside ASCII.
                             DerivationCase{"/Bilder/Spiel.ÄÖÜ", "2", "/Bilder/Spiel.ÄÖÜ",
                                            "/Bilder/Spiel.cso", "/Bilder/Spiel.tmp"},
                             // Bytes that are not UTF-8 stay as they are.
                             DerivationCase{"/x/caf\xe9.cso", "11", "/x/caf\xe9.cso",
                                            "/x/caf\xe9.iso", "/x/caf\xe9.tmp"}));

// A name whose last four characters are not a dot and three characters
// keeps them all and gets the extension added: replacing them would propose
// a hidden file in the folder above, or cut the name.
INSTANTIATE_TEST_SUITE_P(
    WithoutAnExtension, DeriveFileNamesTable,
    ::testing::Values(
        DerivationCase{"/x/ab", "1", "/x/ab", "/x/ab.dax", "/x/ab.tmp"},
        DerivationCase{"/x/disc", "1", "/x/disc", "/x/disc.dax", "/x/disc.tmp"},
        DerivationCase{"/x/game.jpeg", "2", "/x/game.jpeg", "/x/game.jpeg.cso", "/x/game.jpeg.tmp"},
        DerivationCase{"/x/GAMEDISC", "1", "/x/GAMEDISC", "/x/GAMEDISC.dax", "/x/GAMEDISC.tmp"},
        DerivationCase{"/Bilder/SPÜLÄÖÉ", "2", "/Bilder/SPÜLÄÖÉ", "/Bilder/SPÜLÄÖÉ.cso",
                       "/Bilder/SPÜLÄÖÉ.tmp"},
        DerivationCase{"/X/A", "11", "/X/A", "/X/A.iso", "/X/A.tmp"},
        DerivationCase{"abc", "7", "abc", "abc.jso", "abc.tmp"},
        DerivationCase{"/x/caf\xe9", "11", "/x/caf\xe9", "/x/caf\xe9.iso", "/x/caf\xe9.tmp"},
        // No mode selected: the output is the input as chosen.
        DerivationCase{"/x/disc", nullptr, "/x/disc", "/x/disc", "/x/disc.tmp"}));

// A name is refused when it is empty or ends in a folder separator, and the exception type tells
// that apart from a name that is too long.
TEST(DeriveFileNames, RefusesNamesOfNoFileOrTooLong) {
    for (const char* noFile : {"", "/", "/x/games/"})
        EXPECT_THROW(DeriveFileNames(noFile, ModeByTag("1")), std::invalid_argument) << noFile;
    // One character of two bytes, far shorter than an extension, is still a valid name.
    EXPECT_NO_THROW(DeriveFileNames("ä", ModeByTag("1")));

    // The slash, kLongestFileName - 5 letters and the four characters of ".iso" add up to exactly
    // the limit. Swapping ".iso" for ".dax" keeps the length, so the output has the same size.
    const std::string longest = "/" + std::string(kLongestFileName - 5, 'x') + ".iso";
    EXPECT_EQ(DeriveFileNames(longest, ModeByTag("1")).OutputFile.size(), longest.size());
    EXPECT_THROW(DeriveFileNames(longest + "x", ModeByTag("1")), std::length_error);
    // Counted in characters: a name of 32,767 two-byte letters is allowed.
    std::string letters;
    // These letters contain no dot, so the proposed output gets four characters more than the
    // limit. That it is still accepted shows that the limit applies to the name given, not to the
    // names derived from it.
    for (int i = 0; i < kLongestFileName; ++i) letters += "é";
    EXPECT_NO_THROW(DeriveFileNames(letters, ModeByTag("1")));
}

// ---- the dialogs on the window

using FileDialogTest = WindowTest;

struct FilterCase {
    const char* button;
    const char* inputFilter;
    const char* outputFilter;
};

// Across the four rows each image format appears once as input and once as output, so every filter
// text is checked on both sides.
TEST_F(FileDialogTest, TitlesStartNamesAndFiltersFollowTheMode) {
    const FilterCase cases[] = {
        {"optISODAX", "ISO Images|*.iso", "DAX Compressed Images|*.dax"},
        {"optCSOJSO", "CSO Compressed Images|*.cso", "JSO Compressed Images|*.jso"},
        {"optDAXCSO", "DAX Compressed Images|*.dax", "CSO Compressed Images|*.cso"},
        {"optJSOISO", "JSO Compressed Images|*.jso", "ISO Images|*.iso"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.button);
        // All rows share one window and one dialog record. Without clearing it, the indexes 0 and
        // 1 below would still point at the first row's requests.
        dialogs_.asked.clear();
        // No answer is queued for the dialogs, so the names stay empty from row to row. This
        // matters because switching the mode with names entered asks a question first.
        Click(c.button);
        Click("cmdInput");
        Click("cmdOutput");
        ASSERT_EQ(dialogs_.asked.size(), 2u);
        EXPECT_EQ(dialogs_.asked[0].kind, "open");
        EXPECT_EQ(dialogs_.asked[0].request.title, "Select Input ISO");
        EXPECT_EQ(dialogs_.asked[0].request.fileName, "");
        EXPECT_EQ(dialogs_.asked[0].request.filter, c.inputFilter);
        EXPECT_EQ(dialogs_.asked[1].kind, "save");
        EXPECT_EQ(dialogs_.asked[1].request.title, "Select Input ISO");
        EXPECT_EQ(dialogs_.asked[1].request.fileName, "");
        EXPECT_EQ(dialogs_.asked[1].request.filter, c.outputFilter);
    }
}

// Typing alone has to update the names the dialogs start from; no file was chosen before.
TEST_F(FileDialogTest, EachDialogStartsWithItsCurrentName) {
    Type("txtInput", "/typed/in.iso");
    Type("txtOutput", "/typed/out.dax");
    Click("cmdInput");
    Click("cmdOutput");
    ASSERT_EQ(dialogs_.asked.size(), 2u);
    EXPECT_EQ(dialogs_.asked[0].request.fileName, "/typed/in.iso");
    EXPECT_EQ(dialogs_.asked[1].request.fileName, "/typed/out.dax");
}

TEST_F(FileDialogTest, CancellingChangesNothingAndShowsNothing) {
    dialogs_.Choose("/images/first.iso");
    Click("cmdInput");
    // The typed character is appended, giving "/images/first.dax2". The output now differs from
    // the proposal, so a cancelled input dialog that derived the names again would be noticed.
    Type("txtOutput", "2");
    // The first choice showed its folder message; dropping it leaves only what the cancelled
    // dialogs might show.
    messages_.shown.clear();
    // One cancellation is queued for each of the two clicks that follow.
    dialogs_.Cancel();
    dialogs_.Cancel();
    Click("cmdInput");
    Click("cmdOutput");
    // The first choice plus the two cancelled dialogs make three, which proves that both really
    // opened.
    EXPECT_EQ(dialogs_.asked.size(), 3u);
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(window_->InputFile(), "/images/first.iso");
    EXPECT_EQ(window_->OutputFile(), "/images/first.dax2");
    EXPECT_EQ(window_->tmpFile(), "/images/first.tmp");
    EXPECT_EQ(window_->BrowseFolder(), "/images/");
    EXPECT_EQ(Text("txtInput"), "/images/first.iso");
    EXPECT_EQ(Text("txtOutput"), "/images/first.dax2");
}

// The upper-case extension stays in the input name, while the proposed output takes the mode's own
// lower-case one. The folder keeps its trailing slash, both in the window and in the message.
TEST_F(FileDialogTest, AChosenInputProposesTheNamesAndShowsItsFolder) {
    Click("optISOCSO");
    dialogs_.Choose("/data/My Games/Racer.ISO");
    Click("cmdInput");
    EXPECT_EQ(window_->InputFile(), "/data/My Games/Racer.ISO");
    EXPECT_EQ(window_->OutputFile(), "/data/My Games/Racer.cso");
    EXPECT_EQ(window_->tmpFile(), "/data/My Games/Racer.tmp");
    EXPECT_EQ(Text("txtInput"), "/data/My Games/Racer.ISO");
    EXPECT_EQ(Text("txtOutput"), "/data/My Games/Racer.cso");
    EXPECT_EQ(window_->BrowseFolder(), "/data/My Games/");
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].prompt, "/data/My Games/");
    EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::OkOnly);
}

// The temporary name belongs to the input: choosing an output in "/out/" leaves it in "/in/".
// Unlike an input choice, an output choice shows no folder message.
TEST_F(FileDialogTest, AChosenOutputChangesOnlyTheOutputAndTheFolder) {
    dialogs_.Choose("/in/game.iso");
    Click("cmdInput");
    messages_.shown.clear();
    dialogs_.Choose("/out/elsewhere.dax");
    Click("cmdOutput");
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(window_->OutputFile(), "/out/elsewhere.dax");
    EXPECT_EQ(Text("txtOutput"), "/out/elsewhere.dax");
    EXPECT_EQ(window_->BrowseFolder(), "/out/");
    EXPECT_EQ(window_->InputFile(), "/in/game.iso");
    EXPECT_EQ(window_->tmpFile(), "/in/game.tmp");
    EXPECT_EQ(Text("txtInput"), "/in/game.iso");

    // An input chosen afterwards replaces the chosen output by its proposal.
    dialogs_.Choose("/again/disc.iso");
    Click("cmdInput");
    EXPECT_EQ(window_->OutputFile(), "/again/disc.dax");
    EXPECT_EQ(window_->BrowseFolder(), "/again/");
}

TEST_F(FileDialogTest, TheFolderIsTakenFromThePathItself) {
    // The first two folders contain the file's own name. Cutting at its first occurrence would
    // turn "/game.iso/game.iso" into "/" instead of "/game.iso/", so the cut has to come after the
    // last slash.
    const struct {
        const char* chosen;
        const char* folder;
    } cases[] = {
        {"/srv/game.iso.d/game.iso", "/srv/game.iso.d/"},
        {"/game.iso/game.iso", "/game.iso/"},
        {"/a/b/Disc", "/a/b/"},
        {"/top.iso", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        dialogs_.Choose(c.chosen);
        Click("cmdInput");
        EXPECT_EQ(window_->BrowseFolder(), c.folder);
        // Messages pile up over the rows, so only the latest belongs to this choice.
        EXPECT_EQ(messages_.shown.back().prompt, c.folder);
        // The prefix makes the output's folder differ from the input's, for example
        // "/elsewhere/x/" after "/". A folder left over from the input dialog therefore can't
        // satisfy the check.
        dialogs_.Choose(std::string("/elsewhere/x") + c.chosen);
        Click("cmdOutput");
        EXPECT_EQ(window_->BrowseFolder(), std::string("/elsewhere/x") + c.folder);
    }
}

TEST_F(FileDialogTest, ANameOfNoFileIsReportedAndLeavesTheBoxesAlone) {
    Type("txtOutput", "/typed/out.dax");
    dialogs_.Choose("/typed/folder/");
    Click("cmdInput");
    // The error is the only message; the folder message of a successful choice doesn't appear.
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
    EXPECT_EQ(messages_.shown[0].prompt,
              "The name \"/typed/folder/\" ends in a folder separator: it names a folder, not a "
              "file.");
    // The chosen name is already stored as the input when the derivation refuses it, while the
    // output, the input box and the browse folder keep their earlier values.
    EXPECT_EQ(window_->InputFile(), "/typed/folder/");
    EXPECT_EQ(window_->OutputFile(), "/typed/out.dax");
    EXPECT_EQ(Text("txtInput"), "");
    EXPECT_EQ(window_->BrowseFolder(), "");
}

}  // namespace
}  // namespace orvanel::testing
