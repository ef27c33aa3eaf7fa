// The network observer against a real dynamic store: reachability follows
// the primary interface, Wi-Fi the driver's interface list, and observers
// hear of changes on the main queue.
#include <gtest/gtest.h>

#include "platform/netstate/netstate.h"
#include "platform/programaid/pa_network_observer.h"
#include "platform/runloop/runloop.h"

namespace tessel::programaid {
namespace {

using namespace std::chrono_literals;

TEST(PANetworkObserverTest, ReachabilityAndWiFiFollowTheStoreAndObserversHearOfChanges) {
    runloop::RunLoop::setMainThread();
    auto& loop = runloop::RunLoop::main();
    auto& observer = PANetworkObserver::sharedInstance();
    auto writer = netstate::Session::create("programaid.test.writer");
    ASSERT_TRUE(writer);
    EXPECT_FALSE(observer.isNetworkReachable());
    EXPECT_FALSE(observer.isWiFiEnabled());

    std::vector<bool> heard;
    int token = 0;
    observer.addNetworkReachableObserverSelector(&token, [&](const gnd::GndNotification& n) {
        EXPECT_EQ(n.name, PANetworkObserverReachabilityChangedNotification);
        heard.push_back(n.userInfo->getBool(PANetworkObserverReachable).value_or(false));
    });
    // Nothing is heard until something changes.
    loop.runUntil([] { return false; }, std::chrono::duration_cast<runloop::Duration>(200ms));
    EXPECT_TRUE(heard.empty());

    const std::string global = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    ASSERT_TRUE(writer->setValue(global, prim::dict({{"PrimaryInterface", "en0"}})));
    ASSERT_TRUE(loop.runUntil([&] { return heard.size() == 1; }, std::chrono::duration_cast<runloop::Duration>(20s)));
    EXPECT_TRUE(heard[0]);
    EXPECT_TRUE(observer.isNetworkReachable());
    ASSERT_TRUE(writer->removeValue(global));
    ASSERT_TRUE(loop.runUntil([&] { return heard.size() == 2; }, std::chrono::duration_cast<runloop::Duration>(20s)));
    EXPECT_FALSE(heard[1]);

    ASSERT_TRUE(writer->setValue(netstate::networkInterfaceKey(netstate::kDomainState),
                                 prim::dict({{"Interfaces", prim::array({"en0"})}})));
    EXPECT_TRUE(observer.isWiFiEnabled());
    ASSERT_TRUE(writer->setValue(netstate::networkInterfaceKey(netstate::kDomainState),
                                 prim::dict({{"Interfaces", prim::array()}})));
    EXPECT_FALSE(observer.isWiFiEnabled());

    observer.removeObserver(&token);
    EXPECT_EQ(observer.observerCount(), 0u);
    ASSERT_TRUE(writer->setValue(global, prim::dict({{"PrimaryInterface", "en0"}})));
    loop.runUntil([] { return false; }, std::chrono::duration_cast<runloop::Duration>(300ms));
    EXPECT_EQ(heard.size(), 2u) << "a removed observer hears nothing";
}

} // namespace
} // namespace tessel::programaid
