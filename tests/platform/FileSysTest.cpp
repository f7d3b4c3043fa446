// The file-system object over a scratch folder: the read-only rule of
// DeleteFile, what an identity tells, and names compared however spelled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileSys.h"

namespace orvanel {
namespace {

// Each test gets a fresh scratch folder and a FileSys of its own, and the folder is removed with
// all its content afterwards. The tests set up files, modes and links with plain system calls,
// then check what FileSys answers about them, so its answers are measured against a state it did
// not make.
class FileSysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X's in place.
        char name[] = "/tmp/file_sys_test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string At(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, mode_t mode = 0644) {
        // The temporary stream is closed at the end of this statement, so the data is written
        // before chmod can make the file read-only.
        std::ofstream(At(name)) << "data";
        ::chmod(At(name).c_str(), mode);
    }

    std::string dir_;
    FileSys files_;
};

// An empty string means deleted, any other the reason for refusing. POSIX unlink looks at the
// folder's permissions, not the file's, so the refusal has to come from FileSys.
TEST_F(FileSysTest, DeleteFileKeepsAReadOnlyFileUnlessForced) {
    Write("read-only", 0444);
    Write("writable");
    EXPECT_EQ(files_.DeleteFile(At("read-only"), false), "the file is read-only");
    EXPECT_TRUE(files_.FileExists(At("read-only")));
    EXPECT_EQ(files_.DeleteFile(At("writable"), false), "");
    EXPECT_FALSE(files_.PathExists(At("writable")));
    EXPECT_EQ(files_.DeleteFile(At("read-only"), true), "");
    EXPECT_FALSE(files_.PathExists(At("read-only")));
}

TEST_F(FileSysTest, AnIdentityShowsAChangeThatKeepsTheModificationTime) {
    Write("image");
    const FileIdentity before = files_.Identify(At("image"));
    ::usleep(20000);
    // chmod moves the change time but not the modification time; the pause before it lets the file
    // system's coarse clock advance.
    ASSERT_EQ(::chmod(At("image").c_str(), 0600), 0);
    const FileIdentity after = files_.Identify(At("image"));
    EXPECT_EQ(after.modifiedSeconds, before.modifiedSeconds);
    EXPECT_EQ(after.modifiedNanoseconds, before.modifiedNanoseconds);
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.SameFileAs(before));
}

TEST_F(FileSysTest, NamesAreComparedAsThePlacesTheyName) {
    ASSERT_EQ(::mkdir(At("deep").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(At("deep/real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(At("deep/real").c_str(), At("link").c_str()), 0);
    Write("there");
    // game.tmp is never created, so names must compare without a file behind them. link/.. is the
    // parent of deep/real, hence deep.
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {At("there"), At("./there"), true},
        {At("game.tmp"), At("./game.tmp"), true},
        {At("game.tmp"), dir_ + "//game.tmp", true},
        {At("game.tmp"), At("deep/../game.tmp"), true},
        // Through a link the folder is where it leads.
        {At("link/game.tmp"), At("deep/real/game.tmp"), true},
        {At("link/../game.tmp"), At("deep/game.tmp"), true},
        {At("link/../game.tmp"), At("game.tmp"), false},
        {At("game.tmp"), At("game.TMP"), false},
        {At("there"), At("game.tmp"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b);
        EXPECT_EQ(files_.SameFile(c.a, c.b), c.same);
    }
}

TEST_F(FileSysTest, ANameTooLongForTheFileSystemIsSaidToBe) {
    // The limit is on the last component alone: this whole path has 281 bytes and still passes.
    EXPECT_EQ(files_.CheckName(At(std::string(255, 'x'))), "");
    EXPECT_EQ(files_.CheckName(At(std::string(256, 'x'))),
              "the name is too long for the file system (a name in a folder can have at most "
              "255 bytes there; this one has 256)");
}

}  // namespace
}  // namespace orvanel
