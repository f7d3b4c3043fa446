#include "QtMessageBoxes.h"

#include <QAbstractButton>
#include <QFontMetrics>

namespace orvanel {
namespace {

// Each part of a style has its own bits: 292 is 4 + 32 + 256, so the button mask gives 4, the icon
// mask gives 32, and the 256 bit makes No the default.
constexpr int kButtonMask = 0x7;
constexpr int kIconMask = 0x70;
constexpr int kYesNo = 4;
constexpr int kSecondButtonDefault = 256;

bool IsYesNo(int style) {
    return (style & kButtonMask) == kYesNo;
}

// The widest piece of a word a box shows on one line, in pixels: well within
// the narrowest box, so that a long word is never cut at its edge.
constexpr int kWidestPiece = 400;

// A zero-width space: where a line may break, invisible otherwise.
constexpr char16_t kBreakHere = u'\u200B';

// Where the box may already break a line: after a blank, and after a
// folder separator that a digit does not follow.
bool BreaksAfter(const QString& text, qsizetype i) {
    if (text[i].isSpace()) return true;
    return text[i] == u'/' && i + 1 < text.size() && !text[i + 1].isDigit();
}

// The text with a break allowed inside every run of characters wider than
// kWidestPiece where the box could not break it, so that it wraps there
// instead of running past the box's edge. Ordinary words and file names,
// which break at blanks and separators, stay exactly as they are.
QString WrapLongWords(const QString& text, const QFontMetrics& metrics) {
    QString wrapped;
    wrapped.reserve(text.size());
    int width = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int advance = metrics.horizontalAdvance(text[i]);
        if (width > 0 && width + advance > kWidestPiece) {
            wrapped += kBreakHere;
            width = 0;
        }
        wrapped += text[i];
        width = BreaksAfter(text, i) ? 0 : width + advance;
    }
    return wrapped;
}

QMessageBox::Icon IconOf(int style) {
    // 48 has the bits of both 16 and 32, so the masked value is compared whole, not bit by bit.
    switch (style & kIconMask) {
        case 16:
            return QMessageBox::Critical;
        case 32:
            return QMessageBox::Question;
        case 48:
            return QMessageBox::Warning;
        case 64:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

QString MessageText(const std::string& prompt) {
    QString text = QString::fromStdString(prompt);
    // The pair must go first; otherwise "a\r\nb" would end up with two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

std::unique_ptr<QMessageBox> QtMessageBoxes::Prepare(const QString& title,
                                                     const std::string& prompt, int style,
                                                     QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(title);
    box->setIcon(IconOf(style));
    // File names in messages are shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(WrapLongWords(MessageText(prompt), box->fontMetrics()));
    if (IsYesNo(style)) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton((style & kSecondButtonDefault) ? QMessageBox::No : QMessageBox::Yes);
        box->setEscapeButton(QMessageBox::No);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
    }
    return box;
}

int QtMessageBoxes::AnswerOf(QMessageBox::StandardButton button, int style) {
    if (!IsYesNo(style)) return MsgBoxAnswer::Ok;
    return button == QMessageBox::Yes ? MsgBoxAnswer::Yes : MsgBoxAnswer::No;
}

int QtMessageBoxes::MsgBox(const std::string& prompt, int style) {
    if (quiet_) return AnswerOf(QMessageBox::NoButton, style);
    // A hidden window (a converter is running) cannot carry the box.
    QWidget* parent = parent_ && parent_->isVisible() ? parent_.data() : nullptr;
    const auto box = Prepare(title_, prompt, style, parent);
    box->exec();
    return AnswerOf(box->standardButton(box->clickedButton()), style);
}

}  // namespace orvanel
