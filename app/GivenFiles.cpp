#include "GivenFiles.h"

#include <QByteArray>
#include <QMimeData>
#include <QUrl>

#include "Messages.h"

namespace orvanel {
namespace {

// The file's name as the file system has it: the bytes the sender
// percent-encoded, also when they are not UTF-8.
std::string FileSystemName(const QUrl& url) {
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace

std::optional<std::vector<std::string>> DroppedFiles(const QMimeData& data) {
    if (!data.hasUrls()) return std::nullopt;
    std::vector<std::string> files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) return std::nullopt;
        files.push_back(FileSystemName(url));
    }
    if (files.empty()) return std::nullopt;
    return files;
}

std::string GivenFileRefusal(const FileSystemObject& files, const std::string& path) {
    if (files.FileExists(path)) return {};
    if (!files.PathExists(path)) return "The file " + Quoted(path) + " does not exist.";
    return Quoted(path) + " " + files.WhyNotAFile(path) + ".";
}

}  // namespace orvanel
