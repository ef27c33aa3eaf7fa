// The status manager over the simulated driver: a refresh publishes the
// associated network of the driver's fixture, and a link drop is recorded,
// forwarded and folded into one Wi-Fi status change 5 seconds later. Time
// moves through the test's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/diagd/status/eap8021x_monitor.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/network_interface_configuration.h"
#include "wifi/diagd/status/network_service_configuration.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/status_sources.h"
#include "wifi/diagd/status/tests/manual_status_timers.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/tests/system/join_network.h"

namespace brisance::status {
namespace {

namespace prim = tessel::prim;
namespace model = tessel::brisance;
using tessel::runloop::RunLoop;

// Every test gets its own simulated driver, a session that plays the outside world (joins, power
// changes), and a manager whose refresh timers run on timers_. The manager's callbacks only file
// events into two lists, and the test body takes them out. Driver and queue work still happens in
// real time, so tests wait for that with waitUntil or waitForQueue and move the manual clock only
// for the manager's delays.
class StatusManagerSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = tessel::wifidriver::startSimulatedDriver("basic.plist");
        ASSERT_TRUE(driver_);
        ASSERT_EQ(Corvex80211Open(&session_), 0);
        ASSERT_EQ(Corvex80211BindToInterface(session_, prim::str("en0").get()), 0);
        WBStatusManagerOptions options;
        options.timers = timers_.factory();
        manager_ = WBStatusManager::init(std::move(options));
        ASSERT_TRUE(manager_);
        manager_->setUpdatedWiFiStatusCallback([this](WBEventRef e) { keep(statusEvents_, e); });
        manager_->setUpdatedPairlaneStatusCallback([this](WBEventRef e) { keep(statusEvents_, e); });
        manager_->setUpdatedNetworkStatusCallback([this](WBEventRef e) { keep(statusEvents_, e); });
        manager_->setUpdatedBluetoothStatusCallback([this](WBEventRef e) { keep(statusEvents_, e); });
        manager_->setUpdatedPowerStatusCallback([this](WBEventRef e) { keep(statusEvents_, e); });
        manager_->setUpdatedWiFiCallback([this](WBEventRef e) { keep(wifiEvents_, e); });
    }
    // GoogleTest runs this even when an ASSERT in SetUp has failed, so the manager and the session
    // may still be null here.
    void TearDown() override {
        if (manager_) {
            // Taken before the stop, so that there is still an object to ask whether its
            // monitoring has ended.
            auto wifi = manager_->wifi();
            manager_->stopEventMonitoring();
            manager_->waitForQueue();
            if (wifi) waitUntil([&] { return !wifi->isMonitoringEvents(); });
            // The driver monitor goes away on the main queue.
            drainMainQueue();
            // Dropped by hand because members are destroyed in reverse order: lock_ and both lists
            // would go before manager_, whose callbacks write to them.
            manager_.reset();
        }
        if (session_) Corvex80211Close(session_);
        // A look-up of skeind may have started the launcher.
        tessel::testing::stopLauncher();
    }

    void join(std::string_view ssid) { ASSERT_EQ(corvex80211_test::joinOpenNetwork(session_, ssid), 0) << ssid; }
    void keep(std::vector<WBEventRef>& list, WBEventRef e) {
        std::lock_guard l(lock_);
        list.push_back(std::move(e));
    }
    // Swaps the list for an empty one under the lock, so each call returns only the events kept
    // since the previous call.
    std::vector<WBEventRef> take(std::vector<WBEventRef>& list) {
        std::lock_guard l(lock_);
        return std::exchange(list, {});
    }
    // Looks without removing, which lets it serve as a condition that waitUntil evaluates again
    // and again.
    bool holds(std::vector<WBEventRef>& list, int64_t id) {
        std::lock_guard l(lock_);
        return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e->eventID() == id; });
    }
    // Runs the current run loop while it waits, so work delivered there can make the condition
    // true. The 30 seconds are real time and do not move timers_; false means the condition was
    // not met.
    bool waitUntil(const std::function<bool()>& condition) {
        return RunLoop::current().runUntil(condition, std::chrono::seconds(30));
    }
    // The marker block queues behind whatever the main queue already holds, so that work has run
    // once done is set.
    void drainMainQueue() {
        bool done = false;
        tessel::dispatch::Queue::main()->async([&] { done = true; });
        waitUntil([&] { return done; });
    }
    // Monitoring on, with the driver's event monitor installed.
    void startMonitoring() {
        // The order matters: the start is worked off on the manager's queue, then the interface
        // can be fetched, then its monitor is awaited, and last the main queue is emptied. A link
        // change made before this point could be missed.
        manager_->startEventMonitoring();
        manager_->waitForQueue();
        auto wifi = manager_->wifi();
        ASSERT_TRUE(wifi);
        ASSERT_TRUE(waitUntil([&] { return wifi->isMonitoringEvents(); }));
        drainMainQueue();
    }

    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    CorvexSessionRef session_ = nullptr;
    // Declared before manager_, so it outlives the manager that uses its factory.
    ManualTimers timers_;
    std::shared_ptr<WBStatusManager> manager_;
    // Guards both event lists, since callbacks need not arrive on the test's thread.
    std::mutex lock_;
    std::vector<WBEventRef> statusEvents_;
    std::vector<WBEventRef> wifiEvents_;
};

TEST_F(StatusManagerSystemTest, RefreshPublishesTheAssociatedNetwork) {
    join("CoffeeShop");
    startMonitoring();
    // The events are taken as soon as advance returns, so the test relies on the refresh being
    // finished by then.
    timers_.advance(15s);
    auto raised = take(statusEvents_);
    std::vector<int64_t> ids;
    // An event without an ID becomes -1, which shows up as a mismatch in the list below.
    for (const auto& e : raised) ids.push_back(e->eventID().value_or(-1));
    // Order counts as well as content, with 4 expected ahead of 3. The ASSERT also makes raised[0]
    // below valid.
    ASSERT_EQ(ids, (std::vector<int64_t>{1, 2, 4, 3, 5}));
    auto wifi = prim::cast<model::WBWiFiStatus>(raised[0]->info()->get("WiFiStatus"));
    ASSERT_TRUE(wifi);
    EXPECT_EQ(wifi->interfaceName(), "en0");
    EXPECT_TRUE(wifi->powerOn());
    EXPECT_EQ(wifi->ssidString(), "CoffeeShop");
    ASSERT_TRUE(wifi->ssid());
    // The raw SSID is counted in bytes: "CoffeeShop" has 10 letters and no terminator is included.
    EXPECT_EQ(wifi->ssid()->size(), 10u);
    EXPECT_EQ(wifi->bssid(), "00:1a:2b:00:00:01");
    ASSERT_TRUE(wifi->channel());
    EXPECT_EQ(wifi->channel()->channel(), 6);
    ASSERT_TRUE(wifi->rssi());
    // Any reading from -65 to -45 passes, so the signal need not be exactly the same on each read.
    EXPECT_NEAR(double(*wifi->rssi()), -55.0, 10.0);
    ASSERT_TRUE(wifi->power());
    EXPECT_EQ(wifi->power()->size(), 24u);
    ASSERT_TRUE(wifi->supportedChannels());
    EXPECT_FALSE(wifi->supportedChannels()->empty());

    // Request 7 reads the same network afresh.
    auto status = manager_->status();
    ASSERT_TRUE(status && status->wifi());
    EXPECT_EQ(status->wifi()->ssidString(), "CoffeeShop");
    EXPECT_EQ(status->wifi()->bssid(), "00:1a:2b:00:00:01");
}

TEST_F(StatusManagerSystemTest, LinkDropIsRecordedAndCoalescedIntoOneWiFiChange) {
    join("CoffeeShop");
    startMonitoring();
    timers_.advance(15s);
    // This also empties the list, so whatever is found later was caused by the link drop.
    ASSERT_EQ(take(statusEvents_).size(), 5u);

    ASSERT_EQ(tessel::wifidriver::control("drop en0 7"), 0);
    // The drop arrives in real time through the driver's monitor. The manual clock stands still
    // meanwhile, so the 5 seconds cannot begin to run out during this wait.
    ASSERT_TRUE(waitUntil([&] { return holds(wifiEvents_, kWBEventWiFiLink); }));
    // The callback may be seen before the manager's queue has finished with the event; the history
    // is read and the clock moved only after that.
    manager_->waitForQueue();
    auto history = manager_->eventHistory();
    ASSERT_TRUE(std::any_of(history.begin(), history.end(),
                            [](const auto& e) { return e->eventID() == kWBEventWiFiLink; }));
    // Nothing until the 5 seconds have passed, then one Wi-Fi change.
    timers_.advance(4900ms);
    EXPECT_TRUE(take(statusEvents_).empty());
    timers_.advance(100ms);
    auto raised = take(statusEvents_);
    // One event means the other four kinds of status stay silent on a link drop.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0]->eventID(), kWBEventWiFiStatus);
    auto wifi = prim::cast<model::WBWiFiStatus>(raised[0]->info()->get("WiFiStatus"));
    ASSERT_TRUE(wifi);
    // The driver answers an all-zero BSSID and an empty SSID once the link is down.
    EXPECT_NE(wifi->bssid(), "00:1a:2b:00:00:01");
    EXPECT_NE(wifi->ssidString(), "CoffeeShop");
    // A present value of 0 is expected; a missing reading would not compare equal.
    EXPECT_EQ(wifi->rssi(), 0);
}

// The monitors of the interface come from the interface sources: made for
// en0 when the interface is made, read into the Wi-Fi part, started and
// stopped with it, and the interface's security reads their 802.1X state.
TEST_F(StatusManagerSystemTest, InterfaceSourcesFeedTheWiFiPart) {
    join("CoffeeShop");
    // The fixture's teardown stops and ends the manager after this body has
    // returned, and the monitors' seams are called then too: what they record
    // lives as long as they do.
    struct Seen {
        std::mutex lock;
        std::vector<std::string> madeFor;
        int starts = 0;
        int stops = 0;
        // Callbacks in the order the manager installed them; the test later picks one by index.
        std::vector<WBEventCallback> blocks;
        WiFiInterfaceHooks hooks;
    };
    auto seen = std::make_shared<Seen>();
    // Each call builds a separate seam, but all of them count into the same Seen. Three seams
    // therefore give 3 starts, 3 stops and 3 callbacks.
    auto seam = [seen] {
        return WBMonitorSeam{[seen] {
                                 std::lock_guard l(seen->lock);
                                 ++seen->starts;
                             },
                             [seen] {
                                 std::lock_guard l(seen->lock);
                                 ++seen->stops;
                             },
                             [seen](WBEventCallback b) {
                                 std::lock_guard l(seen->lock);
                                 // Clearing a callback passes an empty one, which is not kept, so
                                 // the count covers real installations only.
                                 if (b) seen->blocks.push_back(std::move(b));
                             }};
    };
    WBStatusManagerOptions options;
    options.timers = timers_.factory();
    options.makeWiFiInterface = [seen](const WiFiInterfaceHooks& hooks) {
        {
            // The lock is released before the interface is made: std::mutex is not recursive, and
            // a seam called during that step would need it.
            std::lock_guard l(seen->lock);
            seen->hooks = hooks;
        }
        return WBWiFiInterface::initWithInterfaceName(std::nullopt, hooks);
    };
    options.sources.interfaceSources = [seen, seam](const std::string& name) {
        {
            std::lock_guard l(seen->lock);
            seen->madeFor.push_back(name);
        }
        WBInterfaceSources s;
        s.networkInterface = seam();
        s.hardwareAddress = [] { return std::optional<std::string>("02:00:00:00:00:01"); };
        s.networkService = seam();
        s.networkServiceValues = [] {
            WBNetworkServiceValues v;
            v.serviceID = "SERVICE-EN0";
            v.ipv4ConfigMethod = 3;
            v.ipv4Addresses = prim::array({"192.168.1.20"});
            v.ipv4Router = "192.168.1.1";
            return v;
        };
        s.eap8021X = seam();
        // The fixed answers differ from one another (control mode 1, supplicant state 4, IPv4
        // method 3), so a mixed-up field shows in the checks below.
        s.eapolControlMode = [] { return int64_t{1}; };
        s.eapolSupplicantState = [] { return int64_t{4}; };
        return s;
    };
    // Replaces the manager from SetUp, which was never started. This one has none of the fixture's
    // callbacks, so statusEvents_ and wifiEvents_ stay empty here, and TearDown stops this one.
    manager_ = WBStatusManager::init(std::move(options));
    ASSERT_TRUE(manager_);
    startMonitoring();

    auto status = manager_->wifiStatus();
    WiFiInterfaceHooks hooks;
    std::vector<WBEventCallback> blocks;
    {
        // Hooks and callbacks are copied out under the lock and called after it is released, since
        // they may lead back into the seams.
        std::lock_guard l(seen->lock);
        EXPECT_EQ(seen->madeFor, (std::vector<std::string>{"en0"}));
        EXPECT_EQ(seen->starts, 3);
        EXPECT_EQ(seen->blocks.size(), 3u);
        hooks = seen->hooks;
        blocks = seen->blocks;
    }
    EXPECT_EQ(status->macAddress(), "02:00:00:00:00:01");
    EXPECT_EQ(status->networkServiceID(), "SERVICE-EN0");
    EXPECT_EQ(status->ipv4ConfigMethod(), 3);
    EXPECT_EQ(status->ipv4RouterAddress(), "192.168.1.1");
    EXPECT_EQ(status->eapolControlMode(), 1);
    EXPECT_EQ(status->eapolSupplicantState(), 4);
    ASSERT_TRUE(hooks.supplicantState);
    EXPECT_EQ(hooks.supplicantState("en0"), 4);
    // No sources were made for en9, so its supplicant state reads as 0, while en0 answers the 4
    // given above.
    EXPECT_EQ(hooks.supplicantState("en9"), 0);
    ASSERT_EQ(blocks.size(), 3u);

    // A network-service change is recorded and arms the refresh.
    auto e = model::WBEvent::make();
    e->setEventID(kWBEventNetworkService);
    // Index 1 is the network-service callback, which depends on the order in which the manager
    // installs them.
    blocks[1](e);
    manager_->waitForQueue();
    auto history = manager_->eventHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back()->eventID(), kWBEventNetworkService);

    manager_->stopEventMonitoring();
    manager_->waitForQueue();
    // The count is checked before TearDown stops the manager again, and this guard is released
    // when the body ends, so the seams can lock then.
    std::lock_guard l(seen->lock);
    EXPECT_EQ(seen->stops, 3);
}

// The daemon's options: the interface the manager makes serves its own
// network-interface, network-service and 802.1X monitors as the interface
// sources (each monitor exists once); another name gets monitors of its own.
TEST_F(StatusManagerSystemTest, DaemonOptionsReuseTheInterfacesOwnMonitors) {
    auto options = WBMakeStatusManagerOptions();
    ASSERT_TRUE(options);
    ASSERT_TRUE(options->makeWiFiInterface && options->sources.interfaceSources);
    EXPECT_TRUE(options->sources.global.setCallback && options->sources.globalValues);
    EXPECT_TRUE(options->sources.powerManagement.startEventMonitoring && options->sources.powerStateCaps);
    EXPECT_TRUE(options->sources.powerSource.stopEventMonitoring && options->sources.setLowBatteryCallback);
    EXPECT_TRUE(options->sources.reachability.setCallback && options->sources.reachabilityFlags);
    EXPECT_TRUE(options->sources.makeBluetoothController);
    // A network's WEP support comes from its scan record.
    ASSERT_TRUE(options->wifiHooks.supportsSecurity);
    // One WEP entry in the record answers for both WEP and dynamic WEP; an empty record supports
    // neither check of plain WEP.
    EXPECT_TRUE(options->wifiHooks.supportsSecurity(*prim::dict({{"WEP", true}}), kWiFiSecurityWEP));
    EXPECT_FALSE(options->wifiHooks.supportsSecurity(*prim::dict(), kWiFiSecurityWEP));
    EXPECT_TRUE(options->wifiHooks.supportsSecurity(*prim::dict({{"WEP", true}}), kWiFiSecurityDynamicWEP));

    // The interface is made first, because the sources asked for under its name are to be its own
    // monitors.
    auto wifi = options->makeWiFiInterface({});
    ASSERT_TRUE(wifi);
    ASSERT_TRUE(wifi->networkInterface() && wifi->eap8021X());
    auto own = options->sources.interfaceSources(wifi->interfaceName());
    ASSERT_TRUE(own.networkInterface.setCallback && own.eap8021X.setCallback);
    // Set through the seam and read back from the interface's monitor: the callback can only
    // appear there if both are the same object.
    own.networkInterface.setCallback([](WBEventRef) {});
    own.eap8021X.setCallback([](WBEventRef) {});
    EXPECT_TRUE(wifi->networkInterface()->updatedNetworkInterfaceCallback());
    EXPECT_TRUE(wifi->eap8021X()->updatedEAP8021XCallback());
    // The interface may have no network service; its seam must then be empty as well.
    EXPECT_EQ(bool(own.networkService.setCallback), bool(wifi->networkService()));
    if (auto service = wifi->networkService()) {
        own.networkService.setCallback([](WBEventRef) {});
        EXPECT_TRUE(service->updatedNetworkServiceCallback());
    }
    // Clearing goes through the same path, and it leaves the callback empty for the en7 check at
    // the end.
    own.networkInterface.setCallback(nullptr);
    EXPECT_FALSE(wifi->networkInterface()->updatedNetworkInterfaceCallback());
    // The receivers hand on model events.
    std::vector<WBEventRef> seen;
    own.eap8021X.setCallback([&](WBEventRef e) { seen.push_back(e); });
    // Calls the installed receiver directly with a driver-style event; ID 14 and the dictionary
    // must come out in a WBEvent before the call returns.
    wifi->eap8021X()->updatedEAP8021XCallback()(WiFiStatusEvent{14, 5.0, prim::dict({{"InterfaceName", "en0"}})});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->eventID(), 14);
    EXPECT_EQ(seen[0]->info()->getString("InterfaceName"), "en0");
    // The callback holds a reference to the local list, which is destroyed before the interface,
    // so it is removed here.
    own.eap8021X.setCallback(nullptr);

    auto other = options->sources.interfaceSources("en7");
    ASSERT_TRUE(other.networkInterface.setCallback);
    // If en7 shared the monitor of the first interface, this callback would show up there, where
    // it was cleared above.
    other.networkInterface.setCallback([](WBEventRef) {});
    EXPECT_FALSE(wifi->networkInterface()->updatedNetworkInterfaceCallback());
}

// The engine's source over the daemon's manager answers the joined network.
TEST_F(StatusManagerSystemTest, DaemonSourceAnswersTheJoinedNetwork) {
    join("CoffeeShop");
    auto options = WBMakeStatusManagerOptions();
    ASSERT_TRUE(options);
    options->timers = timers_.factory();
    auto source = WBMakeStatusManagerSource(std::move(*options));
    ASSERT_TRUE(source && source->isReady());
    // Neither monitoring nor the clock has been started, so the answer has to come from a read
    // made for this call.
    auto status = source->status();
    ASSERT_TRUE(status && status->wifi());
    EXPECT_EQ(status->wifi()->ssidString(), "CoffeeShop");
    EXPECT_EQ(status->wifi()->bssid(), "00:1a:2b:00:00:01");
    EXPECT_FALSE(source->isWiFiPoweredOff());
    ASSERT_EQ(Corvex80211SetPowered(session_, 0), 0);
    // Asked right after the power change with no wait, so an answer remembered from the check
    // above would fail.
    EXPECT_TRUE(source->isWiFiPoweredOff());
    ASSERT_EQ(Corvex80211SetPowered(session_, 1), 0);
}

} // namespace
} // namespace brisance::status
