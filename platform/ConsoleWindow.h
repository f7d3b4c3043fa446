#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "OutputLines.h"
#include "ProcessTable.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace orvanel {

// The window of a running converter: a progress bar with the time left
// above what the converter prints, shown as a terminal would (a line
// rewritten with carriage returns is rewritten here too), and a Cancel
// button. The bar follows the converter's progress line; until one comes
// (a converter that prints none) it reads "Working...". The window closes when the converter ends;
// Cancel or closing the window stops the converter, and the window stays, saying so, until it has
// ended. It keeps the last kLines lines, each cut at kLineBytes, so that a converter that prints
// without end costs a bounded amount of memory, and it draws what came at most four times a second.
class ConsoleWindow : public QWidget, public ProcessConsole {
  public:
    static constexpr int kLines = 3000;
    static constexpr int kLineBytes = 1000;

    ConsoleWindow(const QString& title, std::function<void()> stop);

    void AppendOutput(const QByteArray& chunk) override;
    void Stopping(int graceMs) override;
    void Killing() override;
    void ProcessEnded() override;

    // The text shown, line by line, with what has not been drawn yet.
    QString Text();

    // A console factory for the process table that makes these windows.
    static ConsoleFactory Factory();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Flush();
    // Moves the bar to the latest progress line among the lines that
    // ended since the last drawing and the current one.
    void NoteProgress(const QByteArray& ended, const QByteArray& current);
    // A line of the window's own below what the converter printed.
    void AppendNote(const QString& note);
    void Cancel();
    void ShowCancelling();

    QProgressBar* progress_;
    QLabel* timeLeft_;
    QPlainTextEdit* view_;
    QPushButton* cancel_;
    OutputLines lines_{kLines, kLineBytes};
    // The current line as the view shows it.
    QByteArray shownCurrent_;
    QTimer refresh_;
    bool ended_ = false;
    bool stopped_ = false;
    int graceMs_ = 0;
    std::function<void()> stop_;
};

}  // namespace orvanel
