// The real program with a converter that lies: it prints "done" and ends
// with status 0 without writing anything, as some old converters do on an
// error. Its files/ folder holds stand-ins in place of the converters, so
// this runs as a program of its own. The input must survive "Delete Input
// file after conversion", and the failure must be shown.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "E2eMain.h"
#include "Person.h"
#include "frmMain.h"
#include "support.h"

namespace orvanel {
namespace {

QByteArray Digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing " + path.toUtf8() + ">";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

TEST(StandIn, AConverterThatEndsWellWithoutWritingLosesNothing) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gWindow));
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("My Images");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString cso = folder + "/Game Disc.cso", jso = folder + "/Game Disc.jso";
    testing::Bytes image;
    ASSERT_FALSE(
        testing::compress(codec::Format::cso, testing::generate_iso(2 << 20, 7).bytes, image));
    testing::write_file(QFile::encodeName(cso).toStdString(), image);
    const QByteArray before = Digest(cso);
    qputenv("ORVANEL_DOUBLE_CISO", "print:done\\n;exit:0");

    testing::Person person(*gWindow);
    person.Click("optCSOJSO");
    person.Click("chkKillInputFile");
    person.WillChoose("Select Input ISO", cso);
    person.WillAnswer(folder + "/", QMessageBox::Ok);
    person.Click("cmdInput");
    EXPECT_EQ(gWindow->findChild<QLineEdit*>("txtOutput")->text(), jso);
    QString failure;
    person.WillAnswer("ciso.exe", QMessageBox::Ok, &failure);
    person.Click("cmdCompress");
    const QStringList surprises = person.TakeSurprises();
    EXPECT_TRUE(surprises.isEmpty()) << surprises.join("; ").toStdString();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(gWindow));

    EXPECT_TRUE(failure.contains("ciso.exe ended without writing")) << failure.toStdString();
    EXPECT_TRUE(failure.contains("done")) << failure.toStdString();
    EXPECT_EQ(Digest(cso), before) << "the input was changed or deleted";
    EXPECT_FALSE(QFileInfo::exists(jso));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString(),
              "Game Disc.cso");
    EXPECT_EQ(person.TakeVerificationsSeen(), 0);
    qunsetenv("ORVANEL_DOUBLE_CISO");
}

}  // namespace
}  // namespace orvanel
