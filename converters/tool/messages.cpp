/*
 * Formats the converters' messages around one shared name pointer, read on each call, so
 * set_program() has to run before the first message or "converter" is shown.
 */
#include "messages.h"

#include <cstdio>
#include <cstring>

namespace orvanel::tool {

namespace {
const char* g_program = "converter";
}

void set_program(const char* name) {
    // Only the pointer is kept, so `name` must stay valid as long as messages are printed.
    g_program = name;
}
const char* program() {
    return g_program;
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

void report(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", g_program, quoted(file).c_str(), what.c_str());
}

int usage_error(const std::string& what, const char* usage) {
    std::fprintf(stderr, "%s: %s\n%s", g_program, what.c_str(), usage);
    return exit_usage;
}

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

}  // namespace orvanel::tool
