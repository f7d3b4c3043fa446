#pragma once

#include <QWidget>

#include "Ports.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvanel {

// The small window shown while a finished conversion is read back and
// checked before its input is deleted: what is checked against what, how
// far it got, and a Cancel button. Cancel, or closing the window, asks the
// pass to stop, which keeps both files. It stands in for the main window,
// which is hidden meanwhile, as the console window does while a converter
// runs.
class VerifyWindow : public QWidget, public VerificationDisplay {
  public:
    VerifyWindow();

    void Begin(const std::string& text) override;
    void Progress(std::uint64_t done, std::uint64_t total) override;
    void End() override;
    bool StopAsked() const override { return stopAsked_ || ending_; }

    // The program is ending: the pass under way stops, and so does any that
    // would begin later, so that nothing is deleted after the end was asked
    // for.
    void EndAll();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Cancel();

    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    bool stopAsked_ = false;
    bool ending_ = false;
};

}  // namespace orvanel
