/*
 * Shows how far the check of a finished output has come and records a request to stop it. Begin
 * clears the earlier request and shows the window, Progress moves the bar and End hides the
 * window. Cancel, closing and EndAll only set flags; the pass learns of them by asking StopAsked.
 */
#include "VerifyWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace orvanel {
namespace {

// The bar counts in steps of a thousandth, so that images of any size fit
// its int range.
constexpr int kSteps = 1000;

}  // namespace

VerifyWindow::VerifyWindow()
    : text_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("VerifyWindow"));
    setWindowTitle(QStringLiteral("Checking the output before the input is deleted"));
    // The main window is hidden meanwhile, so closing this one could otherwise count as closing
    // the last window and end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    text_->setObjectName(QStringLiteral("lblVerifying"));
    text_->setWordWrap(true);
    bar_->setObjectName(QStringLiteral("barVerifying"));
    cancel_->setObjectName(QStringLiteral("cmdCancel"));
    cancel_->setAutoDefault(false);
    cancel_->setToolTip(QStringLiteral("Stop the check: the input and the output are kept."));
    connect(cancel_, &QPushButton::clicked, this, &VerifyWindow::Cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    layout->addLayout(bottom);
    resize(480, 140);
}

void VerifyWindow::Begin(const std::string& text) {
    // File names arrive in the file system's encoding.
    text_->setText(QFile::decodeName(QByteArray::fromStdString(text)));
    bar_->setRange(0, kSteps);
    bar_->setValue(0);
    stopAsked_ = false;
    // ending_ is not reset here: after EndAll the button stays disabled and StopAsked stays true
    // for a new pass.
    cancel_->setEnabled(!ending_);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
}

void VerifyWindow::Progress(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        bar_->setRange(0, 0);  // size not known: a busy bar
        return;
    }
    bar_->setRange(0, kSteps);
    // Capping done at total keeps the value within 1000. The division rounds down: 350 of 1400
    // gives 250.
    bar_->setValue(static_cast<int>(std::min(done, total) * kSteps / total));
}

void VerifyWindow::End() {
    hide();
}

void VerifyWindow::EndAll() {
    ending_ = true;
    cancel_->setEnabled(false);
}

void VerifyWindow::Cancel() {
    stopAsked_ = true;
    cancel_->setEnabled(false);
}

// Accepting hides the window at once, and later Progress calls do not show it again.
void VerifyWindow::closeEvent(QCloseEvent* event) {
    Cancel();
    event->accept();
}

}  // namespace orvanel
