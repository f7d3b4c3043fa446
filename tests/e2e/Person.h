#pragma once

// Drives the real main window as a person would: clicks its controls, types
// names into the real file dialogs and answers the real message boxes.
// Modal windows block the click that opens them, so what to do with each is
// said beforehand and done when the window appears.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace orvanel {
class frmMain;
}

namespace orvanel::testing {

class Person : public QObject {
  public:
    explicit Person(frmMain& window);
    ~Person() override;

    // The next modal window is a message box whose text contains `text`
    // (carriage-return pairs as they are shown, "\n\n"); the button is
    // pressed. The full text is stored in *seen when given.
    void WillAnswer(const QString& text, QMessageBox::StandardButton button,
                    QString* seen = nullptr);
    // The next modal window is a file dialog with this title; the path is
    // typed into its name box and Enter pressed.
    void WillChoose(const QString& title, const QString& path);

    // A left click on the named control of the main window. Returns once
    // the click's handler has ended, with every modal window it opened.
    void Click(const char* name);
    // Selects an entry of a drop-down list with the arrow keys.
    void Pick(const char* name, int position);

    // What went wrong since the last call: expected windows that never
    // appeared and windows nobody expected (closed at once).
    QStringList TakeSurprises();
    // The next window that checks an output before its input is deleted is
    // stopped as soon as it shows: with its Cancel button, or by closing it.
    void WillStopCheck(bool byClosing);

    // Titles of the converter windows shown while the main window was hidden.
    std::set<std::string> TakeConsolesSeen();
    // The command lines those windows showed first, in the order they ran.
    std::vector<std::string> TakeCommandsRun();
    // How often the window that checks an output was shown while the main
    // window was hidden.
    int TakeVerificationsSeen();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Expected {
        QString what;
        std::function<bool(QWidget*)> matches;
        std::function<void(QWidget*)> act;
    };
    void Look();

    frmMain& window_;
    QTimer eyes_;
    std::deque<Expected> expected_;
    QStringList surprises_;
    std::set<std::string> consoles_;
    std::vector<std::string> commands_;
    int verifications_ = 0;
    std::deque<bool> checksToStop_;  // true: by closing the window
};

}  // namespace orvanel::testing
