// The property animator: blocks apply at once, the animator runs for its
// duration, and its completions hear where it stopped.
#include "platform/touchviews/tv_view_property_animator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/runloop/runloop.h"

namespace tessel::tv {
namespace {

using namespace std::chrono_literals;

TEST(PropertyAnimator, RunsForItsDurationThenCompletesAtTheEnd) {
    runloop::RunLoop::setMainThread();
    auto animator = std::make_shared<TVViewPropertyAnimator>(0.05, 1.0);
    int applied = 0;
    std::vector<TVViewAnimatingPosition> stops;
    animator->addAnimations([&] { ++applied; });
    EXPECT_EQ(applied, 1);
    animator->addCompletion([&](TVViewAnimatingPosition p) { stops.push_back(p); });
    animator->startAnimation();
    EXPECT_TRUE(animator->isRunning());
    // Joining a running animation does not restart it.
    animator->startAnimation();
    EXPECT_TRUE(runloop::RunLoop::main().runUntil([&] { return !animator->isRunning(); }, 10s));
    EXPECT_EQ(stops, std::vector<TVViewAnimatingPosition>{TVViewAnimatingPosition::End});

    animator->addCompletion([&](TVViewAnimatingPosition p) { stops.push_back(p); });
    animator->startAnimation();
    animator->finishAnimationAtPosition(TVViewAnimatingPosition::Start);
    EXPECT_FALSE(animator->isRunning());
    EXPECT_EQ(stops.back(), TVViewAnimatingPosition::Start);
}

} // namespace
} // namespace tessel::tv
