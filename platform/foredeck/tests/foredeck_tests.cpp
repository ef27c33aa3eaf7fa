/*
 * Tests the display status and the published display layout, both of which other code observes
 * through notifications. Setting a layout writes a file per display type and announces it; a
 * monitor then reads the layout and calls its handler on the queue it was given. Because delivery
 * is asynchronous, the monitor tests wait for a count or flush the queue before they check
 * anything.
 */
#include "platform/foredeck/foredeck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/notify/notify.h"
#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::foredeck;

TEST(Foredeck, DisplayStatusIsTheNotificationState) {
    // Starts at neither expected value, so the zero read at the end must have been written by
    // getDisplayStatus.
    uint64_t v = 7;
    ASSERT_TRUE(setDisplayStatus(true));
    ASSERT_TRUE(getDisplayStatus(&v));
    EXPECT_NE(v, 0u);
    ASSERT_TRUE(setDisplayStatus(false));
    ASSERT_TRUE(getDisplayStatus(&v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(getDisplayStatus(nullptr));
}

TEST(Foredeck, LayoutRoundTripsAndAbsentLayoutIsNone) {
    std::filesystem::remove(layoutPath(0)); // other cases publish one
    DisplayLayout l;
    EXPECT_FALSE(copyDisplayLayout(0, &l));
    l.elements = {{"com.corvex.control-center"}, {"com.example.maps"}};
    ASSERT_TRUE(setDisplayLayout(l));
    DisplayLayout back;
    ASSERT_TRUE(copyDisplayLayout(0, &back));
    ASSERT_EQ(back.elements.size(), 2u);
    EXPECT_EQ(back.elements[0].identifier, "com.corvex.control-center");
    EXPECT_EQ(back.elements[1].identifier, "com.example.maps");
    // Layouts are kept per display type: publishing for type 0 leaves type 1 without one.
    EXPECT_FALSE(copyDisplayLayout(1, &back));
}

TEST(Foredeck, MonitorDeliversEachAnnouncementUntilInvalidated) {
    // The handler runs on this queue while the test thread reads seen, hence the lock around both.
    auto q = dispatch::Queue::create("foredeck.test");
    std::mutex lock;
    std::vector<size_t> seen; // element counts; SIZE_MAX for an unreadable layout
    auto monitor = DisplayLayoutMonitor::create(0, q, [&](const DisplayLayout* l) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(l ? l->elements.size() : SIZE_MAX);
    });
    ASSERT_NE(monitor, nullptr);
    DisplayLayout l;
    l.elements = {{"a"}};
    ASSERT_TRUE(setDisplayLayout(l));
    l.elements = {};
    ASSERT_TRUE(setDisplayLayout(l));
    ASSERT_TRUE(tessel::testing::waitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return seen.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(seen[0] == 1 || seen[0] == 0, true); // the file may already hold the second layout
        EXPECT_EQ(seen[1], 0u);
    }
    monitor->invalidate();
    ASSERT_TRUE(setDisplayLayout(l));
    // An empty block run synchronously returns only after blocks queued earlier, so a delivery
    // wrongly made after invalidation would already be counted.
    q->sync([] {});
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Foredeck, AStatusChangeIsPostedAndANoticeQueuedBeforeInvalidationIsNotDelivered) {
    int token = 0;
    ASSERT_EQ(notify::registerCheck(kDisplayStatusNotification, &token), notify::kOK);
    bool changed = false;
    ASSERT_EQ(notify::check(token, &changed), notify::kOK); // the first check reports the registration
    ASSERT_TRUE(setDisplayStatus(true));
    ASSERT_EQ(notify::check(token, &changed), notify::kOK);
    EXPECT_TRUE(changed) << "observers hear of the change";
    notify::cancel(token);

    auto q = dispatch::Queue::create("foredeck.test");
    std::atomic<int> delivered{0};
    auto monitor = DisplayLayoutMonitor::create(0, q, [&](const DisplayLayout*) { ++delivered; });
    ASSERT_NE(monitor, nullptr);
    // Holding the queue fixes the order: the notice is queued, the monitor is invalidated, and
    // only then may the queue run. The monitor must therefore check for invalidation at delivery,
    // not just when it queues.
    q->suspend();
    DisplayLayout l;
    ASSERT_TRUE(setDisplayLayout(l)); // its delivery waits on the suspended queue
    monitor->invalidate();
    q->resume();
    q->sync([] {});
    EXPECT_EQ(delivered.load(), 0);
}

TEST(Foredeck, MonitorNeedsQueueAndHandler) {
    // A monitor without a queue or without a handler is refused with null.
    EXPECT_EQ(DisplayLayoutMonitor::create(0, nullptr, [](const DisplayLayout*) {}), nullptr);
    EXPECT_EQ(DisplayLayoutMonitor::create(0, dispatch::Queue::create("x"), nullptr), nullptr);
}

TEST(Foredeck, ParseRefusesWhatIsNotALayout) {
    DisplayLayout l;
    // Empty text, a root that is not a dictionary and an element that is not a string are each
    // refused. One bad element rejects the whole layout.
    EXPECT_FALSE(parseDisplayLayout("", 0, &l));
    EXPECT_FALSE(parseDisplayLayout("<plist><array/></plist>", 0, &l));
    EXPECT_FALSE(parseDisplayLayout(
        "<plist><dict><key>elements</key><array><integer>3</integer></array></dict></plist>", 0, &l));
    ASSERT_TRUE(parseDisplayLayout(
        "<plist><dict><key>elements</key><array><string>a</string></array></dict></plist>", 2, &l));
    // The display type comes from the caller's argument; the text holds none.
    EXPECT_EQ(l.displayType, 2);
    ASSERT_EQ(l.elements.size(), 1u);
    // Valid text is refused as well when there is nowhere to put the result.
    EXPECT_FALSE(parseDisplayLayout(
        "<plist><dict><key>elements</key><array><string>a</string></array></dict></plist>", 2, nullptr));
}
