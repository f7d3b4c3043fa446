#pragma once

// The conversion job that the action button runs.

#include "Ports.h"

namespace orvanel {

// The whole job of the action button: checks the names, refuses an output
// that is not a regular file, asks before an existing output is replaced,
// runs the stages of the selected mode (each must prove it wrote the image
// it should), removes its own temporary image, then, when asked to and when
// the conversion succeeded, deletes the input (only after the output was
// read back and found to hold its image, and only while the name still
// leads to the file that was converted) and opens the file manager. Every
// outcome other than success is shown in a message box.
void RunConversionJob(MainWindowPort& window, Services& services);

}  // namespace orvanel
