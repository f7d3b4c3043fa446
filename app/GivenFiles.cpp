/*
 * Turns command-line arguments and dropped URLs into path strings in the file system's own
 * encoding, and decodes such a path again to test what it names.
 */
#include "GivenFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "Messages.h"

namespace orvanel {
namespace {

std::string FileSystemName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

}  // namespace

std::vector<std::string> StartFiles(const QStringList& arguments) {
    std::vector<std::string> files;
    // Starts at 1 because entry 0 is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        files.push_back(FileSystemName(QFileInfo(arguments[i]).absoluteFilePath()));
    return files;
}

std::optional<std::vector<std::string>> DroppedFiles(const QMimeData& data) {
    if (!data.hasUrls()) return std::nullopt;
    std::vector<std::string> files;
    for (const QUrl& url : data.urls()) {
        // One URL that is not local refuses the whole drop, even beside usable files.
        if (!url.isLocalFile()) return std::nullopt;
        files.push_back(FileSystemName(url.toLocalFile()));
    }
    if (files.empty()) return std::nullopt;
    return files;
}

std::string GivenFileRefusal(const std::string& path) {
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
    // Must come first: a missing name would also fail isFile() and get the wrong message.
    if (!info.exists()) return "The file " + Quoted(path) + " does not exist.";
    if (info.isDir()) return Quoted(path) + " is a folder, not an image file.";
    if (!info.isFile()) return Quoted(path) + " is not a regular file.";
    return {};
}

}  // namespace orvanel
