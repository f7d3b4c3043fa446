// The whole program as a person uses it: the real window on a virtual
// display, its real file dialogs and message boxes, and the real converters
// in files/ beside it. One image travels through all twelve conversions and
// comes back byte for byte.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "ConsoleWindow.h"
#include "E2eMain.h"
#include "Person.h"
#include "frmAbout.h"
#include "frmMain.h"

namespace orvanel {
namespace {

const QString kSelectTitle = "Select Input ISO";
const QString kSwitchQuestion = "Doing this will reset all file names and attributes. Proceed?";
const QString kOverwrite = "already exists. If you proceed you will overwrite this file.";

// When ORVANEL_SCREENSHOTS names a folder, the journey saves pictures of
// the windows there on its way.
QString ScreenshotFolder() {
    return qEnvironmentVariable("ORVANEL_SCREENSHOTS");
}

// When ORVANEL_IMAGES_FOLDER names a folder, the journey's images are made
// there instead of in a temporary folder, so that the pictures show a folder
// a user could have.
QString ImagesFolder() {
    return qEnvironmentVariable("ORVANEL_IMAGES_FOLDER");
}

// The image generator; ORVANEL_ISOGEN names another copy when the build
// tree is out of sight (the pictures are taken in a mount namespace of
// their own).
QString ImageGenerator() {
    return qEnvironmentVariable("ORVANEL_ISOGEN", QStringLiteral(ORVANEL_ISOGEN));
}

void Snapshot(QWidget* window, const char* name) {
    if (ScreenshotFolder().isEmpty() || !window) return;
    const QPointer<QWidget> shown(window);
    QTest::qWait(300);  // let the window finish drawing
    // A console window closes when its converter ends, maybe while waiting.
    if (!shown) {
        ADD_FAILURE() << "the window closed before " << name << " was taken";
        return;
    }
    const QPixmap picture = window->screen()->grabWindow(window->winId());
    const QString file = ScreenshotFolder() + "/" + name;
    if (!picture.save(file)) ADD_FAILURE() << "cannot save " << file.toStdString();
}

// A property of a window as the X server holds it, as xprop prints it.
QString WindowProperty(QWidget* window, const char* name) {
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(window->winId()), name});
    if (!xprop.waitForFinished(10000)) return "<xprop did not answer>";
    return QString::fromUtf8(xprop.readAllStandardOutput() + xprop.readAllStandardError());
}

QByteArray Digest(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing " + path.toUtf8() + ">";
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

class Journey : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        folder_ = ImagesFolder().isEmpty() ? root_.filePath("My Images") : ImagesFolder();
        ASSERT_TRUE(QDir().mkpath(folder_));
        original_ = Path("Game Disc.iso");
        QProcess isogen;
        // A larger image keeps the converters busy long enough to be pictured.
        const QString sizeMb = ScreenshotFolder().isEmpty() ? "24" : "256";
        isogen.start(ImageGenerator(), {"--size-mb", sizeMb, "--seed", "7", original_});
        ASSERT_TRUE(isogen.waitForFinished(60000) && isogen.exitCode() == 0)
            << isogen.readAllStandardError().toStdString();
        originalDigest_ = Digest(original_);
    }

    QString Path(const QString& name) const { return folder_ + "/" + name; }
    QString Converter(const char* name) const {
        return QCoreApplication::applicationDirPath() + "/files/" + name;
    }
    template <typename T>
    T* Control(const char* name) const {
        return gWindow->findChild<T*>(name);
    }
    QString Caption() const { return Control<QPushButton>("cmdCompress")->text(); }
    // Whether a click on the mode button asks first: it is another mode,
    // and names are entered.
    bool SwitchAsks(const char* button) const {
        return !Control<QRadioButton>(button)->isChecked() &&
               (!Control<QLineEdit>("txtInput")->text().isEmpty() ||
                !Control<QLineEdit>("txtOutput")->text().isEmpty());
    }

    // Ends a step: every expected window appeared and no other did.
    void Done(const char* step) {
        const QStringList surprises = person_.TakeSurprises();
        EXPECT_TRUE(surprises.isEmpty()) << step << ": " << surprises.join("; ").toStdString();
    }

    // Clicks a mode button; with names entered, the switch asks first.
    void SwitchTo(const char* button, bool asks,
                  QMessageBox::StandardButton answer = QMessageBox::Yes) {
        if (asks) person_.WillAnswer(kSwitchQuestion, answer);
        person_.Click(button);
        Done(button);
    }

    // Chooses the input in the input dialog: the names are derived and the
    // chosen folder shown.
    void ChooseInput(const QString& path) {
        QString shown;
        person_.WillChoose(kSelectTitle, path);
        person_.WillAnswer(folder_ + "/", QMessageBox::Ok, &shown);
        person_.Click("cmdInput");
        Done("choosing the input");
        EXPECT_EQ(shown, folder_ + "/");
        EXPECT_EQ(Control<QLineEdit>("txtInput")->text(), path);
    }

    void ChooseOutput(const QString& path) {
        person_.WillChoose(kSelectTitle, path);
        person_.Click("cmdOutput");
        Done("choosing the output");
        EXPECT_EQ(Control<QLineEdit>("txtOutput")->text(), path);
    }

    // Presses the action button and checks that the converters ran in their
    // console windows while the main window was hidden, and that no
    // temporary image is left.
    void Run(const char* step, std::set<QString> converters, const char* consolePicture = nullptr) {
        person_.TakeConsolesSeen();
        QTimer picture;
        if (consolePicture) {
            // Pictured once the converter's progress has passed 0%, so that
            // the picture shows a speed and the time left.
            static const QRegularExpression kUnderWay(QStringLiteral("\\b[1-9][0-9]?%"));
            picture.callOnTimeout([&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (widget->objectName() != "ConsoleWindow" || !widget->isVisible()) continue;
                    if (!static_cast<ConsoleWindow*>(widget)->Text().contains(kUnderWay)) continue;
                    picture.stop();
                    Snapshot(widget, consolePicture);
                }
            });
            picture.start(100);
        }
        person_.Click("cmdCompress");
        Done(step);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(gWindow)) << step;
        std::set<std::string> expected;
        for (const QString& name : converters)
            expected.insert(Converter(name.toUtf8()).toStdString());
        EXPECT_EQ(person_.TakeConsolesSeen(), expected) << step;
        EXPECT_TRUE(QDir(folder_).entryList({"*.tmp"}, QDir::Files).isEmpty()) << step;
    }

    // One conversion with the names the input dialog proposes.
    void Convert(const char* button, bool asks, const QString& input, const QString& output,
                 int level, std::set<QString> converters, bool pictured = false) {
        SwitchTo(button, asks);
        ChooseInput(input);
        EXPECT_EQ(Control<QLineEdit>("txtOutput")->text(), output) << button;
        person_.Pick("cboCompressionLevel", level);
        if (pictured) Snapshot(gWindow, "main-window.png");
        if (QFileInfo::exists(output)) person_.WillAnswer(kOverwrite, QMessageBox::Yes);
        Run(button, std::move(converters), pictured ? "console-window.png" : nullptr);
        EXPECT_TRUE(QFileInfo::exists(output)) << button;
    }

    void ExpectOriginal(const QString& iso) {
        EXPECT_EQ(Digest(iso), originalDigest_)
            << iso.toStdString() << " differs from the original";
    }

    QTemporaryDir root_;
    QString folder_, original_;
    QByteArray originalDigest_;
    testing::Person person_{*gWindow};
};

TEST_F(Journey, AllTwelveConversionsInOneChainGiveBackTheOriginal) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gWindow));
    const QString cso = Path("Game Disc.cso"), dax = Path("Game Disc.dax"),
                  jso = Path("Game Disc.jso");

    // The About window opens beside the main window, asks the task bar to
    // leave it out, and closes with Escape.
    person_.Click("cmdAbout");
    ASSERT_TRUE(QTest::qWaitFor([] { return frmAbout::LoadedWindow() != nullptr; }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frmAbout::LoadedWindow()));
    const QString aboutState = WindowProperty(frmAbout::LoadedWindow(), "_NET_WM_STATE");
    EXPECT_TRUE(aboutState.contains("_NET_WM_STATE_SKIP_TASKBAR")) << aboutState.toStdString();
    EXPECT_FALSE(WindowProperty(gWindow, "_NET_WM_STATE").contains("SKIP_TASKBAR"));
    Snapshot(frmAbout::LoadedWindow(), "about-window.png");
    QTest::keyClick(frmAbout::LoadedWindow(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([] { return frmAbout::LoadedWindow() == nullptr; }));

    // ISO to CSO at level 1; no names yet, so the switch asks nothing.
    Convert("optISOCSO", false, original_, cso, 0, {"ciso.exe"}, true);
    EXPECT_EQ(Caption(), "Compress");

    // A switch refused keeps the mode and the names; accepted, it clears them.
    SwitchTo("optCSODAX", true, QMessageBox::No);
    EXPECT_TRUE(Control<QRadioButton>("optISOCSO")->isChecked());
    EXPECT_EQ(Caption(), "Compress");
    EXPECT_EQ(Control<QLineEdit>("txtInput")->text(), original_);
    SwitchTo("optCSODAX", true, QMessageBox::Yes);
    EXPECT_EQ(Caption(), "Convert");
    EXPECT_EQ(Control<QLineEdit>("txtInput")->text(), "");
    EXPECT_EQ(Control<QLineEdit>("txtOutput")->text(), "");

    // CSO to DAX at level 5 with "Use NC" for audio and video.
    ChooseInput(cso);
    person_.Pick("cboCompressionLevel", 4);
    person_.Click("chkNC");
    ASSERT_TRUE(Control<QComboBox>("cboNCOptions")->isEnabled());
    person_.Pick("cboNCOptions", 2);
    Run("CSO to DAX", {"ciso.exe", "daxcr.exe"});
    QFile daxFile(dax);
    ASSERT_TRUE(daxFile.open(QIODevice::ReadOnly));
    const QByteArray header = daxFile.read(16);
    EXPECT_EQ(header.left(4), QByteArray("DAX\0", 4));
    EXPECT_EQ(header[8], 1) << "a DAX written with Use NC carries a table of NC areas";
    EXPECT_GT(static_cast<unsigned char>(header[12]), 0);
    person_.Click("chkNC");

    Convert("optDAXJSO", true, dax, jso, 8, {"daxcr.exe", "jiso.exe"});

    // JSO to CSO over the CSO of the first step, deleting its input after:
    // only once the new CSO was read back and checked in a window of its own.
    person_.Click("chkKillInputFile");
    person_.TakeVerificationsSeen();
    Convert("optJSOCSO", true, jso, cso, 2, {"jiso.exe", "ciso.exe"});
    EXPECT_EQ(person_.TakeVerificationsSeen(), 1);
    EXPECT_FALSE(QFileInfo::exists(jso)) << "the input was not deleted after success";
    person_.Click("chkKillInputFile");

    Convert("optCSOJSO", true, cso, jso, 6, {"ciso.exe", "jiso.exe"});

    // JSO to DAX: the DAX exists. No changes nothing; Yes replaces it.
    SwitchTo("optJSODAX", true);
    ChooseInput(jso);
    const QByteArray daxBefore = Digest(dax);
    person_.WillAnswer(kOverwrite, QMessageBox::No);
    Run("JSO to DAX refused", {});
    EXPECT_EQ(Digest(dax), daxBefore);
    person_.WillAnswer(kOverwrite, QMessageBox::Yes);
    Run("JSO to DAX", {"jiso.exe", "daxcr.exe"});

    Convert("optDAXCSO", true, dax, cso, 8, {"daxcr.exe", "ciso.exe"});

    // Back to ISO, under a name of its own chosen in the output dialog.
    const QString fromCso = Path("Game Disc (from CSO).iso");
    SwitchTo("optCSOISO", true);
    ChooseInput(cso);
    ChooseOutput(fromCso);
    Run("CSO to ISO", {"ciso.exe"});
    ExpectOriginal(fromCso);

    const QString fromCsoDax = Path("Game Disc (from CSO).dax");
    Convert("optISODAX", true, fromCso, fromCsoDax, 1, {"daxcr.exe"});
    const QString fromDax = Path("Game Disc (from DAX).iso");
    SwitchTo("optDAXISO", true);
    ChooseInput(fromCsoDax);
    ChooseOutput(fromDax);
    Run("DAX to ISO", {"daxcr.exe"});
    ExpectOriginal(fromDax);

    Convert("optISOJSO", true, original_, jso, 3, {"jiso.exe"});
    const QString fromJso = Path("Game Disc (from JSO).iso");
    SwitchTo("optJSOISO", true);
    ChooseInput(jso);
    ChooseOutput(fromJso);
    Run("JSO to ISO", {"jiso.exe"});
    ExpectOriginal(fromJso);
    ExpectOriginal(original_);
}

TEST_F(Journey, ADamagedImageFailsAndKeepsItsInput) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gWindow));
    const QString cso = Path("Game Disc.cso");
    Convert("optISOCSO", SwitchAsks("optISOCSO"), original_, cso, 8, {"ciso.exe"});

    // The image loses its second half, as an interrupted copy would.
    const QString broken = Path("Broken Disc.cso");
    ASSERT_TRUE(QFile::copy(cso, broken));
    ASSERT_TRUE(QFile::resize(broken, QFileInfo(broken).size() / 2));
    const QByteArray brokenDigest = Digest(broken);

    SwitchTo("optCSOJSO", true);
    person_.Click("chkKillInputFile");
    ChooseInput(broken);
    QString failure;
    person_.WillAnswer("ciso.exe", QMessageBox::Ok, &failure);
    Run("a damaged CSO", {"ciso.exe"});
    EXPECT_TRUE(failure.contains("exit status")) << failure.toStdString();
    EXPECT_EQ(Digest(broken), brokenDigest) << "the damaged input was changed or deleted";
    EXPECT_FALSE(QFileInfo::exists(Path("Broken Disc.jso")));
    person_.Click("chkKillInputFile");
}

// The check before the input is deleted, stopped with its Cancel button or
// by closing its window: the input and the output stay, and it is said so.
TEST_F(Journey, AStoppedCheckKeepsTheInputAndTheOutput) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gWindow));
    const QString cso = Path("Game Disc.cso");
    person_.Click("chkKillInputFile");
    for (const bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing ? "closing the window" : "Cancel");
        SwitchTo("optISOCSO", SwitchAsks("optISOCSO"));
        ChooseInput(original_);
        QFile::remove(cso);
        person_.TakeVerificationsSeen();
        person_.WillStopCheck(byClosing);
        QString said;
        person_.WillAnswer("The input was kept", QMessageBox::Ok, &said);
        Run("a check stopped", {"ciso.exe"});
        EXPECT_EQ(said, "The input was kept: the check was stopped before it finished.");
        EXPECT_EQ(person_.TakeVerificationsSeen(), 1);
        ExpectOriginal(original_);
        QFile written(cso);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.read(4), "CISO");
    }
    person_.Click("chkKillInputFile");
}

// "Browse to output folder" where the desktop's opener finds no file
// manager (xdg-open's status 3): the failure is shown once it answers.
TEST_F(Journey, AFileManagerThatCannotOpenTheFolderIsReported) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gWindow));
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QFile opener(bin.filePath("xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(
        "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);

    person_.Click("chkBrowse2Output");
    SwitchTo("optISOCSO", SwitchAsks("optISOCSO"));
    ChooseInput(original_);
    const QString cso = Path("Game Disc.cso");
    if (QFileInfo::exists(cso)) person_.WillAnswer(kOverwrite, QMessageBox::Yes);
    QString failure;
    person_.WillAnswer("could not be opened in the file manager", QMessageBox::Ok, &failure);
    person_.Click("cmdCompress");
    // The window does not wait for the file manager's answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !failure.isEmpty(); }, 30000));
    Done("a file manager that cannot open the folder");
    EXPECT_TRUE(failure.startsWith("The folder \"" + folder_ +
                                   "/\" could not be opened in the file manager: no file manager "
                                   "was found to open it (xdg-open ended with exit status 3)"))
        << failure.toStdString();
    EXPECT_TRUE(failure.contains("no method available")) << failure.toStdString();
    person_.Click("chkBrowse2Output");
    qputenv("PATH", path);
}

// Started by a desktop's "Open with" on a CSO: the program is run with the
// image as its argument (a second run of this test program, which runs the
// next test), selects the conversion from CSO that keeps its target, fills
// the names as the input dialog does, and converts; the DAX comes back here
// as the original.
TEST_F(Journey, StartedWithACompressedImageConvertsFromItsFormat) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gWindow));
    const QString cso = Path("Game Disc.cso");
    Convert("optISOCSO", SwitchAsks("optISOCSO"), original_, cso, 0, {"ciso.exe"});
    QProcess started;
    started.setProcessChannelMode(QProcess::ForwardedChannels);
    started.start(QCoreApplication::applicationFilePath(),
                  {"--gtest_filter=StartedWithAnImage.*", cso});
    ASSERT_TRUE(started.waitForFinished(600000));
    EXPECT_EQ(started.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(started.exitCode(), 0) << "the run started with the image failed";

    const QString dax = Path("Game Disc.dax"), back = Path("Game Disc (from DAX).iso");
    ASSERT_TRUE(QFileInfo::exists(dax));
    SwitchTo("optDAXISO", SwitchAsks("optDAXISO"));
    ChooseInput(dax);
    ChooseOutput(back);
    if (QFileInfo::exists(back)) person_.WillAnswer(kOverwrite, QMessageBox::Yes);
    Run("DAX to ISO", {"daxcr.exe"});
    ExpectOriginal(back);
    ExpectOriginal(original_);
}

// Runs only in the program started with an image by the test above.
TEST(StartedWithAnImage, SelectsTheConversionFromItsFormatAndConverts) {
    if (gStartImage.isEmpty()) GTEST_SKIP() << "runs in the program started with an image";
    testing::Person person(*gWindow);
    const QString folder = QFileInfo(gStartImage).path() + "/";
    const QString stem = gStartImage.chopped(4);
    QString shown;
    // The same message as after a choice in the input dialog: the folder.
    person.WillAnswer(folder, QMessageBox::Ok, &shown);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !shown.isEmpty() && QApplication::activeModalWidget() == nullptr; }, 20000));
    EXPECT_EQ(shown, folder);
    // The window opened on Compress ISO->DAX; a CSO keeps the target.
    EXPECT_TRUE(gWindow->findChild<QRadioButton*>("optCSODAX")->isChecked());
    EXPECT_EQ(gWindow->findChild<QPushButton*>("cmdCompress")->text(), "Convert");
    EXPECT_EQ(gWindow->findChild<QLineEdit*>("txtInput")->text(), gStartImage);
    EXPECT_EQ(gWindow->findChild<QLineEdit*>("txtOutput")->text(), stem + ".dax");
    EXPECT_TRUE(person.TakeSurprises().isEmpty());

    person.Click("cmdCompress");
    EXPECT_TRUE(QTest::qWaitForWindowExposed(gWindow));
    const QStringList surprises = person.TakeSurprises();
    EXPECT_TRUE(surprises.isEmpty()) << surprises.join("; ").toStdString();
    const QString files = QCoreApplication::applicationDirPath() + "/files/";
    const std::vector<std::string> expected{
        (files + "ciso.exe 0 \"" + gStartImage + "\" \"" + stem + ".tmp\"").toStdString(),
        (files + "daxcr.exe -l9 \"" + stem + ".tmp\" \"" + stem + ".dax\"").toStdString()};
    EXPECT_EQ(person.TakeCommandsRun(), expected);
    EXPECT_TRUE(QFileInfo::exists(stem + ".dax"));
    EXPECT_FALSE(QFileInfo::exists(stem + ".tmp"));
}

}  // namespace
}  // namespace orvanel
