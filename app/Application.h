#pragma once

#include <QApplication>
#include <functional>

namespace orvanel {

class frmMain;

// Runs the program in the given application object: the real desktop and
// system services, the main window shown centred, then the event loop. A
// file named on the command line (the application's arguments after its
// own name) is opened once the window is shown, as if it had been chosen in
// the input dialog. `started`, when given, is called from the event loop
// once the window is shown and before that file is opened; a test build of
// the program drives the window from there. SIGTERM, SIGINT or SIGHUP stop
// a running converter, let the job remove its temporary image and end the
// program with the status 128 + the signal's number.
int RunOrvanel(QApplication& application, const std::function<void(frmMain&)>& started = {});

}  // namespace orvanel
