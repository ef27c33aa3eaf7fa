#include "platform/layeranimator/display_link.h"

#include <gtest/gtest.h>

#include "platform/runloop/runloop.h"

namespace tessel::layers {
namespace {

TEST(DisplayLink, FiresOnTheMainRunLoopUntilInvalidatedFromItsOwnCallback) {
    runloop::RunLoop::setMainThread();
    int fires = 0;
    auto link = DisplayLink::displayLinkWithCallback([&](DisplayLink& l) {
        EXPECT_DOUBLE_EQ(l.duration(), 1.0 / 60);
        if (++fires == 3) l.invalidate();
    });
    EXPECT_EQ(link->fireCount(), 0u); // nothing before it is added
    link->addToMainRunLoop();
    link->addToMainRunLoop(); // one timer, not two
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return fires == 3; }, std::chrono::seconds(10)));
    // A few more frames' time passes without another fire.
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(fires, 3);
    EXPECT_FALSE(link->isValid());
}

TEST(DisplayLink, ReleasedByItsOwnerInTheCallbackStopsSafely) {
    runloop::RunLoop::setMainThread();
    int fires = 0;
    DisplayLinkPtr link;
    link = DisplayLink::displayLinkWithCallback([&](DisplayLink&) {
        ++fires;
        link.reset();
    });
    link->addToMainRunLoop();
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return fires == 1; }, std::chrono::seconds(10)));
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(fires, 1);
}

} // namespace
} // namespace tessel::layers
