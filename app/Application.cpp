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
#include "VerifyWindow.h"
#include "frmMain.h"

namespace orvanel {

int RunOrvanel(QApplication& application, const std::function<void(frmMain&)>& started) {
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

    frmMain window(services, dialogs);
    messages.SetParentWindow(&window);
    dialogs.SetParentWindow(&window);
    window.show();
    if (started) QTimer::singleShot(0, &window, [&window, &started] { started(window); });
    return application.exec();
}

}  // namespace orvanel
