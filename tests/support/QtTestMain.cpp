// Runs the GoogleTest tests of one executable inside a Qt application
// object, so that processes, timers and widgets have their event loop.
#include <gtest/gtest.h>

#ifdef ORVANEL_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
