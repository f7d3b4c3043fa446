// Changing the conversion mode: the question before names are discarded,
// Yes and No, the recorded mode and the action button's caption.
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

#include "ChangeOpt.h"
#include "WindowFixture.h"

namespace orvanel::testing {
namespace {

using ModeSwitchTest = WindowTest;

TEST_F(ModeSwitchTest, EveryModeButtonCarriesItsCaptionAndSetsItsVerb) {
    // The loop variable has to be a reference: the check on SelectedMode() compares addresses,
    // which a copy would never match.
    for (const ConversionMode& mode : ConversionModes()) {
        const std::string name(mode.optionButton);
        SCOPED_TRACE(name);
        EXPECT_EQ(Text(name.c_str()), mode.caption());
        Click(name.c_str());
        EXPECT_EQ(window_->SelectedMode(), &mode);
        EXPECT_EQ(window_->optSelected(), mode.tag);
        EXPECT_EQ(Text("cmdCompress"), mode.verb());
    }
    EXPECT_TRUE(messages_.shown.empty()) << "no names were entered, so nothing is asked";
    // A few written out, so that a wrong table cannot hide here.
    EXPECT_EQ(Text("optJSOCSO"), "Convert JSO->CSO");
    EXPECT_EQ(Text("optDAXISO"), "Uncompress DAX->ISO");
    EXPECT_EQ(Text("optISOJSO"), "Compress ISO->JSO");
    Click("optJSOCSO");
    EXPECT_EQ(Text("cmdCompress"), "Convert");
    EXPECT_EQ(window_->optSelected(), "8");
}

// An answer of 0 scripts no reply and expects no box, so it works only while the answers used
// below are nonzero.
struct SwitchCase {
    const char* what;
    const char* input;   // typed into txtInput; "" for none
    const char* output;  // typed into txtOutput
    int answer;          // the answer to the question; 0 when none is expected
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SwitchCase; a failing case then prints its name instead of its raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << c.what;
}

class ModeSwitchTable : public WindowTest, public ::testing::WithParamInterface<SwitchCase> {};

// From Convert CSO->DAX (selected just before, not the start mode) to
// Uncompress JSO->ISO, whose verb differs.
TEST_P(ModeSwitchTable, AsksOnlyWithNamesAndKeepsOrRestoresTheMode) {
    const SwitchCase& c = GetParam();
    // This switch comes before any typing, so it raises no question and uses up no scripted
    // answer.
    Click("optCSODAX");
    ASSERT_EQ(window_->optSelected(), "6");
    Type("txtInput", c.input);
    Type("txtOutput", c.output);
    window_->SettmpFile("/images/derived.tmp");
    Click("chkNC");
    Find<QComboBox>("cboCompressionLevel")->setCurrentIndex(3);
    // The answer must be queued before the click, since the question is put and answered while the
    // click is handled.
    if (c.answer) messages_.answers.push_back(c.answer);

    Click("optJSOISO");

    if (c.answer) {
        ASSERT_EQ(messages_.shown.size(), 1u) << "the question is asked exactly once";
        EXPECT_EQ(messages_.shown[0].prompt,
                  "Doing this will reset all file names and attributes. Proceed?");
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::QuestionYesNo);
    } else {
        EXPECT_TRUE(messages_.shown.empty());
    }
    // Zero and Yes both let the switch through; only No refuses it. InputNo thus expects
    // optCSODAX, tag 6 and Convert, while InputYes and NoNames expect optJSOISO, tag 12 and
    // Uncompress.
    const bool refused = c.answer == MsgBoxAnswer::No;
    const char* selected = refused ? "optCSODAX" : "optJSOISO";
    EXPECT_TRUE(Find<QRadioButton>(selected)->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(refused ? "optJSOISO" : "optCSODAX")->isChecked());
    EXPECT_EQ(window_->optSelected(), refused ? "6" : "12");
    EXPECT_EQ(Text("cmdCompress"), refused ? "Convert" : "Uncompress");

    // A switch that goes through empties both names, even when only one was typed; a refused one
    // leaves both as typed. The stored names and the text boxes must agree.
    const std::string input = refused ? c.input : "";
    const std::string output = refused ? c.output : "";
    EXPECT_EQ(window_->InputFile(), input);
    EXPECT_EQ(window_->OutputFile(), output);
    EXPECT_EQ(Text("txtInput"), input);
    EXPECT_EQ(Text("txtOutput"), output);
    // Whatever the question says, nothing else is reset.
    EXPECT_EQ(window_->tmpFile(), "/images/derived.tmp");
    EXPECT_TRUE(window_->UseNC());
    EXPECT_EQ(window_->CompressionLevelPosition(), 3);
}

// The lambda turns what into the last part of the test name, so each must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Names, ModeSwitchTable,
    ::testing::Values(
        SwitchCase{"NoNames", "", "", 0},
        SwitchCase{"InputYes", "/images/game.cso", "", MsgBoxAnswer::Yes},
        SwitchCase{"OutputYes", "", "/images/game.iso", MsgBoxAnswer::Yes},
        SwitchCase{"BothYes", "/images/game.cso", "/images/game.iso", MsgBoxAnswer::Yes},
        SwitchCase{"InputNo", "/images/game.cso", "", MsgBoxAnswer::No},
        SwitchCase{"OutputNo", "", "/images/game.iso", MsgBoxAnswer::No},
        SwitchCase{"BothNo", "/images/game.cso", "/images/game.iso", MsgBoxAnswer::No}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(ModeSwitchTest, AnyAnswerButYesKeepsThePreviousMode) {
    Type("txtInput", "/images/game.iso");
    // Ok is neither Yes nor No: the switch needs an explicit Yes, so the window goes back to its
    // start mode, tag 1.
    messages_.answers.push_back(MsgBoxAnswer::Ok);
    Click("optDAXCSO");
    EXPECT_TRUE(Find<QRadioButton>("optISODAX")->isChecked());
    EXPECT_EQ(window_->optSelected(), "1");
    EXPECT_EQ(window_->InputFile(), "/images/game.iso");
}

TEST_F(ModeSwitchTest, TheRecordedModeAsksNothingAndClearsNothing) {
    Type("txtInput", "/images/game.iso");
    // optISODAX is already the start mode, so the name typed above raises no question and
    // survives.
    Click("optISODAX");
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(window_->InputFile(), "/images/game.iso");
    EXPECT_EQ(Text("cmdCompress"), "Compress");
}

TEST_F(ModeSwitchTest, AfterYesTheNextSwitchNeedsNoQuestion) {
    Type("txtOutput", "/images/game.dax");
    messages_.answers.push_back(MsgBoxAnswer::Yes);
    Click("optISOCSO");
    // The Yes has emptied the output name, so this switch finds nothing to discard and the count
    // of boxes stays at 1.
    Click("optCSOISO");
    EXPECT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(window_->optSelected(), "11");
}

TEST_F(ModeSwitchTest, RecordSelectedModeStoresTheSelectedButtonsTag) {
    Find<QRadioButton>("optJSODAX")->setChecked(true);
    EXPECT_EQ(window_->optSelected(), "9");
    // The record is made to disagree with the button first; otherwise 9 would still be there if
    // RecordSelectedMode did nothing.
    window_->SetoptSelected("3");
    RecordSelectedMode(*window_);
    EXPECT_EQ(window_->optSelected(), "9");
}

}  // namespace
}  // namespace orvanel::testing
