/*
 * Shows the toolkit's file dialogs for open and save requests and hands back the chosen name.
 * ShowOpen and ShowSave differ only in the accept mode: both let Prepare build the dialog from the
 * request and Run wait for it. File names cross between std::string and QString in the file
 * system's encoding, in through FromName and out through encodeName, while titles and filters are
 * read as UTF-8.
 */
#include "QtFileDialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace orvanel {
namespace {

QString FromName(const std::string& name) {
    return QFile::decodeName(QByteArray::fromStdString(name));
}

}  // namespace

QString QtNameFilter(const std::string& filter) {
    // "A|*.a|B" splits into three parts: the loop takes the pair, and the odd last part becomes "B
    // (*)". An empty filter splits into one empty part and gives an empty result.
    const QStringList parts = QString::fromStdString(filter).split(u'|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        entries << parts[i] + QStringLiteral(" (") + parts[i + 1] + u')';
    // A description without a pattern stands for every file.
    if (parts.size() % 2 == 1 && !parts.last().isEmpty())
        entries << parts.last() + QStringLiteral(" (*)");
    return entries.join(QStringLiteral(";;"));
}

std::unique_ptr<QFileDialog> QtFileDialogs::Prepare(const FileDialogRequest& request,
                                                    QFileDialog::AcceptMode mode, QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setWindowTitle(QString::fromStdString(request.title));
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                        : QFileDialog::AnyFile);
    // The conversion job asks before it overwrites a file.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->setNameFilter(QtNameFilter(request.filter));
    if (!request.fileName.empty()) {
        const QFileInfo start(FromName(request.fileName));
        // If the folder of an absolute name is gone, the dialog keeps its own folder and only the
        // bare file name is proposed.
        if (start.isAbsolute() && start.dir().exists()) dialog->setDirectory(start.dir());
        dialog->selectFile(start.isAbsolute() ? start.fileName() : start.filePath());
    }
    return dialog;
}

FileDialogResult QtFileDialogs::Run(QFileDialog& dialog) {
    FileDialogResult result;
    if (dialog.exec() != QDialog::Accepted) return result;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return result;
    result.outcome = FileDialogResult::Outcome::Chosen;
    result.fileName = QFile::encodeName(chosen.first()).toStdString();
    return result;
}

FileDialogResult QtFileDialogs::ShowOpen(const FileDialogRequest& request) {
    const auto dialog = Prepare(request, QFileDialog::AcceptOpen, parent_);
    return Run(*dialog);
}

FileDialogResult QtFileDialogs::ShowSave(const FileDialogRequest& request) {
    const auto dialog = Prepare(request, QFileDialog::AcceptSave, parent_);
    return Run(*dialog);
}

}  // namespace orvanel
