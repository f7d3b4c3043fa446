#pragma once

#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "ProcessTable.h"

class QPlainTextEdit;

namespace orvanel {

// The window of a running converter: shows what it prints as a terminal
// would (a line rewritten with carriage returns is rewritten here too) and
// closes when the converter ends. Closing it stops the converter.
class ConsoleWindow : public QWidget, public ProcessConsole {
  public:
    ConsoleWindow(const QString& title, std::function<void()> stop);

    void AppendOutput(const QByteArray& chunk) override;
    void ProcessEnded() override;

    // The text shown, line by line, with what has not been drawn yet.
    QString Text();

    // A console factory for the process table that makes these windows.
    static ConsoleFactory Factory();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Flush();
    void ReplaceCurrentLine();

    QPlainTextEdit* view_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QByteArray pending_;
    QTimer refresh_;
    QString currentLine_;
    bool returnPending_ = false;
    bool ended_ = false;
    std::function<void()> stop_;
};

}  // namespace orvanel
