// The compressed images as the desktop sees them. Our MIME XML is compiled
// with update-mime-database into a MIME database of its own, beside the
// shared database of the system, and read back through QMimeDatabase (what
// Qt's file dialogs and file managers use): the images our converters write
// are known by their magic alone and by their extensions, under their human
// names, and the desktop entry offers Orvanel for exactly these types and
// for plain ISO images.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <memory>
#include <ostream>

// Failures show Qt's strings as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

const QString kSharedDatabase = "/usr/share/mime/packages/freedesktop.org.xml";

struct Format {
    const char* name;
    const char* type;
    const char* comment;
    const char* converter;
    QStringList (*arguments)(const QString& source, const QString& destination);
};

const Format kFormats[] = {
    {"CSO", "application/x-compressed-iso", "CSO disc image", ORVANEL_CISO_EXE,
     [](const QString& s, const QString& d) {
         return QStringList{"9", s, d};
     }},
    {"DAX", "application/x-dax-compressed-iso", "DAX disc image", ORVANEL_DAXCR_EXE,
     [](const QString& s, const QString& d) {
         return QStringList{"-l9", s, d};
     }},
    {"JSO", "application/x-jso-compressed-iso", "JSO disc image", ORVANEL_JISO_EXE,
     [](const QString& s, const QString& d) {
         return QStringList{"-c", "-l", "9", "-i", s, "-o", d};
     }},
};

// The scratch database, made once: QMimeDatabase reads the XDG folders the
// first time it is used in a process.
class MimeTypes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(root_->isValid());
        const QString data = root_->filePath("share");
        const QString packages = data + "/mime/packages";
        ASSERT_TRUE(QDir().mkpath(packages));
        // Our types compete with every type of the system's database, as
        // they do on a desktop; without it Qt falls back on its own copy.
        if (QFileInfo::exists(kSharedDatabase)) {
            ASSERT_TRUE(QFile::copy(kSharedDatabase, packages + "/freedesktop.org.xml"));
        }
        ASSERT_TRUE(QFile::copy(ORVANEL_MIME_XML, packages + "/orvanel.xml"));

        qputenv("XDG_DATA_DIRS", data.toLocal8Bit());
        qputenv("XDG_DATA_HOME", root_->filePath("home-data").toLocal8Bit());
        QProcess update;
        update.setProcessChannelMode(QProcess::MergedChannels);
        update.start("update-mime-database", {data + "/mime"});
        ASSERT_TRUE(update.waitForFinished(120000)) << "update-mime-database did not run";
        updateStatus_ = update.exitCode();
        updateOutput_ = QString::fromLocal8Bit(update.readAll());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    static void TearDownTestSuite() { root_.reset(); }

    static QString Path(const QString& name) { return root_->filePath(name); }

    // A plain image of a few blocks, half random and half zeros.
    static QString PlainImage() {
        const QString path = Path("plain image");
        if (QFileInfo::exists(path)) return path;
        QByteArray bytes(96 * 1024, '\0');
        for (int i = 0; i < bytes.size() / 2; ++i)
            bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
        return path;
    }

    static QString WriteFile(const QString& name, const QByteArray& bytes) {
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return file.fileName();
    }

    static inline std::unique_ptr<QTemporaryDir> root_;
    static inline int updateStatus_ = -1;
    static inline QString updateOutput_;
};

TEST_F(MimeTypes, TheXmlCompilesWithoutAWord) {
    // update-mime-database reports a broken file on its output and still
    // exits with 0, so the output must be empty.
    EXPECT_EQ(updateStatus_, 0);
    EXPECT_EQ(updateOutput_, "");
    for (const Format& format : kFormats)
        EXPECT_TRUE(QFileInfo::exists(Path(QString("share/mime/%1.xml").arg(format.type))))
            << format.type << " is missing from the compiled database";
}

TEST_F(MimeTypes, WhatOurConvertersWriteIsKnownByItsMagic) {
    const QString plain = PlainImage();
    ASSERT_FALSE(plain.isEmpty());
    QMimeDatabase database;
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        // No extension: only the first bytes can tell.
        const QString image = Path(QString("written by %1").arg(format.name));
        QProcess converter;
        converter.start(format.converter, format.arguments(plain, image));
        ASSERT_TRUE(converter.waitForFinished(60000));
        ASSERT_EQ(converter.exitCode(), 0) << converter.readAllStandardError().toStdString();

        const QMimeType type = database.mimeTypeForFile(image, QMimeDatabase::MatchContent);
        EXPECT_EQ(type.name(), format.type);
        EXPECT_EQ(type.comment(), format.comment);
    }
}

TEST_F(MimeTypes, ANearMissIsNotTakenForAnImage) {
    // One byte off each magic; the DAX one differs only in its fourth byte,
    // the NUL that belongs to the magic.
    const QByteArray tail(60, 'x');
    const struct {
        const char* name;
        QByteArray start;
    } cases[] = {
        {"near CSO", "CISP"},
        {"near DAX", QByteArray("DAX\x01", 4)},
        {"near JSO", "JISP"},
        {"magic late", QByteArray(" CISO")},
    };
    QMimeDatabase database;
    for (const auto& c : cases) {
        const QString file = WriteFile(c.name, c.start + tail);
        const QString type = database.mimeTypeForFile(file, QMimeDatabase::MatchContent).name();
        for (const Format& format : kFormats) EXPECT_NE(type, format.type) << c.name;
    }
}

TEST_F(MimeTypes, ExtensionsAloneNameTheType) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"Game Disc.cso", "application/x-compressed-iso"},
        {"GAME.CSO", "application/x-compressed-iso"},
        {"Jeu d\u2019\u00e9t\u00e9.dax", "application/x-dax-compressed-iso"},
        {"GAME.DAX", "application/x-dax-compressed-iso"},
        {"game.jso", "application/x-jso-compressed-iso"},
        {"Game.Jso", "application/x-jso-compressed-iso"},
        {"Game Disc.iso", "application/x-cd-image"},
    };
    QMimeDatabase database;
    for (const auto& c : cases) {
        EXPECT_EQ(database.mimeTypeForFile(QString::fromUtf8(c.name), QMimeDatabase::MatchExtension)
                      .name(),
                  c.type)
            << c.name;
    }
}

QString Sorted(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list.join(';');
}

// The desktop entry's types are exactly those the database gives images of
// the four formats, and the program is started with the file.
TEST_F(MimeTypes, TheDesktopEntryOffersOrvanelForEveryImage) {
    QFile entry(ORVANEL_DESKTOP_ENTRY);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QSet<QString> offered;
    QString exec;
    for (const QByteArray& raw : entry.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith("MimeType="))
            for (const QString& type : line.mid(9).split(';', Qt::SkipEmptyParts))
                offered.insert(type);
        if (line.startsWith("Exec=")) exec = line.mid(5);
    }
    QMimeDatabase database;
    QSet<QString> expected;
    for (const char* extension : {"iso", "cso", "dax", "jso"})
        expected.insert(
            database.mimeTypeForFile(QString("image.") + extension, QMimeDatabase::MatchExtension)
                .name());
    EXPECT_EQ(expected.size(), 4);
    EXPECT_EQ(Sorted(offered), Sorted(expected));
    EXPECT_EQ(exec.split(' ', Qt::SkipEmptyParts), (QStringList{"orvanel", "%f"}));
}

}  // namespace
