// The window of the check before an input is deleted: it says what it
// checks, and Cancel or closing it asks the check to stop.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "VerifyWindow.h"

namespace orvanel {
namespace {

TEST(VerifyWindow, CancelOrClosingAsksTheCheckToStop) {
    const std::pair<const char*, std::function<void(VerifyWindow&)>> ways[] = {
        {"Cancel",
         [](VerifyWindow& window) {
             QTest::mouseClick(window.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
         }},
        {"closing the window", [](VerifyWindow& window) { window.close(); }},
    };
    VerifyWindow window;
    for (const auto& [way, stop] : ways) {
        SCOPED_TRACE(way);
        window.Begin("Reading \"/x/game.cso\" back, before the input is deleted.");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(window.windowTitle(), "Checking the output before the input is deleted");
        EXPECT_EQ(window.findChild<QLabel*>("lblVerifying")->text(),
                  "Reading \"/x/game.cso\" back, before the input is deleted.");
        auto* cancel = window.findChild<QPushButton*>("cmdCancel");
        EXPECT_TRUE(cancel->isEnabled());
        window.Progress(10, 100);
        EXPECT_FALSE(window.StopAsked());
        stop(window);
        EXPECT_TRUE(window.StopAsked());
        EXPECT_FALSE(cancel->isEnabled());
        window.End();
        EXPECT_FALSE(window.isVisible());
    }
}

// Once the program is ending, the pass under way and every later one are
// asked to stop, and none can be let go on.
TEST(VerifyWindow, AProgramThatIsEndingStopsEveryCheck) {
    VerifyWindow window;
    window.Begin("Reading \"/x/game.cso\" back, before the input is deleted.");
    EXPECT_FALSE(window.StopAsked());
    window.EndAll();
    EXPECT_TRUE(window.StopAsked());
    window.End();
    window.Begin("Reading \"/x/game.jso\" back, before the input is deleted.");
    EXPECT_TRUE(window.StopAsked());
    EXPECT_FALSE(window.findChild<QPushButton*>("cmdCancel")->isEnabled());
    window.End();
}

}  // namespace
}  // namespace orvanel
