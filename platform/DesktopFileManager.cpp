/*
 * Hands a folder to the desktop as a local file URL, taking the home directory for an empty name.
 * The result is empty on success, otherwise the reason.
 */
#include "DesktopFileManager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace orvanel {

std::string DesktopFileManager::OpenFolder(const std::string& folder) {
    const QString path =
        folder.empty() ? QDir::homePath() : QFile::decodeName(QByteArray::fromStdString(folder));
    if (!QFileInfo(path).isDir()) return "the folder does not exist";
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return "no file manager could be started";
    return {};
}

}  // namespace orvanel
