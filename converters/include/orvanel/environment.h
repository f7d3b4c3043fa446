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
// For tests and benchmarks: the richest instruction set the converters'
// codecs may use, one of "portable" (no vector instructions), "sse2",
// "ssse3" and "avx2". Unset, or a set the processor lacks, means the richest
// it has; the output is the same whatever the set.
inline constexpr const char* kCpuVariable = "ORVANEL_CPU";

}  // namespace orvanel
