/*
 * Checks decimal text against a range and reads the worker thread limit from the environment,
 * where a result of 0 means that no limit was given.
 */
#include "numbers.h"

#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "orvanel/environment.h"

namespace orvanel::tool {

bool parse_number(const char* text, long min, long max, long& value) {
    // Nine digits reach 999999999 at most, which fits a 32-bit long, so the loop cannot overflow;
    // "0000000001" is refused for its ten characters.
    if (*text == '\0' || std::strlen(text) > 9) return false;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    if (v < min || v > max) return false;
    value = v;
    return true;
}

std::string range_message(const char* what, long min, long max, const char* text) {
    return std::string(what) + " must be a whole number from " + std::to_string(min) + " to " +
           std::to_string(max) + ", not " + quoted(text);
}

bool threads_from_environment(unsigned& threads, std::string& why) {
    const char* text = std::getenv(kThreadsVariable);
    threads = 0;
    // An empty variable counts as unset.
    if (!text || !*text) return true;
    long n = 0;
    if (!parse_number(text, 1, 64, n)) {
        why = range_message(kThreadsVariable, 1, 64, text);
        return false;
    }
    threads = unsigned(n);
    return true;
}

}  // namespace orvanel::tool
