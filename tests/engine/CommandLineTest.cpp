// The stage plan and the converter command lines of all twelve modes, at
// both ends of the level list and with every NC choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLines.h"
#include "EngineFakes.h"
#include "FileSys.h"
#include "Stages.h"

namespace orvanel {
namespace {

using testing::FakeClock;
using testing::FakeFileManager;
using testing::FakeMessageBoxes;
using testing::FakeWindow;

// The names contain blanks so that quoting and splitting are really tested. They hold no capital
// IN, OUT or TMP, so a path already filled in is not hit by a later replacement.
const std::string kFolder = "/opt/Orvanel App";
const std::string kIn = "/d/in put.img";
const std::string kOut = "/d/out put.img";
const std::string kTmp = "/d/tmp file.tmp";

// Remembers the command lines it is asked to start and starts nothing.
struct RecordingProcesses : ProcessPlatform {
    std::vector<CommandLine> started;
    std::vector<WindowState> states;
    std::uint32_t StartProcess(const CommandLine& command, WindowState state,
                               StartError* error) override {
        started.push_back(command);
        states.push_back(state);
        // This text must come back in the stage's failure message; the last test looks for it.
        error->reason = "not started in this test";
        // Zero together with a filled reason means that no process was started.
        return 0;
    }
    ProcessHandle OpenProcess(std::uint32_t, std::uint32_t) override { return 0; }
    bool GetExitCodeProcess(ProcessHandle, std::uint32_t*) override { return false; }
    ProcessEnd EndOfProcess(ProcessHandle) override { return {}; }
    void CloseHandle(ProcessHandle) override {}
    void DoEvents(int) override {}
};

// A stage runner's surroundings: the window, the services, and a log of
// the window's hide and show.
struct StageBench {
    // Members are built in the order written, so the services come last, when all they are given
    // exists.
    FileSys files;
    FakeWindow window;
    std::vector<std::string> log;
    FakeMessageBoxes messages;
    RecordingProcesses processes;
    FakeClock clock;
    FakeFileManager fileManager;
    Services services{messages, files, processes, clock, fileManager, kFolder};

    explicit StageBench(const char* tag) {
        window.mode = ModeByTag(tag);
        // The window points into this same object, so a bench must not be copied or moved.
        window.log = &log;
    }
};

// Plan and lines run in parallel: the line at index i belongs to the stage at index i.
struct ModeRow {
    const char* tag;
    std::vector<Stage> plan;
    std::vector<std::string> lines;  // {L} level text, {NC} the DAX NC pieces
};

using K = StageKind;
using R = FileRole;
// These four stages make up all twelve plans. A plan is either one stage from input to output, or
// a decompression into the temporary file followed by a compression from it.
const Stage kCompressInOut{K::Compress, R::Input, R::Output};
const Stage kDecompressInOut{K::Decompress, R::Input, R::Output};
const Stage kDecompressInTmp{K::Decompress, R::Input, R::Temporary};
const Stage kCompressTmpOut{K::Compress, R::Temporary, R::Output};

// IN, OUT and TMP stand for the three paths. In mode 6 with level 9 and the pieces " -a -s", the
// second line becomes: daxcr.exe -l9 -a -s "/d/tmp file.tmp" "/d/out put.img".
const std::vector<ModeRow> kModeRows = {
    {"1", {kCompressInOut}, {"daxcr.exe -l{L}{NC} \"IN\" \"OUT\""}},
    {"2", {kCompressInOut}, {"ciso.exe {L} \"IN\" \"OUT\""}},
    {"3", {kCompressInOut}, {"jiso.exe -c -l {L} -i \"IN\" -o \"OUT\""}},
    {"4",
     {kDecompressInTmp, kCompressTmpOut},
     {"daxcr.exe -d \"IN\" \"TMP\"", "ciso.exe {L} \"TMP\" \"OUT\""}},
    {"5",
     {kDecompressInTmp, kCompressTmpOut},
     {"daxcr.exe -d \"IN\" \"TMP\"", "jiso.exe -c -l {L} -i \"TMP\" -o \"OUT\""}},
    {"6",
     {kDecompressInTmp, kCompressTmpOut},
     {"ciso.exe 0 \"IN\" \"TMP\"", "daxcr.exe -l{L}{NC} \"TMP\" \"OUT\""}},
    {"7",
     {kDecompressInTmp, kCompressTmpOut},
     {"ciso.exe 0 \"IN\" \"TMP\"", "jiso.exe -c -l {L} -i \"TMP\" -o \"OUT\""}},
    {"8",
     {kDecompressInTmp, kCompressTmpOut},
     {"jiso.exe -d -i \"IN\" -o \"TMP\"", "ciso.exe {L} \"TMP\" \"OUT\""}},
    {"9",
     {kDecompressInTmp, kCompressTmpOut},
     {"jiso.exe -d -i \"IN\" -o \"TMP\"", "daxcr.exe -l{L}{NC} \"TMP\" \"OUT\""}},
    {"10", {kDecompressInOut}, {"daxcr.exe -d \"IN\" \"OUT\""}},
    {"11", {kDecompressInOut}, {"ciso.exe 0 \"IN\" \"OUT\""}},
    {"12", {kDecompressInOut}, {"jiso.exe -d -i \"IN\" -o \"OUT\""}},
};

// The NC text brings its own leading blank, so an empty one leaves no gap in the line. Lines
// without {NC} must come out the same whatever the NC settings are.
struct Settings {
    int levelPosition;
    bool useNC;
    int ncPosition;
    const char* level;
    const char* nc;  // what the DAX compress line carries
};

// The second row and the third differ only in the NC switch, which shows that the position alone
// adds nothing.
const std::vector<Settings> kSettings = {
    {0, false, 0, "1", ""},      {8, false, 0, "9", ""},         {8, true, 0, "9", " -a -s"},
    {8, true, 1, "9", " -a -v"}, {0, true, 2, "1", " -a -v -s"}, {0, true, 1, "1", " -a -v"},
};

// The search goes on behind the inserted text, so a replacement is never searched itself. The text
// to find must not be empty, since an empty one is found at every position and the loop would not
// end.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Splits the part of an expected line after the program into words; a word
// between double quotes is one word without its quotes.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
        } else if (text[at] == '"') {
            // Quotes must come in pairs. Two quotes in a row give an empty word, which is how an
            // empty file name stays an argument.
            const auto close = text.find('"', at + 1);
            words.push_back(text.substr(at + 1, close - at - 1));
            at = close + 1;
        } else {
            // The last word has no blank after it, so the end of the text bounds it.
            const auto blank = std::min(text.find(' ', at), text.size());
            words.push_back(text.substr(at, blank - at));
            at = blank;
        }
    }
    return words;
}

// Twelve modes with six settings give 72 rounds. The stage results are ignored here because the
// recording platform lets every start fail; what counts is the command line each stage asked for.
TEST(CommandLines, EveryModeEveryStageAndSetting) {
    for (const ModeRow& row : kModeRows) {
        const ConversionMode* mode = ModeByTag(row.tag);
        ASSERT_NE(mode, nullptr) << row.tag;
        const auto plan = mode->stagePlan();
        // Stops the test on a different length, because the loop below indexes both plans with the
        // same i.
        ASSERT_EQ(plan.size(), row.plan.size()) << row.tag;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].kind, row.plan[i].kind) << row.tag;
            EXPECT_EQ(plan[i].source, row.plan[i].source) << row.tag;
            EXPECT_EQ(plan[i].destination, row.plan[i].destination) << row.tag;
        }
        for (const Settings& s : kSettings) {
            // A new bench for each setting, so the recorded list holds only this round's lines,
            // one per stage.
            StageBench bench(row.tag);
            FakeWindow& window = bench.window;
            window.levelPosition = s.levelPosition;
            window.useNC = s.useNC;
            window.ncPosition = s.ncPosition;
            const RecordingProcesses& processes = bench.processes;
            const auto name = [](FileRole role) {
                return role == R::Input ? kIn : role == R::Output ? kOut : kTmp;
            };
            for (const Stage& stage : plan) {
                if (stage.kind == K::Decompress)
                    RunDecompressStage(window, bench.services, name(stage.source),
                                       name(stage.destination));
                else
                    RunCompressStage(window, bench.services, name(stage.source),
                                     name(stage.destination));
            }
            ASSERT_EQ(processes.started.size(), row.lines.size()) << row.tag;
            for (std::size_t i = 0; i < row.lines.size(); ++i) {
                std::string line = row.lines[i];
                ReplaceAll(line, "{L}", s.level);
                ReplaceAll(line, "{NC}", s.nc);
                ReplaceAll(line, "IN", kIn);
                ReplaceAll(line, "OUT", kOut);
                ReplaceAll(line, "TMP", kTmp);
                // The program name is cut off before the folder is put in front, because the
                // folder has a blank of its own and the first blank would then be the wrong one.
                const std::string program = kFolder + "/files/" + line.substr(0, line.find(' '));
                const CommandLine& got = processes.started[i];
                const std::string context = std::string("mode ") + row.tag + " level position " +
                                            std::to_string(s.levelPosition) + " nc " + s.nc;
                // The text form keeps the quotes around file names and leaves the program path
                // unquoted, although it contains a blank.
                EXPECT_EQ(got.text, kFolder + "/files/" + line) << context;
                EXPECT_EQ(got.program, program) << context;
                // The argument list carries the same words without quotes, so a path with a blank
                // is one element.
                EXPECT_EQ(got.arguments, Words(line.substr(line.find(' ')))) << context;
                EXPECT_EQ(processes.states[i], WindowState::NormalFocus) << context;
            }
        }
    }
}

TEST(CommandLines, NamesAreUsedAsTheyStandEmptyOnesIncluded) {
    const auto line = DecompressCommandLine("/app", ImageFormat::CSO, "game.cso", "");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "/app/files/ciso.exe 0 \"game.cso\" \"\"");
    EXPECT_EQ(line->arguments, (std::vector<std::string>{"0", "game.cso", ""}));
    // ISO is the plain side of every conversion, so neither direction yields a command line for
    // it.
    EXPECT_FALSE(DecompressCommandLine("/app", ImageFormat::ISO, "a", "b"));
    EXPECT_FALSE(CompressCommandLine("/app", ImageFormat::ISO, {"9"}, "a", "b"));
}

// The text is the list position plus one: 0 gives "1" and 8 gives "9". Positions outside 0 to 8
// give no value, among them -1, which the next test uses for no selection.
TEST(CommandLines, LevelTextCoversTheNineEntriesOnly) {
    EXPECT_EQ(LevelText(0), "1");
    EXPECT_EQ(LevelText(4), "5");
    EXPECT_EQ(LevelText(8), "9");
    EXPECT_FALSE(LevelText(-1));
    EXPECT_FALSE(LevelText(9));
}

TEST(CommandLines, NoLevelSelectedStartsNothingAndKeepsTheWindowShown) {
    StageBench bench("2");
    bench.window.levelPosition = -1;
    const StageResult result = RunCompressStage(bench.window, bench.services, kIn, kOut);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.failure.empty());
    EXPECT_TRUE(bench.processes.started.empty());
    // An empty log proves that the level is checked before the window is hidden.
    EXPECT_TRUE(bench.log.empty());
}

// Mode 11 only decompresses, so no level is needed and the failure can come only from the start.
TEST(CommandLines, AConverterThatCannotStartHidesAndShowsTheWindowAndFails) {
    StageBench bench("11");
    const StageResult result = RunDecompressStage(bench.window, bench.services, kIn, kOut);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.failure.find("ciso.exe"), std::string::npos) << result.failure;
    EXPECT_NE(result.failure.find("not started in this test"), std::string::npos);
    // The order matters: the window is hidden before the start is tried and must be shown again
    // when it fails, or the user would be left without a window.
    EXPECT_EQ(bench.log, (std::vector<std::string>{"hide", "show"}));
    EXPECT_TRUE(bench.window.visible);
}

}  // namespace
}  // namespace orvanel
