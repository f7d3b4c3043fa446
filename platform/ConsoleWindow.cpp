/*
 * Shows a running program's output as a terminal would and turns its progress lines into a bar and
 * a time left. AppendOutput only collects bytes; a single-shot timer leads to Flush, which decodes
 * them, follows line ends and carriage returns, and redraws the last line of the view. Cancel and
 * closing the window share one path to the stop callback, which ProcessEnded shuts off before it
 * closes the window itself.
 */
#include "ConsoleWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace orvanel {
namespace {

// Output is drawn at most this often: a converter rewrites its progress
// line up to ten times a second, and drawing each one would cost the
// waiting program more than the rest of its wait.
constexpr int kRefreshMs = 250;

}  // namespace

std::optional<ProgressReading> ReadProgressLine(const QString& line) {
    // The second group must begin and end with a non-blank, so " 47% 12.3 MB/s  0:05 left  "
    // yields 47 and "0:05 left" without the trailing blanks.
    static const QRegularExpression progressLine(
        QStringLiteral(R"(^\s*(\d{1,3})%\s+\d+(?:\.\d+)?\s*MB/s\s+(\S(?:.*\S)?)\s*$)"));
    const QRegularExpressionMatch match = progressLine.match(line);
    if (!match.hasMatch()) return std::nullopt;
    const int percent = match.captured(1).toInt();
    // Three digits allow up to 999, which the bar's range of 0 to 100 could not show.
    if (percent > 100) return std::nullopt;
    return ProgressReading{percent, match.captured(2)};
}

ConsoleWindow::ConsoleWindow(const QString& title, std::function<void()> stop)
    : progress_(new QProgressBar(this)),
      timeLeft_(new QLabel(this)),
      view_(new QPlainTextEdit(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      stop_(std::move(stop)) {
    setObjectName(QStringLiteral("ConsoleWindow"));
    setWindowTitle(title);
    // Closing this window must not end the application, even when it is the last one visible.
    setAttribute(Qt::WA_QuitOnClose, false);
    view_->setReadOnly(true);
    // Beyond 5000 lines the view drops the oldest, so a long run cannot grow it without limit.
    view_->setMaximumBlockCount(5000);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: #d0d0d0; }"));
    // Busy until the converter reports how far it is.
    progress_->setObjectName(QStringLiteral("prgProgress"));
    progress_->setRange(0, 0);
    progress_->setFormat(QStringLiteral("%p%"));
    timeLeft_->setObjectName(QStringLiteral("lblTimeLeft"));
    timeLeft_->setMinimumWidth(120);
    timeLeft_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cancel_->setObjectName(QStringLiteral("cmdCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &ConsoleWindow::Cancel);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(progress_, 1);
    top->addWidget(timeLeft_);
    layout->addLayout(top);
    layout->addWidget(view_, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(cancel_);
    layout->addLayout(bottom);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    refresh_.callOnTimeout(this, &ConsoleWindow::Flush);
    resize(680, 320);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void ConsoleWindow::AppendOutput(const QByteArray& chunk) {
    pending_ += chunk;
    // A timer already running is left alone: restarting it for each chunk would put off drawing
    // for as long as output keeps coming.
    if (!refresh_.isActive()) refresh_.start();
}

void ConsoleWindow::Flush() {
    // Text and ProcessEnded also call this directly, so a timer still waiting has nothing left to
    // do.
    refresh_.stop();
    if (pending_.isEmpty()) return;
    // The decoder keeps its state between calls, so a UTF-8 character split across two chunks
    // still comes out whole.
    const QString text = decoder_.decode(pending_);
    pending_.clear();
    for (const QChar c : text) {
        if (c == u'\n') {
            NoteLine(currentLine_);
            // The finished line must be drawn before the new empty block is added, because
            // ReplaceCurrentLine writes to the last block.
            ReplaceCurrentLine();
            view_->appendPlainText(QString());
            currentLine_.clear();
            returnPending_ = false;
        } else if (c == u'\r') {
            // A return alone erases nothing yet: in "done\r\n" the line must survive until the
            // line feed ends it. In "47%\r48%" the 4 after the return is what clears the old text.
            returnPending_ = true;
        } else {
            if (returnPending_) {
                // A reading overwritten within the same batch is still noted before its text is
                // dropped.
                NoteLine(currentLine_);
                currentLine_.clear();
            }
            returnPending_ = false;
            currentLine_ += c;
        }
    }
    // The unfinished line is drawn as well, since a progress line may go long without a line feed.
    NoteLine(currentLine_);
    ReplaceCurrentLine();
}

void ConsoleWindow::NoteLine(const QString& line) {
    const std::optional<ProgressReading> reading = ReadProgressLine(line);
    if (!reading) return;
    // Leaves the busy display of the range 0 to 0; from the first reading on, the bar shows a
    // measure.
    progress_->setRange(0, 100);
    progress_->setValue(reading->percent);
    timeLeft_->setText(reading->timeLeft);
}

void ConsoleWindow::ReplaceCurrentLine() {
    QTextCursor cursor(view_->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    // The selection spans the whole last block, so inserting replaces it. Equal text is skipped to
    // spare the document a needless change.
    if (cursor.selectedText() != currentLine_) cursor.insertText(currentLine_);
    view_->moveCursor(QTextCursor::End);
}

QString ConsoleWindow::Text() {
    Flush();
    return view_->toPlainText();
}

void ConsoleWindow::ProcessEnded() {
    Flush();
    // Must be set before close(), whose closeEvent calls Cancel; otherwise a normal end would ask
    // for a stop.
    ended_ = true;
    close();
}

void ConsoleWindow::Cancel() {
    // The stop callback runs at most once, even when the button is clicked and the window is then
    // closed.
    if (ended_ || stopped_) return;
    stopped_ = true;
    cancel_->setEnabled(false);
    timeLeft_->setText(QStringLiteral("Cancelling..."));
    if (stop_) stop_();
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    Cancel();
    // Accepting only hides the window. The object lives on with the owner of the factory's pointer
    // and can still take output until the process ends.
    event->accept();
}

ConsoleFactory ConsoleWindow::Factory() {
    return [](const CommandLine& command, std::function<void()> stop) {
        auto window = std::make_unique<ConsoleWindow>(
            QFile::decodeName(QByteArray::fromStdString(command.program)), std::move(stop));
        // What runs, as a terminal would echo it, above what it prints.
        window->AppendOutput(QByteArray::fromStdString("$ " + command.text + "\n"));
        window->show();
        window->raise();
        window->activateWindow();
        return std::unique_ptr<ProcessConsole>(std::move(window));
    };
}

}  // namespace orvanel
