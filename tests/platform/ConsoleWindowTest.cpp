// The console window of a running converter, with real child processes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <functional>

#include "ConsoleWindow.h"
#include "EngineFakes.h"
#include "ProcessTable.h"
#include "RunAndWait.h"

namespace orvanel {
namespace {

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

TEST(ConsoleWindow, ShowsOutputAsATerminalWould) {
    ConsoleWindow console("title", nullptr);
    console.AppendOutput("ciso.exe: compressing\n  3%");
    console.AppendOutput("\r 47%\r 9");
    console.AppendOutput("8% \xc3");  // a letter split between two chunks
    console.AppendOutput("\xa9t\xc3\xa9\n");
    EXPECT_EQ(console.Text(), QString::fromUtf8("ciso.exe: compressing\n 98% \xc3\xa9t\xc3\xa9\n"));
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
    EXPECT_EQ(outcome.end.lastOutputLine, "ORVANEL_PROGRESS=1");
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
    EXPECT_EQ(outcome.end.lastOutputLine, "ORVANEL_PROGRESS unset");
}

TEST_F(ConsoleProcessTest, ClosingTheConsoleStopsTheConverter) {
    const RunOutcome outcome = Run("wait:" + Go(), false, [&] {
        EXPECT_TRUE(QTest::qWaitFor([] { return OpenConsole() != nullptr; }));
        if (ConsoleWindow* console = OpenConsole()) console->close();
    });
    EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
    EXPECT_TRUE(outcome.end.crashed);
    EXPECT_EQ(outcome.end.signal, SIGTERM);
}

}  // namespace
}  // namespace orvanel
