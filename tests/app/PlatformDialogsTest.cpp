// The real message boxes and file dialogs of the desktop services.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ImageFormat.h"
#include "QtFileDialogs.h"
#include "QtMessageBoxes.h"

namespace orvanel {
namespace {

// Tests the Qt message boxes and file dialogs with real widgets instead of fakes. The text
// helpers, and the boxes and dialogs that Prepare builds, are inspected without being run. Where
// the answer counts, the modal call blocks the test, so a timer set up beforehand acts on the
// window from inside that call's event loop and closes it. Without such a timer the call would
// wait for a user. The tests share no state: each makes its own boxes, dialogs, timers and
// temporary folders.
TEST(QtNameFilter, WritesEachPairAsTheToolkitShowsIt) {
    EXPECT_EQ(QtNameFilter("ISO Images|*.iso"), "ISO Images (*.iso)");
    EXPECT_EQ(QtNameFilter("CSO Compressed Images|*.cso"), "CSO Compressed Images (*.cso)");
    EXPECT_EQ(QtNameFilter("Images|*.iso;*.cso|All files|*"),
              "Images (*.iso;*.cso);;All files (*)");
    EXPECT_EQ(QtNameFilter(""), "");
    for (const ImageFormatInfo& format : ImageFormats()) {
        // Exactly four characters of each extension are compared, so ".cso" must give a filter
        // ending in "(*.cso)". An extension of another length would need another count here.
        const QString filter = QtNameFilter(std::string(format.filter));
        EXPECT_TRUE(filter.endsWith(QStringLiteral("(*") +
                                    QString::fromLatin1(format.extension.data(), 4) + ")"))
            << filter.toStdString();
    }
}

TEST(MessageText, ShowsCarriageReturnPairsAsAnEmptyLine) {
    EXPECT_EQ(MessageText("The following file does not exist \r\r\"/x\"\r\rThe end"),
              "The following file does not exist \n\n\"/x\"\n\nThe end");
    // A carriage return with its line feed is one line break and gives one \n, where two carriage
    // returns in a row give two.
    EXPECT_EQ(MessageText("one\r\ntwo"), "one\ntwo");
    EXPECT_EQ(MessageText("<b>not markup</b>"), "<b>not markup</b>");
}

// What a box of one style must look like; the test below compares a prepared box with it field by
// field.
struct StyleCase {
    int style;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

TEST(QtMessageBoxes, EachStyleHasItsIconButtonsAndDefault) {
    const StyleCase cases[] = {
        {MsgBoxStyle::OkOnly, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok},
        {MsgBoxStyle::Critical, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok},
        {MsgBoxStyle::QuestionYesNo, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes},
        {MsgBoxStyle::ExclamationYesNo, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Yes},
        {MsgBoxStyle::Information, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok},
    };
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.style);
        // Prepare only builds the box, so its properties can be read without an event loop or a
        // timer.
        const auto box =
            QtMessageBoxes::Prepare("Orvanel", "a <i>name</i>\r\rnext", c.style, nullptr);
        EXPECT_EQ(box->windowTitle(), "Orvanel");
        EXPECT_EQ(box->text(), "a <i>name</i>\n\nnext");
        // Plain text format keeps Qt from guessing that "<i>" is markup and hiding the tags of a
        // name that contains them.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), c.icon);
        EXPECT_EQ(box->standardButtons(), c.buttons);
        // defaultButton() gives a push button, so standardButton() turns it back into the enum
        // value that the table holds.
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton);
    }
}

// Shows a real box and, once it is up, acts on it as the user would.
int AnswerBox(int style, const std::function<void(QMessageBox*)>& act) {
    QtMessageBoxes messages("Orvanel");
    QTimer poll;
    // Runs inside the event loop of MsgBox. Until the box is the active modal widget the cast
    // gives null and the next tick tries again.
    poll.callOnTimeout([&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before acting, so that a later tick cannot act on the same box twice.
            poll.stop();
            act(box);
        }
    });
    // Has to start before MsgBox, which returns only once the box is closed.
    poll.start(10);
    return messages.MsgBox("Proceed?", style);
}

TEST(QtMessageBoxes, GiveTheAnswerOfTheButtonOrKeyUsed) {
    const int yesNo = MsgBoxStyle::QuestionYesNo;
    EXPECT_EQ(AnswerBox(yesNo, [](QMessageBox* box) { box->button(QMessageBox::No)->click(); }),
              MsgBoxAnswer::No);
    EXPECT_EQ(AnswerBox(yesNo, [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }),
              MsgBoxAnswer::Yes);
    // Return presses the default button, which is Yes for this style.
    EXPECT_EQ(AnswerBox(yesNo, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }),
              MsgBoxAnswer::Yes);
    EXPECT_EQ(AnswerBox(yesNo, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }),
              MsgBoxAnswer::No);
    // With OK as the only button, Escape can give no other answer than Ok.
    EXPECT_EQ(AnswerBox(MsgBoxStyle::Critical,
                        [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }),
              MsgBoxAnswer::Ok);
}

// A long word wraps inside the box instead of running past its edge; an
// ordinary message, file names and all, is shown exactly as it is.
TEST(QtMessageBoxes, ALongWordWrapsInsideTheBox) {
    const std::string path = "/home/alex/Games/PSP/Some_Game_Title_With_A_Long_Name_(USA).cso";
    // The first two prompts hold runs of 400 and 300 characters without a space. The third is an
    // ordinary path and stays below the 200 bytes that select the exact comparison at the end of
    // the loop.
    const std::string prompts[] = {
        "The converter ciso.exe failed with exit status 1.\r\r" + std::string(400, 'x'),
        "The file \"/home/alex/" + std::string(300, 'y') + "/game.cso\" is missing.",
        "The file \"" + path + "\" is missing.",
    };
    for (const std::string& prompt : prompts) {
        SCOPED_TRACE(prompt);
        QtMessageBoxes messages("Orvanel");
        QTimer poll;
        // Filled in while the box is up and checked after MsgBox has returned.
        QString shown;
        int overflow = 0;
        poll.callOnTimeout([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll.stop();
            shown = box->text();
            // The object name that Qt gives the label holding a message box's text.
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            // Lays the text out again, wrapped to the label's width and with ample height. A word
            // that cannot be broken makes the rectangle wider than the label: 430 pixels needed in
            // a label of 400 gives an overflow of 30.
            const QRect needed = label->fontMetrics().boundingRect(
                QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
            overflow = needed.width() - label->width();
            box->accept();
        });
        poll.start(10);
        messages.MsgBox(prompt, MsgBoxStyle::Critical);
        EXPECT_LE(overflow, 0) << "the text runs past the box's edge by " << overflow << " pixels";
        const QString plain = MessageText(prompt);
        // Long prompts may gain zero-width spaces (U+200B) as places to break a line, so these are
        // taken out before comparing. A short prompt must come back without any.
        if (prompt.size() < 200)
            EXPECT_EQ(shown, plain);
        else
            EXPECT_EQ(QString(shown).remove(QChar(0x200B)), plain);
    }
}

// While the program ends no box appears: each is answered at once as
// closing it would be.
TEST(QtMessageBoxes, QuietBoxesAreAnsweredWithoutBeingShown) {
    QtMessageBoxes messages("Orvanel");
    messages.SetQuiet(true);
    int boxesSeen = 0;
    QTimer watch;
    // Rejecting a box that does appear lets MsgBox return, so the test fails on the count instead
    // of hanging.
    watch.callOnTimeout([&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxesSeen;
            box->reject();
        }
    });
    watch.start(10);
    // The answers match those of Escape on a visible box: No where there is a choice, Ok where
    // there is one button.
    EXPECT_EQ(messages.MsgBox("Overwrite?", MsgBoxStyle::ExclamationYesNo), MsgBoxAnswer::No);
    EXPECT_EQ(messages.MsgBox("Reset?", MsgBoxStyle::QuestionYesNo), MsgBoxAnswer::No);
    EXPECT_EQ(messages.MsgBox("The conversion was cancelled.", MsgBoxStyle::Information),
              MsgBoxAnswer::Ok);
    EXPECT_EQ(messages.MsgBox("Failed.", MsgBoxStyle::Critical), MsgBoxAnswer::Ok);
    EXPECT_EQ(boxesSeen, 0);
}

TEST(QtFileDialogs, PrepareTitleFilterAndStartName) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Only a name: the file is not created. Prepare has to split off its folder, which is checked
    // below as the dialog's directory.
    const std::string start = folder.filePath("Game Disc.iso").toStdString();
    const auto open = QtFileDialogs::Prepare({"Select Input ISO", start, "ISO Images|*.iso"},
                                             QFileDialog::AcceptOpen, nullptr);
    EXPECT_EQ(open->windowTitle(), "Select Input ISO");
    EXPECT_EQ(open->nameFilters(), QStringList{"ISO Images (*.iso)"});
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(open->directory().absolutePath(), folder.path());

    const auto save = QtFileDialogs::Prepare(
        {"Select Input ISO", "", "DAX Compressed Images|*.dax"}, QFileDialog::AcceptSave, nullptr);
    EXPECT_EQ(save->nameFilters(), QStringList{"DAX Compressed Images (*.dax)"});
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    // Qt must not ask about replacing a file by itself.
    EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));
}

TEST(QtFileDialogs, ACancelIsNotAChoice) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString existing = folder.filePath("chosen.iso");
    // The file has to exist, because a dialog in ExistingFile mode does not accept a missing one.
    QFile(existing).open(QIODevice::WriteOnly);
    const FileDialogRequest request{"Select Input ISO", existing.toStdString(), "ISO Images|*.iso"};

    const auto cancelled = QtFileDialogs::Prepare(request, QFileDialog::AcceptOpen, nullptr);
    // A zero timer fires only once Run has entered the dialog's event loop; a direct call here
    // would come before the dialog is running.
    QTimer::singleShot(0, cancelled.get(), &QDialog::reject);
    const FileDialogResult none = QtFileDialogs::Run(*cancelled);
    EXPECT_EQ(none.outcome, FileDialogResult::Outcome::Cancelled);
    // The start name given in the request must not leak into a cancelled result.
    EXPECT_EQ(none.fileName, "");

    const auto accepted = QtFileDialogs::Prepare(request, QFileDialog::AcceptOpen, nullptr);
    // Nothing is typed or picked, so accepting returns the preselected start name.
    QTimer::singleShot(0, accepted.get(), &QDialog::accept);
    const FileDialogResult chosen = QtFileDialogs::Run(*accepted);
    EXPECT_EQ(chosen.outcome, FileDialogResult::Outcome::Chosen);
    EXPECT_EQ(chosen.fileName, existing.toStdString());
}

}  // namespace
}  // namespace orvanel
