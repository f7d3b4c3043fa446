/*
 * Brings up the display, then Qt, then the program, whose callback stores the window in a global
 * and runs the tests; their result becomes the exit status.
 */
#include "E2eMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>

#include "Application.h"
#include "CommandLine.h"
#include "VirtualDisplay.h"
#include "frmMain.h"

namespace orvanel {

frmMain* gWindow = nullptr;
QString gStartImage;

}  // namespace orvanel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Has to exist before the QApplication, which connects to it while being constructed, and is
    // destroyed after it.
    orvanel::testing::VirtualDisplay display;
    if (!display.ok()) {
        std::fprintf(stderr, "e2e: %s\n", display.error().c_str());
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    // What is left after the test flags is what the program itself gets.
    if (argc > 1) orvanel::gStartImage = QString::fromLocal8Bit(argv[1]);
    // Stays a failure if the callback is never called.
    int result = 1;
    orvanel::RunOrvanel(
        application,
        [&result](orvanel::frmMain& window) {
            orvanel::gWindow = &window;
            result = RUN_ALL_TESTS();
            QApplication::exit(result);
        },
        orvanel::ReadCommandLine(argc, argv).files);
    return result;
}
