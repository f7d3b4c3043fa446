/*
 * Builds message boxes from a numeric style and turns the button that closed them into an answer
 * number. MsgBox lets Prepare set up the box, runs it and passes the clicked button to AnswerOf;
 * in quiet mode it goes straight to AnswerOf. Prepare and AnswerOf both ask IsYesNo, so the
 * buttons offered and the answers given stay matched.
 */
#include "QtMessageBoxes.h"

#include <QAbstractButton>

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
    box->setText(MessageText(prompt));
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
