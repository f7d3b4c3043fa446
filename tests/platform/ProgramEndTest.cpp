// The window program ends, by a signal or killed, while a converter runs:
// the converter never runs on. The program is a build that presses its
// action button by itself, started as a child; this test takes in the
// orphans (a child subreaper), so that it sees the converter end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>

#include "ChildProcess.h"

namespace orvanel {
namespace {

QByteArray Content(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program on a CSO to JSO conversion in a folder of its own.
class ProgramRun {
  public:
    // Starts the program with a second converter that does `actions` and
    // then works until it is stopped, and returns once that converter is
    // at work, with the temporary image beside the input.
    void Start(const QString& actions) {
        ASSERT_NO_FATAL_FAILURE(Launch(actions + "wait:" + dir_.filePath("never")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return testing::ReadCalls(dir_.filePath("calls")).size() == 2; }, 60000));
        converter_ =
            static_cast<pid_t>(testing::ReadCalls(dir_.filePath("calls")).back().processId);
        ASSERT_TRUE(QFile::exists(Folder() + "/Game Disc.tmp"));
    }

    // Starts the program with the second converter doing `jisoActions`,
    // and with the settings in `more`.
    void Launch(const QString& jisoActions, const QProcessEnvironment& more = {}) {
        ASSERT_TRUE(dir_.isValid());
        const QString app = dir_.filePath("app");
        testing::InstallStandIns(app);
        ASSERT_TRUE(QFile::copy(ORVANEL_DRIVEN_WINDOW, app + "/orvanel"));
        ASSERT_TRUE(QDir().mkpath(Folder()));
        // A real CSO, so that the first stage's output passes the job's
        // checks and the second stage starts.
        const QString plain = dir_.filePath("plain.iso");
        QFile iso(plain);
        ASSERT_TRUE(iso.open(QIODevice::WriteOnly));
        iso.write(QByteArray(64 * 1024, 'x'));
        iso.close();
        ASSERT_EQ(QProcess::execute(ORVANEL_CISO_EXE, {"1", plain, Input()}), 0);
        original_ = Content(Input());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ORVANEL_DRIVE_MODE", "optCSOJSO");
        environment.insert("ORVANEL_DRIVE_INPUT", Input());
        environment.insert("ORVANEL_DOUBLE_RECORD", dir_.filePath("calls"));
        environment.insert("ORVANEL_DOUBLE_CISO", "run:" ORVANEL_CISO_EXE);
        environment.insert("ORVANEL_DOUBLE_JISO", jisoActions);
        environment.insert(more);
        program_.setProcessEnvironment(environment);
        program_.setProcessChannelMode(QProcess::ForwardedChannels);
        program_.start(app + "/orvanel", {});
        ASSERT_TRUE(program_.waitForStarted());
    }

    QProcess& Program() { return program_; }

    // Whether the converter, an orphan of this test by now if the program
    // has not reaped it, has ended within the time given.
    bool ConverterEndsWithin(int milliseconds) {
        QElapsedTimer clock;
        clock.start();
        do {
            const pid_t ended = ::waitpid(converter_, nullptr, WNOHANG);
            if (ended == converter_ || (ended < 0 && errno == ECHILD)) return true;
            QTest::qSleep(5);
        } while (clock.elapsed() < milliseconds);
        ::kill(converter_, SIGKILL);
        return false;
    }

    // The files in the input's folder.
    QStringList Files() const {
        return QDir(Folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    QString Input() const { return Folder() + "/Game Disc.cso"; }
    QString Output() const { return Folder() + "/Game Disc.jso"; }
    bool InputAsItWas() const { return Content(Input()) == original_; }

  private:
    QString Folder() const { return dir_.filePath("My Images"); }

    QTemporaryDir dir_;
    QProcess program_;
    QByteArray original_;
    pid_t converter_ = 0;
};

class ProgramEndTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

// Asked to end by a signal, the program stops its converter (by force
// when the cancel is ignored), lets the job remove its temporary image,
// shows no message and ends with 128 + the signal.
TEST_F(ProgramEndTest, ASignalStopsTheConverterRemovesTheTemporaryImageAndEnds) {
    const std::pair<int, const char*> cases[] = {
        {SIGTERM, ""}, {SIGINT, ""}, {SIGHUP, ""}, {SIGTERM, "ignore:TERM;"}};
    for (const auto& [signal, actions] : cases) {
        SCOPED_TRACE(std::string(::strsignal(signal)) + " " + actions);
        ProgramRun run;
        ASSERT_NO_FATAL_FAILURE(run.Start(actions));
        ASSERT_EQ(::kill(static_cast<pid_t>(run.Program().processId()), signal), 0);
        ASSERT_TRUE(run.Program().waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(run.Program().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.Program().exitCode(), 128 + signal);
        EXPECT_TRUE(run.ConverterEndsWithin(1000)) << "the converter ran on";
        EXPECT_EQ(run.Files(), QStringList{"Game Disc.cso"});
        EXPECT_TRUE(run.InputAsItWas());
    }
}

TEST_F(ProgramEndTest, AKilledProgramTakesItsConverterWithIt) {
    ProgramRun run;
    ASSERT_NO_FATAL_FAILURE(run.Start(""));
    ASSERT_EQ(::kill(static_cast<pid_t>(run.Program().processId()), SIGKILL), 0);
    ASSERT_TRUE(run.Program().waitForFinished(30000));
    EXPECT_TRUE(run.ConverterEndsWithin(1000)) << "the converter ran on";
    // Nobody was left to remove the temporary image; the input is as it was.
    EXPECT_EQ(run.Files(), (QStringList{"Game Disc.cso", "Game Disc.tmp"}));
    EXPECT_TRUE(run.InputAsItWas());
}

// Asked to end by a signal while the finished output is read back before
// its input would be deleted: the check stops there, and the program ends
// without deleting anything.
TEST_F(ProgramEndTest, ASignalDuringTheCheckBeforeDeletingKeepsTheInput) {
    ProgramRun run;
    QProcessEnvironment more;
    more.insert("ORVANEL_DRIVE_CHECK_SIGNAL", QString::number(SIGTERM));
    ASSERT_NO_FATAL_FAILURE(run.Launch("run:" ORVANEL_JISO_EXE, more));
    ASSERT_TRUE(run.Program().waitForFinished(60000)) << "the program did not end";
    EXPECT_EQ(run.Program().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.Program().exitCode(), 128 + SIGTERM);
    EXPECT_EQ(run.Files(), (QStringList{"Game Disc.cso", "Game Disc.jso"}));
    EXPECT_TRUE(run.InputAsItWas());
    EXPECT_EQ(Content(run.Output()).left(4), "JISO");
}

}  // namespace
}  // namespace orvanel
