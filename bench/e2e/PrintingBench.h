#pragma once

#include <string>

namespace orvanel::bench {

// When argv asks for it (--print SECONDS LINE-BYTES COUNT-FILE), this
// process is the printer of BenchPrinting: it writes to standard output as
// fast as it can for SECONDS, in lines of LINE-BYTES (one line for 0), and
// puts the number of bytes it wrote into COUNT-FILE. Returns whether it
// was the printer, with its exit status in *status.
bool RunPrinter(int argc, char** argv, int* status);

// The CPU time the console window of a converter costs the window program
// while the converter prints as fast as it can, for short lines and for
// one endless line, against draining the same printer with a plain read
// loop (the baseline). `self` is this executable, started again as the
// printer.
void BenchPrinting(const std::string& self, int seconds);

}  // namespace orvanel::bench
