#pragma once

#include <QWidget>

#include "Ports.h"

class QLabel;
class QProgressBar;

namespace orvanel {

// The small window shown while a finished conversion is read back and
// checked: what is checked against what, and how far it got. It stands in
// for the main window, which is hidden meanwhile, as the console window
// does while a converter runs.
class VerifyWindow : public QWidget, public VerificationDisplay {
  public:
    VerifyWindow();

    void Begin(const std::string& text) override;
    void Progress(std::uint64_t done, std::uint64_t total) override;
    void End() override;

  private:
    QLabel* text_;
    QProgressBar* bar_;
};

}  // namespace orvanel
