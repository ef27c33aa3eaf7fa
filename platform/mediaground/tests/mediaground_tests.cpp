#include "platform/mediaground/mediaground.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "platform/testing/testing.h"

using namespace tessel;
using namespace tessel::mediaground;

namespace {

std::vector<std::string> types(const RouteDescription& route) {
    std::vector<std::string> out;
    for (const auto& p : route.outputs) out.push_back(p.portType);
    return out;
}

TEST(MediaGround, RouteChangesReachObserversUntilRemoved) {
    auto& session = AudioSession::sharedInstance();
    std::atomic<int> changes{0};
    const uint64_t id = session.addRouteChangeObserver([&] { ++changes; });
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(setCurrentRoute({kPortBuiltInSpeaker, kPortBuiltInReceiver}));
    ASSERT_TRUE(tessel::testing::waitFor([&] { return changes == 1; }));
    EXPECT_EQ(types(session.currentRoute()), (std::vector<std::string>{kPortBuiltInSpeaker, kPortBuiltInReceiver}));
    session.removeRouteChangeObserver(id);
    ASSERT_TRUE(setCurrentRoute({}));
    EXPECT_TRUE(session.currentRoute().outputs.empty());
    // Removed: nothing ran for the second post (removal waits for a running one).
    const uint64_t probe = session.addRouteChangeObserver([] {});
    session.removeRouteChangeObserver(probe);
    EXPECT_EQ(changes, 1);
}

// Each observer hears until its own removal; removing an id twice, or one
// never given, touches no other observer; no handler gets no id.
TEST(MediaGround, EachObserverHearsUntilItsOwnRemoval) {
    auto& session = AudioSession::sharedInstance();
    EXPECT_EQ(session.addRouteChangeObserver(nullptr), 0u);
    std::atomic<int> first{0}, second{0};
    const uint64_t a = session.addRouteChangeObserver([&] { ++first; });
    const uint64_t b = session.addRouteChangeObserver([&] { ++second; });
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    ASSERT_NE(a, b);
    session.removeRouteChangeObserver(a);
    session.removeRouteChangeObserver(a);
    session.removeRouteChangeObserver(b + 1000);
    ASSERT_TRUE(setCurrentRoute({kPortBuiltInSpeaker}));
    EXPECT_TRUE(tessel::testing::waitFor([&] { return second == 1; })) << "the other observer stays";
    session.removeRouteChangeObserver(b);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(MediaGround, AMalformedRouteReadsAsNoOrFewerOutputs) {
    std::filesystem::create_directories(routePath().parent_path());
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"not a plist", {}},
        {"<plist><array/></plist>", {}},
        {"<plist><dict><key>outputs</key><string>Receiver</string></dict></plist>", {}},
        {"<plist><dict><key>outputs</key><array><string>Receiver</string><dict><key>portType</key><integer>3"
         "</integer></dict><dict><key>portType</key><string>Speaker</string></dict></array></dict></plist>",
         {"Speaker"}},
    };
    for (const auto& [text, want] : cases) {
        std::ofstream(routePath()) << text;
        EXPECT_EQ(types(AudioSession::sharedInstance().currentRoute()), want) << text;
    }
    std::filesystem::remove(routePath());
    EXPECT_TRUE(AudioSession::sharedInstance().currentRoute().outputs.empty());
}

} // namespace
