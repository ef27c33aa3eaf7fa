// Background tasks: one left open past its allowance expires, its handler
// run on the main queue; one ended in time never does.
#include <gtest/gtest.h>

#include "platform/runloop/runloop.h"
#include "platform/touchviews/tv_background_task.h"

namespace tessel::tv {
namespace {

TEST(BackgroundTask, AnOpenTaskExpiresAfterItsAllowanceAndAnEndedOneNever) {
    runloop::RunLoop::setMainThread();
    const double allowance = TVBackgroundTimeAllowance();
    TVSetBackgroundTimeAllowance(0.05);
    const size_t before = TVOpenBackgroundTaskCount();
    int expiredOpen = 0, expiredEnded = 0;
    auto ended = TVBeginBackgroundTaskWithName("ended", [&] { ++expiredEnded; });
    auto open = TVBeginBackgroundTaskWithName("open", [&] { ++expiredOpen; });
    EXPECT_NE(ended, TVBackgroundTaskInvalid);
    EXPECT_NE(open, ended);
    EXPECT_EQ(TVOpenBackgroundTaskCount(), before + 2);
    TVEndBackgroundTask(ended);
    TVEndBackgroundTask(ended); // twice is once
    EXPECT_EQ(TVOpenBackgroundTaskCount(), before + 1);
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return expiredOpen == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(TVOpenBackgroundTaskCount(), before) << "an expired task has ended";
    TVEndBackgroundTask(open); // after its expiry: nothing
    // The ended task's expiry was due together with the open one's.
    EXPECT_EQ(expiredEnded, 0);
    TVSetBackgroundTimeAllowance(allowance);
}

} // namespace
} // namespace tessel::tv
