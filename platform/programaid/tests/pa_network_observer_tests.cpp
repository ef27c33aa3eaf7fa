// The network observer against a real dynamic store: reachability follows
// the primary interface, Wi-Fi the driver's interface list, and observers
// hear of changes on the main queue.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/netstate/netstate.h"
#include "platform/programaid/cp_network_observer.h"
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
    const std::string global = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    (void)writer->removeValue(global); // what a case before it left (the last step below sets it)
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

namespace tessel::programaid {
namespace {

using runloop::Duration;

// Runs the main loop for `d` (no condition ends it sooner).
void idle(std::chrono::milliseconds d) {
    runloop::RunLoop::main().runUntil([] { return false; }, std::chrono::duration_cast<Duration>(d));
}

bool waitOnMain(const std::function<bool()>& condition) {
    return runloop::RunLoop::main().runUntil(condition, std::chrono::duration_cast<Duration>(std::chrono::seconds(20)));
}

TEST(PANetworkObserverTest, EachObserverHearsUntilItsOwnRemovalAndANewOneHearsNoStaleChange) {
    runloop::RunLoop::setMainThread();
    auto& observer = PANetworkObserver::sharedInstance();
    auto writer = netstate::Session::create("programaid.test.writer");
    ASSERT_TRUE(writer);
    const std::string global = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    (void)writer->removeValue(global); // whatever an earlier case left
    ASSERT_TRUE(waitOnMain([&] { return !observer.isNetworkReachable(); }));
    int a = 0, b = 0, c = 0;
    std::vector<std::string> heard;
    auto hear = [&](const char* who) {
        return [&heard, who](const gnd::GndNotification& n) {
            heard.push_back(std::string(who) + (n.userInfo->getBool(PANetworkObserverReachable).value_or(false) ? "+" : "-"));
        };
    };
    observer.addNetworkReachableObserverSelector(&a, hear("old a"));
    observer.addNetworkReachableObserverSelector(&a, hear("a")); // replaces the first
    observer.addNetworkReachableObserverSelector(&b, hear("b"));
    idle(std::chrono::milliseconds(200));
    ASSERT_TRUE(writer->setValue(global, prim::dict({{"PrimaryInterface", "en0"}})));
    ASSERT_TRUE(waitOnMain([&] { return heard.size() >= 2; })) << "no change heard within 20 s";
    EXPECT_EQ(heard, (std::vector<std::string>{"a+", "b+"}));

    observer.removeObserver(&a);
    ASSERT_TRUE(writer->removeValue(global));
    ASSERT_TRUE(waitOnMain([&] { return heard.size() >= 3; })) << "no change heard within 20 s";
    idle(std::chrono::milliseconds(200));
    EXPECT_EQ(heard, (std::vector<std::string>{"a+", "b+", "b-"})) << "the other observer still hears";

    // Nobody observes while the network comes back; a new observer hears
    // of later changes only, not of that one.
    observer.removeObserver(&b);
    ASSERT_TRUE(writer->setValue(global, prim::dict({{"PrimaryInterface", "en0"}})));
    ASSERT_TRUE(waitOnMain([&] { return observer.isNetworkReachable(); }));
    observer.addNetworkReachableObserverSelector(&c, hear("c"));
    idle(std::chrono::milliseconds(500));
    EXPECT_EQ(heard.size(), 3u) << "nothing changed since it came";
    ASSERT_TRUE(writer->removeValue(global));
    ASSERT_TRUE(waitOnMain([&] { return heard.size() >= 4; })) << "no change heard within 20 s";
    EXPECT_EQ(heard.back(), "c-");
    observer.removeObserver(&c);
}

// A registration answers "not reachable", and the network comes up before
// the first report runs: that report is the change the observer must hear,
// or it waits for a change that already happened.
TEST(PANetworkObserverTest, ANetworkThatComesUpBeforeTheFirstReportIsHeard) {
    runloop::RunLoop::setMainThread();
    auto& observer = PANetworkObserver::sharedInstance();
    auto writer = netstate::Session::create("programaid.test.writer");
    ASSERT_TRUE(writer);
    const std::string global = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    (void)writer->removeValue(global); // whatever an earlier case left
    ASSERT_TRUE(waitOnMain([&] { return !observer.isNetworkReachable(); }));
    std::vector<bool> heard;
    int token = 0;
    observer.addNetworkReachableObserverSelector(&token, [&](const gnd::GndNotification& n) {
        heard.push_back(n.userInfo->getBool(PANetworkObserverReachable).value_or(false));
    });
    // The first report is queued on the main queue, which has not run yet.
    EXPECT_FALSE(observer.isNetworkReachable());
    ASSERT_TRUE(writer->setValue(global, prim::dict({{"PrimaryInterface", "en0"}})));
    ASSERT_TRUE(waitOnMain([&] { return !heard.empty(); })) << "the network came up unheard";
    idle(std::chrono::milliseconds(200));
    EXPECT_EQ(heard, (std::vector<bool>{true})) << "heard once";
    observer.removeObserver(&token);
    ASSERT_TRUE(writer->removeValue(global));
}

// Per host: a second observer shares the host's reports (the first hears no
// report again), a reselection replaces the selector, and a selector may
// remove itself while it is called.
TEST(CPNetworkObserverTest, ObserversOfAHostShareItsReports) {
    runloop::RunLoop::setMainThread();
    auto& observer = CPNetworkObserver::sharedNetworkObserver();
    auto writer = netstate::Session::create("programaid.test.writer");
    ASSERT_TRUE(writer);
    const std::string global = netstate::networkGlobalEntityKey(netstate::kDomainState, "IPv4");
    const std::string host = "www.example.test";
    (void)writer->removeValue(global); // whatever an earlier case left
    ASSERT_TRUE(waitOnMain([&] { return !PANetworkObserver::sharedInstance().isNetworkReachable(); }));
    int a = 0, b = 0;
    std::vector<std::string> heard;
    observer.addObserverSelectorForHostname(&a, [&](const gnd::GndNotification&) { heard.push_back("old a"); }, host);
    ASSERT_TRUE(waitOnMain([&] { return heard.size() == 1; })) << "the first report";
    observer.addObserverSelectorForHostname(&b, [&](const gnd::GndNotification&) { heard.push_back("b"); }, host);
    idle(std::chrono::milliseconds(300));
    EXPECT_EQ(heard, std::vector<std::string>{"old a"}) << "no report again for a second observer";

    observer.addObserverSelectorForHostname(&a, [&](const gnd::GndNotification&) {
        heard.push_back("a");
        observer.removeObserverForHostname(&a, host);
    }, host);
    ASSERT_TRUE(writer->setValue(global, prim::dict({{"PrimaryInterface", "en0"}})));
    ASSERT_TRUE(waitOnMain([&] { return heard.size() >= 3; })) << "no change heard within 20 s";
    EXPECT_EQ(heard, (std::vector<std::string>{"old a", "a", "b"}));
    EXPECT_EQ(observer.observerCountForHostname(host), 1u);
    observer.removeObserverForHostname(&b, host);
    ASSERT_TRUE(writer->removeValue(global));
}

} // namespace
} // namespace tessel::programaid
