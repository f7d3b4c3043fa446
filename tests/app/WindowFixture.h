#pragma once

// The real main window with fake services: scripted answers to message
// boxes and file dialogs, and a record of what was asked.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "FileDialogs.h"
#include "FileSys.h"
#include "ProcessTable.h"
#include "frmAbout.h"
#include "frmMain.h"

namespace orvanel::testing {

// Answers file dialogs from a script (a cancel when it runs out) and
// records each dialog asked for.
struct FakeFileDialogs : FileDialogs {
    struct Asked {
        std::string kind;  // "open" or "save"
        FileDialogRequest request;
    };
    std::vector<Asked> asked;
    std::deque<FileDialogResult> answers;

    void Choose(const std::string& path) {
        answers.push_back({FileDialogResult::Outcome::Chosen, path});
    }
    void Cancel() { answers.push_back({FileDialogResult::Outcome::Cancelled, {}}); }

    FileDialogResult ShowOpen(const FileDialogRequest& request) override {
        return Answer("open", request);
    }
    FileDialogResult ShowSave(const FileDialogRequest& request) override {
        return Answer("save", request);
    }

  private:
    FileDialogResult Answer(const char* kind, const FileDialogRequest& request) {
        asked.push_back({kind, request});
        if (answers.empty()) return {};
        FileDialogResult answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// A fresh main window for every test, shown, with Exit recorded instead of
// ending the test program.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_ = std::make_unique<frmMain>(services_, dialogs_);
        window_->SetEndProgram([this] { ++exits_; });
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    void TearDown() override {
        delete frmAbout::LoadedWindow();
        window_.reset();
    }

    template <typename Widget = QWidget>
    Widget* Find(const char* name) const {
        auto* widget = window_->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << "no control named " << name;
        return widget;
    }

    void Click(const char* name) { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }

    // Types into a text box as a user would, character by character.
    void Type(const char* box, const std::string& text) {
        QTest::keyClicks(Find<QLineEdit>(box), QString::fromStdString(text));
    }

    std::string Text(const char* name) const {
        if (auto* box = window_->findChild<QLineEdit*>(QString::fromLatin1(name)))
            return box->text().toStdString();
        return Find<QAbstractButton>(name)->text().toStdString();
    }

    FakeMessageBoxes messages_;
    FileSys files_;
    ProcessTable processes_;
    FakeClock clock_;
    FakeFileManager fileManager_;
    Services services_{messages_, files_, processes_, clock_, fileManager_, "/nonexistent/orvanel"};
    FakeFileDialogs dialogs_;
    std::unique_ptr<frmMain> window_;
    int exits_ = 0;
};

}  // namespace orvanel::testing
