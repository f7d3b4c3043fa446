#pragma once

#include <QApplication>
#include <functional>
#include <string>
#include <vector>

namespace orvanel {

class frmMain;

// Runs the program in the given application object: the real desktop and
// system services, the main window shown centred, then the event loop. The
// images named on the command line (see ReadCommandLine) are opened once the
// window is shown, as if given by a drop. `started`, when given, is called
// from the event loop once the window is shown and before those images are
// opened; a test build of the program drives the window from there.
// SIGTERM, SIGINT or SIGHUP stop a running converter, or the check before an
// input is deleted (which keeps it), let the job remove its temporary image
// and end the program with the status 128 + the signal's number.
int RunOrvanel(QApplication& application, const std::function<void(frmMain&)>& started = {},
               const std::vector<std::string>& startFiles = {});

}  // namespace orvanel
