#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>

#include "Ports.h"

namespace orvanel {

// The text of a message as the box shows it: a carriage return, alone or
// before a line feed, ends a line, so a pair of them leaves an empty line.
QString MessageText(const std::string& prompt);

// Modal message boxes titled with the application title. A style is the
// sum of a button set (0 OK, 4 Yes and No), an icon (16 critical,
// 32 question, 48 exclamation, 64 information) and a default button
// (0 the first, 256 the second).
class QtMessageBoxes : public MessageBoxes {
  public:
    explicit QtMessageBoxes(QString title, QWidget* parent = nullptr)
        : title_(std::move(title)), parent_(parent) {}
    // The window the boxes are centred on while it is visible.
    void SetParentWindow(QWidget* parent) { parent_ = parent; }
    // While the program is ending no box is shown, since nobody may be there
    // to close it: each is answered at once as closing it would be (No to a
    // question, OK otherwise).
    void SetQuiet(bool quiet) { quiet_ = quiet; }

    int MsgBox(const std::string& prompt, int style) override;

    // The box as it is set up before it is shown. A word too long for a line
    // (a converter's line without blanks, say) may break anywhere.
    static std::unique_ptr<QMessageBox> Prepare(const QString& title, const std::string& prompt,
                                                int style, QWidget* parent);
    // The answer (MsgBoxAnswer) for the button that closed a box of the
    // style; closing a Yes/No box any other way counts as No.
    static int AnswerOf(QMessageBox::StandardButton button, int style);

  private:
    QString title_;
    QPointer<QWidget> parent_;
    bool quiet_ = false;
};

}  // namespace orvanel
