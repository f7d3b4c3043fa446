// Start-up: the application object, the real desktop and system services,
// and the main window, shown centred.

#include "Application.h"

#include <QFile>
#include <QTimer>

#include "AppIcon.h"
#include "AppInfo.h"
#include "ConsoleWindow.h"
#include "DesktopFileManager.h"
#include "FileSys.h"
#include "ProcessTable.h"
#include "QtFileDialogs.h"
#include "QtMessageBoxes.h"
#include "SystemClock.h"
#include "TerminationSignals.h"
#include "VerifyWindow.h"
#include "frmMain.h"

namespace orvanel {

int RunOrvanel(QApplication& application, const std::function<void(frmMain&)>& started,
               const std::vector<std::string>& startFiles) {
    QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    QApplication::setApplicationVersion(
        QStringLiteral("%1.%2.%3").arg(kVersionMajor).arg(kVersionMinor).arg(kVersionRevision));
    QApplication::setDesktopFileName(QStringLiteral("orvanel"));
    QApplication::setWindowIcon(ApplicationIcon());

    FileSys files;
    ProcessTable processes(ConsoleWindow::Factory());
    SystemClock clock;
    DesktopFileManager fileManager;
    QtMessageBoxes messages(QString::fromLatin1(kApplicationTitle));
    QtFileDialogs dialogs;
    VerifyWindow verifyWindow;
    // The converters sit in files/ beside the program.
    Services services{
        messages,     files,
        processes,    clock,
        fileManager,  QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString(),
        &verifyWindow};

    // Asked to end by a signal (the session closing, kill, Ctrl+C in a
    // terminal): stop the running converter, so that the job in progress
    // fails as cancelled and removes its temporary image, or the check
    // before an input is deleted, which keeps it; show no message that
    // nobody may be there to close, and leave the event loop.
    TerminationSignals endSignals([&messages, &processes, &verifyWindow](int signal) {
        messages.SetQuiet(true);
        processes.EndAll();
        verifyWindow.EndAll();
        QCoreApplication::exit(128 + signal);
    });

    frmMain window(services, dialogs);
    messages.SetParentWindow(&window);
    dialogs.SetParentWindow(&window);
    window.show();
    if (started) QTimer::singleShot(0, &window, [&window, &started] { started(window); });
    // An image named on the command line ("Open with" on the desktop) is
    // opened once the window is shown.
    if (!startFiles.empty())
        QTimer::singleShot(0, &window,
                           [&window, startFiles] { window.OpenGivenFiles(startFiles); });
    return application.exec();
}

}  // namespace orvanel
