// The console window of a running converter, with real child processes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>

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
    void TearDown() override { ::unsetenv("ORVANEL_DOUBLE_ALL"); }
    ProcessTable table_{ConsoleWindow::Factory()};
    testing::FakeClock clock_;
};

TEST_F(ConsoleProcessTest, ANormalWindowShowsTheConverterUntilItEnds) {
    ::setenv("ORVANEL_DOUBLE_ALL", "print:working\\n;sleep:600;env:ORVANEL_PROGRESS", 1);
    QString titleSeen, textSeen;
    QTimer::singleShot(300, [&] {
        if (ConsoleWindow* console = OpenConsole()) {
            titleSeen = console->windowTitle();
            textSeen = console->Text();
        }
    });
    const RunOutcome outcome = RunAndWait(table_, clock_, Double(), false, 0);
    EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
    EXPECT_EQ(titleSeen, QString::fromUtf8(ORVANEL_TOOL_DOUBLE));
    // The command line comes first, as a terminal would echo it.
    EXPECT_TRUE(textSeen.startsWith(QString::fromUtf8("$ " ORVANEL_TOOL_DOUBLE "\nworking\n")))
        << textSeen.toStdString();
    EXPECT_EQ(outcome.end.lastOutputLine, "ORVANEL_PROGRESS=1");
    EXPECT_EQ(OpenConsole(), nullptr) << "the console stays open after the converter ended";
}

TEST_F(ConsoleProcessTest, AHiddenRunShowsNoWindowAndAsksForNoProgress) {
    ::setenv("ORVANEL_DOUBLE_ALL", "sleep:300;env:ORVANEL_PROGRESS", 1);
    bool consoleSeen = false;
    QTimer::singleShot(100, [&] { consoleSeen = OpenConsole() != nullptr; });
    const RunOutcome outcome = RunAndWait(table_, clock_, Double(), true, 0);
    EXPECT_FALSE(consoleSeen);
    EXPECT_EQ(outcome.end.lastOutputLine, "ORVANEL_PROGRESS unset");
}

TEST_F(ConsoleProcessTest, ClosingTheConsoleStopsTheConverter) {
    ::setenv("ORVANEL_DOUBLE_ALL", "sleep:30000", 1);
    QTimer::singleShot(200, [&] {
        if (ConsoleWindow* console = OpenConsole()) console->close();
    });
    const RunOutcome outcome = RunAndWait(table_, clock_, Double(), false, 0);
    EXPECT_EQ(outcome.status, RunOutcome::Status::Ended);
    EXPECT_TRUE(outcome.end.crashed);
    EXPECT_EQ(outcome.end.signal, SIGTERM);
}

}  // namespace
}  // namespace orvanel
