// Progress: own units and children's shares, the fraction observers hear,
// pausing, and cancellation reaching the children and the handler once.
#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/gnd_progress.h"

namespace tessel::gnd {
namespace {

TEST(GndProgress, ChildrenCountForTheirPendingShare) {
    auto parent = GndProgress::progressWithTotalUnitCount(300);
    auto a = GndProgress::progressWithTotalUnitCount(10);
    auto b = GndProgress::progressWithTotalUnitCount(4);
    // The pending count is in the parent's units, not the child's: all 10 units of a stand for 100
    // of the parent's 300, and all 4 units of b for the other 200.
    parent->addChildWithPendingUnitCount(a, 100);
    parent->addChildWithPendingUnitCount(b, 200);
    std::vector<double> heard;
    parent->observeFractionCompleted([&](double f) { heard.push_back(f); });
    // Registering calls the observer at once with the current fraction, so the list starts with a
    // 0 before any change.
    ASSERT_EQ(heard, std::vector<double>{0});
    a->setCompletedUnitCount(5);
    // Half of a is half of its share: 5/10 of 100 gives 50 of the parent's 300 units.
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 50.0 / 300);
    EXPECT_EQ(parent->completedUnitCount(), 0) << "an unfinished child adds no whole units";
    a->setCompletedUnitCount(10);
    EXPECT_EQ(parent->completedUnitCount(), 100);
    b->setCompletedUnitCount(4);
    EXPECT_TRUE(parent->isFinished());
    EXPECT_DOUBLE_EQ(heard.back(), 1);
    // The call on registering and one for each of the three updates make four. More are allowed,
    // since an update may be reported in several steps.
    EXPECT_GE(heard.size(), 4u);
}

TEST(GndProgress, FractionStaysWithinZeroAndOne) {
    struct Case {
        int64_t total, completed;
        double fraction;
    };
    // No total gives 0 instead of a division by zero, -3 of 10 is raised to 0 and 25 of 10 is
    // lowered to 1. The last case, 1 of 4, passes through unchanged.
    for (const Case& c : {Case{0, 5, 0}, Case{10, -3, 0}, Case{10, 25, 1}, Case{4, 1, 0.25}}) {
        auto p = GndProgress::progressWithTotalUnitCount(c.total);
        p->setCompletedUnitCount(c.completed);
        EXPECT_DOUBLE_EQ(p->fractionCompleted(), c.fraction) << c.total << "/" << c.completed;
    }
}

// Work whose size is not known yet (no total) has not finished, so its
// parent counts none of its share done.
TEST(GndProgress, WorkWithoutATotalIsNotFinished) {
    auto parent = GndProgress::progressWithTotalUnitCount(10);
    auto unsized = GndProgress::progressWithTotalUnitCount(0);
    parent->addChildWithPendingUnitCount(unsized, 10);
    EXPECT_FALSE(unsized->isFinished());
    EXPECT_FALSE(parent->isFinished());
    EXPECT_EQ(parent->completedUnitCount(), 0);
    // Once the child has a size and reaches it, 2 of 2, its whole share of 10 counts and finishes
    // the parent, which has no units of its own done.
    unsized->setTotalUnitCount(2);
    unsized->setCompletedUnitCount(2);
    EXPECT_TRUE(parent->isFinished());
}

TEST(GndProgress, CancellationReachesTheChildrenAndRunsTheHandlerOnce) {
    auto parent = GndProgress::progressWithTotalUnitCount(10);
    auto child = GndProgress::progressWithTotalUnitCount(10);
    parent->addChildWithPendingUnitCount(child, 10);
    int handled = 0, childHandled = 0;
    parent->setCancellationHandler([&] { ++handled; });
    child->setCancellationHandler([&] { ++childHandled; });
    parent->cancel();
    // The second cancel must find the parent already cancelled: both counts below stay at 1.
    parent->cancel();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(childHandled, 1);
    EXPECT_TRUE(child->isCancelled());
}

TEST(GndProgress, ARemovedObserverHearsNothingMore) {
    auto p = GndProgress::progressWithTotalUnitCount(10);
    int calls = 0;
    const auto token = p->observeFractionCompleted([&](double) { ++calls; });
    p->removeObserver(token);
    p->setCompletedUnitCount(3);
    p->setPaused(true);
    // The one call is the one made on registering. Neither the new count nor the pause reaches the
    // removed observer.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(p->isPaused());
    // A progress is not its own child.
    p->addChildWithPendingUnitCount(p, 5);
    // Still 3 of 10: pausing leaves the fraction alone, and the 5 units offered for the progress
    // itself were not taken as a share.
    EXPECT_DOUBLE_EQ(p->fractionCompleted(), 0.3);
}

} // namespace
} // namespace tessel::gnd
