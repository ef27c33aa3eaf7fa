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
