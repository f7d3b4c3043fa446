// One conversion from two file names to an exit status: the source opened,
// the destination checked and created beside itself, the codec work run
// with progress, the source checked for changes since it was opened, the
// destination flushed and committed, any failure reported.
#pragma once

#include <functional>
#include <string>

#include "orvanel/codec.h"

namespace orvanel::tool {

// Runs one conversion from `source` to `destination` and returns the exit
// status, having reported any failure; the job does the codec work.
using Job = std::function<codec::Error(codec::Source&, codec::Sink&, const codec::Options&)>;
int run_conversion(const std::string& source, const std::string& destination,
                   codec::Options options, const Job& job);

}  // namespace orvanel::tool
