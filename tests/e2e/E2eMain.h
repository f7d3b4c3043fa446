#pragma once

// What the end-to-end tests share: the real program's main window, running
// on a virtual display of its own. main() starts both and runs the tests
// from inside the program's event loop.

#include <QString>

namespace orvanel {

class frmMain;

// The main window of the running program.
extern frmMain* gWindow;
// The image this run of the program was started with, if any.
extern QString gStartImage;

}  // namespace orvanel
