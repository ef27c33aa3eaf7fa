// The network observer's registrations and the reports its selectors get.
#include <gtest/gtest.h>

#include "platform/programaid/cp_network_observer.h"
#include "platform/runloop/runloop.h"

namespace tessel::programaid {
namespace {

TEST(CPNetworkObserverTest, RegistrationsPerHostAndObserver) {
    runloop::RunLoop::setMainThread();
    auto& observer = CPNetworkObserver::sharedNetworkObserver();
    // Just the addresses of a and b matter, as identities; their values are never read.
    int a = 0, b = 0;
    auto nothing = [](const gnd::GndNotification&) {};
    observer.addObserverSelectorForHostname(&a, nothing, "www.example.test");
    observer.addObserverSelectorForHostname(&a, nothing, "www.example.test");
    // Host and observer address together identify a registration; the selector takes no part in
    // it.
    EXPECT_EQ(observer.observerCountForHostname("www.example.test"), 1u) << "a second registration replaces the first";
    observer.addObserverSelectorForHostname(&b, nothing, "www.example.test");
    observer.addObserverSelectorForHostname(&b, nothing, "other.example.test");
    EXPECT_EQ(observer.observerCountForHostname("www.example.test"), 2u);
    // Nothing without an observer, a selector or a host.
    observer.addObserverSelectorForHostname(nullptr, nothing, "www.example.test");
    observer.addObserverSelectorForHostname(&a, nullptr, "www.example.test");
    observer.addObserverSelectorForHostname(&a, nothing, "");
    // The three refused calls leave the count at 2, for a and b, and the empty host gains no
    // entry.
    EXPECT_EQ(observer.observerCountForHostname("www.example.test"), 2u);
    EXPECT_EQ(observer.observerCountForHostname(""), 0u);
    observer.removeObserverForHostname(&a, "www.example.test");
    // Removing from a host that has no registration must do nothing, so one observer, b, is left.
    observer.removeObserverForHostname(&a, "nowhere.example.test");
    EXPECT_EQ(observer.observerCountForHostname("www.example.test"), 1u);
    // The observer object is shared by the whole process, so what this test registered is taken
    // out again.
    observer.removeObserverForHostname(&b, "www.example.test");
    observer.removeObserverForHostname(&b, "other.example.test");
    EXPECT_EQ(observer.observerCountForHostname("www.example.test"), 0u);
    EXPECT_EQ(observer.observerCountForHostname("other.example.test"), 0u);
}

TEST(CPNetworkObserverTest, ReportsCarryTheReachableBitAndTheFlags) {
    struct Case {
        uint32_t flags;
        bool reachable;
    };
    // 0x2 is the bit that decides: 0x40002 has it beside another bit and is reachable, while
    // 0x20000 is non-zero without it and is not. A plain test for non-zero flags would fail the
    // last case.
    for (const auto& c : {Case{0, false}, Case{0x2, true}, Case{0x40002, true}, Case{0x20000, false}}) {
        const auto n = CPNetworkObserver::reachabilityNotification(c.flags);
        EXPECT_EQ(n.name, CPNetworkObserverReachabilityChangedNotification);
        ASSERT_TRUE(n.userInfo);
        EXPECT_EQ(n.userInfo->getBool(CPNetworkObserverReachable), c.reachable) << c.flags;
        // The flags travel whole, not cut down to the deciding bit.
        EXPECT_EQ(n.userInfo->getInt(CPNetworkObserverReachableFlags), int64_t(c.flags));
    }
}

} // namespace
} // namespace tessel::programaid
