#pragma once

#include <QApplication>
#include <functional>

namespace orvanel {

class frmMain;

// Runs the program in the given application object: the real desktop and
// system services, the main window shown centred, then the event loop.
// `started`, when given, is called from the event loop once the window is
// shown; a test build of the program drives the window from there.
int RunOrvanel(QApplication& application, const std::function<void(frmMain&)>& started = {});

}  // namespace orvanel
