// The main window right after start and its own small handlers: the text
// boxes, "Use NC", Exit, About, the keyboard order and the action button.
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <fstream>

#include "AppIcon.h"
#include "WindowFixture.h"

namespace orvanel::testing {
namespace {

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, StartsWithTheDefaults) {
    EXPECT_EQ(window_->windowTitle(), "Orvanel v1.4 - Written by Kestrin");
    auto* level = Find<QComboBox>("cboCompressionLevel");
    // The index counts from zero, so 8 is the ninth entry, level 9.
    EXPECT_EQ(level->currentIndex(), 8);
    EXPECT_EQ(level->currentText(), "9 - (Best Compression)");
    // The trailing spaces belong to the captions, two of them after the 8, and the comparison is
    // exact.
    const QStringList levels{
        "1 - (Worse Compression)", "2 ", "3 ", "4 ", "5 - (Middle)", "6 ", "7 ", "8  ",
        "9 - (Best Compression)"};
    for (int i = 0; i < levels.size(); ++i) EXPECT_EQ(level->itemText(i), levels[i]) << i;
    // The loop only looks at the expected entries, so the count is what reveals an extra one.
    EXPECT_EQ(level->count(), levels.size());
    EXPECT_FALSE(level->isEditable());

    auto* nc = Find<QComboBox>("cboNCOptions");
    EXPECT_EQ(nc->currentText(), "Audio");
    EXPECT_EQ(nc->itemText(1), "Video");
    EXPECT_EQ(nc->itemText(2), "Audio & Video");
    EXPECT_EQ(nc->count(), 3);
    EXPECT_FALSE(nc->isEnabled());
    EXPECT_FALSE(nc->isEditable());

    for (const char* box : {"chkNC", "chkKillInputFile", "chkBrowse2Output"})
        EXPECT_FALSE(Find<QCheckBox>(box)->isChecked()) << box;
    EXPECT_TRUE(Find<QRadioButton>("optISODAX")->isChecked());
    // The checked button, the mode object and the tag are three views of one choice and must agree
    // from the start.
    EXPECT_EQ(window_->SelectedMode(), ModeByTag("1"));
    EXPECT_EQ(window_->optSelected(), "1");
    EXPECT_EQ(Text("cmdCompress"), "Compress");
    EXPECT_EQ(Text("txtInput"), "");
    EXPECT_EQ(Text("txtOutput"), "");
    EXPECT_EQ(window_->InputFile(), "");
    EXPECT_EQ(window_->OutputFile(), "");
    EXPECT_EQ(window_->tmpFile(), "");
    EXPECT_EQ(window_->BrowseFolder(), "");
    // Asks the window which child holds its focus, which works even while the window is not the
    // active one.
    EXPECT_EQ(window_->focusWidget(), Find("txtInput"));
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(MainWindowTest, IsAFixedWindowWithAMinimiseBoxAndNoMaximiseBox) {
    EXPECT_EQ(window_->size(), QSize(603, 341));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
    const Qt::WindowFlags flags = window_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

// A plain TEST, since the icon needs no main window.
TEST(ApplicationIcon, IsDrawnFromThePictureInTheProgram) {
    const QImage icon = ApplicationIcon().pixmap(32, 32).toImage();
    // Stops here on an empty picture, which has no pixel to read below.
    ASSERT_FALSE(icon.isNull());
    // The dark blue of the windows fills the picture's background.
    EXPECT_EQ(icon.pixelColor(16, 4), QColor(2, 1, 129));
}

TEST_F(MainWindowTest, TypingCopiesEachBoxIntoItsNameAndDerivesNothing) {
    // Both names get values that typing could not produce, so if the input box changed either of
    // them it would show.
    window_->SettmpFile("/before/kept.tmp");
    window_->SetOutputFile("/before/kept.dax");
    Type("txtInput", "/data/Game Disc.ISO");
    EXPECT_EQ(window_->InputFile(), "/data/Game Disc.ISO");
    EXPECT_EQ(window_->OutputFile(), "/before/kept.dax");
    EXPECT_EQ(window_->tmpFile(), "/before/kept.tmp");

    Type("txtOutput", "/out/x.cso");
    EXPECT_EQ(window_->OutputFile(), "/out/x.cso");

    auto* input = Find<QLineEdit>("txtInput");
    // The name must follow single key strokes as well, down to the empty text after Delete.
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(window_->InputFile(), "/data/Game Disc.IS");
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Delete);
    EXPECT_EQ(window_->InputFile(), "");
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(MainWindowTest, UseNCEnablesTheOptionsListAndKeepsItsChoice) {
    auto* nc = Find<QComboBox>("cboNCOptions");
    Click("chkNC");
    EXPECT_TRUE(window_->UseNC());
    EXPECT_TRUE(nc->isEnabled());
    // Picks the third entry, away from the default, so that a reset of the list on disabling or
    // enabling would be noticed.
    nc->setCurrentIndex(2);
    Click("chkNC");
    EXPECT_FALSE(window_->UseNC());
    EXPECT_FALSE(nc->isEnabled());
    EXPECT_EQ(window_->NCOptionsPosition(), 2);
    Click("chkNC");
    EXPECT_TRUE(nc->isEnabled());
    EXPECT_EQ(nc->currentText(), "Audio & Video");
}

TEST_F(MainWindowTest, ExitEndsTheProgramAlsoWithTheAboutWindowOpen) {
    Click("cmdAbout");
    ASSERT_NE(frmAbout::LoadedWindow(), nullptr);
    Click("cmdExit");
    EXPECT_EQ(exits_, 1);
    EXPECT_TRUE(messages_.shown.empty());
}

// The real Exit, inside the program's event loop.
TEST_F(MainWindowTest, ExitLeavesTheEventLoopAtOnce) {
    // Replaces the fixture's handler, so that Exit really leaves the loop started below.
    window_->SetEndProgram([] { QCoreApplication::exit(0); });
    // The zero timer fires only once exec() is running. Clicking Exit before that would have no
    // effect, because exit() does nothing without a running loop.
    QTimer::singleShot(0, window_.get(), [this] {
        Click("cmdAbout");
        Click("cmdExit");
    });
    QTimer guard;  // ends a test that would otherwise never return
    guard.callOnTimeout([] { QCoreApplication::exit(99); });
    // After 20 seconds the loop ends with 99, which fails the check for 0 below.
    guard.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(MainWindowTest, AboutShowsOneWindowHoweverOftenItIsPressed) {
    Click("cmdAbout");
    frmAbout* about = frmAbout::LoadedWindow();
    ASSERT_NE(about, nullptr);
    Click("cmdAbout");
    Click("cmdAbout");
    EXPECT_EQ(frmAbout::LoadedWindow(), about);
    int shown = 0;
    // LoadedWindow() returning the same window does not rule out a second one, so the visible
    // top-level windows are counted as well.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "frmAbout" && widget->isVisible()) ++shown;
    EXPECT_EQ(shown, 1);
    // Modeless: the main window goes on taking input.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    Type("txtInput", "/x.iso");
    EXPECT_EQ(window_->InputFile(), "/x.iso");
}

// Counts the requests to end the program that reach the application.
class QuitRequests : public QObject {
  public:
    // A filter on the application object sees the events of every object in the main thread, so
    // eventFilter must pick out those aimed at the application itself.
    QuitRequests() { qApp->installEventFilter(this); }
    ~QuitRequests() override { qApp->removeEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (target == qApp && event->type() == QEvent::Quit) ++count;
        // Returning false lets the event continue, so counting does not alter how the program
        // ends.
        return false;
    }
};

// While a converter runs the window is hidden; closing the About window
// then must not end the program as if its last window were closed.
TEST_F(MainWindowTest, HidingForAConverterKeepsTheProgramRunning) {
    QuitRequests quits;
    QTimer::singleShot(0, window_.get(), [this] {
        Click("cmdAbout");
        window_->Hide();
        frmAbout::LoadedWindow()->close();
        // A request to quit would be posted to the queue, not handled inside close(). The two
        // nested zero timers give the loop time to deliver it before the window is shown again.
        QTimer::singleShot(0, window_.get(), [this] {
            QTimer::singleShot(0, window_.get(), [this] {
                window_->Show();
                // exit() leaves the loop without sending a Quit event, so it does not add to the
                // count.
                QCoreApplication::exit(0);
            });
        });
    });
    QApplication::exec();
    EXPECT_EQ(quits.count, 0) << "the program was told to end while its window was hidden";
    // Had the loop ended early, Show() would not have run and the window would still be hidden.
    EXPECT_TRUE(window_->isVisible());
    // The setting belongs to the whole application, so left off it would also change the tests
    // that follow.
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

// Closed from its title bar, the main window leaves the program running
// until the About window is closed too.
TEST_F(MainWindowTest, TheProgramEndsWhenItsLastWindowIsClosed) {
    bool aboutStillOpen = false;
    QTimer::singleShot(0, window_.get(), [&] {
        Click("cmdAbout");
        window_->close();
        // Runs in a later turn of the loop, so reaching it at all shows that closing the main
        // window did not end the program.
        QTimer::singleShot(0, [&] {
            frmAbout* about = frmAbout::LoadedWindow();
            aboutStillOpen = about && about->isVisible();
            if (about) about->close();
        });
    });
    QTimer guard;
    guard.callOnTimeout([] { QCoreApplication::exit(99); });
    guard.start(20000);
    // Nothing in the test asks for 0: it comes from closing the last window, while 99 would mean
    // the program kept running.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(aboutStillOpen);
}

// The names of the controls the Tab key visits, from start round to start.
std::string TabCycle(QWidget* start) {
    QStringList names;
    start->setFocus(Qt::TabFocusReason);
    QWidget* focus = start;
    // The limit of 30 steps ends the walk if the focus never returns to the start, for example
    // when it is caught in a smaller circle.
    for (int i = 0; i < 30; ++i) {
        names << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
        focus = QApplication::focusWidget();
        // The start is named once, at the front. No focus at all also ends the walk, and the
        // shorter list then fails the comparison.
        if (!focus || focus == start) break;
    }
    return names.join(u' ').toStdString();
}

TEST_F(MainWindowTest, TheKeyboardOrderHasTheModeButtonsAsOneStop) {
    window_->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so TabCycle
    // depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_EQ(QApplication::focusWidget(), Find("txtInput"));
    // Only the checked mode button is a stop, and the disabled cboNCOptions is passed over.
    EXPECT_EQ(TabCycle(Find("txtInput")),
              "txtInput cmdInput txtOutput cmdOutput cboCompressionLevel cmdCompress cmdAbout "
              "cmdExit chkNC optISODAX chkKillInputFile chkBrowse2Output");

    // The arrow keys move among the mode buttons and select them; the stop
    // moves with the selection.
    Find("optISODAX")->setFocus();
    QTest::keyClick(Find("optISODAX"), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), Find("optISOCSO"));
    EXPECT_EQ(window_->optSelected(), "2");
    // Enabling the options list adds it as a stop after cboCompressionLevel, while optISOCSO now
    // stands where optISODAX did.
    Click("chkNC");
    EXPECT_EQ(TabCycle(Find("txtInput")),
              "txtInput cmdInput txtOutput cmdOutput cboCompressionLevel cboNCOptions "
              "cmdCompress cmdAbout cmdExit chkNC optISOCSO chkKillInputFile chkBrowse2Output");
}

TEST_F(MainWindowTest, TheActionButtonRunsTheJobOnTheWindowsNames) {
    // Both names are still empty, so the job stops at its first message.
    Click("cmdCompress");
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].prompt, "You must select an image to compress");
    EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);

    // Names typed into the boxes reach the job: an existing output brings
    // the overwrite question, and No ends the job with the files untouched.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string input = folder.filePath("in.iso").toStdString();
    const std::string output = folder.filePath("out.dax").toStdString();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the job
    // looks at the file.
    std::ofstream(input) << "image";
    std::ofstream(output) << "older";
    Type("txtInput", input);
    Type("txtOutput", output);
    // The answer must be queued before the click, because the question is asked while the click is
    // handled.
    messages_.answers.push_back(MsgBoxAnswer::No);
    Click("cmdCompress");
    // The messages add up over the test, so the overwrite question is the second one, at index 1.
    ASSERT_EQ(messages_.shown.size(), 2u);
    EXPECT_EQ(messages_.shown[1].style, MsgBoxStyle::ExclamationYesNo);
    EXPECT_NE(messages_.shown[1].prompt.find("\"" + output + "\" already exists"),
              std::string::npos)
        << messages_.shown[1].prompt;
    EXPECT_TRUE(window_->isVisible());
    // Together with the visible window this shows that the job ended before any process was
    // started.
    EXPECT_EQ(processes_.Size(), 0u);
}

}  // namespace
}  // namespace orvanel::testing
