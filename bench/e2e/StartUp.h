#pragma once

#include <string>

namespace orvanel::bench {

// Starts `program` `runs` times, and the baseline program as often, on the
// display of DISPLAY and prints the median time until each one's window
// (by title; the baseline's is "Hello baseline") is mapped.
void BenchStartUp(int runs, const std::string& program, const std::string& title,
                  const std::string& baselineProgram);

}  // namespace orvanel::bench
