// The window program asked to end by a signal while a converter runs: the
// converter is stopped, the temporary image of the job is removed, no
// message holds the exit up, and the program ends with 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

#include "ChildProcess.h"

namespace orvanel {
namespace {

TEST(EndingSignal, StopsTheConverterRemovesTheTemporaryImageAndEnds) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString app = dir.filePath("app"), images = dir.filePath("My Images");
        const QString record = dir.filePath("calls");
        testing::InstallStandIns(app);
        ASSERT_TRUE(QFile::copy(ORVANEL_DRIVEN_WINDOW, app + "/orvanel"));
        ASSERT_TRUE(QDir().mkpath(images));
        // A real CSO, so that the first stage's output passes the job's
        // checks and the second stage starts.
        const QString plain = dir.filePath("plain.iso"), input = images + "/Game Disc.cso";
        QFile iso(plain);
        ASSERT_TRUE(iso.open(QIODevice::WriteOnly));
        iso.write(QByteArray(64 * 1024, 'x'));
        iso.close();
        ASSERT_EQ(QProcess::execute(ORVANEL_CISO_EXE, {"1", plain, input}), 0);
        QFile image(input);
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        const QByteArray original = image.readAll();
        image.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ORVANEL_DRIVE_MODE", "optCSOJSO");
        environment.insert("ORVANEL_DRIVE_INPUT", input);
        environment.insert("ORVANEL_DOUBLE_RECORD", record);
        // The first stage writes the temporary image; the second works on
        // until it is stopped.
        environment.insert("ORVANEL_DOUBLE_CISO", "run:" ORVANEL_CISO_EXE);
        environment.insert("ORVANEL_DOUBLE_JISO", "wait:" + dir.filePath("never"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(app + "/orvanel", {});
        ASSERT_TRUE(program.waitForStarted());

        // The second converter is at work, with the temporary image beside
        // the input.
        ASSERT_TRUE(QTest::qWaitFor([&] { return testing::ReadCalls(record).size() == 2; }, 60000));
        ASSERT_TRUE(QFile::exists(images + "/Game Disc.tmp"));

        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), signal), 0);
        ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 128 + signal);

        for (const testing::Call& call : testing::ReadCalls(record)) {
            errno = 0;
            EXPECT_EQ(::kill(static_cast<pid_t>(call.processId), 0), -1)
                << call.argv[0] << " still runs";
            EXPECT_EQ(errno, ESRCH);
        }
        EXPECT_EQ(QDir(images).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{"Game Disc.cso"});
        ASSERT_TRUE(image.open(QIODevice::ReadOnly));
        EXPECT_EQ(image.readAll(), original);
    }
}

}  // namespace
}  // namespace orvanel
