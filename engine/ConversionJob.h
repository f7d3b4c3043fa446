#pragma once

// The conversion job that the action button runs.

#include "Ports.h"

namespace orvanel {

// The whole job of the action button: checks the names, asks before an
// existing output is replaced, runs the stages of the selected mode, removes
// its own temporary image, then deletes the input and opens the file manager
// when asked to and when the conversion succeeded. Every outcome other than
// success is shown in a message box.
void RunConversionJob(MainWindowPort& window, Services& services);

}  // namespace orvanel
