// The conversion job, run with the stand-in converters as real processes on
// real files in a scratch folder. By default each stand-in becomes the real
// converter; a test tells one to misbehave instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "ChildProcess.h"
#include "ConversionJob.h"
#include "EngineFakes.h"
#include "FakeFileSys.h"
#include "ProcessTable.h"
#include "support.h"

namespace orvanel {
namespace {

using testing::Bytes;
using testing::Call;
using testing::FakeClock;
using testing::FakeFileManager;
using testing::FakeFileSys;
using testing::FakeMessageBoxes;
using testing::FakeVerificationDisplay;
using testing::FakeWindow;
using testing::ReadCalls;

// The plain image every test converts: text, zeros and random data, not a
// whole number of blocks.
constexpr std::size_t kImageSize = 100001;

// ISO has no branch of its own and would come out as cso, so callers must deal with ISO first.
// InFormat and HoldsTheImage both return for ISO before they get here.
codec::Format CodecFormat(ImageFormat format) {
    return format == ImageFormat::DAX   ? codec::Format::dax
           : format == ImageFormat::JSO ? codec::Format::jso
                                        : codec::Format::cso;
}

// The fixture gives each test a fresh scratch folder, a fresh plain image and its own set of
// doubles. A test writes its input with WriteImage, sets the window through Select and its flags,
// calls RunJob, and then looks at three things: the messages shown, the converters recorded by
// Calls, and the files left in the work folder.
class ConversionJobTest : public ::testing::Test {
  protected:
    // The converters are steered through environment variables, which child processes inherit, so
    // these must be set before the job starts one. Both folder names hold a space, so a path
    // reaches a converter as one argument only if nothing on the way splits it.
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        app_ = root_.filePath("Orvanel App");
        work_ = root_.filePath("work folder");
        testing::InstallStandIns(app_);
        QDir().mkpath(work_);
        record_ = root_.filePath("record");
        ::setenv("ORVANEL_DOUBLE_RECORD", record_.toLocal8Bit().constData(), 1);
        UseRealConverters();
        // The window and the file manager write to one list, the file system and the verification
        // display to another. Order can be compared inside a list but not between the two, so a
        // test that asks what came first must use entries of the same list.
        window_.log = &log_;
        fileManager_.log = &log_;
        files_.log = &events_;
        display_.log = &events_;
        // The size is 48 blocks of 2048 bytes and 1697 bytes more (98304 + 1697 = 100001), so
        // every conversion also has a short last block to carry.
        plain_ = testing::mixed_bytes(kImageSize, 7);
    }
    // Environment variables belong to the whole test process and outlive the fixture. Left set, a
    // misbehaving converter chosen by one test would also misbehave in the next.
    void TearDown() override {
        for (const char* variable : kDoubleVariables) ::unsetenv(variable);
        ::unsetenv("ORVANEL_DOUBLE_RECORD");
        // Byte-exact, where the folder's own clean-up is not.
        std::filesystem::remove_all(root_.path().toStdString());
    }

    // Each stand-in becomes the real converter of its name.
    static void UseRealConverters() {
        ::unsetenv("ORVANEL_DOUBLE_ALL");
        ::setenv("ORVANEL_DOUBLE_CISO", "run:" ORVANEL_CISO_EXE, 1);
        ::setenv("ORVANEL_DOUBLE_DAXCR", "run:" ORVANEL_DAXCR_EXE, 1);
        ::setenv("ORVANEL_DOUBLE_JISO", "run:" ORVANEL_JISO_EXE, 1);
    }

    // The name is appended as it stands, with no tidying of the path. Tests rely on this to spell
    // one file in several ways: Work("/game.tmp") has a double slash, and Work("sub/../game.tmp")
    // keeps its detour.
    std::string Work(const QString& name) const { return (work_ + "/" + name).toStdString(); }

    // A failed ASSERT here returns from this helper only, not from the test that called it. The
    // data is on disk when the helper returns, because the QFile closes as it goes out of scope.
    void Write(const std::string& path, const QByteArray& content) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A file that cannot be opened gives the text "<missing>" and not an empty array, so a
    // comparison can tell a lost file from an empty one.
    static QByteArray Read(const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Qt follows links here, so a link whose target is gone counts as absent. Tests that care
    // about the link or the pipe itself use lstat.
    static bool Exists(const std::string& path) {
        return QFileInfo::exists(QString::fromStdString(path));
    }
    // Hidden and System entries are included, so partial files with a leading dot, pipes and
    // broken links are listed too. Qt sorts the names, which lets a test compare a list taken
    // before the job with one taken after. Only names are compared, so contents need checks of
    // their own.
    QStringList WorkFiles() const {
        return QDir(work_).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot |
                                     QDir::Hidden | QDir::System);
    }
    // Temporary images and converters' partial files left in the folder.
    QStringList LeftOvers() const {
        QStringList found;
        // The match is by name alone: a ".tmp" ending or a leading dot. A test that puts its own
        // file or its output under such a name must check that file directly, since it would be
        // counted here.
        for (const QString& name : WorkFiles())
            if (name.endsWith(".tmp") || name.startsWith(".")) found << name;
        return found;
    }

    // A plain image in the given format: as it stands for ISO, compressed
    // (fast) otherwise.
    static Bytes InFormat(ImageFormat format, const Bytes& plain) {
        // ISO must return before CodecFormat is called, which has no value for it.
        if (format == ImageFormat::ISO) return plain;
        Bytes image;
        // The codec call returns something that is true on failure, hence EXPECT_FALSE. It only
        // marks the test as failed, so an incomplete image is still returned to the caller.
        EXPECT_FALSE(testing::compress(CodecFormat(format), plain, image, 1));
        return image;
    }
    // Writes the test's image in the given format under the name.
    std::string WriteImage(const QString& name, ImageFormat format) {
        // The content comes from plain_ as it is at this moment. A test that changes plain_ first,
        // as the one on empty images does, gets its input from the changed data.
        const std::string path = Work(name);
        testing::write_file(path, InFormat(format, plain_));
        return path;
    }
    // True when the file holds the test's image in the given format.
    bool HoldsTheImage(const std::string& path, ImageFormat format) const {
        // The compressed bytes are not compared, since the converters may use another level than
        // the 1 used by InFormat and still be right. The image is decoded and the plain bytes
        // compared, so both a decoding error and a different content give false.
        const Bytes image = testing::read_file(path);
        if (format == ImageFormat::ISO) return image == plain_;
        Bytes decoded;
        return !testing::decompress(CodecFormat(format), image, decoded) && decoded == plain_;
    }

    // Selects the mode of the tag and the three names the job reads.
    void Select(const char* tag, const std::string& input, const std::string& output,
                const std::string& temporary) {
        // The flags killInput, browse and useNC are not touched here and keep their values from
        // one run to the next. A test that runs the job several times must set them again where a
        // case needs another value.
        window_.mode = ModeByTag(tag);
        window_.input = input;
        window_.output = output;
        window_.temporary = temporary;
    }

    // The list of services is built anew for each run, while the doubles behind it are members and
    // keep their state. Messages, events and recorded calls therefore add up over several runs in
    // one test unless the test clears them.
    void RunJob() {
        Services services{messages_,          files_,   processes_, clock_, fileManager_,
                          app_.toStdString(), &display_};
        RunConversionJob(window_, services);
    }
    // The converters called, each as its name and arguments.
    std::vector<std::vector<std::string>> Calls() const {
        // The record file grows with each converter started, so a loop that expects the calls of
        // one round must delete record_ first. The program's path is cut to its file name, so that
        // expected lists can say "ciso.exe" whatever the scratch folder is called; the other
        // arguments stay exactly as they were passed.
        std::vector<std::vector<std::string>> calls;
        for (const Call& call : ReadCalls(record_)) {
            std::vector<std::string> argv = call.argv;
            argv[0] = QFileInfo(QString::fromStdString(argv[0])).fileName().toStdString();
            calls.push_back(argv);
        }
        return calls;
    }
    // Where an entry first appears in the record of events, from a place
    // on; -1 if never.
    long EventAt(const std::string& event, long from = 0) const {
        // The result counts from the start of events_, not from the given place, so two results
        // can be compared directly. The place must lie within the list: a -1 from an earlier
        // search must not be passed on, which is why callers assert on it first.
        const auto found = std::find(events_.begin() + from, events_.end(), event);
        return found == events_.end() ? -1 : found - events_.begin();
    }

    static constexpr const char* kDoubleVariables[] = {
        "ORVANEL_DOUBLE_CISO", "ORVANEL_DOUBLE_DAXCR", "ORVANEL_DOUBLE_JISO", "ORVANEL_DOUBLE_ALL"};
    QTemporaryDir root_;
    // The application folder, the record and the prepared images of some tests lie beside the work
    // folder, not in it. WorkFiles and LeftOvers therefore see only what the job, its converters
    // and the test put there.
    QString app_, work_, record_;
    Bytes plain_;
    // Both lists are declared before the doubles that hold pointers to them. Members are destroyed
    // in reverse order, so the lists outlive the doubles that write to them.
    std::vector<std::string> log_;     // window and file manager
    std::vector<std::string> events_;  // file system and verification display
    FakeWindow window_;
    FakeMessageBoxes messages_;
    FakeFileSys files_;
    ProcessTable processes_;
    FakeClock clock_;
    FakeFileManager fileManager_;
    FakeVerificationDisplay display_;
};

// The cases also fix the order of the checks: the folder given as input comes with an empty output
// name, and the message is about the input. The input is thus judged before the output.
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
        // Deleting the input and opening the folder are both asked for, so a job that went on
        // after its message would show it, by a missing file or by an entry in log_.
        window_.killInput = window_.browse = true;
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u) << c.message;
        EXPECT_EQ(messages_.shown[0].prompt, c.message);
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
    }
    // These look back over all four cases at once, since neither the record nor log_ is cleared in
    // the loop. An empty log_ means that the window was never hidden and no folder was opened.
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(WorkFiles(), before);
}

// The job is run twice with the same settings and only the answer changes. The messages are not
// cleared in between, so the count goes from 1 to 2, and the one converter call found at the end
// can only come from the run answered with Yes.
TEST_F(ConversionJobTest, OverwriteQuestionNoChangesNothingYesReplaces) {
    WriteImage("game.iso", ImageFormat::ISO);
    Write(Work("game.cso"), "old");
    Select("2", Work("game.iso"), Work("game.cso"), "");
    // With deletion asked for, the input's survival after No and its absence after Yes both say
    // something: declining the question must stop the whole job, not just the writing.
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
    EXPECT_TRUE(HoldsTheImage(Work("game.iso"), ImageFormat::ISO));

    messages_.answers = {MsgBoxAnswer::Yes};
    RunJob();
    EXPECT_EQ(messages_.shown.size(), 2u);
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_TRUE(HoldsTheImage(Work("game.cso"), ImageFormat::CSO));
    EXPECT_FALSE(Exists(Work("game.iso")));
}

// Mode 6 needs two stages, so the output can collide with the temporary image as well as with the
// input. Each refusal has to come before the first stage, which would otherwise run in full for an
// output that can never be written.
TEST_F(ConversionJobTest, AnOutputThatCannotBeUsedIsRefusedBeforeAnythingRuns) {
    WriteImage("game.cso", ImageFormat::CSO);
    QDir().mkpath(work_ + "/sub");
    window_.killInput = true;
    // The name has 252 + 4 = 256 bytes, one more than a name in a folder may have, while the path
    // as a whole is still short. Only the limit on a single name is met here.
    const std::string longName = Work(QString(252, 'x') + ".dax");
    std::string longPath = work_.toStdString();
    while (longPath.size() <= PATH_MAX) longPath += "/" + std::string(200, 'd');
    // Each folder adds 201 bytes with its slash and is within the limit for one name. The loop
    // stops once the path is over PATH_MAX, and this adds 9 bytes more, so only the limit on the
    // whole path is broken. None of these folders exists, yet the message is about the length:
    // that check comes before the one on the folder.
    longPath += "/game.dax";
    const std::string isTheInput =
        "\" is the input file.\r\rChoose another name for the output image.";
    const std::string noFolder =
        "\" does not exist.\r\rChoose an existing folder for the output image.";
    const std::string isTheTemporary =
        "\" is the name of the temporary image of this conversion.\r\rChoose another name for "
        "the output image.";
    // Several outputs are other spellings of the input or of the temporary name, so comparing the
    // strings is not enough. game.tmp does not exist yet, so it has no file identity to compare
    // either, and its path must be resolved. In "sub/gone/../game.dax" the text alone would
    // shorten to "sub/game.dax", but the system cannot pass through the missing "gone", so it must
    // be refused. Messages keep the spelling the user gave.
    const std::pair<std::string, std::string> cases[] = {
        {Work("game.cso"), "The output file \"" + Work("game.cso") + isTheInput},
        {Work("../work folder/./game.cso"),
         "The output file \"" + Work("../work folder/./game.cso") + isTheInput},
        {Work("game.tmp"), "The output file \"" + Work("game.tmp") + isTheTemporary},
        {Work("./game.tmp"), "The output file \"" + Work("./game.tmp") + isTheTemporary},
        {Work("/game.tmp"), "The output file \"" + Work("/game.tmp") + isTheTemporary},
        {Work("sub/../game.tmp"), "The output file \"" + Work("sub/../game.tmp") + isTheTemporary},
        {longName,
         "The output \"" + longName +
             "\" cannot be used: the name is too long for the file system (a name in a folder "
             "can have at most 255 bytes there; this one has 256).\r\rChoose a shorter name for "
             "the output image."},
        {longPath, "The output \"" + longPath +
                       "\" cannot be used: the name is too long for the file system (a path can "
                       "have at most 4096 bytes; this one has " +
                       std::to_string(longPath.size()) +
                       ").\r\rChoose a shorter name for the output image."},
        // Its folder is missing, or is a file: the second stage could not
        // write it, after the first had run in full.
        {Work("no such folder/game.dax"), "The output \"" + Work("no such folder/game.dax") +
                                              "\" cannot be used: the folder \"" +
                                              Work("no such folder") + noFolder},
        {Work("sub/gone/../game.dax"), "The output \"" + Work("sub/gone/../game.dax") +
                                           "\" cannot be used: the folder \"" +
                                           Work("sub/gone/..") + noFolder},
        {Work("game.cso/game.dax"), "The output \"" + Work("game.cso/game.dax") +
                                        "\" cannot be used: \"" + Work("game.cso") +
                                        "\" is a file, not a folder.\r\rChoose an existing "
                                        "folder for the output image."},
    };
    // Taken after the input and the folder "sub" are made. The same list afterwards shows that no
    // case created an output, a folder or a temporary image.
    const QStringList before = WorkFiles();
    for (const auto& [output, message] : cases) {
        SCOPED_TRACE(output);
        messages_.shown.clear();
        Select("6", Work("game.cso"), output, Work("game.tmp"));
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
        EXPECT_EQ(messages_.shown[0].prompt, message);
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(WorkFiles(), before);
    EXPECT_TRUE(HoldsTheImage(Work("game.cso"), ImageFormat::CSO));
}

// An input that is not what the conversion starts from is refused before
// the output is looked at, with the conversion that fits it: no question,
// no converter, no file created or deleted.
TEST_F(ConversionJobTest, AnInputOfAnotherFormatIsRefusedWithTheConversionThatFits) {
    struct Case {
        const char* name;
        ImageFormat content;
        const char* tag;
        const char* message;  // after the quoted name
    };
    // The content decides, not the name: "game.iso" holds a compressed image in nine of the cases.
    // The advice keeps the wanted target, so a CSO given to ISO->DAX leads to CSO->DAX. Where the
    // content already has the target format, the advice turns round: a CSO given to ISO->CSO leads
    // to CSO->ISO. Plain data is never called an ISO outright, so there the advice begins with "If
    // it is an ISO image".
    const Case cases[] = {
        {"game.iso", ImageFormat::CSO, "1",
         " is a CSO image, but Compress ISO->DAX starts from an ISO image. Choose Convert "
         "CSO->DAX."},
        {"game.iso", ImageFormat::DAX, "1",
         " is a DAX image, but Compress ISO->DAX starts from an ISO image. Choose Uncompress "
         "DAX->ISO."},
        {"game.iso", ImageFormat::JSO, "1",
         " is a JSO image, but Compress ISO->DAX starts from an ISO image. Choose Convert "
         "JSO->DAX."},
        {"game.iso", ImageFormat::CSO, "2",
         " is a CSO image, but Compress ISO->CSO starts from an ISO image. Choose Uncompress "
         "CSO->ISO."},
        {"game.iso", ImageFormat::DAX, "2",
         " is a DAX image, but Compress ISO->CSO starts from an ISO image. Choose Convert "
         "DAX->CSO."},
        {"game.iso", ImageFormat::JSO, "2",
         " is a JSO image, but Compress ISO->CSO starts from an ISO image. Choose Convert "
         "JSO->CSO."},
        {"game.iso", ImageFormat::CSO, "3",
         " is a CSO image, but Compress ISO->JSO starts from an ISO image. Choose Convert "
         "CSO->JSO."},
        {"game.iso", ImageFormat::DAX, "3",
         " is a DAX image, but Compress ISO->JSO starts from an ISO image. Choose Convert "
         "DAX->JSO."},
        {"game.iso", ImageFormat::JSO, "3",
         " is a JSO image, but Compress ISO->JSO starts from an ISO image. Choose Uncompress "
         "JSO->ISO."},
        {"game.cso", ImageFormat::ISO, "6",
         " is not a CSO image, which Convert CSO->DAX starts from. If it is an ISO image, choose "
         "Compress ISO->DAX."},
        {"game.cso", ImageFormat::ISO, "11",
         " is not a CSO image, which Uncompress CSO->ISO starts from. If it is an ISO image, "
         "choose Compress ISO->CSO."},
        {"game.cso", ImageFormat::DAX, "7",
         " is a DAX image, but Convert CSO->JSO starts from a CSO image. Choose Convert "
         "DAX->JSO."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.name + " " +
                     std::string(FormatInfo(c.content).name));
        // Each case starts from an empty work folder and without a record, so the lists compared
        // below hold only what this case did.
        QDir(work_).removeRecursively();
        QDir().mkpath(work_);
        QFile::remove(record_);
        const std::string input = WriteImage(c.name, c.content);
        // An output that exists would bring the overwrite question.
        Write(Work("game.out"), "older");
        const QStringList before = WorkFiles();
        messages_.shown.clear();
        Select(c.tag, input, Work("game.out"), Work("game.tmp"));
        // Both follow-up steps are asked for, so that a job which went past the refusal would
        // leave a trace in the files or in log_.
        window_.killInput = window_.browse = true;
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].prompt, "\"" + input + "\"" + c.message);
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
        EXPECT_TRUE(Calls().empty());
        EXPECT_TRUE(log_.empty());
        // The input was read, and nothing else done to a file.
        EXPECT_EQ(events_, std::vector<std::string>{"read " + input});
        // The comparison above is with the whole list, so entries from this case must not reach
        // the next. The fixture's own reads and writes do not go through files_ and add nothing to
        // it.
        events_.clear();
        EXPECT_EQ(WorkFiles(), before);
        EXPECT_TRUE(HoldsTheImage(input, c.content));
        EXPECT_EQ(Read(Work("game.out")), "older");
    }
}

// No temporary name is given, so it is derived from the input as "game.tmp", which is also the
// output once "./game.tmp" is resolved. Using it would make the second stage read and write one
// file. The job moves on to "game.1.tmp" instead.
TEST_F(ConversionJobTest, ADerivedTemporaryNameNeverTakesTheOutputHoweverItIsSpelled) {
    WriteImage("game.cso", ImageFormat::CSO);
    Select("6", Work("game.cso"), Work("./game.tmp"), "");
    RunJob();
    // The text after << is evaluated only when the check fails. There is at least one message
    // then, so the index 0 is valid.
    EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0].prompt;
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The last argument of ciso.exe is its destination, so for the first of two stages it is the
    // temporary image the job chose.
    EXPECT_EQ(calls[0].back(), Work("game.1.tmp"));
    EXPECT_TRUE(HoldsTheImage(Work("game.tmp"), ImageFormat::DAX));
    EXPECT_FALSE(Exists(Work("game.1.tmp")));
}

TEST_F(ConversionJobTest, TwoStageModeRunsBothStagesThroughItsTemporaryFile) {
    WriteImage("game.cso", ImageFormat::CSO);
    Select("6", Work("game.cso"), Work("game.dax"), Work("game.tmp"));
    window_.useNC = true;
    window_.ncPosition = 2;
    RunJob();
    EXPECT_TRUE(messages_.shown.empty());
    // The whole argument lists are compared in order. The first stage decompresses into the
    // temporary image (level 0), and the second takes that same path as its source, which is how
    // the two stages are joined.
    const std::vector<std::vector<std::string>> expected = {
        {"ciso.exe", "0", Work("game.cso"), Work("game.tmp")},
        {"daxcr.exe", "-l9", "-a", "-v", "-s", Work("game.tmp"), Work("game.dax")}};
    EXPECT_EQ(Calls(), expected);
    EXPECT_TRUE(HoldsTheImage(Work("game.dax"), ImageFormat::DAX));
    EXPECT_FALSE(Exists(Work("game.tmp")));
    // killInput was not set, so the input must still be there after a success.
    EXPECT_TRUE(Exists(Work("game.cso")));
    // The window is hidden and shown once for each stage, not once for the whole job.
    EXPECT_EQ(log_, (std::vector<std::string>{"hide", "show", "hide", "show"}));
}

// A name that is not UTF-8 (as a command line gives it) reaches the real
// converters as its bytes: through a deleted input, a derived temporary
// image and back, the image comes home whole under the same name.
TEST_F(ConversionJobTest, ANameThatIsNotUtf8ConvertsAndComesBackByteForByte) {
    // The byte 0xE9 with nothing after it is an incomplete UTF-8 sequence. Turning this path into
    // a QString and back would not keep it, so this test uses std::string and std::filesystem
    // throughout and avoids the helpers that go through Qt.
    const std::string stem = work_.toStdString() + "/caf\xe9";
    testing::write_file(stem + ".iso", plain_);
    const struct {
        const char* tag;
        std::string input, output;
        bool killInput;
    } steps[] = {
        {"2", stem + ".iso", stem + ".cso", true},
        {"6", stem + ".cso", stem + ".dax", false},
        {"10", stem + ".dax", stem + ".iso", false},
    };
    // The output of each step is the input of the next. The first step deletes the ISO, so the one
    // found at the end must have come through CSO and DAX. The middle step has no temporary name
    // given and derives it from the input, bytes included.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tag);
        Select(step.tag, step.input, step.output, "");
        window_.killInput = step.killInput;
        RunJob();
        EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0].prompt;
    }
    const auto calls = Calls();
    // One call for the first step, two for the second, which goes through a temporary ISO, and one
    // for the third make four.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"ciso.exe", "9", stem + ".iso", stem + ".cso"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"ciso.exe", "0", stem + ".cso", stem + ".tmp"}));
    EXPECT_EQ(calls[2].back(), stem + ".dax");
    EXPECT_EQ(testing::read_file(stem + ".iso"), plain_);
    EXPECT_TRUE(HoldsTheImage(stem + ".cso", ImageFormat::CSO));
    // Nothing else is left: the temporary image went, under its own name.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work_.toStdString()))
        left.insert(entry.path().string());
    EXPECT_EQ(left, (std::set<std::string>{stem + ".iso", stem + ".cso", stem + ".dax"}));
}

// Here the temporary name is set in the window and a file already has it. The job must not take
// that as leave to overwrite or to clean up: it picks the numbered name "game.1.tmp", and at the
// end removes only that one.
TEST_F(ConversionJobTest, AFileUnderTheTemporaryNameIsNeverTouched) {
    WriteImage("game.jso", ImageFormat::JSO);
    Write(Work("game.tmp"), "precious");
    Select("8", Work("game.jso"), Work("game.cso"), Work("game.tmp"));
    RunJob();
    EXPECT_TRUE(messages_.shown.empty());
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].back(), Work("game.1.tmp"));
    EXPECT_EQ(Read(Work("game.tmp")), "precious");
    EXPECT_FALSE(Exists(Work("game.1.tmp")));
    EXPECT_TRUE(HoldsTheImage(Work("game.cso"), ImageFormat::CSO));
}

// The case "déf" has three characters in four bytes and gives way to "tmp"; "日本" has two
// characters in six bytes and stays. Counting bytes would treat these two names differently from
// what is expected here.
TEST_F(ConversionJobTest, AnEmptyTemporaryNameIsDerivedBesideTheInputByCharacters) {
    // The extension gives way to ".tmp"; a letter outside ASCII is one
    // character, never cut in two; a name without an extension keeps it all.
    const std::pair<const char*, const char*> cases[] = {
        {"game.dax", "game.tmp"},
        {"Spiel.déf", "Spiel.tmp"},
        {"game.日本", "game.日本.tmp"},
        {"disc", "disc.tmp"},
    };
    for (const auto& [input, temporary] : cases) {
        SCOPED_TRACE(input);
        // The record is deleted so that Calls holds this round's two calls only. The earlier
        // output must go as well, or the job would ask about overwriting it and the check for no
        // messages would fail.
        QFile::remove(record_);
        QFile::remove(work_ + "/game.jso");
        WriteImage(input, ImageFormat::DAX);
        Select("5", Work(input), Work("game.jso"), "");
        RunJob();
        EXPECT_TRUE(messages_.shown.empty());
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), 2u);
        // The derived name shows up twice, as the destination of the first stage and as the source
        // of the second. Both must agree, or the second converter would read nothing.
        EXPECT_EQ(calls[0].back(), Work(temporary));
        EXPECT_EQ(calls[1], (std::vector<std::string>{"jiso.exe", "-c", "-l", "9", "-i",
                                                      Work(temporary), "-o", Work("game.jso")}));
        EXPECT_FALSE(Exists(Work(temporary)));
        EXPECT_TRUE(HoldsTheImage(Work("game.jso"), ImageFormat::JSO));
    }
}

// ISO to JSO needs one converter and no temporary image. A name left in the window from earlier
// use must then be ignored, and above all not deleted in the clean-up.
TEST_F(ConversionJobTest, ASingleStageModeLeavesAnUnrelatedTemporaryFileAlone) {
    WriteImage("game.iso", ImageFormat::ISO);
    Write(Work("other.tmp"), "someone else's");
    Select("3", Work("game.iso"), Work("game.jso"), Work("other.tmp"));
    RunJob();
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(Read(Work("other.tmp")), "someone else's");
}

// An empty image goes through every form and comes back empty: a
// compressed image that declares no bytes gives an empty ISO, rightly.
TEST_F(ConversionJobTest, AnEmptyImageConvertsThroughEveryForm) {
    // WriteImage and HoldsTheImage both work from plain_, so emptying it changes the input and the
    // expected result together.
    plain_.clear();
    WriteImage("empty.iso", ImageFormat::ISO);
    const struct {
        const char* tag;
        const char* input;
        const char* output;
    } steps[] = {
        {"2", "empty.iso", "empty.cso"},
        {"7", "empty.cso", "empty.jso"},
        {"9", "empty.jso", "empty.dax"},
        {"10", "empty.dax", "back.iso"},
    };
    // The steps form a chain through all the forms, each reading what the last one wrote. The last
    // output is an ISO of zero bytes and must be accepted, because the size expected of it is zero
    // too. A converter that writes an empty file for an image of 100001 bytes is a failure, and is
    // tested as such elsewhere.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tag);
        messages_.shown.clear();
        Select(step.tag, Work(step.input), Work(step.output), Work("empty.tmp"));
        RunJob();
        ASSERT_TRUE(messages_.shown.empty()) << messages_.shown[0].prompt;
        EXPECT_TRUE(HoldsTheImage(Work(step.output), ModeByTag(step.tag)->target));
    }
    EXPECT_EQ(LeftOvers(), QStringList());
}

TEST_F(ConversionJobTest, TheTemporaryFileGoesEvenWhenTheUmaskMadeItReadOnly) {
    WriteImage("game.cso", ImageFormat::CSO);
    Select("7", Work("game.cso"), Work("game.jso"), Work("game.tmp"));
    // This takes the write permission from every file made from now on: a file asked for as 0644
    // becomes 0444. The converters inherit it. It applies to the whole process, so it is put back
    // straight after the job, before a check could end the test early.
    const mode_t saved = ::umask(0222);
    RunJob();
    ::umask(saved);
    EXPECT_TRUE(messages_.shown.empty()) << messages_.shown[0].prompt;
    // Removing a file needs write permission on its folder, not on the file, so the missing
    // permission is no reason to leave the temporary image behind.
    EXPECT_EQ(LeftOvers(), QStringList());
    EXPECT_TRUE(HoldsTheImage(Work("game.jso"), ImageFormat::JSO));
    // The umask did make the files it wrote read-only.
    struct stat info {};
    ASSERT_EQ(::stat(Work("game.jso").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);
}

// A program that changes the input where it is and puts its modification
// time back: only the change time shows it.
TEST_F(ConversionJobTest, AnInputChangedInPlaceIsSeenByItsChangeTime) {
    // The two cases change the input at different moments. In mode 2 the only converter is reading
    // it, so its output cannot be relied on and is removed. In mode 7 the change comes in the
    // second stage, which reads the temporary image; the output is then right, and only the
    // deletion of the input must be called off.
    struct Case {
        const char* what;
        const char* tag;
        const char* variable;  // the converter whose run sees the change
        bool killInput;
        std::string message;
    };
    const std::string iso = Work("game.iso"), cso = Work("game.cso");
    const Case cases[] = {
        {"while the converter reads it", "2", "ORVANEL_DOUBLE_CISO", false,
         "The image \"" + iso +
             "\" was changed while the converter ciso.exe read it, so what it wrote may mix old "
             "and new data.\r\rThe file it wrote there was removed."},
        {"before it would be deleted", "7", "ORVANEL_DOUBLE_JISO", true,
         "The input file \"" + cso +
             "\" was not deleted: it is no longer the file that was converted.\r\rIt was "
             "changed, or another file was put under its name, during the conversion."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseRealConverters();
        const ImageFormat source = ModeByTag(c.tag)->source;
        const std::string input =
            WriteImage(source == ImageFormat::ISO ? "game.iso" : "game.cso", source);
        // One side must be a std::string for the texts to be compared, since two char pointers
        // would be compared by address. Just two converters occur in the cases, so anything that
        // is not ciso is jiso.
        const std::string real =
            c.variable == std::string("ORVANEL_DOUBLE_CISO") ? ORVANEL_CISO_EXE : ORVANEL_JISO_EXE;
        ::setenv(c.variable, ("rewrite:" + input + ";run:" + real).c_str(), 1);
        QFile::remove(QString::fromStdString(Work("game.out")));
        messages_.shown.clear();
        Select(c.tag, input, Work("game.out"), Work("game.tmp"));
        window_.killInput = c.killInput;
        // Taken before the job and again after it. The assertions below make sure of the setting
        // itself: same file, same size and same modification time to the nanosecond. Without them
        // the case could pass because one of those differences gave the change away.
        const FileIdentity before = files_.Identify(input);
        RunJob();
        const FileIdentity after = files_.Identify(input);
        ASSERT_TRUE(after.SameFileAs(before));
        ASSERT_EQ(after.size, before.size);
        ASSERT_EQ(after.modifiedNanoseconds, before.modifiedNanoseconds);
        ASSERT_EQ(after.modifiedSeconds, before.modifiedSeconds);
        EXPECT_EQ(messages_.shown.size(), 1u);
        for (const FakeMessageBoxes::Shown& shown : messages_.shown) {
            EXPECT_EQ(shown.prompt, c.message);
            EXPECT_EQ(shown.style, MsgBoxStyle::Critical);
        }
        EXPECT_TRUE(Exists(input));
        EXPECT_EQ(LeftOvers(), QStringList());
        // The cases use different inputs. Without this, the ISO of the first would still lie in
        // the folder during the second.
        QFile::remove(QString::fromStdString(input));
    }
}

// Each case makes one converter fail in one way and then asks the same questions: what the message
// says, what is under the output's name, and whether the input, the window and the folder are as
// they should be. A new kind of failure needs only a new row.
TEST_F(ConversionJobTest, AFailedStageStopsTheJobKeepsTheInputAndSaysWhy) {
    // Images a misbehaving converter puts in place of its destination: a
    // valid image of the wrong plain size, in either form.
    const std::string prepared = root_.filePath("prepared").toStdString();
    // This is 51200 bytes, exactly 25 blocks of 2048. The images made from it are well formed, so
    // only the size they declare, compared with the 100001 bytes expected, can show that they are
    // wrong.
    const Bytes shortPlain(plain_.begin(), plain_.begin() + 51200);
    testing::write_file(prepared + ".cso", InFormat(ImageFormat::CSO, shortPlain));
    // The content is the same as that of the ".cso" file, but it needs its own copy: the case that
    // uses it moves it away, while a file that is "put" has to remain, as two cases share the
    // ".iso" one.
    testing::write_file(prepared + ".moved", InFormat(ImageFormat::CSO, shortPlain));
    testing::write_file(prepared + ".iso", Bytes(plain_.begin(), plain_.begin() + 4096));
    // A FIFO with no writer: opening it to read would wait for ever.
    ASSERT_EQ(::mkfifo((prepared + ".fifo").c_str(), 0644), 0);
    // A converter's progress line as it ends, and a usage text after the
    // reason of a refusal, as the converters print them.
    const std::string finalProgress = "\\r100%      0.0 MB/s  done in 0:00          \\n";
    const std::string usage =
        "usage: ciso.exe LEVEL SOURCE DESTINATION\\n  LEVEL 0      decompress\\n"
        "  LEVEL 1..9   compress\\nProgress goes to standard error\\nORVANEL_THREADS=N limits\\n"
        "--version prints the version.\\nExit status: 0 success, 1 failure, 2 bad command line.\\n";

    // What is under the output's name afterwards.
    enum class Output {
        None,      // nothing, before and after
        Old,       // an old output, there before (Yes to overwriting it), kept
        Replaced,  // an old output that the converter replaced: nothing after
        Fifo,      // the FIFO the converter put there
    };
    // The field for the variable has two uses. Normally it names the environment variable that
    // takes the actions; with one of the three markers it is the file name of a converter, which
    // is then damaged on disk.
    struct Case {
        const char* what;
        const char* tag;
        const char* variable;  // which converter misbehaves
        std::string actions;   // kMissing, kNotExecutable, kNotAProgram: the converter is so
        Output output;
        std::vector<std::string> inMessage;
        const char* never = nullptr;  // a text the message must not hold
    };
    const std::string kMissing = "<missing>", kNotExecutable = "<not executable>",
                      kNotAProgram = "<not a program>";
    const std::string ciso = app_.toStdString() + "/files/ciso.exe";
    // A status of 0 is a claim of success, so the cases that use this show that the job looks at
    // the destination itself and does not rely on the status.
    const char* const exitWithoutWriting = "print:done\\n;exit:0";
    // The expected texts are pieces, since a message also holds names and output that vary. Three
    // cases show how they are chosen. Six lines from "a" to "f" are printed and only "b" to "f"
    // are kept. A closing progress line is dropped, so "100%" must not appear. An old output that
    // was only changed in place is still the user's file, so it stays and "was removed" must not
    // be said; one that was replaced by another file is removed.
    const Case cases[] = {
        {"missing converter",
         "6",
         "ciso.exe",
         kMissing,
         Output::None,
         {"The converter \"" + ciso + "\" is missing.", "Installing Orvanel again"}},
        {"converter without the permission to run",
         "6",
         "ciso.exe",
         kNotExecutable,
         Output::None,
         {"The converter \"" + ciso + "\" is not allowed to run", "chmod +x"}},
        {"converter that is no program",
         "6",
         "ciso.exe",
         kNotAProgram,
         Output::None,
         {"The converter \"" + ciso + "\" is not a program this system can run."}},
        {"non-zero exit",
         "6",
         "ORVANEL_DOUBLE_CISO",
         "print:ciso: \"x\": block 3 is corrupt\\n;exit:1",
         Output::None,
         {"ciso.exe", "exit status 1", "block 3 is corrupt"}},
        {"non-zero exit after a progress line",
         "2",
         "ORVANEL_DOUBLE_CISO",
         "print:ciso.exe: \"x\": No space left on device\\n" + finalProgress + ";exit:1",
         Output::None,
         {"exit status 1.\r\rciso.exe: \"x\": No space left on device"},
         "100%"},
        {"the last five lines",
         "2",
         "ORVANEL_DOUBLE_CISO",
         "print:a\\nb\\nc\\nd\\ne\\nf\\n;exit:1",
         Output::None,
         {"exit status 1.\r\rb\rc\rd\re\rf"}},
        {"a bad command line: the reason first, then the usage",
         "2",
         "ORVANEL_DOUBLE_CISO",
         "print:ciso.exe: ORVANEL_THREADS must be a whole number from 1 to 64, not \"96\"\\n" +
             usage + ";exit:2",
         Output::None,
         {"The converter ciso.exe refused its arguments (exit status 2).\r\rciso.exe: "
          "ORVANEL_THREADS must be a whole number from 1 to 64, not \"96\""},
         "Exit status: 0 success"},
        {"killed",
         "11",
         "ORVANEL_DOUBLE_CISO",
         "kill",
         Output::None,
         {"ciso.exe", "stopped", "signal 9"}},
        {"second stage fails",
         "6",
         "ORVANEL_DOUBLE_DAXCR",
         "print:disk full\\n;exit:1",
         Output::None,
         {"daxcr.exe", "exit status 1", "disk full"}},
        {"exit 0 without writing, single stage",
         "3",
         "ORVANEL_DOUBLE_JISO",
         exitWithoutWriting,
         Output::None,
         {"jiso.exe ended without writing \"" + Work("game.out") + "\".", "done"}},
        {"exit 0 without writing, first of two stages",
         "7",
         "ORVANEL_DOUBLE_CISO",
         exitWithoutWriting,
         Output::None,
         {"ciso.exe ended without writing \"" + Work("game.tmp") + "\".", "done"}},
        {"exit 0 without writing, second of two stages",
         "7",
         "ORVANEL_DOUBLE_JISO",
         exitWithoutWriting,
         Output::None,
         {"jiso.exe ended without writing \"" + Work("game.out") + "\".", "done"}},
        {"exit 0 after removing the temporary file",
         "7",
         "ORVANEL_DOUBLE_CISO",
         "move:" + Work("game.tmp") + "|" + prepared + ".gone;exit:0",
         Output::None,
         {"ciso.exe ended without writing \"" + Work("game.tmp") + "\"."}},
        {"exit 0 without writing after Yes to overwriting",
         "2",
         "ORVANEL_DOUBLE_CISO",
         exitWithoutWriting,
         Output::Old,
         {"ciso.exe ended without writing \"" + Work("game.out") +
              "\": the old output there was not rewritten.",
          "done"}},
        {"exit 0 without writing after Yes, second of two stages",
         "9",
         "ORVANEL_DOUBLE_DAXCR",
         exitWithoutWriting,
         Output::Old,
         {"daxcr.exe ended without writing", "the old output there was not rewritten"}},
        {"the old output changed where it is, into no image",
         "2",
         "ORVANEL_DOUBLE_CISO",
         "rewrite:" + Work("game.out"),
         Output::Old,
         {"Found: truncated"},
         "was removed"},
        {"an empty output",
         "3",
         "ORVANEL_DOUBLE_JISO",
         "put:/dev/null",
         Output::None,
         {"jiso.exe wrote an empty \"" + Work("game.out") + "\"",
          "The file it wrote there was removed."}},
        {"the wrong format",
         "2",
         "ORVANEL_DOUBLE_CISO",
         "copy",
         Output::None,
         {"ciso.exe ended with status 0, but \"" + Work("game.out") + "\" is not the image",
          "Expected: a CSO image of 100001 bytes, the size of \"" + Work("game.iso") + "\".",
          "Found: not a CSO image (it does not start with \"CISO\")."}},
        {"the wrong format in the second stage",
         "8",
         "ORVANEL_DOUBLE_CISO",
         "copy",
         Output::None,
         {"Expected: a CSO image of 100001 bytes, the size of \"" + Work("game.tmp") + "\".",
          "Found: not a CSO image"}},
        {"a FIFO left as the destination",
         "2",
         "ORVANEL_DOUBLE_CISO",
         "move:" + prepared + ".fifo|" + Work("game.out") + ";exit:0",
         Output::Fifo,
         {"Found: it cannot be read: it is a device or a pipe, not a file."}},
        {"the wrong size, compressing",
         "2",
         "ORVANEL_DOUBLE_CISO",
         "put:" + prepared + ".cso",
         Output::None,
         {"Expected: a CSO image of 100001 bytes",
          "Found: a CSO image that declares 51200 bytes."}},
        {"the wrong size put in place of the old output",
         "2",
         "ORVANEL_DOUBLE_CISO",
         "move:" + prepared + ".moved|" + Work("game.out") + ";exit:0",
         Output::Replaced,
         {"Found: a CSO image that declares 51200 bytes.", "The file it wrote there was removed."}},
        {"the wrong size, decompressing",
         "11",
         "ORVANEL_DOUBLE_CISO",
         "put:" + prepared + ".iso",
         Output::None,
         {"Expected: an ISO image of 100001 bytes, the size \"" + Work("game.cso") + "\" declares.",
          "Found: an ISO image of 4096 bytes."}},
        {"the wrong size in the first of two stages",
         "5",
         "ORVANEL_DOUBLE_DAXCR",
         "put:" + prepared + ".iso",
         Output::None,
         {"daxcr.exe ended with status 0", "Found: an ISO image of 4096 bytes."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have deleted a converter, taken away its permission or overwritten
        // it, so the whole set is installed again, and the variables are reset with it.
        testing::InstallStandIns(app_);
        UseRealConverters();
        const QString converter = app_ + "/files/" + c.variable;
        if (c.actions == kMissing)
            QFile::remove(converter);
        else if (c.actions == kNotExecutable)
            ::chmod(converter.toLocal8Bit().constData(), 0644);
        else if (c.actions == kNotAProgram)
            Write(converter.toStdString(), "data, not a program\n");
        else
            ::setenv(c.variable, c.actions.c_str(), 1);
        const ImageFormat source = ModeByTag(c.tag)->source;
        // The input is named after its format because some expected messages quote it, such as the
        // size of "game.iso" or what "game.cso" declares.
        const std::string input = WriteImage(source == ImageFormat::ISO   ? "game.iso"
                                             : source == ImageFormat::CSO ? "game.cso"
                                             : source == ImageFormat::DAX ? "game.dax"
                                                                          : "game.jso",
                                             source);
        // This must come before the old output is written: the FIFO case leaves a pipe under this
        // name, and opening that for writing would wait for a reader.
        QFile::remove(QString::fromStdString(Work("game.out")));
        const bool oldOutput = c.output == Output::Old || c.output == Output::Replaced;
        if (oldOutput) Write(Work("game.out"), "older");
        // Only the cases that keep the old output use this. A file with the same content is not
        // enough for them; it must be the very same file.
        const FileIdentity old = files_.Identify(Work("game.out"));
        messages_.shown.clear();
        fileManager_.opened.clear();
        Select(c.tag, input, Work("game.out"), Work("game.tmp"));
        // Both steps that follow a success are asked for, so the checks below show that a failure
        // prevents them.
        window_.killInput = window_.browse = true;
        RunJob();
        // With an old output in place, the overwrite question comes first and the failure second.
        // The assertion also makes sure that back() has something to return.
        ASSERT_EQ(messages_.shown.size(), oldOutput ? 2u : 1u);
        const FakeMessageBoxes::Shown& failure = messages_.shown.back();
        EXPECT_EQ(failure.style, MsgBoxStyle::Critical);
        for (const std::string& piece : c.inMessage)
            EXPECT_NE(failure.prompt.find(piece), std::string::npos)
                << piece << " not in: " << failure.prompt;
        if (c.never) {
            EXPECT_EQ(failure.prompt.find(c.never), std::string::npos) << failure.prompt;
        }
        EXPECT_TRUE(HoldsTheImage(input, source));
        // A failed stage leaves nothing it wrote, and never takes what was
        // there before.
        struct stat info {};
        // "Replaced" ends like "None": the old file was already lost when the converter moved
        // another over it, and what lies there now is the converter's own wrong file, so it goes.
        switch (c.output) {
            case Output::None:
            case Output::Replaced:
                EXPECT_FALSE(Exists(Work("game.out")));
                break;
            case Output::Old:
                EXPECT_TRUE(files_.Identify(Work("game.out")).SameFileAs(old));
                // The in-place change may alter the first byte of "older", so the comparison
                // starts at the second. What is left shows that the file was neither emptied nor
                // written anew.
                EXPECT_EQ(Read(Work("game.out")).mid(1), "lder");
                break;
            case Output::Fifo:
                // lstat looks at the entry itself and never opens it, so this cannot hang on the
                // pipe.
                EXPECT_TRUE(::lstat(Work("game.out").c_str(), &info) == 0 &&
                            S_ISFIFO(info.st_mode));
                break;
        }
        EXPECT_EQ(LeftOvers(), QStringList());
        EXPECT_TRUE(fileManager_.opened.empty());
        // The window is hidden during a stage, so a job that returned early on failure without
        // showing it again would leave the user without a window.
        EXPECT_TRUE(window_.visible);
        QFile::remove(QString::fromStdString(input));
    }
}

TEST_F(ConversionJobTest, AfterSuccessTheInputIsDeletedBeforeTheFolderOpens) {
    WriteImage("game.iso", ImageFormat::ISO);
    Select("1", Work("game.iso"), Work("game.dax"), "");
    window_.browseFolder = work_.toStdString() + "/";
    window_.killInput = window_.browse = true;
    bool inputGoneWhenOpened = false;
    // The order of deleting and opening cannot be read from the logs, because the two go to
    // different lists. This file manager looks at the disk at the very moment it is asked to open
    // the folder, and then behaves as the usual one does.
    struct Watching : FakeFileManager {
        std::function<void()> onOpen;
        std::string OpenFolder(const std::string& folder, FailureReport failed) override {
            onOpen();
            return FakeFileManager::OpenFolder(folder, std::move(failed));
        }
    } watching;
    watching.onOpen = [&] { inputGoneWhenOpened = !Exists(Work("game.iso")); };
    // RunJob passes the fixture's own file manager, so the services are put together by hand here
    // to get the watching one in.
    Services services{messages_,          files_,   processes_, clock_, watching,
                      app_.toStdString(), &display_};
    RunConversionJob(window_, services);
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_EQ(watching.opened, std::vector<std::string>{work_.toStdString() + "/"});
    EXPECT_TRUE(inputGoneWhenOpened);
    EXPECT_TRUE(HoldsTheImage(Work("game.dax"), ImageFormat::DAX));
}

TEST_F(ConversionJobTest, FailuresOfTheStepsAfterTheConversionAreReported) {
    WriteImage("game.cso", ImageFormat::CSO);
    Select("7", Work("game.cso"), Work("game.jso"), Work("game.tmp"));
    window_.killInput = window_.browse = true;
    window_.browseFolder = "/nowhere/";
    // Three separate failures are set: for removing the temporary image, for deleting the input
    // and for opening the folder. Each must be reported in that order without stopping the ones
    // after it, and none of them undoes the conversion, which already succeeded.
    files_.deleteFailure = "the file is read-only";
    files_.killFailure = "Permission denied";
    fileManager_.failure = "the folder does not exist";
    RunJob();
    // The loop below indexes the messages, so the number must be certain first.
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
    EXPECT_TRUE(HoldsTheImage(Work("game.jso"), ImageFormat::JSO));
}

// The file manager answers once the job is over; a failure it reports then
// is shown with the folder and its reason.
TEST_F(ConversionJobTest, AFileManagerThatFailsLaterIsReported) {
    WriteImage("game.iso", ImageFormat::ISO);
    Select("2", Work("game.iso"), Work("game.cso"), "");
    window_.browse = true;
    window_.browseFolder = work_.toStdString() + "/";
    RunJob();
    // Nothing may be shown yet: when the job returns, the file manager has not given its answer.
    EXPECT_TRUE(messages_.shown.empty());
    ASSERT_TRUE(fileManager_.reportLater);
    // RunJob has returned, and its local services are gone with it. The report must therefore
    // depend only on what still exists now, and carry the folder's name with it for the message.
    fileManager_.reportLater("no file manager was found to open it");
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].prompt, "The folder \"" + work_.toStdString() +
                                             "/\" could not be opened in the file manager: no "
                                             "file manager was found to open it");
    EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
}

TEST_F(ConversionJobTest, TheInputIsDeletedOnlyAfterThePassFoundItsImageInTheOutput) {
    WriteImage("game.cso", ImageFormat::CSO);
    Select("7", Work("game.cso"), Work("game.jso"), Work("game.tmp"));
    window_.killInput = true;
    RunJob();
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_FALSE(Exists(Work("game.cso")));
    EXPECT_TRUE(HoldsTheImage(Work("game.jso"), ImageFormat::JSO));

    // The pass read both images between its start and its end, and the
    // input went only after that.
    const long begin = EventAt("verify begin"), end = EventAt("verify end");
    ASSERT_GE(begin, 0);
    EXPECT_LT(EventAt("read " + Work("game.cso"), begin), end);
    EXPECT_LT(EventAt("read " + Work("game.jso"), begin), end);
    // A read that never happened gives -1 and would count as being before the end. This line rules
    // that out for the output.
    EXPECT_GT(EventAt("read " + Work("game.jso"), begin), begin);
    // This also fails if the input was never deleted, as -1 is not greater than the end.
    EXPECT_LT(end, EventAt("kill " + Work("game.cso")));
    EXPECT_EQ(display_.ended, 1);
    // Progress is counted in bytes of the plain image, not of the compressed files, so the last
    // report has 100001 for both numbers.
    ASSERT_FALSE(display_.progress.empty());
    EXPECT_EQ(display_.progress.back(),
              std::make_pair(std::uint64_t(kImageSize), std::uint64_t(kImageSize)));
    // The main window was hidden during the pass, as during each stage.
    EXPECT_EQ(log_, (std::vector<std::string>{"hide", "show", "hide", "show", "hide", "show"}));
}

// The check can be stopped, at its start or once it is under way: the input
// and the output are kept, it is said so as news, and nothing else follows.
TEST_F(ConversionJobTest, AStoppedCheckKeepsTheInputAndTheOutput) {
    // A limit of 0 stops the check at its start, and 1 lets it get under way first. Both must end
    // in the same way: an unfinished check proves nothing, so the input may not be deleted.
    for (const int stopAfter : {0, 1}) {
        SCOPED_TRACE(stopAfter);
        // Each round keeps its output. Left there, it would bring the overwrite question in the
        // second round, and so a second message.
        QFile::remove(QString::fromStdString(Work("game.jso")));
        const std::string input = WriteImage("game.cso", ImageFormat::CSO);
        Select("7", input, Work("game.jso"), Work("game.tmp"));
        window_.killInput = window_.browse = true;
        display_.stopAfter = stopAfter;
        messages_.shown.clear();
        fileManager_.opened.clear();
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].prompt,
                  "The input was kept: the check was stopped before it finished.");
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Information);
        EXPECT_TRUE(HoldsTheImage(input, ImageFormat::CSO));
        EXPECT_TRUE(HoldsTheImage(Work("game.jso"), ImageFormat::JSO));
        EXPECT_EQ(EventAt("kill " + input), -1);
        EXPECT_TRUE(fileManager_.opened.empty());
    }
    // One for each round: the display is closed even when the check is stopped.
    EXPECT_EQ(display_.ended, 2);
    // The window said what the check is for.
    EXPECT_EQ(display_.texts.back(), "Reading \"" + Work("game.jso") +
                                         "\" back to check that it holds the image of \"" +
                                         Work("game.cso") + "\", before the input is deleted.");
}

// Reading everything back serves only to permit the deletion. Without that request the job must
// not spend the time, so neither the display nor the event list may show a pass.
TEST_F(ConversionJobTest, WithoutDeleteInputNoPassRuns) {
    WriteImage("game.iso", ImageFormat::ISO);
    Select("2", Work("game.iso"), Work("game.cso"), "");
    RunJob();
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_TRUE(display_.texts.empty());
    EXPECT_EQ(EventAt("verify begin"), -1);
    EXPECT_TRUE(HoldsTheImage(Work("game.iso"), ImageFormat::ISO));
}

TEST_F(ConversionJobTest, AnOutputThatDiffersInOneBlockKeepsBothAndSaysWhere) {
    // A valid image of the right size whose block 20 differs from the input's.
    Bytes changed = plain_;
    // This is byte 40965, in block 20 at offset 5. The position in the message refers to the plain
    // image, so it is the same number in all four cases, whichever formats are compared.
    const std::uint64_t at = 20 * 2048 + 5;
    // XOR with a value other than zero always changes the byte, whatever it was, so the images are
    // certain to differ here and nowhere else.
    changed[at] ^= 0x5a;
    const std::string prepared = root_.filePath("changed").toStdString();
    struct Case {
        const char* tag;
        const char* variable;  // the converter that writes the changed image
        ImageFormat written;
    };
    // Format and size are right in all of these, so the checks after the stage let them through.
    // Only the comparison of contents before the deletion can find the difference. The pairs cover
    // a plain image on either side and two compressed ones against each other.
    const Case cases[] = {
        {"2", "ORVANEL_DOUBLE_CISO", ImageFormat::CSO},   // an ISO against a CSO
        {"11", "ORVANEL_DOUBLE_CISO", ImageFormat::ISO},  // a CSO against an ISO
        {"6", "ORVANEL_DOUBLE_DAXCR", ImageFormat::DAX},  // a CSO against a DAX
        {"9", "ORVANEL_DOUBLE_DAXCR", ImageFormat::DAX},  // a JSO against a DAX
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        UseRealConverters();
        // The prepared file is written again for each case in the format its converter should
        // produce. A wrong format would be refused earlier, by another check and with another
        // message.
        testing::write_file(prepared, InFormat(c.written, changed));
        ::setenv(c.variable, ("put:" + prepared).c_str(), 1);
        const ImageFormat source = ModeByTag(c.tag)->source;
        const std::string input = WriteImage("game.in", source);
        QFile::remove(QString::fromStdString(Work("game.out")));
        messages_.shown.clear();
        Select(c.tag, input, Work("game.out"), Work("game.tmp"));
        window_.killInput = true;
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
        EXPECT_EQ(messages_.shown[0].prompt,
                  "The output image \"" + Work("game.out") +
                      "\" is wrong: it does not hold the image of the input \"" + input +
                      "\".\r\rThey first differ at byte " + std::to_string(at) +
                      ".\r\rThe input was kept, and so was the output.");
        EXPECT_TRUE(HoldsTheImage(input, source));
        // The output is kept exactly as the converter left it. Comparing the bytes works because
        // compressing the same data at the same level gives the same file.
        EXPECT_EQ(testing::read_file(Work("game.out")), InFormat(c.written, changed));
        EXPECT_EQ(LeftOvers(), QStringList());
    }
}

// Reading the output back with the same code that accepted it earlier would repeat its leniency.
// Before an input is deleted, a second decoder has to agree, and when it does not, the input and
// the output both stay.
TEST_F(ConversionJobTest, AnOutputThatOnlyOurOwnReaderTakesKeepsTheInput) {
    // A JSO of the input's image whose block stream has a byte after its
    // end marker: our reader decodes it, liblzo2 refuses it.
    const Bytes jso = InFormat(ImageFormat::JSO, plain_);
    const std::size_t block = testing::first_compressed_jso_block(jso);
    const std::string prepared = root_.filePath("odd.jso").toStdString();
    testing::write_file(prepared, testing::jso_with_a_byte_after_block(jso, block));
    // This makes sure of the setting: if our own reader refused the file too, the job would stop
    // at an earlier check and this test would say nothing about the second decoder.
    ASSERT_TRUE(HoldsTheImage(prepared, ImageFormat::JSO));
    ::setenv("ORVANEL_DOUBLE_JISO", ("put:" + prepared).c_str(), 1);
    const std::string input = WriteImage("game.iso", ImageFormat::ISO);
    Select("3", input, Work("game.jso"), "");
    window_.killInput = true;
    RunJob();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
    EXPECT_EQ(messages_.shown[0].prompt,
              "The output image \"" + Work("game.jso") +
                  "\" is damaged: it could not be read back: block " + std::to_string(block) +
                  " is corrupt (bytes follow the end of its LZO1X stream)\r\rThe input was kept, "
                  "and so was the output.");
    EXPECT_TRUE(HoldsTheImage(input, ImageFormat::ISO));
    EXPECT_EQ(EventAt("kill " + input), -1);
}

TEST_F(ConversionJobTest, AnInputReplacedDuringTheConversionIsNeverDeleted) {
    // Another image is moved in under the input's name while the second
    // stage runs; the output holds the first one.
    const std::string other = root_.filePath("other.cso").toStdString();
    Bytes otherPlain = plain_;
    // One changed bit gives a valid image of the same size with other content. The replacement
    // therefore passes as a CSO of 100001 bytes, and deleting it would lose an image that was
    // never converted.
    otherPlain[0] ^= 1;
    testing::write_file(other, InFormat(ImageFormat::CSO, otherPlain));
    const std::string input = WriteImage("game.cso", ImageFormat::CSO);
    ::setenv("ORVANEL_DOUBLE_JISO",
             ("move:" + other + "|" + input + ";run:" ORVANEL_JISO_EXE).c_str(), 1);
    Select("7", input, Work("game.jso"), Work("game.tmp"));
    window_.killInput = window_.browse = true;
    RunJob();
    ASSERT_EQ(messages_.shown.size(), 1u);
    // The file under the input's name also differs from the output in its first byte. The message
    // must still be about the replaced file, not about a wrong output, since the output is right.
    EXPECT_EQ(messages_.shown[0].prompt,
              "The input file \"" + input +
                  "\" was not deleted: it is no longer the file that was converted.\r\rIt was "
                  "changed, or another file was put under its name, during the conversion.");
    EXPECT_EQ(testing::read_file(input), InFormat(ImageFormat::CSO, otherPlain));
    EXPECT_TRUE(HoldsTheImage(Work("game.jso"), ImageFormat::JSO));
    EXPECT_EQ(EventAt("kill " + input), -1);
    // The conversion itself succeeded: the folder still opens.
    EXPECT_EQ(fileManager_.opened.size(), 1u);
}

TEST_F(ConversionJobTest, AnInputReplacedDuringThePassIsNeverDeleted) {
    const std::string input = WriteImage("game.iso", ImageFormat::ISO);
    const std::string copy = Work("copy.iso");
    testing::write_file(copy, plain_);
    // Once the pass has the input open, an identical copy takes its name:
    // the pass finds the output right, and still the copy must stay.
    files_.beforeRead = [&](const std::string& path) {
        // The output is also read by the check after the stage, before the pass begins. The second
        // condition skips that read, so the swap happens in the middle of the pass. It can work
        // only once, because the copy is gone after the rename.
        if (path == Work("game.cso") && EventAt("verify begin") >= 0) {
            ASSERT_EQ(std::rename(copy.c_str(), input.c_str()), 0);
        }
    };
    Select("2", input, Work("game.cso"), "");
    window_.killInput = true;
    RunJob();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_NE(messages_.shown[0].prompt.find(
                  "was not deleted: it is no longer the file that was converted"),
              std::string::npos)
        << messages_.shown[0].prompt;
    // The copy having left its old name shows that the swap did take place, and so that the job
    // met the situation this test is about.
    EXPECT_FALSE(Exists(copy));
    EXPECT_TRUE(HoldsTheImage(input, ImageFormat::ISO));
    EXPECT_EQ(EventAt("kill " + input), -1);
    EXPECT_EQ(display_.ended, 1);
}

TEST_F(ConversionJobTest, AnOutputThatIsNotARegularFileIsRefusedBeforeAnythingRuns) {
    const std::string input = WriteImage("game.iso", ImageFormat::ISO);
    const std::string folder = Work("folder.cso"), fifo = Work("fifo.cso"),
                      device = Work("null.cso"), broken = Work("broken.cso");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // A link is judged by what it leads to, so this one counts as a device though the entry itself
    // is a link. The next one has no target at all. A plain test for existence would call that
    // name free, so it needs a message of its own.
    ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
    ASSERT_EQ(::symlink(Work("nothing").c_str(), broken.c_str()), 0);
    const std::pair<std::string, const char*> cases[] = {
        {folder, "is a folder, not a file"},
        {fifo, "is a device or a pipe, not a file"},
        {device, "is a device or a pipe, not a file"},
        {broken, "is a link that leads nowhere"},
    };
    // No old output is asked about here: these are refused outright, without the choice of
    // overwriting that an ordinary file gets.
    for (const auto& [output, what] : cases) {
        SCOPED_TRACE(output);
        messages_.shown.clear();
        Select("2", input, output, "");
        window_.killInput = true;
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
        EXPECT_EQ(messages_.shown[0].prompt,
                  "The output \"" + output + "\" " + what +
                      ".\r\rIt is never replaced: choose another name for the output image.");
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(HoldsTheImage(input, ImageFormat::ISO));
    // The pipe, the link and the folder must still be what they were. For the link lstat is
    // needed, since stat would report the device behind it.
    struct stat info {};
    EXPECT_TRUE(::stat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    EXPECT_TRUE(::lstat(device.c_str(), &info) == 0 && S_ISLNK(info.st_mode));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());
}

// The temporary name is claimed by creating the file before the first converter starts. If that is
// impossible the job ends there, with nothing converted and the input kept even though its
// deletion was asked for.
TEST_F(ConversionJobTest, ATemporaryFileThatCannotBeClaimedStopsTheJob) {
    WriteImage("game.cso", ImageFormat::CSO);
    struct Case {
        const char* what;
        std::string createFailure;
        bool everyNameTaken;
        std::string message;
    };
    // In the first case the name is free and creating it fails, so the message gives the system's
    // reason. In the second no reason exists: each candidate, such as "game.tmp" or "game.1.tmp",
    // is reported as taken, so the search for a number must end at some point rather than go on
    // for ever.
    const Case cases[] = {
        {"the name is free but cannot be created", "Permission denied", false,
         "The temporary file \"" + Work("game.tmp") + "\" could not be created: Permission denied"},
        {"every numbered name is taken", "", true,
         "No free name was found for the temporary file beside \"" + Work("game.tmp") + "\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages_.shown.clear();
        files_.createFailure = c.createFailure;
        // The hook is set anew in each round and refers to the case of that round. It claims every
        // path that ends in ".tmp"; the length is compared first, so that the position size() - 4
        // cannot wrap round below zero.
        files_.taken = [&c](const std::string& path) {
            return c.everyNameTaken && path.size() > 4 &&
                   path.compare(path.size() - 4, 4, ".tmp") == 0;
        };
        Select("7", Work("game.cso"), Work("game.jso"), Work("game.tmp"));
        window_.killInput = true;
        RunJob();
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].style, MsgBoxStyle::Critical);
        EXPECT_EQ(messages_.shown[0].prompt, c.message);
        EXPECT_TRUE(Calls().empty());
        EXPECT_TRUE(HoldsTheImage(Work("game.cso"), ImageFormat::CSO));
        EXPECT_EQ(LeftOvers(), QStringList());
        EXPECT_FALSE(Exists(Work("game.jso")));
    }
}

}  // namespace
}  // namespace orvanel
