#include "RunAndWait.h"

#include <cmath>

namespace orvanel {
namespace {

constexpr std::int32_t kSecondsPerDay = 86400;

// While a time limit is set, the wait for the next event is cut short this
// often so that the limit is noticed.
constexpr int kTimeLimitPollMs = 250;

// Rounds to the nearest whole second, a half to the even neighbour.
std::int32_t RoundToSecond(double seconds) {
    return static_cast<std::int32_t>(std::nearbyint(seconds));
}

}  // namespace

RunOutcome RunAndWait(ProcessPlatform& processes, Clock& clock, const CommandLine& command,
                      bool hide, std::int32_t timeout) {
    RunOutcome outcome;
    const std::int32_t start = RoundToSecond(clock.SecondsSinceMidnight());
    std::int32_t end = 0;
    bool wrapped = false;
    if (timeout > 0) {
        // 64 bits: a start late in the day plus a huge timeout must not overflow.
        const std::int64_t limit = static_cast<std::int64_t>(start) + timeout;
        if (limit < kSecondsPerDay) {
            end = static_cast<std::int32_t>(limit);
        } else {
            end = static_cast<std::int32_t>(limit - kSecondsPerDay);
            wrapped = true;
        }
    }

    const std::uint32_t processId = processes.StartProcess(
        command, hide ? WindowState::Hidden : WindowState::NormalFocus, &outcome.startError);
    if (processId == 0) {
        outcome.status = RunOutcome::Status::NotStarted;
        return outcome;
    }
    const ProcessHandle handle = processes.OpenProcess(ProcessAccess::QueryInformation, processId);
    if (handle == 0) {
        outcome.status = RunOutcome::Status::NotWatched;
        outcome.error = "the started process could not be opened for queries";
        return outcome;
    }

    std::uint32_t exitCode = 0;
    for (;;) {
        const bool known = processes.GetExitCodeProcess(handle, &exitCode);
        const bool running = known && exitCode == kStillActive;
        processes.DoEvents(!running ? 0 : timeout != 0 ? kTimeLimitPollMs : -1);
        if (timeout != 0) {
            const double now = clock.SecondsSinceMidnight();
            if (now > end && (!wrapped || now < start)) {
                outcome.status = RunOutcome::Status::TimedOut;
                break;
            }
        }
        if (running) continue;
        if (!known) {
            outcome.status = RunOutcome::Status::NotWatched;
            outcome.error = "the process could not be queried";
        } else {
            outcome.status = RunOutcome::Status::Ended;
            outcome.exitCode = exitCode;
            outcome.end = processes.EndOfProcess(handle);
        }
        break;
    }
    processes.CloseHandle(handle);
    return outcome;
}

}  // namespace orvanel
