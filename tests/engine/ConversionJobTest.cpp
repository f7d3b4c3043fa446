// The conversion job, run with the stand-in converters as real processes on
// real files in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

#include "ChildProcess.h"
#include "ConversionJob.h"
#include "EngineFakes.h"
#include "FileSys.h"
#include "ProcessTable.h"

namespace orvanel {
namespace {

using testing::Call;
using testing::FakeClock;
using testing::FakeFileManager;
using testing::FakeMessageBoxes;
using testing::FakeWindow;
using testing::ReadCalls;

// A file system whose deletions can be made to fail.
struct FlakyFileSys : FileSys {
    std::string deleteFailure, killFailure;
    std::string DeleteFile(const std::string& path, bool force) override {
        return deleteFailure.empty() ? FileSys::DeleteFile(path, force) : deleteFailure;
    }
    std::string Kill(const std::string& path) override {
        return killFailure.empty() ? FileSys::Kill(path) : killFailure;
    }
};

class ConversionJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        app_ = root_.filePath("Orvanel App");
        work_ = root_.filePath("work folder");
        testing::InstallStandIns(app_);
        QDir().mkpath(work_);
        record_ = root_.filePath("record");
        ::setenv("ORVANEL_DOUBLE_RECORD", record_.toLocal8Bit().constData(), 1);
        for (const char* variable : kDoubleVariables) ::unsetenv(variable);
        window_.log = &log_;
        fileManager_.log = &log_;
    }
    void TearDown() override {
        for (const char* variable : kDoubleVariables) ::unsetenv(variable);
        ::unsetenv("ORVANEL_DOUBLE_RECORD");
    }

    std::string Work(const QString& name) const { return (work_ + "/" + name).toStdString(); }

    void Write(const std::string& path, const QByteArray& content) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    static QByteArray Read(const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static bool Exists(const std::string& path) {
        return QFileInfo::exists(QString::fromStdString(path));
    }
    QStringList WorkFiles() const {
        return QDir(work_).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Selects the mode of the tag and the three names the job reads.
    void Select(const char* tag, const std::string& input, const std::string& output,
                const std::string& temporary) {
        window_.mode = ModeByTag(tag);
        window_.input = input;
        window_.output = output;
        window_.temporary = temporary;
    }

    void RunJob() {
        Services services{messages_, files_, processes_, clock_, fileManager_, app_.toStdString()};
        RunConversionJob(window_, services);
    }
    // The converters called, each as its name and arguments.
    std::vector<std::vector<std::string>> Calls() const {
        std::vector<std::vector<std::string>> calls;
        for (const Call& call : ReadCalls(record_)) {
            std::vector<std::string> argv = call.argv;
            argv[0] = QFileInfo(QString::fromStdString(argv[0])).fileName().toStdString();
            calls.push_back(argv);
        }
        return calls;
    }

    static constexpr const char* kDoubleVariables[] = {
        "ORVANEL_DOUBLE_CISO", "ORVANEL_DOUBLE_DAXCR", "ORVANEL_DOUBLE_JISO", "ORVANEL_DOUBLE_ALL"};
    QTemporaryDir root_;
    QString app_, work_, record_;
    std::vector<std::string> log_;
    FakeWindow window_;
    FakeMessageBoxes messages_;
    FlakyFileSys files_;
    ProcessTable processes_;
    FakeClock clock_;
    FakeFileManager fileManager_;
};

TEST_F(ConversionJobTest, EachFailedCheckShowsItsMessageAndChangesNothing) {
    QDir().mkpath(work_ + "/a folder.iso");
    Write(Work("game.iso"), "image");
    struct Case {
        std::string input, output, message;
    };
    const Case cases[] = {
        {"", Work("out.dax"), "You must select an image to compress"},
        {Work("missing.iso"), Work("out.dax"),
         "The following file does not exist \r\r\"" + Work("missing.iso") +
             "\"\r\rThe compression process cannot take place unless you select an actual file"},
        {Work("a folder.iso"), "",
         "The following file does not exist \r\r\"" + Work("a folder.iso") +
             "\"\r\rThe compression process cannot take place unless "
             "you select an actual file"},
        {Work("game.iso"), "", "You must select an output image"},
    };
    const QStringList before = WorkFiles();
    for (const Case& c : cases) {
        messages_.shown.clear();
        Select("1", c.input, c.output, "");
        window_.killInput = window_.browse = true;
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u) << c.message;
        EXPECT_EQ(messages_.shown[0].prompt, c.message);
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(WorkFiles(), before);
}

TEST_F(ConversionJobTest, OverwriteQuestionNoChangesNothingYesReplaces) {
    Write(Work("game.iso"), "image");
    Write(Work("game.cso"), "old");
    Select("2", Work("game.iso"), Work("game.cso"), "");
    window_.killInput = true;

    messages_.answers = {MsgBoxAnswer::No};
    RunJob();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].prompt,
              "The file \"" + Work("game.cso") +
                  "\" already exists. If you proceed you will overwrite this file.\r\rDo you "
                  "wish to overwrite?");
    EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::ExclamationYesNo);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Read(Work("game.cso")), "old");
    EXPECT_EQ(Read(Work("game.iso")), "image");

    messages_.answers = {MsgBoxAnswer::Yes};
    RunJob();
    EXPECT_EQ(messages_.shown.size(), 2u);
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Read(Work("game.cso")), "image");
    EXPECT_FALSE(Exists(Work("game.iso")));
}

TEST_F(ConversionJobTest, AnOutputNamingTheInputOrTheTemporaryFileIsRefused) {
    Write(Work("game.cso"), "image");
    window_.killInput = true;
    for (const std::string& output :
         {Work("game.cso"), Work("../work folder/./game.cso"), Work("game.tmp")}) {
        messages_.shown.clear();
        Select("6", Work("game.cso"), output, Work("game.tmp"));
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u) << output;
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
        EXPECT_NE(messages_.shown[0].prompt.find("Choose another name"), std::string::npos);
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(Read(Work("game.cso")), "image");
}

TEST_F(ConversionJobTest, TwoStageModeRunsBothStagesThroughItsTemporaryFile) {
    Write(Work("game.cso"), "image");
    Select("6", Work("game.cso"), Work("game.dax"), Work("game.tmp"));
    window_.useNC = true;
    window_.ncPosition = 2;
    RunJob();
    EXPECT_TRUE(messages_.shown.empty());
    const std::vector<std::vector<std::string>> expected = {
        {"ciso.exe", "0", Work("game.cso"), Work("game.tmp")},
        {"daxcr.exe", "-l9", "-a", "-v", "-s", Work("game.tmp"), Work("game.dax")}};
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(Read(Work("game.dax")), "image");
    EXPECT_FALSE(Exists(Work("game.tmp")));
    EXPECT_TRUE(Exists(Work("game.cso")));
    EXPECT_EQ(log_, (std::vector<std::string>{"hide", "show", "hide", "show"}));
}

TEST_F(ConversionJobTest, AFileUnderTheTemporaryNameIsNeverTouched) {
    Write(Work("game.jso"), "image");
    Write(Work("game.tmp"), "precious");
    Select("8", Work("game.jso"), Work("game.cso"), Work("game.tmp"));
    RunJob();
    EXPECT_TRUE(messages_.shown.empty());
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].back(), Work("game.1.tmp"));
    EXPECT_EQ(Read(Work("game.tmp")), "precious");
    EXPECT_FALSE(Exists(Work("game.1.tmp")));
    EXPECT_EQ(Read(Work("game.cso")), "image");
}

TEST_F(ConversionJobTest, AnEmptyTemporaryNameIsDerivedBesideTheInputByCharacters) {
    // The last four characters give way to ".tmp"; a letter outside ASCII
    // is one character, never cut in two.
    const std::pair<const char*, const char*> cases[] = {
        {"game.dax", "game.tmp"},
        {"Spiel.dé", "Spie.tmp"},
        {"game.日本", "gam.tmp"},
    };
    for (const auto& [input, temporary] : cases) {
        SCOPED_TRACE(input);
        QFile::remove(record_);
        QFile::remove(work_ + "/game.jso");
        Write(Work(input), "image");
        Select("5", Work(input), Work("game.jso"), "");
        RunJob();
        EXPECT_TRUE(messages_.shown.empty());
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].back(), Work(temporary));
        EXPECT_EQ(calls[1], (std::vector<std::string>{"jiso.exe", "-c", "-l", "9", "-i",
                                                      Work(temporary), "-o", Work("game.jso")}));
        EXPECT_FALSE(Exists(Work(temporary)));
        EXPECT_EQ(Read(Work("game.jso")), "image");
    }
}

TEST_F(ConversionJobTest, ASingleStageModeLeavesAnUnrelatedTemporaryFileAlone) {
    Write(Work("game.iso"), "image");
    Write(Work("other.tmp"), "someone else's");
    Select("3", Work("game.iso"), Work("game.jso"), Work("other.tmp"));
    RunJob();
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(Read(Work("other.tmp")), "someone else's");
}

TEST_F(ConversionJobTest, AFailedStageStopsTheJobKeepsTheInputAndSaysWhy) {
    struct Case {
        const char* what;
        const char* tag;
        const char* variable;  // which converter misbehaves
        const char* actions;   // nullptr: the converter is missing
        std::vector<std::string> inMessage;
    };
    const Case cases[] = {
        {"missing converter", "6", "ciso.exe", nullptr, {"ciso.exe", "could not be started"}},
        {"non-zero exit",
         "6",
         "ORVANEL_DOUBLE_CISO",
         "print:ciso: \"x\": block 3 is corrupt\\n;exit:1",
         {"ciso.exe", "exit status 1", "block 3 is corrupt"}},
        {"killed", "11", "ORVANEL_DOUBLE_CISO", "kill", {"ciso.exe", "stopped", "signal 9"}},
        {"second stage fails",
         "6",
         "ORVANEL_DOUBLE_DAXCR",
         "print:disk full\\n;exit:1",
         {"daxcr.exe", "exit status 1", "disk full"}},
        {"exit 0 without a destination",
         "3",
         "ORVANEL_DOUBLE_JISO",
         "exit:0",
         {"jiso.exe", "without writing", "game.out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::InstallStandIns(app_);
        for (const char* variable : kDoubleVariables) ::unsetenv(variable);
        if (c.actions)
            ::setenv(c.variable, c.actions, 1);
        else
            QFile::remove(app_ + "/files/" + c.variable);
        const std::string input =
            Work(ModeByTag(c.tag)->source == ImageFormat::ISO ? "game.iso" : "game.cso");
        Write(input, "image");
        QFile::remove(QString::fromStdString(Work("game.out")));
        messages_.shown.clear();
        fileManager_.opened.clear();
        Select(c.tag, input, Work("game.out"), Work("game.tmp"));
        window_.killInput = window_.browse = true;
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
        for (const std::string& piece : c.inMessage)
            EXPECT_NE(messages_.shown[0].prompt.find(piece), std::string::npos)
                << piece << " not in: " << messages_.shown[0].prompt;
        EXPECT_EQ(Read(input), "image");
        EXPECT_FALSE(Exists(Work("game.tmp")));
        EXPECT_TRUE(fileManager_.opened.empty());
        EXPECT_TRUE(window_.visible);
    }
}

TEST_F(ConversionJobTest, AfterSuccessTheInputIsDeletedBeforeTheFolderOpens) {
    Write(Work("game.iso"), "image");
    Select("1", Work("game.iso"), Work("game.dax"), "");
    window_.browseFolder = work_.toStdString() + "/";
    window_.killInput = window_.browse = true;
    bool inputGoneWhenOpened = false;
    struct Watching : FakeFileManager {
        std::function<void()> onOpen;
        std::string OpenFolder(const std::string& folder) override {
            onOpen();
            return FakeFileManager::OpenFolder(folder);
        }
    } watching;
    watching.onOpen = [&] { inputGoneWhenOpened = !Exists(Work("game.iso")); };
    Services services{messages_, files_, processes_, clock_, watching, app_.toStdString()};
    RunConversionJob(window_, services);
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(watching.opened, std::vector<std::string>{work_.toStdString() + "/"});
    EXPECT_TRUE(inputGoneWhenOpened);
    EXPECT_EQ(Read(Work("game.dax")), "image");
}

TEST_F(ConversionJobTest, FailuresOfTheStepsAfterTheConversionAreReported) {
    Write(Work("game.cso"), "image");
    Select("7", Work("game.cso"), Work("game.jso"), Work("game.tmp"));
    window_.killInput = window_.browse = true;
    window_.browseFolder = "/nowhere/";
    files_.deleteFailure = "the file is read-only";
    files_.killFailure = "Permission denied";
    fileManager_.failure = "the folder does not exist";
    RunJob();
    ASSERT_EQ(messages_.shown.size(), 3u);
    const std::string expected[] = {
        "The temporary file \"" + Work("game.tmp") +
            "\" could not be removed: the file is read-only",
        "The input file \"" + Work("game.cso") + "\" could not be deleted: Permission denied",
        "The folder \"/nowhere/\" could not be opened in the file manager: the folder does not "
        "exist"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(messages_.shown[i].prompt, expected[i]);
        EXPECT_EQ(messages_.shown[i].style, MsgBoxStyle::Critical);
    }
    EXPECT_EQ(Read(Work("game.jso")), "image");
}

}  // namespace
}  // namespace orvanel
