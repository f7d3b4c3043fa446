#pragma once

#include <QObject>
#include <QString>

#include "Ports.h"

namespace orvanel {

// Opens folders in the desktop's file manager through xdg-open, found on the
// PATH, and watches its answer without blocking the window: a status other
// than 0, or an end by a signal, is reported with what it means and the last
// line xdg-open printed.
class DesktopFileManager : public QObject, public FileManager {
  public:
    explicit DesktopFileManager(QString opener = QStringLiteral("xdg-open"));
    // An opener still running is no longer watched, and nothing is reported.
    ~DesktopFileManager() override;

    std::string OpenFolder(const std::string& folder, FailureReport failed) override;

    // How many answers are still awaited.
    int Waiting() const;

  private:
    QString opener_;
};

}  // namespace orvanel
