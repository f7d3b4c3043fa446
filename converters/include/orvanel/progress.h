// The progress line a converter prints while it works, and how the window
// program reads it back: the one description of that line for both sides.
//
//       47%     12.3 MB/s  0:05 left
//      100%     11.8 MB/s  done in 0:07
//
// The percentage done (0 to 100), the speed in MB (10^6 bytes) a second,
// and a tail padded with blanks to 16 characters: the time left
// ("--:-- left" while the speed is not known) or, on the last line, the
// time the whole run took. A converter rewrites the line in place (a
// carriage return before each) and ends the last one with a line feed.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel {

// The tail while no speed is known yet.
inline constexpr const char* kProgressTimeUnknown = "--:-- left";

// "0:07", "12:34" or "1:02:03" for a time in seconds, rounded.
inline std::string progress_clock(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The tail while the run goes on, with `seconds` still to go.
inline std::string progress_time_left(double seconds) {
    return progress_clock(seconds) + " left";
}

// The tail of the last line, after a run of `seconds`.
inline std::string progress_done_in(double seconds) {
    return "done in " + progress_clock(seconds);
}

// The line itself, without the carriage return before it.
inline std::string progress_line(int percent, double megabytes_per_second, std::string_view tail) {
    // Room for any int and for speeds up to 10^30 MB/s; longer is cut.
    char head[64];
    std::snprintf(head, sizeof head, "%3d%%  %7.1f MB/s  ", percent, megabytes_per_second);
    std::string text = head;
    text += tail;
    // The tail is padded, so that a shorter one covers a longer one before it.
    if (tail.size() < 16) text.append(16 - tail.size(), ' ');
    return text;
}

// What a progress line says.
struct ProgressReading {
    int percent = 0;   // 0 to 100
    std::string tail;  // "0:05 left", "--:-- left", "done in 0:07"
};

// The reading of one line (its bytes, without line ends); nullopt for a
// line that is not a progress line. Blanks before, between and after the
// parts may be of any length; the speed may lack its decimals.
inline std::optional<ProgressReading> read_progress_line(std::string_view line) {
    std::size_t at = 0;
    const auto skip = [&](auto is) {
        const std::size_t from = at;
        while (at < line.size() && is(line[at])) ++at;
        return at - from;
    };
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };

    skip(blank);
    const std::size_t number = at;
    const std::size_t places = skip(digit);
    if (places < 1 || places > 3 || at == line.size() || line[at] != '%') return std::nullopt;
    int percent = 0;
    for (std::size_t i = number; i < at; ++i) percent = percent * 10 + (line[i] - '0');
    if (percent > 100) return std::nullopt;
    ++at;
    if (skip(blank) == 0 || skip(digit) == 0) return std::nullopt;
    if (at < line.size() && line[at] == '.') {
        ++at;
        if (skip(digit) == 0) return std::nullopt;
    }
    skip(blank);
    if (line.substr(at, 4) != "MB/s") return std::nullopt;
    at += 4;
    if (skip(blank) == 0) return std::nullopt;
    std::size_t end = line.size();
    while (end > at && blank(line[end - 1])) --end;
    if (end == at) return std::nullopt;
    return ProgressReading{percent, std::string(line.substr(at, end - at))};
}

}  // namespace orvanel
