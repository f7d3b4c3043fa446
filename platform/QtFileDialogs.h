#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>

#include "FileDialogs.h"

namespace orvanel {

// The toolkit's form of a filter: "ISO Images|*.iso" becomes
// "ISO Images (*.iso)"; several pairs become one entry each, joined by ";;".
QString QtNameFilter(const std::string& filter);

// The toolkit's open and save dialogs, modal over the parent window.
class QtFileDialogs : public FileDialogs {
  public:
    explicit QtFileDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParentWindow(QWidget* parent) { parent_ = parent; }

    FileDialogResult ShowOpen(const FileDialogRequest& request) override;
    FileDialogResult ShowSave(const FileDialogRequest& request) override;

    // The dialog as it is set up before it is shown.
    static std::unique_ptr<QFileDialog> Prepare(const FileDialogRequest& request,
                                                QFileDialog::AcceptMode mode, QWidget* parent);

    // Shows a prepared dialog and waits until it is closed.
    static FileDialogResult Run(QFileDialog& dialog);

  private:
    QPointer<QWidget> parent_;
};

}  // namespace orvanel
