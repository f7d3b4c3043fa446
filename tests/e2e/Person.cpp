/*
 * Answers modal windows from a queue that must be filled before the click that opens them. That
 * click blocks in the modal window's own event loop, but the 25 ms timer still fires there and
 * compares the active modal window with the front of the queue. Separately, an event filter on the
 * whole application notes certain windows shown while the main window is hidden. Mismatches never
 * stop the run: they gather in one list, which the test must fetch and check at the end.
 */
#include "Person.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include "ConsoleWindow.h"
#include "frmMain.h"

namespace orvanel::testing {
namespace {

// How long a window may stay open after it was answered.
constexpr int kPatienceMs = 10000;

QString Describe(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) return "message box: " + box->text();
    return modal->metaObject()->className() + QStringLiteral(": ") + modal->windowTitle();
}

}  // namespace

Person::Person(frmMain& window) : window_(window) {
    eyes_.callOnTimeout([this] { Look(); });
    eyes_.start(25);
    qApp->installEventFilter(this);
}

Person::~Person() {
    qApp->removeEventFilter(this);
}

// Matching is by substring, so an empty text accepts whichever message box comes next. The pointer
// is written only when the box is answered, so its target must live until then.
void Person::WillAnswer(const QString& text, QMessageBox::StandardButton button, QString* seen) {
    expected_.push_back({"message box: " + text,
                         [text](QWidget* modal) {
                             auto* box = qobject_cast<QMessageBox*>(modal);
                             return box && box->text().contains(text);
                         },
                         [button, seen](QWidget* modal) {
                             auto* box = qobject_cast<QMessageBox*>(modal);
                             if (seen) *seen = box->text();
                             QTest::mouseClick(box->button(button), Qt::LeftButton);
                         }});
}

void Person::WillChoose(const QString& title, const QString& path) {
    expected_.push_back({"file dialog: " + title,
                         [title](QWidget* modal) {
                             return qobject_cast<QFileDialog*>(modal) &&
                                    modal->windowTitle() == title;
                         },
                         [path](QWidget* modal) {
                             auto* name = modal->findChild<QLineEdit*>("fileNameEdit");
                             // Ctrl+A selects a name the dialog may already propose, so that
                             // typing replaces it instead of adding to it.
                             QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
                             QTest::keyClicks(name, path);
                             QTest::keyClick(name, Qt::Key_Return);
                         }});
}

bool Person::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the events of every object, so this test drops nearly all of them early.
    // Returning false on every path lets the event go on to its receiver.
    if (event->type() != QEvent::Show || window_.isVisible()) return false;
    if (watched->objectName() == "ConsoleWindow") {
        auto* console = static_cast<ConsoleWindow*>(watched);
        // Titles form a set, so two runs with the same title count once, while the command list
        // keeps one entry for each window shown. The first two characters of the echoed line are
        // cut off.
        consoles_.insert(console->windowTitle().toStdString());
        // The window starts with the command line, as a terminal echoes it.
        commands_.push_back(console->Text().section('\n', 0, 0).mid(2).toStdString());
    }
    if (watched->objectName() == "VerifyWindow") {
        ++verifications_;
        if (!checksToStop_.empty()) {
            const bool byClosing = checksToStop_.front();
            // One request is used up per window, so two requests stop two successive checks.
            checksToStop_.pop_front();
            auto* check = static_cast<QWidget*>(watched);
            // As soon as the window can take a click; the check is under way.
            QTimer::singleShot(0, check, [check, byClosing] {
                if (byClosing)
                    check->close();
                else
                    QTest::mouseClick(check->findChild<QAbstractButton*>("cmdCancel"),
                                      Qt::LeftButton);
            });
        }
    }
    return false;
}

void Person::WillStopCheck(bool byClosing) {
    checksToStop_.push_back(byClosing);
}

std::vector<std::string> Person::TakeCommandsRun() {
    std::vector<std::string> run;
    run.swap(commands_);
    return run;
}

void Person::Look() {
    QWidget* modal = QApplication::activeModalWidget();
    // The timer finds the same open window again and again. Without this mark, its second sighting
    // would be compared with the next expectation and reported as a surprise.
    if (!modal || !modal->isVisible() || modal->property("e2e.seen").toBool()) return;
    modal->setProperty("e2e.seen", true);
    // On a mismatch the expectation stays in front. If its window never comes, the final report
    // holds two entries: the unexpected window and the one never shown.
    if (expected_.empty() || !expected_.front().matches(modal)) {
        surprises_ << "unexpected " + Describe(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            QTimer::singleShot(0, dialog, &QDialog::reject);
        return;
    }
    const auto act = expected_.front().act;
    const QString what = expected_.front().what;
    // Removed before the answer is given, because answering may open another modal window, which
    // must meet the next expectation. The copies above keep the action and its description alive
    // for the timers.
    expected_.pop_front();
    // Act from the event loop once the window has settled, as a person would.
    QTimer::singleShot(100, modal, [act, modal] { act(modal); });
    // A window that stays open after its answer (a file dialog that refused
    // the name, say) is closed, so that the journey goes on and fails.
    QTimer::singleShot(kPatienceMs, modal, [this, modal, what] {
        if (!modal->isVisible()) return;
        surprises_ << "still open after the answer: " + what;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
}

void Person::Click(const char* name) {
    auto* control = window_.findChild<QAbstractButton*>(name);
    if (!control) {
        surprises_ << QStringLiteral("no control named ") + name;
        return;
    }
    QTest::mouseClick(control, Qt::LeftButton);
}

void Person::Pick(const char* name, int position) {
    auto* list = window_.findChild<QComboBox*>(name);
    if (!list) {
        surprises_ << QStringLiteral("no list named ") + name;
        return;
    }
    list->setFocus();
    // As many Up presses as there are entries reach the top from anywhere. With nine entries and
    // position 4, nine Ups lead to entry 0 and four Downs to entry 4.
    for (int i = 0; i < list->count(); ++i) QTest::keyClick(list, Qt::Key_Up);
    for (int i = 0; i < position; ++i) QTest::keyClick(list, Qt::Key_Down);
}

QStringList Person::TakeSurprises() {
    QStringList surprises = surprises_;
    // Leftover expectations are reported before the queues are emptied, so nothing carries over
    // into the next journey.
    for (const Expected& never : expected_) surprises << "never shown: " + never.what;
    if (!checksToStop_.empty()) surprises << "no check was shown to be stopped";
    expected_.clear();
    checksToStop_.clear();
    surprises_.clear();
    return surprises;
}

int Person::TakeVerificationsSeen() {
    const int seen = verifications_;
    verifications_ = 0;
    return seen;
}

std::set<std::string> Person::TakeConsolesSeen() {
    std::set<std::string> seen;
    seen.swap(consoles_);
    return seen;
}

}  // namespace orvanel::testing
