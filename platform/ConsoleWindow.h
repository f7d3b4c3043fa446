#pragma once

#include <QStringDecoder>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ProcessTable.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace orvanel {

// A converter's progress line: "  47%     12.3 MB/s  0:05 left", rewritten
// in place, ending "100% ... done in 0:07".
struct ProgressReading {
    int percent = 0;   // 0 to 100
    QString timeLeft;  // "0:05 left", "--:-- left", "done in 0:07"
};

// The reading of one line; nullopt for a line that is not a progress line.
std::optional<ProgressReading> ReadProgressLine(const QString& line);

// The window of a running converter: a progress bar with the time left
// above what the converter prints, shown as a terminal would (a line
// rewritten with carriage returns is rewritten here too), and a Cancel
// button. The bar follows the converter's progress line; until one comes
// (a converter that prints none) it shows that work goes on without a
// measure. The window closes when the converter ends; Cancel or closing the
// window stops the converter.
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
    // Moves the bar when the line is a progress line.
    void NoteLine(const QString& line);
    void Cancel();

    QProgressBar* progress_;
    QLabel* timeLeft_;
    QPlainTextEdit* view_;
    QPushButton* cancel_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QByteArray pending_;
    QTimer refresh_;
    QString currentLine_;
    bool returnPending_ = false;
    bool ended_ = false;
    bool stopped_ = false;
    std::function<void()> stop_;
};

}  // namespace orvanel
