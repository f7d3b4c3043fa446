// Messages of the converter programs: each starts with the program's name,
// file names stand in double quotes, and the exit status says how a run
// ended.
#pragma once

#include <string>

namespace orvanel::tool {

enum ExitStatus { exit_ok = 0, exit_failure = 1, exit_usage = 2 };

// The name that starts every message, e.g. "ciso.exe".
void set_program(const char* name);
const char* program();

// `name` in double quotes, as messages show file names, on one line:
// control characters are escaped (\n, \r, \t, \x1b; \u0085 and the line
// and paragraph separators \u2028, \u2029 among those of Unicode), a byte
// that is not part of UTF-8 shows as \xHH, and a backslash as \\, so that
// every escape reads one way. Other letters, in any script, stay as they are.
std::string quoted(const std::string& name);
// Prints `program: "file": what` on standard error.
void report(const std::string& file, const std::string& what);
// Prints `program: what`, then the usage, on standard error; returns exit_usage.
int usage_error(const std::string& what, const char* usage);
bool is_help(const char* arg);

}  // namespace orvanel::tool
