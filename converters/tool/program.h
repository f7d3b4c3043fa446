// The main that the three converter programs share: help, version, the
// program's own command line, the worker threads from the environment, one
// conversion, and exceptions turned into a failure message.
#pragma once

#include <functional>
#include <string>

#include "orvanel/codec.h"

namespace orvanel::tool {

// What a command line asks for.
struct Request {
    codec::Format format = codec::Format::cso;
    bool decompress = false;
    codec::Options options;
    std::string source, destination;
};

// A program's main: usage on standard output for a lone "--help", and
// "NAME (Orvanel) VERSION" for a lone "--version"; otherwise `parse` fills
// the request from the arguments (returning "" or what is wrong, which exits
// 2 with the usage), ORVANEL_THREADS is read, and the conversion runs.
// Exceptions become a failure message. Returns the status. The usage shown
// is the program's own, then what all programs share (progress, threads,
// --version, exit status).
using Parser = std::function<std::string(int argc, char** argv, Request& request)>;
int program_main(const char* name, const char* usage, int argc, char** argv, const Parser& parse);

}  // namespace orvanel::tool
