// The console window of a running converter, with real child processes.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <functional>

#include "ChildProcess.h"
#include "ConsoleWindow.h"
#include "ConversionJob.h"
#include "EngineFakes.h"
#include "FileSys.h"
#include "ProcessTable.h"
#include "RunAndWait.h"
#include "orvanel/progress.h"

namespace orvanel {
namespace {

// Looks through the program's top-level widgets and gives the first visible console, or null. A
// window that exists but is hidden does not count. The tests ask anew for each look instead of
// keeping the pointer, since the console goes when its converter ends.
ConsoleWindow* OpenConsole() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* console = dynamic_cast<ConsoleWindow*>(widget); console && console->isVisible())
            return console;
    return nullptr;
}

CommandLine Double() {
    CommandLine command;
    command.program = ORVANEL_TOOL_DOUBLE;
    command.text = command.program;
    return command;
}

QProgressBar* Bar(QWidget* console) {
    return console->findChild<QProgressBar*>("prgProgress");
}

QString TimeLeft(QWidget* console) {
    auto* label = console->findChild<QLabel*>("lblTimeLeft");
    return label ? label->text() : QString();
}

// Progress lines as the converters print them, without their carriage
// return.
const std::string kAt12 = progress_line(12, 3.0, progress_time_left(9));
const std::string kAt47 = progress_line(47, 12.3, progress_time_left(5));

TEST(OutputLines, KeepsTheFirstLineAndTheLastOnesHoweverTheChunksFall) {
    const struct {
        std::vector<QByteArray> chunks;
        QByteArray first, ended;
        bool dropped;
    } cases[] = {
        {{"  \n\n", "ab", "\n\n\ncd\ne"}, "ab", "cd\n", true},
        {{"x\ry", "\n", "z\n"}, "y", "z\n", true},
        {{"\n\n\n\n"}, "", "\n", true},
        {{"one\n"}, "one", "one\n", false},
        {{"a\r\n"}, "a", "a\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.toStdString());
        OutputLines lines(1, 100);
        for (const QByteArray& chunk : c.chunks) lines.Feed(chunk.constData(), chunk.size());
        EXPECT_EQ(lines.First(), c.first);
        bool dropped = false;
        EXPECT_EQ(lines.TakeEnded(&dropped), c.ended);
        EXPECT_EQ(dropped, c.dropped);
    }
}

TEST(ConsoleWindow, TheBarSaysWorkingUntilTheConverterReportsProgressThenFollowsIt) {
    ConsoleWindow console("title", nullptr);
    console.AppendOutput("$ ciso.exe -9 a b\nciso.exe: compressing\n");
    console.Text();
    ASSERT_NE(Bar(&console), nullptr);
    EXPECT_EQ(Bar(&console)->text(), "Working...") << "no measure yet";
    EXPECT_EQ(TimeLeft(&console), "");

    console.AppendOutput(QByteArray::fromStdString("\r" + kAt12 + "\r" + kAt47));
    console.Text();
    EXPECT_EQ(Bar(&console)->text(), "47%");
    EXPECT_EQ(Bar(&console)->value(), 47);
    EXPECT_EQ(TimeLeft(&console), "0:05 left");

    // A message after the progress line leaves the bar where it was.
    console.AppendOutput("\nciso.exe: \"b\": No space left on device\n");
    console.Text();
    EXPECT_EQ(Bar(&console)->value(), 47);
    EXPECT_EQ(TimeLeft(&console), "0:05 left");
}

TEST(ConsoleWindow, ShowsOutputAsATerminalWould) {
    ConsoleWindow console("title", nullptr);
    console.AppendOutput("ciso.exe: compressing\n  3%");
    console.AppendOutput("\r 47%\r 9");
    console.AppendOutput("8% \xc3");  // a letter split between two chunks
    EXPECT_EQ(console.Text(), QString::fromUtf8("ciso.exe: compressing\n 98% "));
    console.AppendOutput("\xa9t\xc3\xa9\n");
    EXPECT_EQ(console.Text(), QString::fromUtf8("ciso.exe: compressing\n 98% \xc3\xa9t\xc3\xa9\n"));
}

TEST(ConsoleWindow, KeepsTheLastLinesEachCutAtItsCap) {
    ConsoleWindow console("title", nullptr);
    // More lines than are kept, in chunks that end anywhere, drawn once on
    // the way and once at the end; then a line of two-byte letters far
    // longer than the cap.
    QByteArray all;
    for (int i = 0; i < ConsoleWindow::kLines + 500; ++i)
        all += "line " + QByteArray::number(i) + "\n";
    for (qsizetype at = 0; at < all.size(); at += 777) {
        console.AppendOutput(all.mid(at, 777));
        if (at / 777 == 10) console.Text();
    }
    QByteArray wide;
    for (int i = 0; i < ConsoleWindow::kLineBytes; ++i) wide += "\xc3\xa9";
    console.AppendOutput(wide);
    const QStringList lines = console.Text().split('\n');
    ASSERT_EQ(lines.size(), ConsoleWindow::kLines + 1);
    EXPECT_EQ(lines.front(), "line 500");
    EXPECT_EQ(lines[ConsoleWindow::kLines - 1],
              QStringLiteral("line %1").arg(ConsoleWindow::kLines + 499));
    EXPECT_EQ(lines.back(), QString(ConsoleWindow::kLineBytes / 2, u'\u00e9') + u'\u2026');
}

TEST(ConsoleWindow, SaysWhatACancelDoesAndStaysUntilTheConverterHasEnded) {
    int stops = 0;
    ConsoleWindow console("title", [&stops] { ++stops; });
    console.show();
    console.AppendOutput(QByteArray::fromStdString("\r" + kAt47));
    EXPECT_FALSE(console.close()) << "the window closed while the converter runs";
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(console.findChild<QPushButton*>("cmdCancel")->isEnabled());
    // What the process table answers to the stop, and later.
    console.Stopping(5000);
    EXPECT_EQ(TimeLeft(&console), "Cancelling...");
    console.Killing();
    EXPECT_EQ(TimeLeft(&console), "Ending it by force...");
    EXPECT_EQ(console.Text(),
              QString::fromStdString(kAt47) +
                  "\nOrvanel: the converter was asked to stop. It is ended by force if it has not "
                  "stopped within 5 s.\nOrvanel: the converter did not stop within 5 s: it is "
                  "ended by force.\n");
    EXPECT_TRUE(console.isVisible());
    console.ProcessEnded();
    EXPECT_FALSE(console.isVisible());
    EXPECT_EQ(stops, 1);
}

class ConsoleProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override { ::unsetenv("ORVANEL_DOUBLE_ALL"); }

    // Runs the stand-in with the actions while `during` is called from the
    // wait, once the wait is under way.
    RunOutcome Run(const std::string& actions, bool hide, const std::function<void()>& during) {
        ::setenv("ORVANEL_DOUBLE_ALL", actions.c_str(), 1);
        QTimer::singleShot(0, during);
        return RunAndWait(table_, clock_, Double(), hide, 0);
    }
    // A file the stand-in waits for ("wait:" + Go()) until the test lets it
    // go on with LetGo().
    std::string Go() const { return dir_.filePath("go").toStdString(); }
    void LetGo() { QFile(dir_.filePath("go")).open(QIODevice::WriteOnly); }

    QTemporaryDir dir_;
    ProcessTable table_{ConsoleWindow::Factory()};
    testing::FakeClock clock_;
};

TEST_F(ConsoleProcessTest, ANormalWindowShowsTheConverterUntilItEnds) {
    QString titleSeen, textSeen;
    const RunOutcome outcome =
        Run("print:working\\n;wait:" + Go() + ";env:ORVANEL_PROGRESS", false, [&] {
            EXPECT_TRUE(QTest::qWaitFor([&] {
                ConsoleWindow* console = OpenConsole();
                if (!console) return false;
                titleSeen = console->windowTitle();
                textSeen = console->Text();
                return textSeen.contains(QStringLiteral("working"));
            }));
            LetGo();
        });
    EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
    EXPECT_EQ(titleSeen, QString::fromUtf8(ORVANEL_TOOL_DOUBLE));
    // The command line comes first, as a terminal would echo it.
    EXPECT_TRUE(textSeen.startsWith(QString::fromUtf8("$ " ORVANEL_TOOL_DOUBLE "\nworking\n")))
        << textSeen.toStdString();
    EXPECT_EQ(outcome.end.lastLines, (std::vector<std::string>{"working", "ORVANEL_PROGRESS=1"}));
    EXPECT_EQ(OpenConsole(), nullptr) << "the console stays open after the converter ended";
}

TEST_F(ConsoleProcessTest, AHiddenRunShowsNoWindowAndAsksForNoProgress) {
    // The console of a normal run is there as soon as its process started,
    // so a look while the stand-in waits is enough.
    bool consoleSeen = true;
    const RunOutcome outcome = Run("wait:" + Go() + ";env:ORVANEL_PROGRESS", true, [&] {
        consoleSeen = OpenConsole() != nullptr;
        LetGo();
    });
    EXPECT_FALSE(consoleSeen);
    EXPECT_EQ(outcome.end.lastLines, std::vector<std::string>{"ORVANEL_PROGRESS unset"});
}

// How the user stops a converter from its console.
const struct StopWay {
    const char* what;
    void (*stop)(ConsoleWindow*);
} kStopWays[] = {
    {"Cancel",
     [](ConsoleWindow* console) {
         QTest::mouseClick(console->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
     }},
    {"closing the window", [](ConsoleWindow* console) { console->close(); }},
};

TEST_F(ConsoleProcessTest, CancelOrClosingTheConsoleStopsTheConverterAsCancelled) {
    for (const StopWay& way : kStopWays) {
        SCOPED_TRACE(way.what);
        const RunOutcome outcome = Run("wait:" + Go(), false, [&] {
            EXPECT_TRUE(QTest::qWaitFor([] { return OpenConsole() != nullptr; }));
            if (ConsoleWindow* console = OpenConsole()) way.stop(console);
        });
        EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
        EXPECT_TRUE(outcome.end.crashed);
        EXPECT_EQ(outcome.end.signal, SIGTERM);
        EXPECT_TRUE(outcome.end.cancelled);
        EXPECT_EQ(table_.Size(), 0u);
    }
}

// The peak resident memory of this process since the last reset, in bytes.
void ResetPeakMemory() {
    QFile clear("/proc/self/clear_refs");
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5");
}
std::uint64_t PeakMemory() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toULongLong() * 1024;
    return 0;
}

// 300 MB printed as fast as the converter can, on one line and as short
// lines, cost the program that shows them a bounded amount of memory.
TEST_F(ConsoleProcessTest, AConverterThatPrintsWithoutEndCostsBoundedMemory) {
    const struct {
        const char* what;
        int lineBytes;
        std::vector<std::string> lastLines;
    } cases[] = {
        {"one line", 0, {std::string(500, 'x') + "\xe2\x80\xa6"}},
        {"short lines", 80, std::vector<std::string>(kLastLines, std::string(79, 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPeakMemory();
        const RunOutcome outcome =
            Run("flood:300000000:" + std::to_string(c.lineBytes), false, [] {});
        EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
        EXPECT_EQ(outcome.exitCode, 0u);
        EXPECT_EQ(outcome.end.lastLines, c.lastLines);
        EXPECT_LT(PeakMemory(), 100u << 20);
    }
}

// What the process table tells a console, in order.
struct RecordingConsole : ProcessConsole {
    std::vector<std::string>* calls;
    QByteArray* output;
    RecordingConsole(std::vector<std::string>* c, QByteArray* o) : calls(c), output(o) {}
    void AppendOutput(const QByteArray& chunk) override { *output += chunk; }
    void Stopping(int graceMs) override { calls->push_back("stopping " + std::to_string(graceMs)); }
    void Killing() override { calls->push_back("killing"); }
    void ProcessEnded() override { calls->push_back("ended"); }
};

// The state letter of a process in /proc ('T' stopped).
char ProcessState(std::uint32_t processId) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly)) return '?';
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() ? line[close + 2] : '?';
}

// A converter that does not end on the cancel, because it ignores SIGTERM
// or was stopped, is killed once the grace period is over.
TEST_F(ConsoleProcessTest, ACancelNotObeyedWithinTheGracePeriodEndsInAKill) {
    const struct {
        const char* what;
        const char* actions;  // before it waits for ever
        bool stopped;
        int signal;
        std::vector<std::string> calls;
    } cases[] = {
        {"obeys", "", false, SIGTERM, {"stopping 300", "ended"}},
        {"ignores SIGTERM", "ignore:TERM;", false, SIGKILL, {"stopping 300", "killing", "ended"}},
        {"stopped", "stop;", true, SIGTERM, {"stopping 300", "ended"}},
        {"stopped, ignores SIGTERM",
         "ignore:TERM;stop;",
         true,
         SIGKILL,
         {"stopping 300", "killing", "ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> calls;
        QByteArray output;
        std::function<void()> stop;
        ProcessTable table([&](const CommandLine&, std::function<void()> stopIt) {
            stop = std::move(stopIt);
            return std::make_unique<RecordingConsole>(&calls, &output);
        });
        table.SetKillGrace(300);
        ::setenv("ORVANEL_DOUBLE_ALL",
                 (std::string("print:ready\\n;") + c.actions + "wait:" + Go()).c_str(), 1);
        StartError error;
        const std::uint32_t id = table.StartProcess(Double(), WindowState::NormalFocus, &error);
        ASSERT_NE(id, 0u) << error.reason;
        const ProcessHandle handle = table.OpenProcess(ProcessAccess::QueryInformation, id);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return output.contains("ready") && (!c.stopped || ProcessState(id) == 'T'); }));
        stop();
        std::uint32_t code = kStillActive;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return table.GetExitCodeProcess(handle, &code) && code != kStillActive; },
            20000));
        if (code == kStillActive) ::kill(static_cast<pid_t>(id), SIGKILL);
        EXPECT_EQ(code, 128u + static_cast<std::uint32_t>(c.signal));
        EXPECT_TRUE(table.EndOfProcess(handle).cancelled);
        EXPECT_EQ(calls, c.calls);
        table.CloseHandle(handle);
    }
}

// When the program ends, its running converters stop as cancelled and no
// further one starts (a job between its stages fails instead of going on).
TEST_F(ConsoleProcessTest, WhenTheProgramEndsNoConverterRunsOn) {
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "in a console");
        QFile::remove(dir_.filePath("go"));
        ProcessTable table(ConsoleWindow::Factory());
        StartError error;
        const std::uint32_t id = table.StartProcess(
            [&] {
                ::setenv("ORVANEL_DOUBLE_ALL", ("wait:" + Go()).c_str(), 1);
                return Double();
            }(),
            hide ? WindowState::Hidden : WindowState::NormalFocus, &error);
        ASSERT_NE(id, 0u) << error.reason;
        const ProcessHandle handle = table.OpenProcess(ProcessAccess::QueryInformation, id);
        table.EndAll();
        std::uint32_t code = kStillActive;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return table.GetExitCodeProcess(handle, &code) && code != kStillActive; }));
        EXPECT_EQ(code, 128u + SIGTERM);
        EXPECT_TRUE(table.EndOfProcess(handle).cancelled);
        table.CloseHandle(handle);

        EXPECT_EQ(table.StartProcess(Double(), WindowState::NormalFocus, &error), 0u);
        EXPECT_EQ(error.reason, "the program is ending");
        EXPECT_EQ(table.Size(), 0u);
    }
}

// A cancel asked for is a cancel however the converter ends on its signal:
// with status 0 (it happened to finish its work), with a failure, or killed.
TEST_F(ConsoleProcessTest, ACancelAskedForIsACancelHoweverTheConverterEnds) {
    const struct {
        const char* onTerm;  // the shell's answer to SIGTERM; empty: die of it
        std::uint32_t exitCode;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.onTerm);
        CommandLine shell;
        shell.program = "/bin/sh";
        std::string script = "echo ready; while :; do sleep 0.05; done";
        if (*c.onTerm) script = "trap '" + std::string(c.onTerm) + "' TERM; " + script;
        shell.arguments = {"-c", script};
        shell.text = "sh";
        QTimer::singleShot(0, [] {
            EXPECT_TRUE(QTest::qWaitFor([] {
                ConsoleWindow* console = OpenConsole();
                return console && console->Text().contains("ready");
            }));
            if (ConsoleWindow* console = OpenConsole())
                QTest::mouseClick(console->findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
        });
        const RunOutcome outcome = RunAndWait(table_, clock_, shell, false, 0);
        EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_TRUE(outcome.end.cancelled);
    }
}

TEST_F(ConsoleProcessTest, ProgressLinesMoveTheBarAndWithoutOneItSaysWorking) {
    int value = -1;
    QString barText;
    QString timeLeft;
    Run(std::string("print:\\r") + kAt12 + ";print:\\r" + kAt47 + ";wait:" + Go(), false, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] {
            ConsoleWindow* console = OpenConsole();
            if (!console || !Bar(console)) return false;
            console->Text();
            value = Bar(console)->value();
            timeLeft = TimeLeft(console);
            return value == 47;
        }));
        LetGo();
    });
    EXPECT_EQ(value, 47);
    EXPECT_EQ(timeLeft, "0:05 left");

    QFile::remove(dir_.filePath("go"));
    QString text;
    Run("print:working\\n;wait:" + Go(), false, [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] {
            ConsoleWindow* console = OpenConsole();
            if (!console || !Bar(console)) return false;
            text = console->Text();
            barText = Bar(console)->text();
            return text.contains("working");
        }));
        LetGo();
    });
    EXPECT_TRUE(text.contains("working"));
    EXPECT_EQ(barText, "Working...") << "a converter that prints no progress";
}

// The whole job, cancelled from the console of its first stage: the cancel
// message (information icon), the input kept although its deletion was
// asked for, and nothing else left in the folder, the temporary image of
// the two-stage conversion included.
class CancelledJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        app_ = dir_.filePath("app");
        images_ = dir_.filePath("My Images");
        ASSERT_TRUE(QDir().mkpath(images_));
        testing::InstallStandIns(app_);
        record_ = dir_.filePath("calls");
        ::setenv("ORVANEL_DOUBLE_RECORD", record_.toLocal8Bit().constData(), 1);
        table_.SetKillGrace(300);
    }
    void TearDown() override {
        ::unsetenv("ORVANEL_DOUBLE_RECORD");
        ::unsetenv("ORVANEL_DOUBLE_ALL");
    }

    QTemporaryDir dir_;
    QString app_, images_, record_;
    ProcessTable table_{ConsoleWindow::Factory()};
    testing::FakeClock clock_;
    testing::FakeMessageBoxes messages_;
    testing::FakeFileManager fileManager_;
    FileSys files_;
};

// A converter that obeys the cancel, one that ignores it and one that is
// stopped as well: the last two are killed once the grace period is over.
// One that had written its whole output and ends well on the cancel does not
// take the job on to its second stage either.
TEST_F(CancelledJobTest, ACancelEndsTheJobWithTheCancelMessageAndLeavesOnlyTheInput) {
    const std::pair<const char*, const char*> kinds[] = {
        {"obeys", ""},
        {"finishes its work as the cancel comes", "copy;finish:TERM;"},
        {"ignores SIGTERM", "ignore:TERM;"},
        {"is stopped and ignores SIGTERM", "ignore:TERM;stop;"},
    };
    for (const auto& [kind, actions] : kinds)
        for (const StopWay& way : kStopWays) {
            SCOPED_TRACE(std::string(kind) + ", " + way.what);
            // The stand-in reports some progress, then works until stopped.
            ::setenv("ORVANEL_DOUBLE_ALL",
                     (std::string("print:\\r") + kAt12 + ";" + actions +
                      "wait:" + dir_.filePath("never").toStdString())
                         .c_str(),
                     1);
            const QString input = images_ + "/Game Disc.cso";
            QFile image(input);
            ASSERT_TRUE(image.open(QIODevice::WriteOnly));
            image.write("CISO and the rest of the image");
            image.close();
            QFile::remove(record_);
            messages_.shown.clear();

            testing::FakeWindow window;
            window.mode = ModeByTag("7");  // CSO to JSO: two stages through a temporary image
            window.input = input.toStdString();
            window.output = (images_ + "/Game Disc.jso").toStdString();
            window.temporary = (images_ + "/Game Disc.tmp").toStdString();
            window.killInput = true;
            window.browse = true;
            Services services{messages_, files_, table_, clock_, fileManager_, app_.toStdString()};

            QObject rescue;
            bool rescued = false;
            QTimer::singleShot(0, [&] {
                EXPECT_TRUE(QTest::qWaitFor([] {
                    ConsoleWindow* console = OpenConsole();
                    if (!console || !Bar(console)) return false;
                    console->Text();
                    return Bar(console)->value() == 12;
                }));
                if (ConsoleWindow* console = OpenConsole()) way.stop(console);
                // Should the program never end the converter, the test does.
                QTimer::singleShot(20000, &rescue, [&] {
                    rescued = true;
                    for (const testing::Call& call : testing::ReadCalls(record_))
                        ::kill(static_cast<pid_t>(call.processId), SIGKILL);
                });
            });
            RunConversionJob(window, services);
            EXPECT_FALSE(rescued) << "the converter was never ended";

            ASSERT_EQ(messages_.shown.size(), 1u);
            EXPECT_EQ(messages_.shown[0].prompt, "The conversion was cancelled.");
            EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Information);
            EXPECT_EQ(QDir(images_).entryList(QDir::Files | QDir::Hidden | QDir::System),
                      QStringList{"Game Disc.cso"});
            ASSERT_TRUE(image.open(QIODevice::ReadOnly));
            EXPECT_EQ(image.readAll(), "CISO and the rest of the image");
            image.close();
            EXPECT_TRUE(fileManager_.opened.empty());
            EXPECT_TRUE(window.visible);
            // The converter is gone, not left to run on.
            const std::vector<testing::Call> calls = testing::ReadCalls(record_);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(::kill(static_cast<pid_t>(calls[0].processId), 0), -1);
            EXPECT_EQ(table_.Size(), 0u);
        }
}

}  // namespace
}  // namespace orvanel
