// Images given from outside the file dialogs: the file named on the command
// line and files dropped on the window. One existing file fills the names
// exactly as the input dialog does; anything else is refused with a short
// message and changes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QUrl>
#include <fstream>
#include <functional>

#include "CommandLine.h"
#include "GivenFiles.h"
#include "WindowFixture.h"

namespace orvanel::testing {
namespace {

// Everything a choice of input can change, and what it showed.
struct Outcome {
    std::string input, output, temporary, inputBox, outputBox, folder, mode;
    std::vector<std::pair<std::string, int>> shown;

    bool operator==(const Outcome& other) const {
        return std::tie(input, output, temporary, inputBox, outputBox, folder, mode, shown) ==
               std::tie(other.input, other.output, other.temporary, other.inputBox, other.outputBox,
                        other.folder, other.mode, other.shown);
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "input " << o.input << ", output " << o.output << ", tmp " << o.temporary << ", boxes "
        << o.inputBox << " | " << o.outputBox << ", folder " << o.folder << ", mode " << o.mode
        << ", shown:";
    for (const auto& [prompt, style] : o.shown) out << " [" << style << "] " << prompt;
    return out;
}

QUrl FileUrl(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

class GivenFilesTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
    }

    // A fresh window in the mode, with nothing shown yet.
    void Fresh(const char* modeButton) {
        window_ = std::make_unique<frmMain>(services_, dialogs_);
        window_->SetEndProgram([this] { ++exits_; });
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        Click(modeButton);
        messages_.shown.clear();
    }

    // A file that starts as an image of the format does; only its first
    // bytes are read here.
    std::string MakeFile(const std::string& relative, ImageFormat format = ImageFormat::ISO) {
        const std::string path = root_ + "/" + relative;
        const QString name = QString::fromStdString(path);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(name).path()));
        QFile file(name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string_view magic = FormatInfo(format).magic;
        file.write(magic.data(), static_cast<qint64>(magic.size()));
        file.write("image");
        return path;
    }

    Outcome Now() const {
        Outcome o{window_->InputFile(),
                  window_->OutputFile(),
                  window_->tmpFile(),
                  Text("txtInput"),
                  Text("txtOutput"),
                  window_->BrowseFolder(),
                  window_->SelectedMode() ? std::string(window_->SelectedMode()->optionButton)
                                          : std::string(),
                  {}};
        for (const auto& shown : messages_.shown) o.shown.emplace_back(shown.prompt, shown.style);
        return o;
    }

    // Drops the data on the widget as a file manager would, offering copy
    // and move; returns the action the drop was accepted with (IgnoreAction
    // when it was refused) once the window has handled it.
    Qt::DropAction DropOn(QWidget* target, const QMimeData& data,
                          Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction,
                          Qt::KeyboardModifiers keys = Qt::NoModifier) {
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, keys);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(at, offered, &data, Qt::LeftButton, keys);
        const std::size_t before = messages_.shown.size();
        QApplication::sendEvent(target, &drop);
        if (drop.isAccepted()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return messages_.shown.size() > before; }))
                << "the drop showed nothing";
        }
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    Qt::DropAction DropFiles(QWidget* target, const std::vector<std::string>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        QStringList text;
        for (const std::string& path : paths) {
            urls << FileUrl(path);
            text << FileUrl(path).toString();
        }
        data.setUrls(urls);
        // File managers offer the names as text too, which a text box takes.
        data.setText(text.join('\n'));
        return DropOn(target, data);
    }

    // The names as main() gets them: bytes, after the program's own name.
    void GiveArguments(const QStringList& names) {
        std::vector<std::string> bytes{"orvanel"};
        for (const QString& name : names) bytes.push_back(QFile::encodeName(name).toStdString());
        GiveArgumentBytes(bytes);
    }
    void GiveArgumentBytes(std::vector<std::string> argv) {
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        window_->OpenGivenFiles(
            ReadCommandLine(static_cast<int>(argv.size()), pointers.data()).files);
    }

    QTemporaryDir dir_;
    std::string root_;
};

struct ImageCase {
    const char* file;  // below the test's folder
    const char* mode;
    const char* output;
    const char* temporary;
    ImageFormat content;
};

// Each way of giving the file fills the names, boxes and folder exactly as
// choosing it in the input dialog does, and shows the same folder message.
TEST_F(GivenFilesTest, ArgumentAndDropFillTheNamesAsTheInputDialogDoes) {
    const ImageCase cases[] = {
        {"Game.iso", "optISOCSO", "Game.cso", "Game.tmp", ImageFormat::ISO},
        {"Game.cso", "optCSOJSO", "Game.jso", "Game.tmp", ImageFormat::CSO},
        {"GAME.ISO", "optISODAX", "GAME.dax", "GAME.tmp", ImageFormat::ISO},
        {"Mes Jeux/Été à Zürich.jso", "optJSOISO", "Mes Jeux/Été à Zürich.iso",
         "Mes Jeux/Été à Zürich.tmp", ImageFormat::JSO},
    };
    const QString home = QDir::currentPath();
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = MakeFile(c.file, c.content);
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        const Outcome expected{path,   root_ + "/" + c.output,         root_ + "/" + c.temporary,
                               path,   root_ + "/" + c.output,         folder,
                               c.mode, {{folder, MsgBoxStyle::OkOnly}}};

        const std::vector<std::pair<const char*, std::function<void()>>> ways{
            {"input dialog",
             [&] {
                 dialogs_.Choose(path);
                 Click("cmdInput");
             }},
            {"absolute argument", [&] { GiveArguments({QString::fromStdString(path)}); }},
            {"argument relative to the current folder",
             [&] {
                 ASSERT_TRUE(QDir::setCurrent(dir_.path()));
                 GiveArguments({QString::fromUtf8(c.file)});
                 QDir::setCurrent(home);
             }},
            {"drop on the window",
             [&] { EXPECT_EQ(DropFiles(window_.get(), {path}), Qt::CopyAction); }},
            {"drop on the input box",
             [&] { EXPECT_EQ(DropFiles(Find("txtInput"), {path}), Qt::CopyAction); }},
            {"drop on the output box",
             [&] { EXPECT_EQ(DropFiles(Find("txtOutput"), {path}), Qt::CopyAction); }},
        };
        for (const auto& [way, give] : ways) {
            SCOPED_TRACE(way);
            Fresh(c.mode);
            give();
            EXPECT_EQ(Now(), expected);
        }
    }
}

// A given image selects the conversion that starts from its format, known
// by its first bytes whatever its name says, without the question a mode
// switch asks when names are entered; the caption and the proposed output
// follow. The selected target stays where a conversion to it exists.
TEST_F(GivenFilesTest, AGivenImageSelectsTheConversionFromItsFormat) {
    struct Case {
        const char* selected;
        const char* file;
        ImageFormat content;
        const char* mode;
        const char* caption;
        const char* output;
    };
    const Case cases[] = {
        // From ISO.
        {"optISOCSO", "Game.iso", ImageFormat::ISO, "optISOCSO", "Compress", "Game.cso"},
        {"optISOCSO", "Game.cso", ImageFormat::CSO, "optCSOISO", "Uncompress", "Game.iso"},
        {"optISOCSO", "Game.dax", ImageFormat::DAX, "optDAXCSO", "Convert", "Game.cso"},
        {"optISOCSO", "Game.jso", ImageFormat::JSO, "optJSOCSO", "Convert", "Game.cso"},
        // To ISO.
        {"optJSOISO", "Game.iso", ImageFormat::ISO, "optISOCSO", "Compress", "Game.cso"},
        {"optJSOISO", "Game.cso", ImageFormat::CSO, "optCSOISO", "Uncompress", "Game.iso"},
        {"optJSOISO", "Game.dax", ImageFormat::DAX, "optDAXISO", "Uncompress", "Game.iso"},
        {"optJSOISO", "Game.jso", ImageFormat::JSO, "optJSOISO", "Uncompress", "Game.iso"},
        // Between compressed formats.
        {"optCSODAX", "Game.iso", ImageFormat::ISO, "optISODAX", "Compress", "Game.dax"},
        {"optCSODAX", "Game.cso", ImageFormat::CSO, "optCSODAX", "Convert", "Game.dax"},
        {"optCSODAX", "Game.dax", ImageFormat::DAX, "optDAXISO", "Uncompress", "Game.iso"},
        {"optCSODAX", "Game.jso", ImageFormat::JSO, "optJSODAX", "Convert", "Game.dax"},
        // The first bytes decide, not the name.
        {"optISODAX", "Renamed.iso", ImageFormat::CSO, "optCSODAX", "Convert", "Renamed.dax"},
        {"optCSOJSO", "Renamed.cso", ImageFormat::ISO, "optISOJSO", "Compress", "Renamed.jso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selected) + " given " + c.file + " holding " +
                     std::string(FormatInfo(c.content).name));
        const std::string path = MakeFile(c.file, c.content);
        const std::string folder = root_ + "/";
        const std::vector<std::pair<const char*, std::function<void()>>> ways{
            {"argument", [&] { GiveArguments({QString::fromStdString(path)}); }},
            {"drop", [&] { EXPECT_EQ(DropFiles(window_.get(), {path}), Qt::CopyAction); }},
        };
        for (const auto& [way, give] : ways) {
            SCOPED_TRACE(way);
            Fresh(c.selected);
            // Names entered: a switch by hand would ask first.
            Type("txtOutput", "/somewhere/else.out");
            give();
            EXPECT_EQ(Now(), (Outcome{path,
                                      root_ + "/" + c.output,
                                      path.substr(0, path.size() - 4) + ".tmp",
                                      path,
                                      root_ + "/" + c.output,
                                      folder,
                                      c.mode,
                                      {{folder, MsgBoxStyle::OkOnly}}}));
            EXPECT_EQ(window_->optSelected(), window_->SelectedMode()->tag);
            EXPECT_EQ(Text("cmdCompress"), c.caption);
        }
    }
}

// A name on the command line is taken as the bytes the system gave, also
// when they are not UTF-8: the file is found, and the names derived from it
// keep those bytes while the boxes show them as well as they can. A name
// after "--" may start with a dash.
TEST_F(GivenFilesTest, ANameOnTheCommandLineIsTakenAsItsBytes) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;  // after the program's name
        std::string file;               // below the test's folder
        std::string output, temporary;
    };
    const std::string folder = root_ + "/";
    const Case cases[] = {
        {"a name that is not UTF-8",
         {folder + "caf\xe9.cso"},
         "caf\xe9.cso",
         "caf\xe9.dax",
         "caf\xe9.tmp"},
        {"the same, relative", {"caf\xe9.cso"}, "caf\xe9.cso", "caf\xe9.dax", "caf\xe9.tmp"},
        {"no extension and not UTF-8",
         {"--", folder + "disc\xff"},
         "disc\xff",
         "disc\xff.dax",
         "disc\xff.tmp"},
        {"a leading dash after --", {"--", "-game.cso"}, "-game.cso", "-game.dax", "-game.tmp"},
        {"a name like an option after --", {"--", "--help"}, "--help", "--help.dax", "--help.tmp"},
    };
    const QString home = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder + c.file;
        std::ofstream(path, std::ios::binary) << "CISO";
        Fresh("optISODAX");
        std::vector<std::string> argv{"orvanel"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        GiveArgumentBytes(argv);
        EXPECT_TRUE(files_.FileExists(window_->InputFile()));
        EXPECT_EQ(Now(), (Outcome{path,
                                  folder + c.output,
                                  folder + c.temporary,
                                  QString::fromStdString(path).toStdString(),
                                  QString::fromStdString(folder + c.output).toStdString(),
                                  folder,
                                  "optCSODAX",
                                  {{folder, MsgBoxStyle::OkOnly}}}));
        ::unlink(path.c_str());
    }
    QDir::setCurrent(home);
}

TEST_F(GivenFilesTest, WithoutAnArgumentNothingChanges) {
    Fresh("optISODAX");
    const Outcome before = Now();
    GiveArguments({});
    EXPECT_EQ(Now(), before);
    EXPECT_TRUE(messages_.shown.empty());
}

// Several files, a folder, a name that is no regular file, a missing file,
// and a drop of something that is not a file: one short critical message,
// and the names, boxes, folder and mode stay as they were.
TEST_F(GivenFilesTest, AnythingButOneExistingFileIsRefusedWithAMessage) {
    const std::string one = MakeFile("One.iso"), two = MakeFile("Two.iso");
    const std::string folder = root_ + "/A Folder.iso";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const std::string missing = root_ + "/Missing.iso";
    const std::string pipe = root_ + "/Pipe.iso", link = root_ + "/Link.iso";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(missing.c_str(), link.c_str()), 0);

    const struct {
        const char* what;
        std::function<void()> give;
        std::string message;
    } cases[] = {
        {"two arguments",
         [&] {
             GiveArguments({QString::fromStdString(one), QString::fromStdString(two)});
         },
         kOneImageAtATime},
        {"two files dropped",
         [&] {
             DropFiles(window_.get(), {one, two});
         },
         kOneImageAtATime},
        {"two files dropped on the input box",
         [&] {
             DropFiles(Find("txtInput"), {one, two});
         },
         kOneImageAtATime},
        {"a folder as argument", [&] { GiveArguments({QString::fromStdString(folder)}); },
         "\"" + folder + "\" is a folder, not a file."},
        {"a folder dropped", [&] { DropFiles(window_.get(), {folder}); },
         "\"" + folder + "\" is a folder, not a file."},
        {"a device as argument", [&] { GiveArguments({"/dev/null"}); },
         "\"/dev/null\" is a device or a pipe, not a file."},
        {"a pipe dropped", [&] { DropFiles(window_.get(), {pipe}); },
         "\"" + pipe + "\" is a device or a pipe, not a file."},
        {"a link to nothing as argument", [&] { GiveArguments({QString::fromStdString(link)}); },
         "\"" + link + "\" is a link that leads nowhere."},
        {"a missing file as argument", [&] { GiveArguments({QString::fromStdString(missing)}); },
         "The file \"" + missing + "\" does not exist."},
        {"a missing file dropped", [&] { DropFiles(window_.get(), {missing}); },
         "The file \"" + missing + "\" does not exist."},
        {"text dropped",
         [&] {
             QMimeData text;
             text.setText("some words");
             DropOn(window_.get(), text);
         },
         kOnlyFilesDropped},
        {"a web address dropped",
         [&] {
             QMimeData web;
             web.setUrls({QUrl("https://example.invalid/Game.iso")});
             DropOn(window_.get(), web);
         },
         kOnlyFilesDropped},
        {"a file and a web address dropped",
         [&] {
             QMimeData mixed;
             mixed.setUrls({FileUrl(one), QUrl("https://example.invalid/Game.iso")});
             DropOn(window_.get(), mixed);
         },
         kOnlyFilesDropped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh("optCSOJSO");
        Outcome expected = Now();
        expected.shown = {{c.message, MsgBoxStyle::Critical}};
        c.give();
        EXPECT_EQ(Now(), expected);
    }
}

// Text dropped on a text box still goes into the box, as typing would.
TEST_F(GivenFilesTest, TextDroppedOnABoxIsLeftToTheBox) {
    Fresh("optISODAX");
    QMimeData text;
    text.setText("/typed/by/drop.dax");
    QLineEdit* box = Find<QLineEdit>("txtOutput");
    QDragEnterEvent enter(box->rect().center(), Qt::CopyAction, &text, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    QDropEvent drop(box->rect().center(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &drop);
    QTest::qWait(50);
    EXPECT_EQ(Text("txtOutput"), "/typed/by/drop.dax");
    EXPECT_EQ(window_->OutputFile(), "/typed/by/drop.dax");
    EXPECT_TRUE(messages_.shown.empty());
}

// A drop is never taken as a move, which would tell the file manager to
// delete the image it dragged here.
TEST_F(GivenFilesTest, ADropIsNeverTakenAsAMove) {
    const std::string image = MakeFile("Game.iso");
    QMimeData data;
    data.setUrls({FileUrl(image)});
    const struct {
        const char* what;
        Qt::DropActions offered;
        Qt::KeyboardModifiers keys;
        Qt::DropAction accepted;
    } cases[] = {
        // Shift asks the source for a move.
        {"copy or move, move asked for", Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier,
         Qt::CopyAction},
        {"link or move, move asked for", Qt::LinkAction | Qt::MoveAction, Qt::ShiftModifier,
         Qt::LinkAction},
        {"move alone", Qt::MoveAction, Qt::NoModifier, Qt::IgnoreAction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* target : {"frmMain", "txtInput"}) {
            SCOPED_TRACE(target);
            Fresh("optISODAX");
            QWidget* widget =
                std::string(target) == "frmMain" ? window_.get() : Find<QWidget>(target);
            EXPECT_EQ(DropOn(widget, data, c.offered, c.keys), c.accepted);
            EXPECT_EQ(window_->InputFile(), c.accepted == Qt::IgnoreAction ? "" : image);
        }
    }
}

}  // namespace
}  // namespace orvanel::testing
