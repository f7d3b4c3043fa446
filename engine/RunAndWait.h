#pragma once

// Running a converter and waiting for its process to end.

#include <cstdint>
#include <string>

#include "Ports.h"

namespace orvanel {

// What became of one run of a command line.
struct RunOutcome {
    enum class Status {
        NotStarted,  // the program could not be started; see error
        NotWatched,  // started, but could not be opened for queries
        Ended,       // the process ended; see exitCode and end
        TimedOut,    // the time limit passed while it still ran
    };
    Status status = Status::NotStarted;
    std::uint32_t exitCode = 0;
    ProcessEnd end;
    StartError startError;  // when NotStarted
    std::string error;      // when NotWatched
};

// Starts the command line and returns when its process has ended, when the
// time limit (seconds, 0 for none) has passed, or at once when it cannot be
// started. Pending events are processed while it waits; when none are
// pending it sleeps until the next one, so waiting costs no CPU.
RunOutcome RunAndWait(ProcessPlatform& processes, Clock& clock, const CommandLine& command,
                      bool hide, std::int32_t timeout);

}  // namespace orvanel
