// Number parsing for command lines and the environment; a refusal states the
// allowed range.
#pragma once

#include <string>

namespace orvanel::tool {

// Parses a whole decimal number from min to max (no sign, blank or suffix).
bool parse_number(const char* text, long min, long max, long& value);
// "LEVEL must be a whole number from 1 to 9, not "x"".
std::string range_message(const char* what, long min, long max, const char* text);

// Worker threads from ORVANEL_THREADS (1 to 64; unset means one per core).
bool threads_from_environment(unsigned& threads, std::string& why);

}  // namespace orvanel::tool
