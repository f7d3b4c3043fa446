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

// `name` in double quotes, as messages show file names.
std::string quoted(const std::string& name);
// Prints `program: "file": what` on standard error.
void report(const std::string& file, const std::string& what);
// Prints `program: what`, then the usage, on standard error; returns exit_usage.
int usage_error(const std::string& what, const char* usage);
bool is_help(const char* arg);

}  // namespace orvanel::tool
