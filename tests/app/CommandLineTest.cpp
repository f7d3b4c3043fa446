// The program's command line: what it asks for, and --help, --version and a
// mistake answered by the real program without a display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>
#include <string>

#include "CommandLine.h"

namespace orvanel {
namespace {

using Action = StartRequest::Action;

// Each row gives the words after the program name and the request they must yield with /home/alex
// as the folder. Relative names gain that folder, absolute ones stay, and the byte \xe9, which is
// not valid UTF-8 here, must come through unchanged. Help, version and refused requests list no
// files, even when an image came first.
TEST(CommandLine, OptionsComeBeforeDashDashAndEveryOtherWordIsAnImage) {
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::vector<std::string> files;
        std::string unknownOption;
    };
    const Case cases[] = {
        {{}, Action::OpenWindow, {}, ""},
        {{"/images/game.cso"}, Action::OpenWindow, {"/images/game.cso"}, ""},
        {{"game.cso"}, Action::OpenWindow, {"/home/alex/game.cso"}, ""},
        {{"./Games/game.cso"}, Action::OpenWindow, {"/home/alex/Games/game.cso"}, ""},
        {{"caf\xe9.cso"}, Action::OpenWindow, {"/home/alex/caf\xe9.cso"}, ""},
        {{"a.iso", "b.iso"}, Action::OpenWindow, {"/home/alex/a.iso", "/home/alex/b.iso"}, ""},
        {{"--help"}, Action::ShowHelp, {}, ""},
        {{"game.iso", "--version"}, Action::ShowVersion, {}, ""},
        {{"-x"}, Action::Refuse, {}, "-x"},
        {{"--helpme"}, Action::Refuse, {}, "--helpme"},
        {{"-"}, Action::Refuse, {}, "-"},
        {{"game.iso", "-v", "--help"}, Action::Refuse, {}, "-v"},
        // After "--" nothing is an option.
        {{"--"}, Action::OpenWindow, {}, ""},
        {{"--", "-game.iso"}, Action::OpenWindow, {"/home/alex/-game.iso"}, ""},
        {{"--", "--help", "--"}, Action::OpenWindow, {"/home/alex/--help", "/home/alex/--"}, ""},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& argument : c.arguments) trace += " " + argument;
        SCOPED_TRACE("orvanel" + trace);
        const StartRequest request = ReadCommandLine(c.arguments, "/home/alex");
        EXPECT_EQ(request.action, c.action);
        EXPECT_EQ(request.files, c.files);
        EXPECT_EQ(request.unknownOption, c.unknownOption);
    }
    // The root folder already ends in a slash, so the joined name must not become //game.iso.
    EXPECT_EQ(ReadCommandLine({"game.iso"}, "/").files, std::vector<std::string>{"/game.iso"});
}

// status is -1 when the program did not start, crashed or ran out of time, which no Unix exit code
// (0 to 255) can be mistaken for.
struct Ran {
    int status = -1;
    QString out, err;
};

// Runs the real program where no display can be reached.
Ran RunWithoutDisplay(const QStringList& arguments) {
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited QT_QPA_PLATFORM such as offscreen would let the window open without a display.
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(variable);
    // Wayland clients fall back to a default socket name in this folder when WAYLAND_DISPLAY is
    // unset, so an empty folder keeps them from finding a running compositor.
    environment.insert("XDG_RUNTIME_DIR", folder.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder.path());
    program.start(ORVANEL_PROGRAM, arguments);
    // After 30 seconds without an end, the QProcess destructor kills the program, before the
    // folder declared ahead of it is removed.
    if (!program.waitForFinished(30000)) return {};
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

TEST(CommandLine, HelpVersionAndMistakesNeedNoDisplay) {
    // Without these, the program has no display to open its window on.
    const Ran window = RunWithoutDisplay({});
    // Proves that the display is out of reach, without which the runs below would show nothing
    // about it. A run that timed out has a nonzero status too, so the message is checked as well.
    ASSERT_NE(window.status, 0);
    ASSERT_TRUE(window.err.contains("platform plugin")) << window.err.toStdString();

    const Ran version = RunWithoutDisplay({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "orvanel (Orvanel) 1.4.0\n");
    EXPECT_EQ(version.err, "");

    const Ran help = RunWithoutDisplay({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, QString::fromStdString(UsageText()));
    EXPECT_TRUE(help.out.startsWith("Usage: orvanel [--] [IMAGE]\n")) << help.out.toStdString();
    EXPECT_EQ(help.err, "");

    for (const QString option : {"-x", "--verbose"}) {
        SCOPED_TRACE(option.toStdString());
        const Ran mistake = RunWithoutDisplay({"game.iso", option});
        EXPECT_EQ(mistake.status, 2);
        EXPECT_EQ(mistake.out, "");
        EXPECT_EQ(mistake.err, "orvanel: unknown option \"" + option +
                                   "\"\nTry \"orvanel --help\" for more information.\n");
    }
}

TEST(CommandLine, HelpOrVersionThatCannotBeWrittenFails) {
    for (const StartRequest::Action action :
         {StartRequest::Action::ShowHelp, StartRequest::Action::ShowVersion}) {
        // /dev/full opens normally but refuses writes with ENOSPC. Stdio buffers a short text, so
        // the error appears only at a flush; the stream is closed after the call, so
        // AnswerWithoutWindow must flush before it can return 1.
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        StartRequest request;
        request.action = action;
        EXPECT_EQ(AnswerWithoutWindow(request, full, err), std::optional<int>(1));
        std::fclose(full);
        std::rewind(err);
        char said[200] = {};
        // fread adds no terminator, so the string is built from the count n. At most 199 bytes are
        // read.
        const std::size_t n = std::fread(said, 1, sizeof said - 1, err);
        std::fclose(err);
        EXPECT_EQ(std::string(said, n),
                  "orvanel: cannot write to standard output: No space left on device\n");
    }
}

}  // namespace
}  // namespace orvanel
