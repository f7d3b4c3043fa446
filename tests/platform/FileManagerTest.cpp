// The desktop's file manager asked through an xdg-open on the PATH that
// answers as told: its exit status counts, and is reported with its meaning
// once it comes, without the caller waiting for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "DesktopFileManager.h"

namespace orvanel {
namespace {

class FileManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bin_.isValid() && folder_.isValid());
        path_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin_.path()) + ":" + path_);
        record_ = bin_.filePath("asked");
    }
    void TearDown() override { qputenv("PATH", path_); }

    // An xdg-open that records the folder it was given, then does `then`.
    void InstallOpener(const QString& then) {
        QFile script(bin_.filePath("xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(record_) + "'\n" +
                     then.toUtf8() + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Asks for the folder; returns what was refused at once, or else what
    // was reported once the opener answered (empty when nothing was).
    std::string Open(const std::string& folder, bool* atOnce) {
        DesktopFileManager manager;
        std::optional<std::string> reported;
        const std::string refused = manager.OpenFolder(
            folder, [&reported](const std::string& reason) { reported = reason; });
        *atOnce = !refused.empty();
        if (*atOnce) return refused;
        EXPECT_TRUE(QTest::qWaitFor([&] { return manager.Waiting() == 0; }, 20000));
        return reported.value_or("");
    }

    std::string Asked() const {
        QFile file(record_);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<not run>";
    }

    QTemporaryDir bin_, folder_;
    QByteArray path_;
    QString record_;
};

TEST_F(FileManagerTest, TheOpenersAnswerCounts) {
    const struct {
        const char* what;
        const char* then;
        std::string reported;
    } cases[] = {
        {"opened", "exit 0", ""},
        {"no method", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3",
         "no file manager was found to open it (xdg-open ended with exit status 3): xdg-open: no "
         "method available for opening 'file://" +
             QFile::encodeName(folder_.path()).toStdString() + "'"},
        {"the action failed", "exit 4",
         "the file manager failed to open it (xdg-open ended with exit status 4)"},
        {"killed", "kill -9 $$", "xdg-open was stopped before it answered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(record_);
        InstallOpener(c.then);
        bool atOnce = false;
        EXPECT_EQ(Open(QFile::encodeName(folder_.path()).toStdString(), &atOnce), c.reported);
        EXPECT_FALSE(atOnce);
        EXPECT_EQ(Asked(), "file://" + folder_.path().toStdString());
    }
}

// The folder goes as a file URL, its bytes percent-encoded as they are; an
// empty folder is the home folder.
TEST_F(FileManagerTest, TheFolderReachesTheOpenerWhateverItsName) {
    InstallOpener("exit 0");
    const std::string odd = QFile::encodeName(folder_.path()).toStdString() + "/Mes jeux \xe9t\xe9";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    bool atOnce = true;
    EXPECT_EQ(Open(odd, &atOnce), "");
    EXPECT_EQ(Asked(), "file://" + folder_.path().toStdString() + "/Mes%20jeux%20%E9t%E9");

    EXPECT_EQ(Open("", &atOnce), "");
    EXPECT_EQ(Asked(), "file://" + QDir::homePath().toStdString());
}

TEST_F(FileManagerTest, WhatCannotBeAskedIsRefusedAtOnce) {
    bool atOnce = false;
    EXPECT_EQ(Open(QFile::encodeName(folder_.path()).toStdString(), &atOnce),
              "xdg-open, which asks the desktop to open a folder, was not found");
    EXPECT_TRUE(atOnce);
    InstallOpener("exit 0");
    EXPECT_EQ(Open(QFile::encodeName(folder_.path()).toStdString() + "/gone", &atOnce),
              "the folder does not exist");
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(Asked(), "<not run>");
}

}  // namespace
}  // namespace orvanel
