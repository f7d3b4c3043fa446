// Running a real child process and waiting for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "ChildProcess.h"
#include "EngineFakes.h"
#include "ProcessTable.h"
#include "RunAndWait.h"
#include "orvanel/progress.h"

namespace orvanel {
namespace {

using testing::Call;
using testing::FakeClock;
using testing::ReadCalls;

// Starts the tool double as a real child through RunAndWait and checks the outcome, the arguments
// that arrived and how often the clock was read. Run hands the child its script of actions through
// the environment, and the calls made are read back from a record file whose path travels the same
// way. The runs of one test share a process table and a fake clock, while gtest builds a new
// fixture, and so an empty record, for the next test. The record's path must be set before a child
// starts, and the record must be read before its folder is removed.
class RunAndWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        record_ = dir_.filePath("record");
        ::setenv("ORVANEL_DOUBLE_RECORD", record_.toLocal8Bit().constData(), 1);
    }
    void TearDown() override {
        // A process left behind by a time limit runs on; end it here.
        for (const Call& call : ReadCalls(record_))
            ::kill(static_cast<pid_t>(call.processId), SIGKILL);
        ::unsetenv("ORVANEL_DOUBLE_ALL");
        ::unsetenv("ORVANEL_DOUBLE_RECORD");
        // Byte-exact, where the folder's own clean-up is not.
        std::filesystem::remove_all(dir_.path().toStdString());
    }

    // Only the program's path goes into text; arguments stay a separate list. Tests that need
    // another program replace command.program afterwards.
    static CommandLine Double(std::vector<std::string> arguments = {}) {
        CommandLine command;
        command.program = ORVANEL_TOOL_DOUBLE;
        command.arguments = std::move(arguments);
        command.text = command.program;
        return command;
    }

    // The script must be in the environment before the start, since the child inherits it from
    // there. A timeout of 0 means no limit.
    RunOutcome Run(const std::string& actions, std::int32_t timeout = 0,
                   const CommandLine& command = Double()) {
        ::setenv("ORVANEL_DOUBLE_ALL", actions.c_str(), 1);
        return RunAndWait(table_, clock_, command, false, timeout);
    }

    QTemporaryDir dir_;
    QString record_;
    ProcessTable table_;
    FakeClock clock_;
};

TEST_F(RunAndWaitTest, ReturnsOnlyAfterTheProcessHasEnded) {
    const QString marker = dir_.filePath("ended");
    bool timerFired = false;
    QTimer::singleShot(20, [&] { timerFired = true; });
    // The child touches the marker only after its 400 ms sleep, so a wait that returned early
    // would find no marker. The 20 ms timer falls well inside that sleep and fires only if the
    // wait keeps processing events.
    const RunOutcome outcome = Run("sleep:400;touch:" + marker.toStdString());
    EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
    EXPECT_EQ(outcome.exitCode, 0u);
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_TRUE(timerFired) << "events were not processed while waiting";
    EXPECT_EQ(table_.Size(), 0u) << "an ended process whose handle was closed stays in the table";
}

TEST_F(RunAndWaitTest, ReportsExitStatusSignalAndWhatTheProcessSaidFirstAndLast) {
    // A line rewritten with carriage returns counts in its last state; blank
    // lines and progress lines are not what a converter said.
    const std::string progress = "\\r" + progress_line(0, 0, kProgressTimeUnknown) + "\\r" +
                                 progress_line(100, 0, progress_done_in(0)) + "\\n";
    // The doubled backslashes put a backslash and a letter into the script, not a control
    // character. In the fourth case seven lines are not blank, "why" and u1 to u6: the first is
    // kept on its own, and of the last lines only five remain, u2 to u6. The return before the
    // newline after u4 must not wipe that line out.
    const struct {
        std::string printed;
        std::string first;
        std::vector<std::string> last;
    } cases[] = {
        {"reading\\r 50%\\rblock 7 is corrupt\\n\\n", "block 7 is corrupt", {"block 7 is corrupt"}},
        {"\\r 10%\\r 99%", "99%", {"99%"}},
        {"ciso.exe: block 3 is corrupt\\n" + progress,
         "ciso.exe: block 3 is corrupt",
         {"ciso.exe: block 3 is corrupt"}},
        {"why\\nu1\\nu2\\n\\nu3\\nu4\\r\\nu5\\nu6", "why", {"u2", "u3", "u4", "u5", "u6"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        const RunOutcome outcome = Run("print:" + c.printed + ";exit:3");
        EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
        EXPECT_EQ(outcome.exitCode, 3u);
        EXPECT_FALSE(outcome.end.crashed);
        EXPECT_EQ(outcome.end.firstLine, c.first);
        EXPECT_EQ(outcome.end.lastLines, c.last);
    }

    // Death by a signal still counts as Ended, not as a failed start. The exit code must not be 0
    // either, or a caller looking at the code alone would take the crash for success.
    RunOutcome killed = Run("kill");
    EXPECT_EQ(killed.status, RunOutcome::Status::Ended);
    EXPECT_TRUE(killed.end.crashed);
    EXPECT_EQ(killed.end.signal, SIGKILL);
    EXPECT_NE(killed.exitCode, 0u);
}

TEST_F(RunAndWaitTest, ReturnsAtOnceForAProgramThatCannotStartAndSaysWhy) {
    const QString plain = dir_.filePath("not-a-program");
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just data\n");
    file.close();
    ::chmod(plain.toLocal8Bit().constData(), 0644);
    const QString noFormat = dir_.filePath("no-format");
    QFile::copy(plain, noFormat);
    ::chmod(noFormat.toLocal8Bit().constData(), 0755);
    // The system's own answer, also under a name that is not UTF-8.
    const std::string noFormatBytes = dir_.path().toStdString() + "/no-format\xe9";
    // Copied after the chmod, because the copy takes over the execute permission; without it the
    // start would fail for the permission and not for the content. The name is built as a
    // std::string because a QString cannot hold a lone 0xe9 byte from a UTF-8 path.
    ASSERT_TRUE(std::filesystem::copy_file(noFormat.toStdString(), noFormatBytes));
    const std::pair<std::string, StartError::Kind> cases[] = {
        {dir_.filePath("missing.exe").toStdString(), StartError::Kind::Missing},
        {dir_.filePath("missing/ciso.exe").toStdString(), StartError::Kind::Missing},
        {plain.toStdString(), StartError::Kind::NotExecutable},
        {dir_.path().toStdString(), StartError::Kind::Folder},
        {noFormat.toStdString(), StartError::Kind::NotAProgram},
        {noFormatBytes, StartError::Kind::NotAProgram},
    };
    for (const auto& [program, kind] : cases) {
        SCOPED_TRACE(program);
        CommandLine command;
        command.program = program;
        const RunOutcome outcome = RunAndWait(table_, clock_, command, false, 0);
        EXPECT_EQ(outcome.status, RunOutcome::Status::NotStarted);
        EXPECT_EQ(outcome.startError.kind, kind);
        EXPECT_FALSE(outcome.startError.reason.empty());
    }
    // Six failed starts must leave no entry behind in the shared table.
    EXPECT_EQ(table_.Size(), 0u);
}

// Names arrive as the bytes they are, also where they are not UTF-8, and so
// does the program's own path.
TEST_F(RunAndWaitTest, EveryNameArrivesAsExactlyOneArgument) {
    const std::vector<std::string> names = {"with blanks.iso",
                                            "caf\xe9.cso",
                                            "\xff\xfe\x80 half \xc3",
                                            "say \"hi\".cso",
                                            "-starts-with-dash",
                                            "--",
                                            "back\\slash\\",
                                            "Ünïcödé 日本.jso",
                                            "",
                                            "'single' $(touch pwned) `x` *.iso ; | &",
                                            "tab\tand\nnewline"};
    const std::string folder = dir_.path().toStdString() + "/caf\xe9 files";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string program = folder + "/ciso.exe";
    ASSERT_TRUE(std::filesystem::copy_file(ORVANEL_TOOL_DOUBLE, program));
    // The child's own path comes first in argv, so 11 names make 12 entries. The empty name has to
    // arrive as an entry too.
    std::vector<std::string> expected{program};
    expected.insert(expected.end(), names.begin(), names.end());

    CommandLine command = Double(names);
    command.program = program;
    const RunOutcome outcome = Run("exit:0", 0, command);
    ASSERT_EQ(outcome.status, RunOutcome::Status::Ended) << outcome.startError.reason;
    const auto calls = ReadCalls(record_);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, expected);
    // The name is relative to the current folder, where a shell would have created the file had
    // one expanded the arguments.
    EXPECT_FALSE(QFileInfo::exists("pwned"));
}

// A bare name runs the first program of that name in the PATH's folders,
// never one in the current folder.
TEST_F(RunAndWaitTest, ABareNameIsLookedForOnThePath) {
    const std::string root = dir_.path().toStdString();
    for (const char* folder : {"/here", "/plain", "/on path"}) {
        ASSERT_EQ(::mkdir((root + folder).c_str(), 0755), 0);
        ASSERT_TRUE(std::filesystem::copy_file(ORVANEL_TOOL_DOUBLE, root + folder + "/double"));
    }
    ::chmod((root + "/plain/double").c_str(), 0644);
    // Copied into a string, because the pointer from getenv may not survive the setenv calls
    // below.
    const std::string path = ::getenv("PATH");
    const QString home = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root + "/here")));
    ::setenv("PATH", (":" + root + "/plain:" + root + "/on path").c_str(), 1);
    CommandLine command = Double({"a"});
    command.program = "double";
    // The leading colon gives PATH an empty entry, which by Unix custom means the current folder,
    // and that holds a runnable double. The search must pass over it, then over the copy in /plain
    // that has no execute permission, and reach "/on path".
    const RunOutcome found = Run("exit:0", 0, command);
    ::setenv("PATH", (":" + root + "/plain").c_str(), 1);
    // With just the file that cannot be executed left on the PATH, the result is Missing, not
    // NotExecutable.
    const RunOutcome missing = Run("exit:0", 0, command);
    ::setenv("PATH", path.c_str(), 1);
    QDir::setCurrent(home);

    // Checked only now because a failed ASSERT leaves the test at once, and TearDown restores
    // neither PATH nor the current folder.
    ASSERT_EQ(found.status, RunOutcome::Status::Ended) << found.startError.reason;
    const auto calls = ReadCalls(record_);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{root + "/on path/double", "a"}));
    EXPECT_EQ(missing.status, RunOutcome::Status::NotStarted);
    EXPECT_EQ(missing.startError.kind, StartError::Kind::Missing);
}

// The time limit, read through the fake clock: each pass of the wait reads
// the clock once after the start. The child sleeps far longer than any case.
TEST_F(RunAndWaitTest, TimeLimitRulesIncludingMidnight) {
    struct Case {
        const char* what;
        std::int32_t timeout;
        std::vector<double> times;  // the start, then one reading per pass
        std::size_t readsAtEnd;     // readings taken when the wait gave up
    };
    // In the first case the end is 100 + 10 = 110; a reading of exactly 110 is not past it, so
    // 111, the fifth reading, ends the wait. In the second, 100.5 rounds to 100 and 110.4 is past
    // 110; rounding up to 101 would have taken a fourth reading. In the third, 86390 + 30 wraps to
    // 20, and a reading must be both past 20 and before the start: 86395 is not before it, 20 is
    // not past the end, 20.5 is both.
    const Case cases[] = {
        {"ends at the first reading past start + timeout", 10, {100, 105, 110, 110.0, 111, 200}, 5},
        {"a start of a half second rounds to the even second", 10, {100.5, 109, 110.4, 500}, 3},
        {"crossing midnight waits for a reading past the end after midnight",
         30,
         {86390, 86395, 86399.9, 0, 20, 20.5, 40},
         6},
        {"start + timeout of exactly 86400 counts as crossing midnight",
         10,
         {86390, 86395, 86399, 0, 0.25, 50},
         5},
        {"a negative timeout gives up at the first pass", -5, {500, 500.5}, 2},
    };
    for (const Case& c : cases) {
        clock_.times = c.times;
        clock_.reads = 0;
        const RunOutcome outcome = Run("sleep:60000", c.timeout);
        EXPECT_EQ(outcome.status, RunOutcome::Status::TimedOut) << c.what;
        // An exact count shows that the wait gave up at that very reading, neither sooner nor
        // later. The start's own reading is included.
        EXPECT_EQ(clock_.reads, c.readsAtEnd) << c.what;
    }
}

TEST_F(RunAndWaitTest, ATimeoutOfADayOrMoreNeverEndsTheWait) {
    // End equals Start then, so no reading can be past the end and before
    // the start at once: only the end of the process ends the wait.
    clock_.times = {100, 101, 86399, 0, 99, 100, 101, 50000};
    const RunOutcome outcome = Run("sleep:1500", 86400);
    EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
    // More than two readings prove that the limit was really being checked during the wait, and
    // not skipped as it is for a timeout of 0.
    EXPECT_GT(clock_.reads, 2u);
}

TEST_F(RunAndWaitTest, NoTimeLimitNeverReadsTheClockAfterTheStart) {
    clock_.times = {86399.9};
    const RunOutcome outcome = Run("sleep:300");
    EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
    // The one reading is the start's; a limit of 0 seconds taken literally would have needed more.
    EXPECT_EQ(clock_.reads, 1u);
}

}  // namespace
}  // namespace orvanel
