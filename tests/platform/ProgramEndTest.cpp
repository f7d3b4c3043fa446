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

#include "ChildProcess.h"

namespace orvanel {
namespace {

class ProgramEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_TRUE(dir_.isValid());
        app_ = dir_.filePath("app");
        images_ = dir_.filePath("My Images");
        record_ = dir_.filePath("calls");
        testing::InstallStandIns(app_);
        ASSERT_TRUE(QFile::copy(ORVANEL_DRIVEN_WINDOW, app_ + "/orvanel"));
        ASSERT_TRUE(QDir().mkpath(images_));
        // A real CSO, so that the first stage's output passes the job's
        // checks and the second stage starts.
        const QString plain = dir_.filePath("plain.iso");
        QFile iso(plain);
        ASSERT_TRUE(iso.open(QIODevice::WriteOnly));
        iso.write(QByteArray(64 * 1024, 'x'));
        iso.close();
        input_ = images_ + "/Game Disc.cso";
        ASSERT_EQ(QProcess::execute(ORVANEL_CISO_EXE, {"1", plain, input_}), 0);
    }

    // Starts the program on a CSO to JSO conversion whose second converter
    // does `actions`, and returns once that converter is at work.
    void StartWhileTheSecondConverterRuns(const QString& actions) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ORVANEL_DRIVE_MODE", "optCSOJSO");
        environment.insert("ORVANEL_DRIVE_INPUT", input_);
        environment.insert("ORVANEL_DOUBLE_RECORD", record_);
        environment.insert("ORVANEL_DOUBLE_CISO", "run:" ORVANEL_CISO_EXE);
        environment.insert("ORVANEL_DOUBLE_JISO", actions + "wait:" + dir_.filePath("never"));
        program_.setProcessEnvironment(environment);
        program_.setProcessChannelMode(QProcess::ForwardedChannels);
        program_.start(app_ + "/orvanel", {});
        ASSERT_TRUE(program_.waitForStarted());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return testing::ReadCalls(record_).size() == 2; }, 60000));
        converter_ = static_cast<pid_t>(testing::ReadCalls(record_).back().processId);
    }

    // Whether the converter, an orphan of this test by now, ends within
    // the time given; it is reaped here.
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

    QStringList Images() const {
        return QDir(images_).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir_;
    QString app_, images_, record_, input_;
    QProcess program_;
    pid_t converter_ = 0;
};

TEST_F(ProgramEndTest, AKilledProgramTakesItsConverterWithIt) {
    StartWhileTheSecondConverterRuns("");
    ASSERT_EQ(::kill(static_cast<pid_t>(program_.processId()), SIGKILL), 0);
    ASSERT_TRUE(program_.waitForFinished(30000));
    EXPECT_TRUE(ConverterEndsWithin(1000)) << "the converter ran on";
    // Nobody was left to remove the temporary image; the input is as it was.
    EXPECT_EQ(Images(), (QStringList{"Game Disc.cso", "Game Disc.tmp"}));
}

TEST_F(ProgramEndTest, ASignalEndsTheProgramEvenWhenItsConverterIgnoresTheCancel) {
    StartWhileTheSecondConverterRuns("ignore:TERM;");
    ASSERT_EQ(::kill(static_cast<pid_t>(program_.processId()), SIGTERM), 0);
    ASSERT_TRUE(program_.waitForFinished(60000)) << "the program did not end";
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(ConverterEndsWithin(1000)) << "the converter ran on";
    EXPECT_EQ(Images(), QStringList{"Game Disc.cso"});
}

}  // namespace
}  // namespace orvanel
