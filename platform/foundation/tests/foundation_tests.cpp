// The process notification centre, user defaults and bundle strings.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/base/paths.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_thread.h"
#include "platform/foundation/gnd_user_defaults.h"
#include "platform/primlib/plist.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"

namespace tessel::gnd {
namespace {
using namespace std::chrono_literals;

// A null object matches posts from any object, and an empty name matches any name. So N from a
// reaches the first two observers, N from b the first and third, and M from b only the third. The
// last post carries no object, so the observer bound to b does not hear it, and nobody listens for
// M in general.
TEST(NotificationCenterTest, DeliversByNameAndObjectInRegistrationOrder) {
    GndNotificationCenter nc;
    int a = 0, b = 0;
    std::vector<std::string> heard;
    nc.addObserverForName("N", nullptr, nullptr, [&](const GndNotification& n) { heard.push_back("any:" + n.name); });
    nc.addObserverForName("N", &a, nullptr, [&](const GndNotification&) { heard.push_back("a"); });
    nc.addObserverForName("", &b, nullptr, [&](const GndNotification& n) { heard.push_back("b:" + n.name); });
    nc.postNotificationName("N", &a);
    nc.postNotificationName("N", &b, prim::dict({{"k", 1}}));
    nc.postNotificationName("M", &b);
    nc.postNotificationName("M", nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"any:N", "a", "any:N", "b:N", "b:M"}));
}

TEST(NotificationCenterTest, RemovalByTokenOwnerAndName) {
    GndNotificationCenter nc;
    int owner = 0, count = 0;
    // The handlers add 1, 10 and 100, so the sum shows exactly which of them ran: 11 after the
    // first post means the two for N and not the one for M.
    auto t = nc.addObserverForName("N", nullptr, nullptr, [&](const GndNotification&) { count += 1; });
    nc.addObserver(&owner, "N", nullptr, [&](const GndNotification&) { count += 10; });
    nc.addObserver(&owner, "M", nullptr, [&](const GndNotification&) { count += 100; });
    nc.postNotificationName("N");
    EXPECT_EQ(count, 11);
    nc.removeObserver(t);
    // Removes the owner's observation of N only. The next N then reaches nobody and M adds 100,
    // giving 111.
    nc.removeObserver(&owner, "N");
    nc.postNotificationName("N");
    nc.postNotificationName("M");
    EXPECT_EQ(count, 111);
    nc.removeObserver(&owner);
    EXPECT_EQ(nc.observerCount(), 0u);
    EXPECT_EQ(nc.addObserverForName("N", nullptr, nullptr, nullptr), 0u) << "no handler, no observation";
}

TEST(NotificationCenterTest, AnObserverRemovedDuringDeliveryIsNotCalledAgain) {
    GndNotificationCenter nc;
    // Declared ahead of the first handler, which captures it by reference: the token is assigned
    // only after that handler is registered, but before anything is posted.
    GndObserverToken second = 0;
    int secondCalls = 0;
    nc.addObserverForName("N", nullptr, nullptr, [&](const GndNotification&) { nc.removeObserver(second); });
    second = nc.addObserverForName("N", nullptr, nullptr, [&](const GndNotification&) { ++secondCalls; });
    // The first observer also adds one: it hears only later posts.
    int added = 0;
    nc.addObserverForName("N", nullptr, nullptr, [&](const GndNotification&) {
        // The limit keeps the handler from adding observers without end. One added during the
        // second post would be silent for that post too, so `added` ends at 1, from the observer
        // added during the first.
        if (nc.observerCount() < 4) nc.addObserverForName("N", nullptr, nullptr, [&](const GndNotification&) { ++added; });
    });
    nc.postNotificationName("N");
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(added, 0);
    nc.postNotificationName("N");
    EXPECT_EQ(added, 1);
}

TEST(NotificationCenterTest, QueuedDeliveryRunsOnTheQueueUnlessRemovedFirst) {
    auto& loop = runloop::RunLoop::main();
    GndNotificationCenter nc;
    bool onMain = false;
    int calls = 0;
    nc.addObserverForName("N", nullptr, dispatch::Queue::main(), [&](const GndNotification& n) {
        onMain = GndThread::isMainThread() && n.userInfo && n.userInfo->getInt("k") == 7;
        ++calls;
    });
    // Adds 100 so that a delivery that should not happen cannot be mistaken for the expected
    // single call.
    auto removed = nc.addObserverForName("N", nullptr, dispatch::Queue::main(), [&](const GndNotification&) { calls += 100; });
    // The join makes sure the post has returned before the removal below, so this covers an
    // observer removed between the post and its queued delivery.
    std::thread([&] { nc.postNotificationName("N", nullptr, prim::dict({{"k", 7}})); }).join();
    nc.removeObserver(removed);
    EXPECT_EQ(calls, 0) << "not delivered on the posting thread";
    EXPECT_TRUE(loop.runUntil([&] { return calls > 0; }, 5s));
    // The condition is never true, so the loop runs on for 50 ms, giving a duplicate or a removed
    // observer's delivery time to show up in the count.
    loop.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
}

TEST(UserDefaultsTest, RegisteredDefaultsTypedReadsAndPersistence) {
    runloop::RunLoop::main();
    {
        GndUserDefaults d("com.corvex.test.defaults");
        d.registerDefaults(prim::dict({{"Flag", true}, {"Count", 4}, {"Name", "x"}}));
        EXPECT_TRUE(d.boolForKey("Flag"));
        EXPECT_EQ(d.integerForKey("Count"), 4);
        // Count is only registered so far, and registering does not put it in the domain.
        EXPECT_FALSE(d.hasValueForKey("Count"));
        EXPECT_FALSE(d.boolForKey("Missing"));
        EXPECT_EQ(d.stringForKey("Missing"), std::nullopt);
        // From here the stored 9 hides the registered 4.
        EXPECT_TRUE(d.setObjectForKey(prim::num(9), "Count"));
        EXPECT_TRUE(d.setObjectForKey("YES", "Text"));
        EXPECT_TRUE(d.setObjectForKey(prim::array({"a", "b"}), "List"));
        EXPECT_EQ(d.integerForKey("Count"), 9);
        EXPECT_TRUE(d.boolForKey("Text")) << "a YES string reads as true";
        // The explicit length 3 is needed: built from the literal alone, the string would end at
        // the NUL and be a valid "a".
        EXPECT_FALSE(d.setObjectForKey(prim::str(std::string("a\0b", 3)), "Bad")) << "a property list cannot hold NUL";
    }
    // Has no registered defaults of its own, so what it reads can only come from the stored
    // domain.
    GndUserDefaults again("com.corvex.test.defaults");
    EXPECT_EQ(again.integerForKey("Count"), 9) << "written through, read by a new instance";
    ASSERT_TRUE(again.arrayForKey("List"));
    EXPECT_EQ(again.arrayForKey("List")->size(), 2u);
    again.removeObjectForKey("Count");
    EXPECT_FALSE(again.hasValueForKey("Count"));
}

TEST(UserDefaultsTest, AChangePostsTheNotificationOnTheMainQueue) {
    auto& loop = runloop::RunLoop::main();
    GndUserDefaults d("com.corvex.test.notify");
    // Filtering on &d keeps out changes announced by other defaults objects in the process. The
    // null queue adds no hop of its own, but the post itself is made from the main queue, so the
    // loop has to run before anything is heard.
    int heard = 0;
    auto t = GndNotificationCenter::defaultCenter().addObserverForName(
        kGndUserDefaultsDidChangeNotification, &d, nullptr, [&](const GndNotification&) { ++heard; });
    // The domain outlives a run of the test (repeats): change what is stored.
    d.setBoolForKey(!d.boolForKey("Changed"), "Changed");
    EXPECT_TRUE(loop.runUntil([&] { return heard > 0; }, 5s));
    // The default centre outlives this test while the handler refers to the local `heard`, so it
    // must not stay registered.
    GndNotificationCenter::defaultCenter().removeObserver(t);
}

// Work on another thread may hold the standard defaults while a domain
// change (or a test) replaces them: what it holds stays usable, and the new
// instance reads the same stored values.
TEST(UserDefaultsTest, ReplacedStandardDefaultsStayUsableByWhoHoldsThem) {
    GndUserDefaults& held = GndUserDefaults::standardUserDefaults();
    ASSERT_TRUE(held.setObjectForKey("kept", "HeldAcrossReset"));
    // Retires the instance instead of destroying it, so `held` still refers to a live object with
    // an open store.
    GndUserDefaults::resetStandardUserDefaultsForTesting();
    EXPECT_EQ(held.stringForKey("HeldAcrossReset"), "kept");
    // Retirement only drops the change observer; writing still works.
    EXPECT_TRUE(held.setIntegerForKey(7, "WrittenAfterReset"));
    GndUserDefaults& fresh = GndUserDefaults::standardUserDefaults();
    // The old object still occupies its address, so a new instance cannot happen to get the same
    // one.
    EXPECT_NE(&fresh, &held);
    EXPECT_EQ(fresh.stringForKey("HeldAcrossReset"), "kept");
    // The stored domain can outlast this test, so the keys are taken out again.
    fresh.removeObjectForKey("HeldAcrossReset");
    fresh.removeObjectForKey("WrittenAfterReset");
}

TEST(BundleTest, TablesMergeTheirFilesAndMissingKeysAnswerThemselves) {
    auto dir = testing::testRoot() / "App.app";
    std::filesystem::create_directories(dir / "Main.d");
    ASSERT_TRUE(prim::writePlistFile(dir / "Main.d/a.plist", *prim::dict({{"HELLO", "Hello"}, {"BOTH", "from a"}}),
                                     prim::PlistFormat::XML).ok());
    ASSERT_TRUE(prim::writePlistFile(dir / "Main.d/b.plist", *prim::dict({{"BOTH", "from b"}, {"N", prim::num(1)}}),
                                     prim::PlistFormat::XML).ok());
    // One unreadable file must not spoil the table: the lookups below still find the entries of
    // the other two. The temporary stream closes at the end of this statement, so the text is on
    // disk before the bundle reads it.
    std::ofstream(dir / "Main.d/c.plist") << "not a property list";
    GndBundle bundle(dir);
    EXPECT_EQ(bundle.localizedStringForKey("HELLO", "Main"), "Hello");
    EXPECT_EQ(bundle.localizedStringForKey("BOTH", "Main"), "from b") << "later files win";
    EXPECT_EQ(bundle.localizedStringForKey("N", "Main"), "N") << "non-text values are ignored";
    EXPECT_EQ(bundle.localizedStringForKey("MISSING", "Main"), "MISSING");
    EXPECT_EQ(bundle.localizedStringForKey("MISSING", "Main", "fallback"), "fallback");
    // HELLO does exist in Main, so getting the key back instead of "Hello" shows that the name was
    // refused and not resolved to the directory.
    EXPECT_EQ(bundle.localizedStringForKey("HELLO", "../Main"), "HELLO") << "table names are not paths";
    EXPECT_EQ(bundle.pathForResource("../etc", "plist"), std::filesystem::path{});
}

// Arguments are text already, so %lu, %d, %ld, %s and %@ all insert the next one as it stands. %%
// takes no argument, a missing argument becomes empty text, a surplus one is ignored and a lone %
// at the end is dropped.
TEST(BundleTest, FormatsTakeTheirArgumentsInOrder) {
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"%lu unread", {"3"}, "3 unread"},
        {"%@ and %@", {"A", "B"}, "A and B"},
        {"100%% of %d", {"7"}, "100% of 7"},
        {"%@ %@", {"only"}, "only "},
        {"trailing %", {}, "trailing "},
        {"%ld/%s", {"1", "x", "extra"}, "1/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(GndStringWithFormat(c.format, c.args), c.expected) << c.format;
}

} // namespace
} // namespace tessel::gnd
