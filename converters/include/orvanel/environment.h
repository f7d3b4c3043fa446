// Environment variables that the window program and the converters share.
#pragma once

namespace orvanel {

// Set to "1" to make a converter report progress on standard error even
// when that is not a terminal (the window's console window reads a pipe).
inline constexpr const char* kProgressVariable = "ORVANEL_PROGRESS";
// Limits a converter's worker threads (1 to 64; unset means one per core).
inline constexpr const char* kThreadsVariable = "ORVANEL_THREADS";
// For tests: set to "1" to make a converter write its destination through
// the named hidden temporary file it otherwise uses only on a file system
// without unnamed files (O_TMPFILE) or without /proc.
inline constexpr const char* kNamedTemporaryVariable = "ORVANEL_NAMED_TEMPORARY";

}  // namespace orvanel
