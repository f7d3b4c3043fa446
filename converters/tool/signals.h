// What a signal that ends the program does while a conversion runs (SIGINT,
// SIGTERM, SIGHUP and every other one whose default action ends it and that
// can be caught): remove the temporary output file, end a progress line that
// is still open, then end the program as the signal would have. Only
// async-signal-safe calls run in the handler; the state it reads is set here.
#pragma once

#include <string>

namespace orvanel::tool {

// Installs the handler, and ignores SIGPIPE and SIGXFSZ so that a closed
// progress pipe or a file size limit becomes an error that cleans up.
void install_signal_handlers();

// The file that a signal removes from now on; a name of PATH_MAX bytes or
// more is not taken.
void remove_on_signal(const std::string& path);
// No file is removed on a signal any more.
void keep_on_signal();

// Whether a progress line is on the screen without its newline yet.
void set_progress_line_open(bool open);

}  // namespace orvanel::tool
