/*
 * Shows a folder by starting a separate opener process for each request. Problems found before the
 * start come back as the returned text; later ones go through the failure callback, so an empty
 * return does not yet mean that the folder opened. The running processes are children of this
 * object, and that child list is their only record: the count and the destructor both read it.
 */
#include "DesktopFileManager.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace orvanel {
namespace {

// The longest line of the opener's complaint that a message quotes.
constexpr int kLongestQuotedLine = 300;

bool IsFolder(const std::string& path) {
    struct stat info {};
    // stat() follows links, so a link to a folder passes.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder as a file URL. Its bytes are percent-encoded as they are, so
// that a name that is not UTF-8 reaches the opener intact.
QString FolderUrl(const std::string& folder) {
    return QStringLiteral("file://") +
           QString::fromLatin1(QByteArray::fromStdString(folder).toPercentEncoding("/"));
}

// What xdg-open's exit status says, in words.
std::string Meaning(int status) {
    switch (status) {
        case 1:
            return "the desktop's opener did not understand its command line";
        case 2:
            return "the desktop did not find the folder";
        case 3:
            return "no file manager was found to open it";
        case 4:
            return "the file manager failed to open it";
        default:
            return "the desktop's opener failed";
    }
}

// The last line of text a process wrote to its error output, if any.
std::string LastLine(const QByteArray& output) {
    // Trimmed before the split, or a final line feed would leave an empty last line: "a\nb\n"
    // gives "b".
    const QList<QByteArray> lines = output.trimmed().split('\n');
    QByteArray last = lines.isEmpty() ? QByteArray() : lines.last().trimmed();
    if (last.size() > kLongestQuotedLine) last = last.left(kLongestQuotedLine) + "...";
    return last.toStdString();
}

}  // namespace

DesktopFileManager::DesktopFileManager(QString opener) : opener_(std::move(opener)) {}

DesktopFileManager::~DesktopFileManager() {
    for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Disconnected first, since waitForFinished() can emit finished, which would call the
        // failure report during destruction.
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    }
}

int DesktopFileManager::Waiting() const {
    // An ended process still counts until its deferred deletion has run.
    return static_cast<int>(findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly).size());
}

std::string DesktopFileManager::OpenFolder(const std::string& folder, FailureReport failed) {
    const std::string path =
        folder.empty() ? QFile::encodeName(QDir::homePath()).toStdString() : folder;
    if (!IsFolder(path)) return "the folder does not exist";
    const QString program = QStandardPaths::findExecutable(opener_);
    if (program.isEmpty())
        return opener_.toStdString() + ", which asks the desktop to open a folder, was not found";

    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments({FolderUrl(path)});
    process->setStandardInputFile(QProcess::nullDevice());
    // Standard error stays a pipe, because the finished handler quotes from it.
    process->setStandardOutputFile(QProcess::nullDevice());
    const std::string name = opener_.toStdString();
    connect(process, &QProcess::errorOccurred, this,
            [process, failed, name](QProcess::ProcessError error) {
                // Other errors, such as a crash, are left to the finished handler, so that one
                // failure is not reported twice; a failed start never emits finished.
                if (error != QProcess::FailedToStart) return;
                failed(name + " could not be started: " + process->errorString().toStdString());
                process->deleteLater();
            });
    connect(process, &QProcess::finished, this,
            [process, failed, name](int status, QProcess::ExitStatus how) {
                // Deferred, because the process is emitting this signal and its error output is
                // still read below.
                process->deleteLater();
                if (how == QProcess::NormalExit && status == 0) return;
                std::string reason = how == QProcess::CrashExit
                                         ? name + " was stopped before it answered"
                                         : Meaning(status) + " (" + name +
                                               " ended with exit status " + std::to_string(status) +
                                               ")";
                const std::string said = LastLine(process->readAllStandardError());
                if (!said.empty()) reason += ": " + said;
                failed(reason);
            });
    process->start();
    return {};
}

}  // namespace orvanel
