// The About window: its texts, one window at a time, modeless and without
// an owner, closed by OK, Enter and Escape.
#include <QLabel>
#include <QPushButton>
#include <QWindow>

#include "WindowFixture.h"

namespace orvanel::testing {
namespace {

using AboutWindowTest = WindowTest;

// The text of a label; a missing label fails the test and reads as empty,
// so that no check of its text can pass without it.
QString LabelText(QWidget* window, const char* name) {
    auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
    if (!label) {
        ADD_FAILURE() << "the About window has no label named " << name;
        return {};
    }
    return label->text();
}

frmAbout* OpenAbout() {
    frmAbout* about = frmAbout::ShowAboutWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(about));
    return about;
}

bool AboutClosed() {
    return QTest::qWaitFor([] { return frmAbout::LoadedWindow() == nullptr; });
}

TEST_F(AboutWindowTest, ShowsTitleVersionAndAuthor) {
    Click("cmdAbout");
    frmAbout* about = frmAbout::LoadedWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About Orvanel");
    EXPECT_EQ(LabelText(about, "lblTitle"), "Orvanel");
    EXPECT_EQ(LabelText(about, "lblVersion"), "Version 1.4.0");
    EXPECT_EQ(LabelText(about, "Label1"), "Written by Kestrin");
    EXPECT_TRUE(LabelText(about, "Label3").contains('@'));
    EXPECT_FALSE(LabelText(about, "lblDescription").isEmpty());
    EXPECT_FALSE(LabelText(about, "Label2").isEmpty());
    auto* ok = about->findChild<QPushButton*>("cmdOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
}

TEST_F(AboutWindowTest, IsModelessOwnerlessAndFixed) {
    Click("cmdAbout");
    frmAbout* about = frmAbout::LoadedWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->parentWidget(), nullptr);
    ASSERT_NE(about->windowHandle(), nullptr);
    EXPECT_EQ(about->windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(about->windowModality(), Qt::NonModal);
    EXPECT_EQ(about->size(), QSize(382, 241));
    EXPECT_EQ(about->minimumSize(), about->maximumSize());
    EXPECT_FALSE(about->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(about->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(AboutWindowTest, StaysOutOfTheTaskBar) {
    // A tool window, which desktops leave out of the task bar.
    Click("cmdAbout");
    frmAbout* about = frmAbout::LoadedWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowType(), Qt::Tool);
    ASSERT_NE(about->windowHandle(), nullptr);
    EXPECT_EQ(about->windowHandle()->type(), Qt::Tool);
    // Still a window of its own that keeps the program running.
    EXPECT_TRUE(about->isWindow());
    EXPECT_TRUE(about->testAttribute(Qt::WA_QuitOnClose));
}

TEST_F(AboutWindowTest, OkEnterAndEscapeCloseItAndTheNextShowLoadsItAgain) {
    const struct {
        const char* what;
        std::function<void(frmAbout*)> close;
    } ways[] = {
        {"OK",
         [](frmAbout* about) {
             QTest::mouseClick(about->findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
         }},
        {"Enter", [](frmAbout* about) { QTest::keyClick(about->focusWidget(), Qt::Key_Return); }},
        {"Escape", [](frmAbout* about) { QTest::keyClick(about->focusWidget(), Qt::Key_Escape); }},
        {"title bar", [](frmAbout* about) { about->close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        frmAbout* about = OpenAbout();
        ASSERT_NE(about->focusWidget(), nullptr);
        way.close(about);
        EXPECT_TRUE(AboutClosed());
        // Loaded anew, with its texts filled again.
        Click("cmdAbout");
        ASSERT_NE(frmAbout::LoadedWindow(), nullptr);
        EXPECT_EQ(LabelText(frmAbout::LoadedWindow(), "lblVersion"), "Version 1.4.0");
        frmAbout::LoadedWindow()->close();
        EXPECT_TRUE(AboutClosed());
    }
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(exits_, 0);
}

}  // namespace
}  // namespace orvanel::testing
