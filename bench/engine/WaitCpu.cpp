// How much CPU the window program spends while it waits for a converter.
// Runs a child that sleeps for a few seconds twice: once through RunAndWait,
// which sleeps until the next event, and once through a loop that polls the
// process and processes events without pausing (the baseline). Prints the
// CPU time of this process as a share of the wall time for both.
//
//   bench_wait_cpu [seconds]      (default 4)

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProcessTable.h"
#include "RunAndWait.h"
#include "SystemClock.h"
#include "cpu_seconds.h"

namespace {

struct Share {
    double wall;
    double cpu;
    double percent() const { return 100.0 * cpu / wall; }
};

template <typename Wait>
Share Measure(Wait wait) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = orvanel::bench::CpuSeconds(RUSAGE_SELF);
    wait();
    const double cpu = orvanel::bench::CpuSeconds(RUSAGE_SELF) - cpuStart;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, cpu};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 4;
    orvanel::CommandLine sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.arguments = {std::to_string(seconds)};
    sleeper.text = sleeper.program + " " + sleeper.arguments[0];

    orvanel::ProcessTable table;
    orvanel::SystemClock clock;
    const Share waiting = Measure([&] { orvanel::RunAndWait(table, clock, sleeper, true, 0); });

    const Share spinning = Measure([&] {
        orvanel::StartError error;
        const auto id = table.StartProcess(sleeper, orvanel::WindowState::Hidden, &error);
        const auto handle = table.OpenProcess(orvanel::ProcessAccess::QueryInformation, id);
        std::uint32_t status = 0;
        do {
            table.GetExitCodeProcess(handle, &status);
            table.DoEvents(0);
        } while (status == orvanel::kStillActive);
        table.CloseHandle(handle);
    });

    std::printf("waiting for a %d s child         wall %6.2f s  cpu %7.3f s  share %6.2f %%\n",
                seconds, waiting.wall, waiting.cpu, waiting.percent());
    std::printf("baseline: polling without pause  wall %6.2f s  cpu %7.3f s  share %6.2f %%\n",
                spinning.wall, spinning.cpu, spinning.percent());
    std::printf("cpu share against the baseline: %.4f (target: share under 1 %%: %s)\n",
                waiting.cpu / spinning.cpu, waiting.percent() < 1.0 ? "met" : "NOT met");
    return 0;
}
