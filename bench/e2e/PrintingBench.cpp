/*
 * Measures what it costs to take in the output of a child process that writes without pause, once
 * through a console window and once through a bare read loop. BenchPrinting starts its own
 * executable again with --print, so main has to offer its arguments to RunPrinter before doing
 * other work. The child reports its byte count through a file, since its standard output carries
 * the load itself. Measure takes differences of process-wide CPU counters, so the runs follow one
 * another and never overlap.
 */
#include "PrintingBench.h"

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ConsoleWindow.h"
#include "ProcessTable.h"
#include "RunAndWait.h"
#include "SystemClock.h"
#include "cpu_seconds.h"

namespace orvanel::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Cost {
    double wall = 0, self = 0, printer = 0;
    double megabytes = 0;  // what the printer got written
    void Print(const char* what) const {
        std::printf(
            "  %-34s wall %6.2f s  cpu %6.3f s (%6.2f %% of a core)  printer cpu %6.2f s"
            "  %8.1f MB/s\n",
            what, wall, self, 100 * self / wall, printer, megabytes / wall);
    }
};

// Runs `measured` on the printer's command line and says what it cost.
template <typename Measured>
Cost Measure(const CommandLine& printer, const QString& countFile, Measured measured) {
    const double selfBefore = CpuSeconds(RUSAGE_SELF);
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so `measured` must
    // not return before the printer is reaped, or its CPU time is missing from the difference.
    const double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    measured(printer);
    Cost cost;
    cost.wall = std::chrono::duration<double>(Clock::now() - start).count();
    cost.self = CpuSeconds(RUSAGE_SELF) - selfBefore;
    cost.printer = CpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    // The printer writes this file last, just before it exits. If it cannot be opened, megabytes
    // stays 0 and the rate prints as 0.
    QFile count(countFile);
    if (count.open(QIODevice::ReadOnly)) cost.megabytes = count.readAll().toDouble() / 1e6;
    return cost;
}

// The baseline: what reading everything the printer writes costs, with
// nothing done with it.
void Drain(const CommandLine& printer) {
    QProcess process;
    QStringList arguments;
    for (const std::string& argument : printer.arguments)
        arguments << QString::fromStdString(argument);
    process.start(QString::fromStdString(printer.program), arguments);
    process.waitForStarted(-1);
    while (process.state() != QProcess::NotRunning) {
        // The 100 ms limit makes the loop look at the process state again even when no output
        // comes.
        process.waitForReadyRead(100);
        process.readAllStandardOutput();
    }
    // Picks up what was still buffered when the process ended.
    process.readAllStandardOutput();
}

}  // namespace

bool RunPrinter(int argc, char** argv, int* status) {
    if (argc != 5 || std::strcmp(argv[1], "--print") != 0) return false;
    const double seconds = std::atof(argv[2]);
    const std::size_t line = std::strtoul(argv[3], nullptr, 10);
    std::string block(1 << 16, 'x');
    if (line > 0)
        for (std::size_t i = line - 1; i < block.size(); i += line) block[i] = '\n';
    // Cuts the block to whole lines so that repeated writes join at a line end: for 80 bytes,
    // 65536 / 80 = 819 lines, a step of 65520.
    const std::size_t step =
        line > 0 && line < block.size() ? block.size() / line * line : block.size();
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    unsigned long long written = 0;
    while (Clock::now() < end) {
        const ssize_t put = ::write(STDOUT_FILENO, block.data(), step);
        if (put <= 0) break;
        written += static_cast<unsigned long long>(put);
    }
    QFile count(QString::fromLocal8Bit(argv[4]));
    *status =
        count.open(QIODevice::WriteOnly) && count.write(QByteArray::number(written)) > 0 ? 0 : 1;
    return true;
}

void BenchPrinting(const std::string& self, int seconds) {
    QTemporaryDir folder;
    const QString countFile = folder.filePath("count");
    std::printf("a converter printing as fast as it can, %d s each\n", seconds);
    ProcessTable table(ConsoleWindow::Factory());
    SystemClock clock;
    for (const int line : {80, 0}) {
        CommandLine printer;
        printer.program = self;
        // The order must match argv[2] to argv[4] in RunPrinter.
        printer.arguments = {"--print", std::to_string(seconds), std::to_string(line),
                             countFile.toStdString()};
        printer.text = printer.program + " --print";
        const Cost shown = Measure(printer, countFile, [&](const CommandLine& command) {
            RunAndWait(table, clock, command, false, 0);
        });
        const Cost drained = Measure(printer, countFile, Drain);
        // The precision in %.0d prints nothing for the value 0, so the second heading reads just
        // "one line".
        std::printf(line ? "lines of %d bytes\n" : "one line%.0d\n", line);
        shown.Print("in its console window");
        drained.Print("baseline: read and dropped");
        std::printf("  console cpu against the baseline: %.3f (target: under 5 %% of a core: %s)\n",
                    shown.self / drained.self,
                    100 * shown.self / shown.wall < 5 ? "met" : "NOT met");
    }
}

}  // namespace orvanel::bench
