#include "ConsoleWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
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

ConsoleWindow::ConsoleWindow(const QString& title, std::function<void()> stop)
    : view_(new QPlainTextEdit(this)), stop_(std::move(stop)) {
    setObjectName(QStringLiteral("ConsoleWindow"));
    setWindowTitle(title);
    setAttribute(Qt::WA_QuitOnClose, false);
    view_->setReadOnly(true);
    view_->setMaximumBlockCount(5000);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: #d0d0d0; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMs);
    refresh_.callOnTimeout(this, &ConsoleWindow::Flush);
    resize(680, 260);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void ConsoleWindow::AppendOutput(const QByteArray& chunk) {
    pending_ += chunk;
    if (!refresh_.isActive()) refresh_.start();
}

void ConsoleWindow::Flush() {
    refresh_.stop();
    if (pending_.isEmpty()) return;
    const QString text = decoder_.decode(pending_);
    pending_.clear();
    for (const QChar c : text) {
        if (c == u'\n') {
            ReplaceCurrentLine();
            view_->appendPlainText(QString());
            currentLine_.clear();
            returnPending_ = false;
        } else if (c == u'\r') {
            returnPending_ = true;
        } else {
            if (returnPending_) currentLine_.clear();
            returnPending_ = false;
            currentLine_ += c;
        }
    }
    ReplaceCurrentLine();
}

void ConsoleWindow::ReplaceCurrentLine() {
    QTextCursor cursor(view_->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    if (cursor.selectedText() != currentLine_) cursor.insertText(currentLine_);
    view_->moveCursor(QTextCursor::End);
}

QString ConsoleWindow::Text() {
    Flush();
    return view_->toPlainText();
}

void ConsoleWindow::ProcessEnded() {
    Flush();
    ended_ = true;
    close();
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    if (!ended_ && stop_) stop_();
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
