#include "messages.h"

#include <cstdint>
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

namespace {

// The length of the well-formed UTF-8 sequence at s[0, n), and the code
// point in it; 0 when it is not one (a stray byte, an overlong form, a
// surrogate, past U+10FFFF, or cut short).
size_t utf8_sequence(const unsigned char* s, size_t n, uint32_t& code) {
    const unsigned char c = s[0];
    const size_t len = c < 0x80                ? 1
                       : c >= 0xc2 && c < 0xe0 ? 2
                       : c >= 0xe0 && c < 0xf0 ? 3
                       : c >= 0xf0 && c < 0xf5 ? 4
                                               : 0;
    if (len == 0 || len > n) return 0;
    code = len == 1 ? c : c & (0x7f >> len);
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xc0) != 0x80) return 0;
        code = code << 6 | (s[i] & 0x3f);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[len] || (code >= 0xd800 && code < 0xe000) || code > 0x10ffff) return 0;
    return len;
}

// Code points that would break the line or act on a terminal: the C0 and
// C1 controls, DEL, and the line and paragraph separators.
bool needs_escape(uint32_t code) {
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029;
}

}  // namespace

std::string quoted(const std::string& name) {
    std::string out = "\"";
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    char buf[16];
    for (size_t at = 0; at < name.size();) {
        uint32_t code = 0;
        const size_t len = utf8_sequence(s + at, name.size() - at, code);
        if (len == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", s[at]);  // not UTF-8
            out += buf;
            ++at;
            continue;
        }
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code == '\\') {
            out += "\\\\";
        } else if (needs_escape(code)) {
            std::snprintf(buf, sizeof buf, code < 0x80 ? "\\x%02x" : "\\u%04x", unsigned(code));
            out += buf;
        } else {
            out.append(name, at, len);
        }
        at += len;
    }
    return out + "\"";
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
