// What the window program costs, measured on a virtual display:
//
//  1. start-up: the time from starting build/orvanel to its main window
//     being mapped on the display, against the smallest Qt window program;
//  2. printing: the CPU time a converter's console window costs while the
//     converter prints as fast as it can (PrintingBench.h);
//  3. waiting: the CPU time the window program spends while a converter
//     compresses an image for ten seconds or more, as a share of the wall
//     time and against the CPU time of the converter itself.
//
//   orvanel-bench [--size-mb N] [--runs N] [--print-seconds N]   (defaults 768, 7, 10)
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Application.h"
#include "PrintingBench.h"
#include "StartUp.h"
#include "VirtualDisplay.h"
#include "cpu_seconds.h"
#include "frmMain.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvanel::bench::CpuSeconds;

// Types the names, picks ISO to CSO at level 9 and presses the action
// button, measuring the time and CPU the click takes.
void BenchWaiting(orvanel::frmMain& window, const QString& iso, const QString& cso) {
    if (!QTest::qWaitForWindowExposed(&window)) std::puts("  (the window was never shown)");
    QTest::mouseClick(window.findChild<QRadioButton*>("optISOCSO"), Qt::LeftButton);
    QTest::keyClicks(window.findChild<QLineEdit*>("txtInput"), iso);
    QTest::keyClicks(window.findChild<QLineEdit*>("txtOutput"), cso);
    const double selfBefore = CpuSeconds(RUSAGE_SELF);
    const double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    QTest::mouseClick(window.findChild<QPushButton*>("cmdCompress"), Qt::LeftButton);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double self = CpuSeconds(RUSAGE_SELF) - selfBefore;
    const double converter = CpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    std::printf(
        "waiting for ciso.exe 9         wall %7.2f s   window cpu %6.3f s (%.2f %% of wall)"
        "   converter cpu %7.2f s   window/converter %.4f\n",
        wall, self, 100 * self / wall, converter, self / converter);
    if (wall < 10) std::puts("  (the converter ran under 10 s: use a larger --size-mb)");
    if (!QFileInfo::exists(cso)) std::puts("  (the conversion failed: no output was written)");
}

}  // namespace

int main(int argc, char** argv) {
    int printerStatus = 0;
    if (orvanel::bench::RunPrinter(argc, argv, &printerStatus)) return printerStatus;
    int sizeMb = 768, runs = 7, printSeconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--size-mb")) sizeMb = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--print-seconds"))
            printSeconds = std::max(1, std::atoi(argv[i + 1]));
    }
    orvanel::testing::VirtualDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "orvanel-bench: %s\n", display.error().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The program takes its arguments as images to open: the benchmark's
    // own options are not for it.
    int programArgc = 1;
    QApplication application(programArgc, argv);
    orvanel::bench::BenchStartUp(runs,
                                 QCoreApplication::applicationDirPath().toStdString() + "/orvanel",
                                 orvanel::frmMain::Caption().toStdString(), ORVANEL_HELLO_WINDOW);
    orvanel::bench::BenchPrinting(QCoreApplication::applicationFilePath().toStdString(),
                                  printSeconds);

    QTemporaryDir folder;
    const QString iso = folder.filePath("bench image.iso"),
                  cso = folder.filePath("bench image.cso");
    QProcess isogen;
    isogen.start(ORVANEL_ISOGEN, {"--size-mb", QString::number(sizeMb), "--seed", "11", iso});
    if (!isogen.waitForFinished(-1) || isogen.exitCode() != 0) {
        std::fprintf(stderr, "orvanel-bench: isogen failed\n");
        return 1;
    }
    return orvanel::RunOrvanel(application, [&](orvanel::frmMain& window) {
        BenchWaiting(window, iso, cso);
        QApplication::exit(0);
    });
}
