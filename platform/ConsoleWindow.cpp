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
// While more lines come than the window keeps, it is redrawn in full, and
// less often: nobody reads lines that pass at that pace.
constexpr int kFloodRefreshMs = 1000;

// "5 s", rounded up.
QString Seconds(int milliseconds) {
    return QStringLiteral("%1 s").arg((milliseconds + 999) / 1000);
}

}  // namespace

ConsoleWindow::ConsoleWindow(const QString& title, std::function<void()> stop)
    : progress_(new QProgressBar(this)),
      timeLeft_(new QLabel(this)),
      view_(new QPlainTextEdit(this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      stop_(std::move(stop)) {
    setObjectName(QStringLiteral("ConsoleWindow"));
    setWindowTitle(title);
    setAttribute(Qt::WA_QuitOnClose, false);
    view_->setReadOnly(true);
    // The lines kept, and the one being written.
    view_->setMaximumBlockCount(kLines + 1);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: #d0d0d0; }"));
    progress_->setObjectName(QStringLiteral("prgProgress"));
    // Until the converter reports how far it is, the bar says that work
    // goes on, and stands still: the toolkit's busy bar redraws itself all
    // the time, which costs the waiting program more than all else.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("Working..."));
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
    lines_.Feed(chunk.constData(), chunk.size());
    if (!refresh_.isActive()) refresh_.start();
}

void ConsoleWindow::Flush() {
    refresh_.stop();
    if (lines_.NothingEnded() && lines_.Current() == shownCurrent_) return;
    bool dropped = false;
    const QByteArray ended = lines_.TakeEnded(&dropped);
    const QByteArray& current = lines_.Current();
    // Only whole characters: the rest of one comes with the next chunk.
    const QString text = QString::fromUtf8(ended) +
                         QString::fromUtf8(current.constData(),
                                           WholeCharacters(current.constData(), current.size()));
    refresh_.setInterval(dropped ? kFloodRefreshMs : kRefreshMs);
    if (dropped) {
        // More lines came than are kept: the view holds the last ones alone.
        view_->setPlainText(text);
    } else {
        // The line shown as the current one gives way to its final state,
        // the lines after it and the new current line.
        QTextCursor cursor(view_->document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(text);
    }
    view_->moveCursor(QTextCursor::End);
    shownCurrent_ = current;
    NoteProgress(ended, current);
}

void ConsoleWindow::NoteProgress(const QByteArray& ended, const QByteArray& current) {
    std::optional<ProgressReading> reading = ReadProgressLine(current);
    // A converter prints a line or two after its last progress line, so a
    // look at the last few lines finds it.
    qsizetype end = ended.size() - 1;
    for (int looked = 0; !reading && end > 0 && looked < 8; ++looked) {
        const qsizetype begin = ended.lastIndexOf('\n', end - 1) + 1;
        reading = ReadProgressLine(ended.mid(begin, end - begin));
        end = begin - 1;
    }
    if (!reading) return;
    progress_->setFormat(QStringLiteral("%p%"));
    progress_->setValue(reading->percent);
    // Once cancelled, the label says so rather than the time left.
    if (!stopped_) timeLeft_->setText(QString::fromStdString(reading->tail));
}

void ConsoleWindow::AppendNote(const QString& note) {
    // On a line of its own, as a terminal shows what was typed at it.
    const QByteArray text = (lines_.Current().isEmpty() ? "" : "\n") + note.toUtf8() + "\n";
    lines_.Feed(text.constData(), text.size());
    Flush();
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
    if (ended_ || stopped_) return;
    ShowCancelling();
    if (stop_) stop_();
}

void ConsoleWindow::ShowCancelling() {
    stopped_ = true;
    cancel_->setEnabled(false);
    timeLeft_->setText(QStringLiteral("Cancelling..."));
}

void ConsoleWindow::Stopping(int graceMs) {
    ShowCancelling();
    graceMs_ = graceMs;
    AppendNote(QStringLiteral("Orvanel: the converter was asked to stop. It is ended by force if "
                              "it has not stopped within %1.")
                   .arg(Seconds(graceMs)));
}

void ConsoleWindow::Killing() {
    timeLeft_->setText(QStringLiteral("Ending it by force..."));
    AppendNote(
        QStringLiteral("Orvanel: the converter did not stop within %1: it is ended by force.")
            .arg(Seconds(graceMs_)));
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    if (ended_) {
        event->accept();
        return;
    }
    // The window stays until the converter has ended, which the grace
    // period bounds; it closes by itself then.
    Cancel();
    event->ignore();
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
