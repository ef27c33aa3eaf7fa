/*
 * Follows suspension assertions from request to release on the main run loop. The records are
 * shared by the whole process, so each test resets them first. It then runs the loop, for at most
 * ten seconds, until the queued answers have arrived, and drops its shared pointers one by one to
 * watch the held count and the released flags change.
 */
#include "platform/homedeck/hds_wallpaper.h"

#include "platform/runloop/runloop.h"

#include <gtest/gtest.h>

namespace tessel::homedeck {
namespace {

TEST(WallpaperSuspension, IsGrantedOnTheMainQueueAndReleasedWithItsLastReference) {
    runloop::RunLoop::main();
    HDSResetWallpaperSuspensionRecords();
    HDSAssertionPtr held;
    HDSAcquireWallpaperAnimationSuspensionAssertion("Mail in Foreground", [&](HDSAssertionPtr a) { held = a; });
    EXPECT_FALSE(held) << "the answer comes later";
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return held != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(held->reason(), "Mail in Foreground");
    EXPECT_EQ(HDSHeldWallpaperSuspensionCount(), 1u);
    auto copy = held;
    held = nullptr;
    EXPECT_EQ(HDSHeldWallpaperSuspensionCount(), 1u) << "still referenced";
    copy = nullptr;
    EXPECT_EQ(HDSHeldWallpaperSuspensionCount(), 0u);
    auto records = HDSWallpaperSuspensionRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].released);

    // A request whose handler keeps nothing is released as soon as it is answered.
    bool answered = false;
    HDSAcquireWallpaperAnimationSuspensionAssertion("x", [&](HDSAssertionPtr) { answered = true; });
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return answered; }, std::chrono::seconds(10)));
    // The handler's by-value parameter held the last reference and was destroyed when the handler
    // returned.
    EXPECT_EQ(HDSHeldWallpaperSuspensionCount(), 0u);
}

TEST(WallpaperSuspension, EachAssertionIsReleasedOnItsOwnAndResetForgetsOnlyRecords) {
    runloop::RunLoop::main();
    HDSResetWallpaperSuspensionRecords();
    HDSAcquireWallpaperAnimationSuspensionAssertion("leftover", nullptr); // answered to no one: released
    // With no handler there is nothing to signal the answer, so this waits on the count, which is
    // 1 from the moment of the request.
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([] { return HDSHeldWallpaperSuspensionCount() == 0; },
                                                  std::chrono::seconds(10)));
    // Removes the released "leftover" record, so that "first" is at index 0 below.
    HDSResetWallpaperSuspensionRecords();
    EXPECT_TRUE(HDSWallpaperSuspensionRecords().empty());

    HDSAssertionPtr first, second;
    HDSAcquireWallpaperAnimationSuspensionAssertion("first", [&](HDSAssertionPtr a) { first = a; });
    HDSAcquireWallpaperAnimationSuspensionAssertion("second", [&](HDSAssertionPtr a) { second = a; });
    ASSERT_TRUE(runloop::RunLoop::main().runUntil([&] { return first && second; }, std::chrono::seconds(10)));
    EXPECT_NE(first->identifier(), second->identifier());
    first = nullptr;
    EXPECT_EQ(HDSHeldWallpaperSuspensionCount(), 1u);
    // A copy in the order of the requests. Releasing "first" only set its flag, so its record
    // keeps its place.
    auto records = HDSWallpaperSuspensionRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].reason, "first");
    EXPECT_TRUE(records[0].released);
    EXPECT_EQ(records[1].reason, "second");
    EXPECT_EQ(records[1].identifier, second->identifier());
    EXPECT_FALSE(records[1].released);

    HDSResetWallpaperSuspensionRecords();
    // The count is taken from the records alone, so it is 0 although second is still alive.
    EXPECT_EQ(HDSHeldWallpaperSuspensionCount(), 0u) << "its record is forgotten";
    second = nullptr; // still releases without a record
    EXPECT_TRUE(HDSWallpaperSuspensionRecords().empty());
}

} // namespace
} // namespace tessel::homedeck
