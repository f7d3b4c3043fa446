// The window program as it starts for real, driving itself: once its window
// is up it selects the mode and the input given in the environment, takes
// the names the input dialog would propose, and presses the action button.
// Tests start it as a child process to stop it with a signal while one of
// its converters runs.
//
//   ORVANEL_DRIVE_MODE    the mode button to select, e.g. optCSOJSO
//   ORVANEL_DRIVE_INPUT   the input image
//   ORVANEL_DRIVE_CHECK_SIGNAL  when set, "Delete Input file after
//                         conversion" is checked, and the program sends
//                         itself this signal as soon as the window of the
//                         check before deleting shows
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "Application.h"
#include "ConvertExtensions.h"
#include "frmMain.h"

namespace {

// Sends the signal when the window of the check shows.
class SignalAtCheck : public QObject {
  public:
    explicit SignalAtCheck(int signal) : signal_(signal) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == "VerifyWindow")
            ::raise(signal_);
        return false;
    }

  private:
    int signal_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int checkSignal = qEnvironmentVariableIntValue("ORVANEL_DRIVE_CHECK_SIGNAL");
    SignalAtCheck signalAtCheck(checkSignal);
    if (checkSignal) application.installEventFilter(&signalAtCheck);
    return orvanel::RunOrvanel(application, [checkSignal](orvanel::frmMain& window) {
        if (checkSignal) window.findChild<QCheckBox*>("chkKillInputFile")->setChecked(true);
        if (auto* mode =
                window.findChild<QRadioButton*>(qEnvironmentVariable("ORVANEL_DRIVE_MODE")))
            mode->setChecked(true);
        const orvanel::DerivedFileNames names = orvanel::DeriveFileNames(
            qEnvironmentVariable("ORVANEL_DRIVE_INPUT").toStdString(), window.SelectedMode());
        window.SetInputText(names.InputFile);
        window.SetOutputText(names.OutputFile);
        window.SettmpFile(names.tmpFile);
        QTimer::singleShot(0, &window,
                           [&window] { window.findChild<QPushButton*>("cmdCompress")->click(); });
    });
}
