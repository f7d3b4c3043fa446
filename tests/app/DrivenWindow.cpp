// The window program as it starts for real, driving itself: once its window
// is up it selects the mode and the input given in the environment, takes
// the names the input dialog would propose, and presses the action button.
// Tests start it as a child process to stop it with a signal while one of
// its converters runs.
//
//   ORVANEL_DRIVE_MODE    the mode button to select, e.g. optCSOJSO
//   ORVANEL_DRIVE_INPUT   the input image
#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "Application.h"
#include "ConvertExtensions.h"
#include "frmMain.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return orvanel::RunOrvanel(application, [](orvanel::frmMain& window) {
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
