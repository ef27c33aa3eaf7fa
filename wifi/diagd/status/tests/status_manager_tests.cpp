// The status manager over monitors the test controls and a clock the test
// moves: snapshot equality per field, the coalesced refresh and its
// status-change events, the event history, cached snapshots per request,
// and the daemon-wide pieces beside it (debug word, servers, sharing mode).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/paths.h"
#include "platform/deviceports/deviceports.h"
#include "platform/primlib/plist.h"
#include "platform/log/log.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/diagd/engine/wb_log.h"
#include "wifi/diagd/engine/wb_bluetooth_status.h"
#include "wifi/diagd/engine/wb_network_status.h"
#include "wifi/diagd/engine/wb_pairlane_status.h"
#include "wifi/diagd/engine/wb_power_status.h"
#include "wifi/diagd/engine/wb_wifi_channel.h"
#include "wifi/diagd/engine/wb_wifi_scan_result.h"
#include "wifi/diagd/engine/wb_wifi_status.h"
#include "wifi/diagd/status/engine_status_source.h"
#include "wifi/diagd/status/monitor_support.h"
#include "wifi/diagd/status/status_manager.h"
#include "wifi/diagd/status/status_sources.h"
#include "wifi/diagd/status/tests/manual_status_timers.h"

namespace brisance::status {
namespace {

namespace prim = tessel::prim;
namespace model = tessel::brisance;
using namespace std::chrono_literals;

// One monitor the test drives: how often it was started and stopped, and
// the block the manager installed.
struct FakeMonitor {
    // Counts every call the manager makes, repeated ones too: unlike a real monitor, this one does
    // not fold a second start into the first.
    int starts = 0;
    int stops = 0;
    WBEventCallback block;
    // The functions point back at this object, so it must stay where it is, and outlive the
    // manager that holds them.
    WBMonitorSeam seam() {
        return {[this] { ++starts; }, [this] { ++stops; }, [this](WBEventCallback b) { block = std::move(b); }};
    }
    // Calls the manager's block on the test's own thread. The manager does its work on its queue,
    // so callers wait for that queue before they look at the effects. If no block is installed the
    // assertion leaves only this helper, and the test goes on as failed.
    void raise(int64_t id) {
        ASSERT_TRUE(block);
        auto e = model::WBEvent::make();
        e->setEventID(id);
        e->setTimestamp(0);
        block(e);
    }
};

// The state the fake monitors answer, and the monitors themselves.
struct FakeSystem {
    // Guards the values below, which the manager may read on its queue while the test changes
    // them.
    std::mutex lock;
    WBGlobalNetworkValues global;
    uint32_t reachability = 0x2;
    WBPowerSourceValues power{2, 1, 80.0};
    uint32_t caps = 7;
    WBBluetoothValues bluetooth;
    bool bluetoothAvailable = true;
    // A snapshot reads the global configuration once, so this number tells how many snapshots were
    // built, even when none of them raised an event.
    int snapshotBuilds = 0; // reads of the global configuration

    FakeMonitor globalMonitor, pmMonitor, psMonitor, reachabilityMonitor, btMonitor;
    WBEventCallback lowBatteryBlock;

    // Hands out functions that read the current fields at each call, not copies of them. A change
    // made after the manager exists is therefore seen by its next snapshot.
    WBStatusSources sources() {
        WBStatusSources s;
        s.global = globalMonitor.seam();
        s.globalValues = [this] {
            std::lock_guard l(lock);
            ++snapshotBuilds;
            return global;
        };
        s.powerManagement = pmMonitor.seam();
        s.powerStateCaps = [this] {
            std::lock_guard l(lock);
            return caps;
        };
        s.powerSource = psMonitor.seam();
        // The power source has a second receiver for low battery, set apart from its monitor seam,
        // so it is kept in a block of its own.
        s.setLowBatteryCallback = [this](WBEventCallback b) { lowBatteryBlock = std::move(b); };
        s.powerSourceValues = [this] {
            std::lock_guard l(lock);
            return power;
        };
        s.reachability = reachabilityMonitor.seam();
        s.reachabilityFlags = [this] {
            std::lock_guard l(lock);
            return reachability;
        };
        // Called only when the manager first needs the controller, not when the manager is made.
        // Tests that expect Bluetooth values therefore call bluetooth() first.
        s.makeBluetoothController = [this]() -> std::optional<WBBluetoothSources> {
            WBBluetoothSources b;
            b.monitor = btMonitor.seam();
            b.isAvailable = [this] { return bluetoothAvailable; };
            b.values = [this] {
                std::lock_guard l(lock);
                return bluetooth;
            };
            return b;
        };
        return s;
    }
    // Runs the change with the lock held. The lock is not recursive, so the change must not call
    // builds() or any of the sources.
    template <class F>
    void change(F&& f) {
        std::lock_guard l(lock);
        f();
    }
    int builds() {
        std::lock_guard l(lock);
        return snapshotBuilds;
    }
};

// Puts a manager over the fake monitors and the manual clock, and collects its five status-change
// events in raised_. Tests change a value in system_, raise a monitor's event, wait for the
// manager's queue and then move the clock, because a refresh runs only when its timer fires.
class StatusManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        system_.global.ipv4InterfaceName = "en0";
        system_.global.ipv4Router = "192.168.1.1";
        system_.global.ipv6Router = "fe80::1";
        system_.global.ipv4Addresses = prim::array({"192.168.1.20"});
        WBStatusManagerOptions options;
        options.sources = system_.sources();
        // No Wi-Fi interface: the Wi-Fi and peer-link parts stay empty in these tests and depend
        // on nothing in the host.
        options.makeWiFiInterface = [](const WiFiInterfaceHooks&) { return std::shared_ptr<WBWiFiInterface>(); };
        options.timers = timers_.factory();
        // Timestamps follow the manual clock from a base of 1000, so a refresh 15 s into a test is
        // stamped 1015 exactly.
        options.now = [this] { return 1000.0 + timers_.seconds(); };
        manager_ = WBStatusManager::init(std::move(options));
        ASSERT_TRUE(manager_);
        // Each status slot with the event ID it must receive. An event sent to the wrong slot
        // fails in the callback itself, whichever test is running.
        const std::pair<WBStatusCallback, int64_t> slots[] = {
            {WBStatusCallback::UpdatedWiFiStatus, 1},    {WBStatusCallback::UpdatedPairlaneStatus, 2},
            {WBStatusCallback::UpdatedNetworkStatus, 4}, {WBStatusCallback::UpdatedBluetoothStatus, 3},
            {WBStatusCallback::UpdatedPowerStatus, 5},
        };
        for (const auto& entry : slots)
            manager_->setCallback(entry.first, [this, id = entry.second](WBEventRef e) {
                std::lock_guard l(lock_);
                EXPECT_EQ(e->eventID(), id);
                raised_.push_back(e);
            });
    }
    void TearDown() override {
        // The manager goes first: its callbacks use lock_ and raised_, which are declared after it
        // and would otherwise be destroyed before it.
        manager_.reset();
        std::filesystem::remove(sharingPath());
    }

    static std::filesystem::path sharingPath() {
        return tessel::paths::resolve("var/mobile/Library/Preferences/com.corvex.ferryd.plist");
    }
    std::vector<int64_t> raisedIDs() {
        std::lock_guard l(lock_);
        std::vector<int64_t> ids;
        // An event without an ID shows up as -1 instead of being dropped, so the comparison with
        // the expected list fails.
        for (const auto& e : raised_) ids.push_back(e->eventID().value_or(-1));
        return ids;
    }
    // Takes and empties the list under one lock, so no event can fall between the reading and the
    // clearing.
    std::vector<WBEventRef> takeRaised() {
        std::lock_guard l(lock_);
        return std::exchange(raised_, {});
    }
    // Monitoring on and the first refresh (10 s tick, then 5 s) done.
    void startAndPublish() {
        manager_->startEventMonitoring();
        manager_->waitForQueue();
        timers_.advance(15s);
        // The first refresh has no earlier snapshot to compare with, so all five parts are raised.
        // They are taken away here, which leaves later checks to see only their own events. The
        // clock then stands at 15 s, and the next tick is due at 20.
        ASSERT_EQ(raisedIDs(), (std::vector<int64_t>{1, 2, 4, 3, 5}));
        takeRaised();
    }

    FakeSystem system_;
    ManualTimers timers_;
    std::shared_ptr<WBStatusManager> manager_;
    std::mutex lock_;
    std::vector<WBEventRef> raised_;
};

// ---- Snapshot equality -------------------------------------------------------------------

// Every field the snapshot fills: changing any one makes its part, and the
// snapshot, compare unequal to the original.
TEST(StatusSnapshotEquality, EveryFieldCounts) {
    // The flags are the same for every channel, so two channels differ by their number alone.
    auto channel = [](int64_t n) {
        auto c = model::WBWiFiChannel::make();
        c->setChannel(n);
        c->setFlags(10);
        return c;
    };
    auto scan = [&](int64_t rssi) {
        auto r = model::WBWiFiScanResult::make();
        r->setRssi(rssi);
        return r;
    };
    // Record-sized data filled with one value. The base uses 0 and the changed cases use 1 at the
    // same size, so the contents, not only the length, must be compared.
    auto bytes = [](size_t n, uint8_t v) { return prim::Data::make(std::vector<uint8_t>(n, v)); };
    struct Case {
        const char* field;
        std::function<void(model::WBStatus&)> set;
    };
    // The part before the dot in each name is used below to work out which part should differ, so
    // it must match one of the five names listed there. A field added to the snapshot needs a line
    // here and a value in the base.
    const Case cases[] = {
        {"wifi.macAddress", [](auto& s) { s.wifi()->setMacAddress("00:11:22:33:44:56"); }},
        {"wifi.interfaceName", [](auto& s) { s.wifi()->setInterfaceName("en1"); }},
        {"wifi.powerOn", [](auto& s) { s.wifi()->setPowerOn(false); }},
        {"wifi.opMode", [](auto& s) { s.wifi()->setOpMode(2); }},
        {"wifi.ssid", [](auto& s) { s.wifi()->setSsid(prim::Data::make(std::vector<uint8_t>{'H', 'o', 'm', 'f'})); }},
        {"wifi.ssidString", [](auto& s) { s.wifi()->setSsidString("Homf"); }},
        {"wifi.bssid", [](auto& s) { s.wifi()->setBssid("00:1a:2b:00:00:02"); }},
        {"wifi.security", [](auto& s) { s.wifi()->setSecurity(3); }},
        {"wifi.txRate", [](auto& s) { s.wifi()->setTxRate(54.5); }},
        {"wifi.rssi", [](auto& s) { s.wifi()->setRssi(-61); }},
        {"wifi.noise", [](auto& s) { s.wifi()->setNoise(-91); }},
        {"wifi.phyMode", [](auto& s) { s.wifi()->setPhyMode(8); }},
        {"wifi.channel", [&](auto& s) { s.wifi()->setChannel(channel(11)); }},
        {"wifi.linkQualityUpdates", [](auto& s) { s.wifi()->setLinkQualityUpdates(prim::array({1})); }},
        {"wifi.supportedChannels", [&](auto& s) { s.wifi()->setSupportedChannels(prim::array({channel(1)})); }},
        {"wifi.countryCode", [](auto& s) { s.wifi()->setCountryCode("DE"); }},
        {"wifi.mcsIndex", [](auto& s) { s.wifi()->setMcsIndex(5); }},
        {"wifi.guardInterval", [](auto& s) { s.wifi()->setGuardInterval(400); }},
        {"wifi.numberOfSpacialStreams", [](auto& s) { s.wifi()->setNumberOfSpacialStreams(2); }},
        {"wifi.power", [&](auto& s) { s.wifi()->setPower(bytes(24, 1)); }},
        {"wifi.eapolControlMode", [](auto& s) { s.wifi()->setEapolControlMode(2); }},
        {"wifi.eapolSupplicantState", [](auto& s) { s.wifi()->setEapolSupplicantState(8); }},
        {"wifi.networkServiceID", [](auto& s) { s.wifi()->setNetworkServiceID("B"); }},
        {"wifi.ipv4ConfigMethod", [](auto& s) { s.wifi()->setIpv4ConfigMethod(4); }},
        {"wifi.ipv6ConfigMethod", [](auto& s) { s.wifi()->setIpv6ConfigMethod(5); }},
        {"wifi.ipv4Addresses", [](auto& s) { s.wifi()->setIpv4Addresses(prim::array({"10.0.0.3"})); }},
        {"wifi.ipv6Addresses", [](auto& s) { s.wifi()->setIpv6Addresses(prim::array({"fe80::3"})); }},
        {"wifi.dnsAddresses", [](auto& s) { s.wifi()->setDnsAddresses(prim::array({"10.0.0.53"})); }},
        {"wifi.ipv4RouterAddress", [](auto& s) { s.wifi()->setIpv4RouterAddress("10.0.0.2"); }},
        {"wifi.ipv6RouterAddress", [](auto& s) { s.wifi()->setIpv6RouterAddress("fe80::2"); }},
        {"wifi.lastJoinedScanResult", [&](auto& s) { s.wifi()->setLastJoinedScanResult(scan(-70)); }},
        {"wifi.cachedScanResults", [&](auto& s) { s.wifi()->setCachedScanResults(prim::array({scan(-71)})); }},
        {"pairlane.interfaceName", [](auto& s) { s.pairlane()->setInterfaceName("pl1"); }},
        {"pairlane.power", [](auto& s) { s.pairlane()->setPower(false); }},
        {"pairlane.ipv6Addresses", [](auto& s) { s.pairlane()->setIpv6Addresses(prim::array({"fe80::9"})); }},
        {"pairlane.pairlaneSyncEnabled", [&](auto& s) { s.pairlane()->setPairlaneSyncEnabled(bytes(12, 1)); }},
        {"pairlane.pairlaneSyncState", [&](auto& s) { s.pairlane()->setPairlaneSyncState(bytes(20, 1)); }},
        {"pairlane.pairlaneSyncChannelSequence",
         [&](auto& s) { s.pairlane()->setPairlaneSyncChannelSequence(bytes(400, 1)); }},
        {"pairlane.pairlaneStrategy", [&](auto& s) { s.pairlane()->setPairlaneStrategy(bytes(24, 1)); }},
        {"pairlane.pairlaneElectionParameters",
         [&](auto& s) { s.pairlane()->setPairlaneElectionParameters(bytes(56, 1)); }},
        {"pairlane.pairlaneMasterChannel", [&](auto& s) { s.pairlane()->setPairlaneMasterChannel(bytes(8, 1)); }},
        {"pairlane.pairlaneSecondaryMasterChannel",
         [&](auto& s) { s.pairlane()->setPairlaneSecondaryMasterChannel(bytes(8, 1)); }},
        {"pairlane.pairlaneOpMode", [&](auto& s) { s.pairlane()->setPairlaneOpMode(bytes(8, 1)); }},
        {"pairlane.pairlaneSyncParameters", [&](auto& s) { s.pairlane()->setPairlaneSyncParameters(bytes(24, 1)); }},
        {"pairlane.flingDiscoverableMode", [](auto& s) { s.pairlane()->setFlingDiscoverableMode(2); }},
        {"bluetooth.address", [](auto& s) { s.bluetooth()->setAddress("aa:bb:cc:dd:ee:00"); }},
        {"bluetooth.powerOn", [](auto& s) { s.bluetooth()->setPowerOn(false); }},
        {"bluetooth.isDiscoverable", [](auto& s) { s.bluetooth()->setIsDiscoverable(true); }},
        {"bluetooth.isConnectable", [](auto& s) { s.bluetooth()->setIsConnectable(false); }},
        {"bluetooth.isScanning", [](auto& s) { s.bluetooth()->setIsScanning(true); }},
        {"bluetooth.devices", [](auto& s) { s.bluetooth()->setDevices(prim::array({"x"})); }},
        {"network.primaryIPv4InterfaceName", [](auto& s) { s.network()->setPrimaryIPv4InterfaceName("en1"); }},
        {"network.primaryIPv4ServiceName", [](auto& s) { s.network()->setPrimaryIPv4ServiceName("Other"); }},
        {"network.primaryIPv4ServiceID", [](auto& s) { s.network()->setPrimaryIPv4ServiceID("B"); }},
        {"network.primaryIPv6InterfaceName", [](auto& s) { s.network()->setPrimaryIPv6InterfaceName("en1"); }},
        {"network.primaryIPv6ServiceName", [](auto& s) { s.network()->setPrimaryIPv6ServiceName("Other"); }},
        {"network.primaryIPv6ServiceID", [](auto& s) { s.network()->setPrimaryIPv6ServiceID("B"); }},
        {"network.primaryIPv4Addresses", [](auto& s) { s.network()->setPrimaryIPv4Addresses(prim::array({"10.0.0.4"})); }},
        {"network.primaryIPv6Addresses", [](auto& s) { s.network()->setPrimaryIPv6Addresses(prim::array({"fe80::4"})); }},
        {"network.primaryIPv4Router", [](auto& s) { s.network()->setPrimaryIPv4Router("10.0.0.9"); }},
        {"network.primaryIPv6Router", [](auto& s) { s.network()->setPrimaryIPv6Router("fe80::9"); }},
        {"network.primaryDNSAddresses", [](auto& s) { s.network()->setPrimaryDNSAddresses(prim::array({"1.0.0.1"})); }},
        {"network.isCorvexReachable", [](auto& s) { s.network()->setIsCorvexReachable(0x6); }},
        {"power.powerSourceType", [](auto& s) { s.power()->setPowerSourceType(1); }},
        {"power.batteryWarningLevel", [](auto& s) { s.power()->setBatteryWarningLevel(2); }},
        {"power.internalBatteryLevel", [](auto& s) { s.power()->setInternalBatteryLevel(79.5); }},
        {"power.powerStateCaps", [](auto& s) { s.power()->setPowerStateCaps(3); }},
    };

    // A full snapshot with every field set.
    auto base = model::WBStatus::make();
    auto wifi = model::WBWiFiStatus::make();
    auto pairlane = model::WBPairlaneStatus::make();
    auto bt = model::WBBluetoothStatus::make();
    auto network = model::WBNetworkStatus::make();
    auto power = model::WBPowerStatus::make();
    // The parts are attached first and filled afterwards through the same references.
    base->setWifi(wifi);
    base->setPairlane(pairlane);
    base->setBluetooth(bt);
    base->setNetwork(network);
    base->setPower(power);
    wifi->setMacAddress("00:11:22:33:44:55");
    wifi->setInterfaceName("en0");
    wifi->setPowerOn(true);
    wifi->setOpMode(1);
    wifi->setSsid(prim::Data::make(std::vector<uint8_t>{'H', 'o', 'm', 'e'}));
    wifi->setSsidString("Home");
    wifi->setBssid("00:1a:2b:00:00:01");
    wifi->setSecurity(0);
    wifi->setTxRate(54);
    wifi->setRssi(-60);
    wifi->setNoise(-90);
    wifi->setPhyMode(16);
    wifi->setChannel(channel(6));
    wifi->setLinkQualityUpdates(prim::Array::make());
    wifi->setSupportedChannels(prim::array({channel(1), channel(6)}));
    wifi->setCountryCode("US");
    wifi->setMcsIndex(7);
    wifi->setGuardInterval(800);
    wifi->setNumberOfSpacialStreams(1);
    wifi->setPower(bytes(24, 0));
    wifi->setEapolControlMode(0);
    wifi->setEapolSupplicantState(0);
    wifi->setNetworkServiceID("A");
    wifi->setIpv4ConfigMethod(3);
    wifi->setIpv6ConfigMethod(1);
    wifi->setIpv4Addresses(prim::array({"10.0.0.2"}));
    wifi->setIpv6Addresses(prim::array({"fe80::2"}));
    wifi->setDnsAddresses(prim::array({"10.0.0.1"}));
    wifi->setIpv4RouterAddress("10.0.0.1");
    wifi->setIpv6RouterAddress("fe80::1");
    wifi->setLastJoinedScanResult(scan(-60));
    wifi->setCachedScanResults(prim::array({scan(-60)}));
    pairlane->setInterfaceName("pl0");
    pairlane->setPower(true);
    pairlane->setIpv6Addresses(prim::array({"fe80::8"}));
    pairlane->setPairlaneSyncEnabled(bytes(12, 0));
    pairlane->setPairlaneSyncState(bytes(20, 0));
    pairlane->setPairlaneSyncChannelSequence(bytes(400, 0));
    pairlane->setPairlaneStrategy(bytes(24, 0));
    pairlane->setPairlaneElectionParameters(bytes(56, 0));
    pairlane->setPairlaneMasterChannel(bytes(8, 0));
    pairlane->setPairlaneSecondaryMasterChannel(bytes(8, 0));
    pairlane->setPairlaneOpMode(bytes(8, 0));
    pairlane->setPairlaneSyncParameters(bytes(24, 0));
    pairlane->setFlingDiscoverableMode(0);
    bt->setAddress("aa:bb:cc:dd:ee:ff");
    bt->setPowerOn(true);
    bt->setIsDiscoverable(false);
    bt->setIsConnectable(true);
    bt->setIsScanning(false);
    bt->setDevices(prim::Array::make());
    network->setPrimaryIPv4InterfaceName("en0");
    network->setPrimaryIPv4ServiceName("Wi-Fi");
    network->setPrimaryIPv4ServiceID("A");
    network->setPrimaryIPv6InterfaceName("en0");
    network->setPrimaryIPv6ServiceName("Wi-Fi");
    network->setPrimaryIPv6ServiceID("A");
    network->setPrimaryIPv4Addresses(prim::array({"10.0.0.2"}));
    network->setPrimaryIPv6Addresses(prim::array({"fe80::2"}));
    network->setPrimaryIPv4Router("10.0.0.1");
    network->setPrimaryIPv6Router("fe80::1");
    network->setPrimaryDNSAddresses(prim::array({"10.0.0.1"}));
    network->setIsCorvexReachable(0x2);
    power->setPowerSourceType(2);
    power->setBatteryWarningLevel(1);
    power->setInternalBatteryLevel(80);
    power->setPowerStateCaps(7);

    // Guards the cases below: if a copy were unequal from the start, every one of them would pass
    // without showing anything.
    ASSERT_TRUE(base->isEqual(*base->deepCopy()));
    for (const auto& c : cases) {
        // A new copy for each case, so that changes do not pile up. The copy must reach into the
        // parts: were they shared, the setter would change the base as well and the two would
        // still compare equal.
        auto changed = prim::cast<model::WBStatus>(base->deepCopy());
        ASSERT_TRUE(changed);
        c.set(*changed);
        EXPECT_FALSE(changed->isEqual(*base)) << c.field;
        // Only the part named changed.
        const std::string part = std::string(c.field).substr(0, std::string(c.field).find('.'));
        const std::pair<const char*, bool> parts[] = {
            {"wifi", changed->wifi()->isEqual(*base->wifi())},
            {"pairlane", changed->pairlane()->isEqual(*base->pairlane())},
            {"bluetooth", changed->bluetooth()->isEqual(*base->bluetooth())},
            {"network", changed->network()->isEqual(*base->network())},
            {"power", changed->power()->isEqual(*base->power())},
        };
        // A part must be equal exactly when it is not the one named. For "wifi.rssi" that means
        // wifi differs and the other four match.
        for (auto [name, equal] : parts) EXPECT_EQ(equal, part != name) << c.field << " / " << name;
    }
}

// A change in one source raises only its part's event, with the new value.
TEST_F(StatusManagerTest, OneChangedSourceRaisesOnlyItsPart) {
    // The controller must exist before the first snapshot is published; otherwise its appearance
    // would itself count as a Bluetooth change in the first case.
    manager_->bluetooth();
    startAndPublish();
    struct Case {
        const char* what;
        std::function<void(FakeSystem&)> change;
        int64_t id;
    };
    const Case cases[] = {
        {"global IPv4 router", [](auto& s) { s.global.ipv4Router = "192.168.1.254"; }, 4},
        {"global DNS", [](auto& s) { s.global.dnsServerAddresses = prim::array({"192.168.1.53"}); }, 4},
        {"global IPv6 service", [](auto& s) { s.global.ipv6ServiceID = "C0FFEE"; }, 4},
        {"reachability flags", [](auto& s) { s.reachability = 0x40002; }, 4},
        {"power source type", [](auto& s) { s.power.powerSourceType = 1; }, 5},
        {"battery level", [](auto& s) { s.power.internalBatteryLevel = 79.0; }, 5},
        {"warning level", [](auto& s) { s.power.batteryWarningLevel = 2; }, 5},
        {"power caps", [](auto& s) { s.caps = 3; }, 5},
        {"bluetooth power", [](auto& s) { s.bluetooth.powerOn = true; }, 3},
        {"bluetooth address", [](auto& s) { s.bluetooth.address = "aa:bb:cc:dd:ee:ff"; }, 3},
        {"bluetooth scanning", [](auto& s) { s.bluetooth.isScanning = true; }, 3},
    };
    // The changes add up from case to case, and each is compared with the snapshot published just
    // before it, so only the newest one may raise an event.
    for (const auto& c : cases) {
        system_.change([&] { c.change(system_); });
        // The trigger is the global network monitor in every case, even for power and Bluetooth
        // values: which part is raised comes from comparing snapshots, not from the monitor that
        // spoke.
        system_.globalMonitor.raise(kWBEventGlobalNetwork);
        manager_->waitForQueue();
        timers_.advance(5s);
        EXPECT_EQ(raisedIDs(), (std::vector<int64_t>{c.id})) << c.what;
        takeRaised();
    }
}

TEST_F(StatusManagerTest, OnlyTheIPv6RouterChanged) {
    startAndPublish();
    system_.change([&] { system_.global.ipv6Router = "fe80::2"; });
    // The reachability monitor reports here although a global value changed; the refresh reads all
    // sources anyway.
    system_.reachabilityMonitor.raise(kWBEventReachability);
    manager_->waitForQueue();
    timers_.advance(5s);
    auto raised = takeRaised();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0]->eventID(), kWBEventNetworkStatus);
    // The event carries the whole network part, so a receiver also finds the IPv4 router that did
    // not change.
    auto network = prim::cast<model::WBNetworkStatus>(raised[0]->info()->get("NetworkStatus"));
    ASSERT_TRUE(network);
    EXPECT_EQ(network->primaryIPv6Router(), "fe80::2");
    EXPECT_EQ(network->primaryIPv4Router(), "192.168.1.1");
}

// ---- Refresh and coalescing --------------------------------------------------------------

TEST_F(StatusManagerTest, FirstRefreshRaisesAllPartsInOrder) {
    manager_->startEventMonitoring();
    manager_->waitForQueue();
    EXPECT_TRUE(manager_->isMonitoringEvents());
    // Stops 0.1 s short of the first refresh, which is due 10 s for the tick plus 5 s for the
    // refresh after the start. The next step brings the clock to exactly 15 s.
    timers_.advance(14900ms);
    EXPECT_TRUE(raisedIDs().empty());
    timers_.advance(100ms);
    auto raised = takeRaised();
    ASSERT_EQ(raised.size(), 5u);
    // The network part comes before the Bluetooth part, so the IDs are not in rising order.
    const std::pair<int64_t, const char*> expected[] = {
        {1, "WiFiStatus"}, {2, "PairlaneStatus"}, {4, "NetworkStatus"}, {3, "BluetoothStatus"}, {5, "PowerStatus"}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(raised[i]->eventID(), expected[i].first);
        // The manual clock stands at 15 s on its base of 1000; all five events of one refresh
        // share this time.
        EXPECT_DOUBLE_EQ(raised[i]->timestamp().value_or(0), 1015.0);
        ASSERT_TRUE(raised[i]->info());
        EXPECT_TRUE(raised[i]->info()->get(expected[i].second)) << expected[i].second;
    }
    // Status-change events stay out of the history.
    EXPECT_TRUE(manager_->eventHistory().empty());
}

TEST_F(StatusManagerTest, BurstOfEventsGivesOneRefreshFiveSecondsAfterTheFirst) {
    startAndPublish();
    // The first publication has already built snapshots, so the counts below are relative.
    const int before = system_.builds();
    system_.change([&] { system_.power.internalBatteryLevel = 50; });
    system_.psMonitor.raise(kWBEventPowerSource);
    manager_->waitForQueue();
    // The first event came at 15 s and armed a refresh for 20 s. The two raised now, at 16 s, must
    // neither move it nor add another.
    timers_.advance(1s);
    system_.pmMonitor.raise(kWBEventPowerState);
    system_.globalMonitor.raise(kWBEventGlobalNetwork);
    manager_->waitForQueue();
    // The clock is at 19.9 s: nothing has been raised and no snapshot has even been built.
    timers_.advance(3900ms);
    EXPECT_TRUE(raisedIDs().empty());
    EXPECT_EQ(system_.builds(), before);
    timers_.advance(100ms);
    auto raised = takeRaised();
    // Three events, one refresh, and only the power part, since only the battery level changed.
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0]->eventID(), kWBEventPowerStatus);
    EXPECT_DOUBLE_EQ(raised[0]->timestamp().value_or(0), 1020.0);
    EXPECT_EQ(system_.builds(), before + 1);

    // A later event arms a new refresh.
    system_.change([&] { system_.power.internalBatteryLevel = 40; });
    system_.psMonitor.raise(kWBEventPowerSource);
    manager_->waitForQueue();
    timers_.advance(5s);
    EXPECT_EQ(raisedIDs(), (std::vector<int64_t>{kWBEventPowerStatus}));
    // One build per armed refresh: the flag that folded the burst was lowered when the refresh
    // ran.
    EXPECT_EQ(system_.builds(), before + 2);
}

TEST_F(StatusManagerTest, UnchangedSnapshotRaisesNothingAndTicksKeepRefreshing) {
    startAndPublish();
    const int before = system_.builds();
    // Ticks at 20, 30, 40 s; refreshes at 25, 35, 45 s.
    timers_.advance(31s);
    EXPECT_TRUE(raisedIDs().empty());
    // The clock went from 15 s to 46 s, past the refresh at 45 and short of the tick at 50. All
    // three refreshes built a snapshot, and none raised an event because nothing differed.
    EXPECT_EQ(system_.builds(), before + 3);
}

TEST_F(StatusManagerTest, StopWhilePendingStillRefreshesOnceThenNoTicks) {
    startAndPublish();
    system_.change([&] { system_.caps = 1; });
    system_.pmMonitor.raise(kWBEventPowerState);
    manager_->waitForQueue();
    // Stops with a refresh still armed. The stop ends the ticks but leaves that refresh alone, so
    // the change already reported is not lost.
    manager_->stopEventMonitoring();
    manager_->waitForQueue();
    EXPECT_FALSE(manager_->isMonitoringEvents());
    const int before = system_.builds();
    // Long enough for six ticks. One build in all this time means that the armed refresh ran and
    // no tick followed.
    timers_.advance(60s);
    EXPECT_EQ(raisedIDs(), (std::vector<int64_t>{kWBEventPowerStatus}));
    EXPECT_EQ(system_.builds(), before + 1);
    // Neither the repeating trigger nor a refresh is left on the clock.
    EXPECT_EQ(timers_.pending(), 0u);
}

TEST_F(StatusManagerTest, StartAndStopReachEveryMonitorOnce) {
    // The controller is made only on first use; without this call its monitor would not be among
    // those started.
    manager_->bluetooth();
    manager_->startEventMonitoring();
    manager_->startEventMonitoring();
    manager_->waitForQueue();
    // The second start does not arm a second trigger.
    EXPECT_EQ(timers_.pending(), 1u);
    // Each start is passed on to every monitor, so two calls count as two here. The manager leaves
    // it to the monitors to ignore a repeated start and guards only its own trigger.
    for (auto* m : {&system_.globalMonitor, &system_.pmMonitor, &system_.psMonitor, &system_.reachabilityMonitor,
                    &system_.btMonitor})
        EXPECT_EQ(m->starts, 2);
    manager_->stopEventMonitoring();
    manager_->waitForQueue();
    for (auto* m : {&system_.globalMonitor, &system_.pmMonitor, &system_.psMonitor, &system_.reachabilityMonitor,
                    &system_.btMonitor})
        EXPECT_EQ(m->stops, 1);
    // The stop cancelled the trigger, and no monitor had raised an event that would have armed a
    // refresh.
    EXPECT_EQ(timers_.pending(), 0u);
}

// ---- Monitor events -----------------------------------------------------------------------

TEST_F(StatusManagerTest, MonitorEventsAreRecordedAndForwardedToTheirSlot) {
    manager_->bluetooth();
    // Low battery comes through a bare block, so a case has either a monitor or a block; the loop
    // below picks whichever is set.
    struct Case {
        FakeMonitor* monitor;
        WBEventCallback* block; // the low-battery slot has no monitor seam of its own
        WBStatusCallback slot;
        int64_t id;
    };
    const Case cases[] = {
        {&system_.globalMonitor, nullptr, WBStatusCallback::UpdatedGlobalNetworkConfiguration, kWBEventGlobalNetwork},
        {&system_.pmMonitor, nullptr, WBStatusCallback::UpdatedPowerManagement, kWBEventPowerState},
        {&system_.psMonitor, nullptr, WBStatusCallback::UpdatedPowerSource, kWBEventPowerSource},
        {nullptr, &system_.lowBatteryBlock, WBStatusCallback::LowBattery, kWBEventLowBattery},
        {&system_.reachabilityMonitor, nullptr, WBStatusCallback::UpdatedCorvexReachability, kWBEventReachability},
        {&system_.btMonitor, nullptr, WBStatusCallback::UpdatedBluetooth, kWBEventBluetoothStatus},
    };
    std::map<int64_t, int> forwarded;
    // Each slot accepts only its own event. The counts are read after the queue has drained, when
    // the callbacks have finished.
    for (const auto& c : cases)
        manager_->setCallback(c.slot, [&forwarded, id = c.id](WBEventRef e) {
            EXPECT_EQ(e->eventID(), id);
            ++forwarded[id];
        });
    size_t recorded = 0;
    for (const auto& c : cases) {
        if (c.monitor) {
            c.monitor->raise(c.id);
        } else {
            ASSERT_TRUE(*c.block);
            auto e = model::WBEvent::make();
            e->setEventID(c.id);
            (*c.block)(e);
        }
        manager_->waitForQueue();
        auto history = manager_->eventHistory();
        // The history grows by exactly one for each event, so none is recorded twice or missed.
        // Monitoring was never switched on here: events are handled as soon as the blocks are
        // installed.
        ASSERT_EQ(history.size(), ++recorded);
        EXPECT_EQ(history.back()->eventID(), c.id);
        EXPECT_EQ(forwarded[c.id], 1) << c.id;
    }
    // Each armed one refresh: the first one, folded.
    EXPECT_EQ(timers_.pending(), 1u);
}

// The slot is cleared by the very callback it holds, so the setter may not wait for that callback
// to return. Two events are raised, but the second finds the slot empty and the count stays at 1.
TEST_F(StatusManagerTest, CallbackMayReplaceItselfFromInsideACallback) {
    int calls = 0;
    manager_->setUpdatedGlobalNetworkConfigurationCallback([&](WBEventRef) {
        ++calls;
        manager_->setUpdatedGlobalNetworkConfigurationCallback(nullptr);
    });
    system_.globalMonitor.raise(kWBEventGlobalNetwork);
    system_.globalMonitor.raise(kWBEventGlobalNetwork);
    manager_->waitForQueue();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(manager_->callback(WBStatusCallback::UpdatedGlobalNetworkConfiguration));
}

// Monitoring is already on when the controller is first asked for, so the manager must start it
// then, but only if Bluetooth is available. The second half covers a controller that cannot be
// made.
TEST_F(StatusManagerTest, BluetoothControllerMadeWhileMonitoring) {
    struct Case {
        bool available;
        int starts;
        bool heard;
    };
    for (const Case c : {Case{true, 1, true}, Case{false, 0, false}}) {
        // A system of its own for each case, so the start count begins at 0 and no block is left
        // over from the case before.
        FakeSystem system;
        system.bluetoothAvailable = c.available;
        system.bluetooth.address = "aa:bb:cc:dd:ee:ff";
        WBStatusManagerOptions options;
        options.sources = system.sources();
        options.makeWiFiInterface = [](const WiFiInterfaceHooks&) { return std::shared_ptr<WBWiFiInterface>(); };
        options.timers = timers_.factory();
        auto manager = WBStatusManager::init(std::move(options));
        ASSERT_TRUE(manager);
        // Before it is made the Bluetooth part is empty.
        EXPECT_FALSE(manager->bluetoothStatus()->address());
        manager->startEventMonitoring();
        manager->waitForQueue();
        // Starting the manager must not create the controller as a side effect.
        EXPECT_EQ(system.btMonitor.starts, 0);
        EXPECT_TRUE(manager->bluetooth());
        // Read without waiting for the queue: the start has to be complete when bluetooth()
        // returns.
        EXPECT_EQ(system.btMonitor.starts, c.starts) << c.available;
        EXPECT_EQ(bool(system.btMonitor.block), c.heard) << c.available;
        // The values are read from an unavailable controller too; being unavailable only keeps it
        // from being started and listened to.
        EXPECT_EQ(manager->bluetoothStatus()->address(), "aa:bb:cc:dd:ee:ff");
        // The timers belong to the fixture and outlive this manager and its system, so the trigger
        // is cancelled before both go.
        manager->stopEventMonitoring();
        manager->waitForQueue();
    }
    // A controller that cannot be made leaves the part empty.
    WBStatusManagerOptions options;
    options.makeWiFiInterface = [](const WiFiInterfaceHooks&) { return std::shared_ptr<WBWiFiInterface>(); };
    options.timers = timers_.factory();
    int attempts = 0;
    options.sources.makeBluetoothController = [&]() -> std::optional<WBBluetoothSources> {
        ++attempts;
        return std::nullopt;
    };
    auto manager = WBStatusManager::init(std::move(options));
    // A failure is not remembered: each call tries again, so two calls make two attempts, and a
    // controller that turns up later can still be used.
    EXPECT_FALSE(manager->bluetooth());
    EXPECT_FALSE(manager->bluetooth());
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(manager->status()->bluetooth()->address());
}

// ---- History ------------------------------------------------------------------------------

TEST_F(StatusManagerTest, HistoryKeepsTheNewestHundredOldestFirst) {
    struct Case {
        int added;
        size_t kept;
        int oldest;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {99, 99, 0}, {100, 100, 0}, {101, 100, 1}, {250, 100, 150}};
    for (const auto& c : cases) {
        WBStatusManagerOptions options;
        options.makeWiFiInterface = [](const WiFiInterfaceHooks&) { return std::shared_ptr<WBWiFiInterface>(); };
        options.timers = timers_.factory();
        auto manager = WBStatusManager::init(std::move(options));
        for (int i = 0; i < c.added; ++i) {
            auto e = model::WBEvent::make();
            e->setEventID(i % 2 ? kWBEventPingResult : kWBEventWiFiDropped);
            // The timestamp doubles as a serial number, which tells apart events that share one of
            // the two IDs.
            e->setTimestamp(double(i));
            manager->addEvent(e);
        }
        // Read without waiting for the queue first, so eventHistory must itself take account of
        // the events added before it.
        auto history = manager->eventHistory();
        ASSERT_EQ(history.size(), c.kept) << c.added;
        for (size_t i = 0; i < history.size(); ++i)
            EXPECT_DOUBLE_EQ(history[i]->timestamp().value_or(-1), double(c.oldest + int(i))) << c.added;
    }
}

// ---- Cached snapshots ------------------------------------------------------------------------

TEST_F(StatusManagerTest, CachedSnapshotPerRequestUUID) {
    // The first query builds the snapshot and keeps it under "A". Later queries with that ID must
    // return the very same object, so that one request sees one consistent state although the
    // router changes in between.
    auto first = manager_->cachedStatusWithUUID(std::string("A"));
    ASSERT_TRUE(first);
    system_.change([&] { system_.global.ipv4Router = "10.9.9.9"; });
    auto again = manager_->cachedStatusWithUUID(std::string("A"));
    EXPECT_EQ(again.get(), first.get());
    // The router before the change: the cached snapshot is neither rebuilt nor updated in place.
    EXPECT_EQ(again->network()->primaryIPv4Router(), "192.168.1.1");
    // Another request sees the state of its own first query.
    EXPECT_EQ(manager_->cachedStatusWithUUID(std::string("B"))->network()->primaryIPv4Router(), "10.9.9.9");
    // A fresh snapshot is built on every call.
    EXPECT_NE(manager_->status().get(), manager_->status().get());

    manager_->clearCachedStatusWithUUID("A");
    // Clearing an ID that was never cached has no effect and is not an error.
    manager_->clearCachedStatusWithUUID("never-cached");
    auto rebuilt = manager_->cachedStatusWithUUID(std::string("A"));
    // Comparing addresses is sound because `first` still holds the old snapshot, so its memory
    // cannot have been reused for the new one.
    EXPECT_NE(rebuilt.get(), first.get());
    EXPECT_EQ(rebuilt->network()->primaryIPv4Router(), "10.9.9.9");

    const int before = system_.builds();
    // Without an ID there is nothing to cache under: the result is null, and the unchanged count
    // shows that no snapshot was built for it.
    EXPECT_FALSE(manager_->cachedStatusWithUUID(std::nullopt));
    EXPECT_EQ(system_.builds(), before);
}

// Without an interface the texts are absent, but the fixed-size records are present and filled
// with zeros, so that a reader can rely on their sizes. The network and power parts do not depend
// on Wi-Fi and keep their values.
TEST_F(StatusManagerTest, WithoutAWiFiInterfaceItsPartsAreEmpty) {
    auto status = manager_->status();
    ASSERT_TRUE(status && status->wifi() && status->pairlane());
    EXPECT_FALSE(status->wifi()->interfaceName());
    ASSERT_TRUE(status->wifi()->power());
    EXPECT_EQ(status->wifi()->power()->size(), 24u);
    // A missing record counts as not zero. An empty one would pass, which is why the sizes are
    // checked separately.
    auto zeros = [](const prim::Ref<prim::Data>& d) {
        return d && std::all_of(d->bytes().begin(), d->bytes().end(), [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zeros(status->wifi()->power()));
    const std::pair<prim::Ref<prim::Data>, size_t> records[] = {
        {status->pairlane()->pairlaneSyncEnabled(), 12},
        {status->pairlane()->pairlaneSyncState(), 20},
        {status->pairlane()->pairlaneSyncChannelSequence(), 400},
        {status->pairlane()->pairlaneStrategy(), 24},
        {status->pairlane()->pairlaneElectionParameters(), 56},
        {status->pairlane()->pairlaneMasterChannel(), 8},
        {status->pairlane()->pairlaneSecondaryMasterChannel(), 8},
        {status->pairlane()->pairlaneOpMode(), 8},
        {status->pairlane()->pairlaneSyncParameters(), 24},
    };
    for (const auto& [data, size] : records) {
        ASSERT_TRUE(data);
        EXPECT_EQ(data->size(), size);
        EXPECT_TRUE(zeros(data));
    }
    EXPECT_EQ(status->network()->primaryIPv4Router(), "192.168.1.1");
    // This value and the next are the starting ones of FakeSystem, read through the manager
    // unchanged.
    EXPECT_EQ(status->network()->isCorvexReachable(), 0x2);
    EXPECT_EQ(status->power()->powerStateCaps(), 7);
}

// ---- Sharing preference ------------------------------------------------------------------------

TEST_F(StatusManagerTest, FlingDiscoverableModeFromTheSharingPreference) {
    struct Case {
        const char* contents; // null: no file
        int64_t mode;
    };
    // A property list with a gap for the mode. It is used as a printf format, so a percent sign
    // added to it would have to be doubled.
    const char* plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>DiscoverableMode</key><string>%s</string></dict></plist>)";
    auto with = [&](const char* mode) {
        static std::string s;
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, plist, mode);
        s = buffer;
        return s;
    };
    // Only the two exact names count: "everyone" in lower case gives 0. So do a missing file, a
    // missing key, a file that is no property list, and a number in place of the text, even the
    // number 2 that "Everyone" maps to.
    const std::pair<std::optional<std::string>, int64_t> cases[] = {
        {std::nullopt, 0},
        {with("Everyone"), 2},
        {with("Contacts Only"), 1},
        {with("Off"), 0},
        {with("everyone"), 0},
        {std::string(R"(<plist version="1.0"><dict><key>Other</key><string>Everyone</string></dict></plist>)"), 0},
        {std::string(R"(<plist version="1.0"><dict><key>DiscoverableMode</key><integer>2</integer></dict></plist>)"), 0},
        {std::string("not a property list"), 0},
    };
    for (const auto& [contents, mode] : cases) {
        // Removed each time, so the case without a file really has none and no case reads the
        // contents of the one before.
        std::filesystem::remove(sharingPath());
        if (contents) {
            std::filesystem::create_directories(sharingPath().parent_path());
            // The stream is a temporary: it is flushed and closed at the end of this statement,
            // before the file is read.
            std::ofstream(sharingPath()) << *contents;
        }
        EXPECT_EQ(WBFlingDiscoverableMode(), mode) << contents.value_or("(no file)");
        // The same manager serves every case, so its peer-link part must read the preference anew
        // each time.
        EXPECT_EQ(manager_->pairlaneStatus()->flingDiscoverableMode(), mode);
    }
}

// ---- Debug-log switch ----------------------------------------------------------------------

TEST(StatusDebugLogSwitch, WholeWordOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"wifibrisance-debug", true},
        {"debug=1 wifibrisance-debug", true},
        {"wifibrisance-debug debug=1", true},
        {"a\twifibrisance-debug\nb", true},
        {"  wifibrisance-debug\r\n", true},
        {"wifibrisance-debug=1", false},
        {"wifibrisance-debugger", false},
        {"xwifibrisance-debug", false},
        {"wifibrisance", false},
        {"", false},
    };
    for (auto [text, on] : cases) {
        EXPECT_EQ(WBBootArgumentsEnableDebugLog(WBSplitBootArguments(text)), on) << text;
    }
    // No boot arguments at all is a different input from an empty list of them, and also leaves
    // the switch off.
    EXPECT_FALSE(WBBootArgumentsEnableDebugLog(std::nullopt));
    EXPECT_EQ(WBSplitBootArguments(" a  b\nc "), (std::vector<std::string>{"a", "b", "c"}));
    // Firmware writes the property as bytes that end at a NUL.
    const char raw[] = "debug=1\0wifibrisance-debug";
    // sizeof counts the embedded NUL and the closing one, so the data really holds the second
    // word. It must still be ignored, as the text ends at the first NUL.
    auto words = WBBootArgumentWords(prim::Data::make(raw, sizeof raw));
    EXPECT_EQ(words, (std::vector<std::string>{"debug=1"}));
    EXPECT_EQ(WBBootArgumentWords(prim::str("wifibrisance-debug")), (std::vector<std::string>{"wifibrisance-debug"}));
    // A value of another type, or none, gives no list rather than an empty one.
    EXPECT_FALSE(WBBootArgumentWords(prim::Number::fromInt(1)));
    EXPECT_FALSE(WBBootArgumentWords(nullptr));
}

TEST(StatusDebugLogSwitch, ReadFromTheDeviceTreeOptions) {
    // Writes a device description whose tree has an "options" node; the property is left out
    // altogether when no text is given, which is not the same as an empty one.
    auto describe = [](std::optional<std::string> bootArgs) {
        auto properties = prim::Dictionary::make();
        if (bootArgs) properties->set("boot-args", *bootArgs);
        auto tree = prim::dict(
            {{"children", prim::array({prim::dict({{"name", "options"}, {"properties", properties}})})}});
        ASSERT_TRUE(tessel::deviceports::writeDescription(*prim::dict({{"DeviceTree", tree}})).ok());
    };
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::string("-v wifibrisance-debug"), true},
        {std::string("-v wifibrisance-debugging"), false},
        {std::nullopt, false},
    };
    for (const auto& [args, on] : cases) {
        describe(args);
        // Set to the opposite of the expected answer first, so the reading must actively switch it
        // on or off. Leaving it untouched would fail every case.
        WBSetDebugLogSwitch(!on);
        WBReadDebugLogSwitch();
        EXPECT_EQ(WBDebugLogSwitch(), on) << args.value_or("(none)");
        // Tells a property without the word from a property that is absent, though both leave the
        // switch off.
        EXPECT_EQ(WBBootArguments().has_value(), args.has_value());
    }
    // The switch is shared by the whole process, so it is put back for the tests that follow.
    WBSetDebugLogSwitch(false);
}

// The entry point sets the engine's switch; the status manager's lines and
// the monitors' lines follow that same switch, whichever side sets it.
TEST(StatusDebugLogSwitch, OneSwitchForTheWholeDaemon) {
    const std::pair<std::function<void(bool)>, const char*> setters[] = {
        {[](bool on) { tessel::brisance::WBSetVerboseLogging(on); }, "entry point"},
        {[](bool on) { WBSetDebugLogSwitch(on); }, "status manager"},
    };
    for (const auto& [set, who] : setters) {
        // On first, then off, so that each setter is tried in both directions and the switch ends
        // up off.
        for (bool on : {true, false}) {
            set(on);
            // Both readers are asked after either setter. Two separate switches would agree for at
            // most one of them.
            EXPECT_EQ(WBDebugLogSwitch(), on) << who;
            EXPECT_EQ(tessel::brisance::WBVerboseLogging(), on) << who;
        }
    }
}

// The lines carry their file, line and text in the clear: the caller
// formats them from values it chose to log.
TEST(StatusDebugLogSwitch, LinesAreWrittenReadableFromTheMainQueue) {
    WBSetDebugLogSwitch(true);
    // Marked before the lines are logged, so that they fall after the mark.
    tessel::testing::FileMark log(tessel::log::logFilePath());
    WB_STATUS_LOG("updating connection status now!!! 10.0.0.7");
    BRISANCE_DIAG_LOG("matched network service ID WIFI for en0");
    // The lines are written from the main queue, so this thread has to run its loop while it
    // waits; merely sleeping here would leave them queued. The condition names the second line,
    // the last one logged.
    const bool written = tessel::runloop::RunLoop::current().runUntil(
        [&] { return log.has("matched network service ID WIFI for en0"); }, std::chrono::seconds(20));
    // Before the assertion, which would leave the test at once and keep the switch on for the
    // others.
    WBSetDebugLogSwitch(false);
    ASSERT_TRUE(written) << log.text();
    const std::string text = log.text();
    // The line names its source file without directories, directly after the opening bracket.
    EXPECT_NE(text.find("### (status_manager_tests.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(") updating connection status now!!! 10.0.0.7"), std::string::npos) << text;
    EXPECT_EQ(text.find("<private>"), std::string::npos) << text;
}

// ---- Reference servers ---------------------------------------------------------------------

TEST(StatusReferenceServers, RandomChoiceIsAMemberWithEvenChance) {
    const auto& all = WBReferenceServerAddresses();
    // The even chance of one in four checked below rests on exactly four addresses, all different:
    // a duplicate would be drawn twice as often.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 4u);
    std::map<std::string, int> counts;
    // For one address the standard deviation is the root of 8000 * 0.25 * 0.75, about 38.7. The
    // margin of 240 below is a little over six of them, so a fair choice practically never fails.
    constexpr int kDraws = 8000;
    for (int i = 0; i < kDraws; ++i) ++counts[WBRandomReferenceServerAddress()];
    EXPECT_EQ(counts.size(), 4u);
    for (const auto& [address, n] : counts) {
        EXPECT_NE(std::find(all.begin(), all.end(), address), all.end()) << address;
        // 2,000 expected each; six standard deviations either side.
        EXPECT_NEAR(n, kDraws / 4, 240) << address;
    }
}

// ---- Dispatch timers ------------------------------------------------------------------------

TEST(StatusDispatchTimers, RepeatingOneShotAndCancel) {
    // These are the real timers on a real queue, so the test waits for counts to be reached and
    // does not rely on exact times.
    auto queue = tessel::dispatch::Queue::create("status-timers-test");
    auto timers = WBDispatchStatusTimers();
    std::atomic<int> repeats{0}, once{0}, later{0};
    // Starts true and is only ever set to false, so a single firing off the queue is remembered to
    // the end.
    std::atomic<bool> onQueue{true};
    auto repeating = timers(queue, 5ms, 5ms, [&] {
        if (!queue->isCurrent()) onQueue = false;
        ++repeats;
    });
    // An interval of zero makes the timer fire once, the same meaning it has for the manual
    // timers.
    auto oneShot = timers(queue, 5ms, 0ns, [&] { ++once; });
    ASSERT_TRUE(repeating && oneShot);
    ASSERT_TRUE(tessel::testing::waitFor([&] { return repeats >= 3 && once >= 1; }, 20s));
    repeating->cancel();
    // Whatever was already queued has run once the queue has drained.
    queue->sync([] {});
    // Taken after the cancel and a drained queue, so any higher count later would come from a
    // timer that went on after it was cancelled.
    const int seen = repeats;
    // A later timer firing shows time has passed beyond several periods.
    auto marker = timers(queue, 50ms, 0ns, [&] { ++later; });
    ASSERT_TRUE(tessel::testing::waitFor([&] { return later >= 1; }, 20s));
    queue->sync([] {});
    EXPECT_EQ(repeats, seen);
    // The marker's 50 ms are ten times the delay of the one-shot timer, time enough for a second
    // firing to show.
    EXPECT_EQ(once, 1);
    EXPECT_TRUE(onQueue);
    // Cancelling a timer that has already fired must be allowed. The callbacks refer to local
    // variables, so no timer may stay armed past this point.
    oneShot->cancel();
    marker->cancel();
}

// ---- Model helpers -------------------------------------------------------------------------

TEST(StatusModelHelpers, ScanResultFromARecord) {
    // No record gives no result, unlike an empty record, which gives an empty result.
    EXPECT_FALSE(WBWiFiScanResultWithScanRecord(nullptr));
    // The SSID bytes spell "Co" while the text says "CoffeeShop", so the check of the text shows
    // that it is taken from SSID_STR and not decoded from the bytes.
    auto record = prim::dict({{"SSID_STR", "CoffeeShop"},
                              {"SSID", prim::Data::make(std::vector<uint8_t>{'C', 'o'})},
                              {"BSSID", "0:1a:2b:0:0:1"},
                              {"CHANNEL", 6},
                              {"CHANNEL_FLAGS", 10},
                              {"RSSI", -55},
                              {"NOISE", -92},
                              {"BEACON_INT", 100}});
    auto result = WBWiFiScanResultWithScanRecord(record);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ssidString(), "CoffeeShop");
    // Each part of the address is padded to two digits, so that addresses can be compared as
    // texts: "0" becomes "00", and "1a" stays.
    EXPECT_EQ(result->bssid(), "00:1a:2b:00:00:01");
    ASSERT_TRUE(result->channel());
    // The channel object is put together from two separate entries of the record, the number and
    // the flags.
    EXPECT_EQ(result->channel()->channel(), 6);
    EXPECT_EQ(result->channel()->flags(), 10);
    EXPECT_EQ(result->rssi(), -55);
    EXPECT_EQ(result->noise(), -92);
    EXPECT_EQ(result->beaconInterval(), 100);
    ASSERT_TRUE(result->scanRecord());
    // The result keeps the record it came from, so entries without a field of their own stay
    // available.
    EXPECT_TRUE(result->scanRecord()->isEqual(*record));
    // An empty record still makes a result, with nothing set but the record.
    auto bare = WBWiFiScanResultWithScanRecord(prim::Dictionary::make());
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->ssidString());
    EXPECT_FALSE(bare->channel());
}

TEST(StatusModelHelpers, EventFromAnInterfaceEvent) {
    // The link state is false on purpose: an event that reports a loss must still carry its info.
    WiFiStatusEvent in{kWBEventWiFiLink, 12.5, prim::dict({{"InterfaceName", "en0"}, {"WiFiLinkUp", false}})};
    auto e = WBEventFromStatusEvent(in);
    EXPECT_EQ(e->eventID(), kWBEventWiFiLink);
    EXPECT_DOUBLE_EQ(e->timestamp().value_or(0), 12.5);
    ASSERT_TRUE(e->info());
    EXPECT_EQ(e->info()->getString("InterfaceName"), "en0");
}

// ---- The engine's source over the manager ----------------------------------------------

// What the engine installs lands in the manager's slots: its status-event
// callback in the thirteen fanned-out ones, its Wi-Fi and power-management
// callbacks in theirs, the network-service slot untouched; clearing empties
// all sixteen.
TEST_F(StatusManagerTest, EngineSourceFillsTheManagersSlots) {
    // The source works on the fixture's manager, so its callbacks replace the ones the fixture
    // installed, and the events arrive in `got` instead of raised_.
    auto source = WBMakeStatusManagerSource(manager_);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isReady());
    std::mutex lock;
    std::vector<std::pair<char, int64_t>> got; // 's'tatus, 'w'ifi, 'p'ower management
    auto recorder = [&](char kind) {
        // The kind is captured by value because it is a parameter of the outer function, which has
        // returned by the time an event arrives; the list and its lock live as long as the test.
        return [&, kind](WBEventRef e) {
            std::lock_guard l(lock);
            got.emplace_back(kind, e->eventID().value_or(-1));
        };
    };
    source->setStatusEventCallback(recorder('s'));
    source->setWiFiCallback(recorder('w'));
    source->setPowerManagementCallback(recorder('p'));
    // Goes through every slot, so a slot added later without a callback from the engine shows up
    // here as a failure.
    for (size_t i = 0; i < size_t(WBStatusCallback::Count); ++i)
        EXPECT_EQ(bool(manager_->callback(WBStatusCallback(i))), WBStatusCallback(i) != WBStatusCallback::UpdatedWiFiNetworkService)
            << "slot " << i;

    // Monitor events reach the engine's callbacks through the manager.
    manager_->startEventMonitoring();
    manager_->waitForQueue();
    system_.globalMonitor.raise(kWBEventGlobalNetwork);
    system_.reachabilityMonitor.raise(kWBEventReachability);
    system_.pmMonitor.raise(kWBEventPowerState);
    ASSERT_TRUE(system_.lowBatteryBlock);
    auto low = model::WBEvent::make();
    low->setEventID(kWBEventLowBattery);
    system_.lowBatteryBlock(low);
    manager_->waitForQueue();
    // Monitoring began at 0 s and the first event armed the refresh for 5 s. The first tick is not
    // due before 10 s, so exactly one refresh falls in this step.
    timers_.advance(5s);
    {
        // Held only within these braces: a callback on the manager's queue needs the same lock,
        // and the waits further down would otherwise block on it.
        std::lock_guard l(lock);
        // The four monitor events come first, in the order they were raised, and then the five
        // parts of the first refresh. Only the power-management event goes to the callback of its
        // own kind; no Wi-Fi event appears, as there is no interface to raise one.
        const std::vector<std::pair<char, int64_t>> want = {
            {'s', 10}, {'s', 11}, {'p', 16}, {'s', 17}, {'s', 1}, {'s', 2}, {'s', 4}, {'s', 3}, {'s', 5}};
        EXPECT_EQ(got, want);
    }

    // The engine's own events go to the history.
    auto ping = model::WBEvent::make();
    ping->setEventID(kWBEventPingResult);
    // Goes straight into the history; the refresh does not raise it and no monitor reports it.
    source->addEventToHistory(ping);
    manager_->waitForQueue();
    ASSERT_FALSE(manager_->eventHistory().empty());
    EXPECT_EQ(manager_->eventHistory().back()->eventID(), kWBEventPingResult);

    // A snapshot without a Wi-Fi interface: no service to refresh, and no
    // interface that is off.
    auto status = source->status();
    ASSERT_TRUE(status && status->network());
    EXPECT_EQ(status->network()->primaryIPv4InterfaceName(), "en0");
    // No interface is not the same as an interface that is off, so the answer is false.
    EXPECT_FALSE(source->isWiFiPoweredOff());

    // Asleep follows the power-management capabilities.
    EXPECT_FALSE(source->isSystemAsleep());
    // 0x6 lacks the lowest bit, the one for the CPU. No event is raised, so the answer must be
    // read from the source at the time of asking.
    system_.change([&] { system_.caps = 0x6; });
    EXPECT_TRUE(source->isSystemAsleep());

    // Every slot must be empty afterwards, so the manager can outlive the engine's callbacks
    // without calling into them.
    source->clearCallbacks();
    for (size_t i = 0; i < size_t(WBStatusCallback::Count); ++i)
        EXPECT_FALSE(manager_->callback(WBStatusCallback(i))) << "slot " << i;
    source->stopEventMonitoring();
    manager_->waitForQueue();
    // The stop given to the source has reached the monitors through the manager.
    EXPECT_EQ(system_.globalMonitor.stops, 1);
}

// Asleep means that some capability is reported but the CPU bit, 0x1, is not among them: 0x6 and
// 0x8 are asleep, 0x1 and 0x1f awake. Zero says nothing about the system, so it must not be taken
// for sleep.
TEST(EngineStatusSource, SystemAsleepFromTheCapabilities) {
    const std::pair<uint32_t, bool> cases[] = {
        {0x0, false},  // undescribed
        {0x1, false},  // CPU running
        {0x1f, false}, // everything on
        {0x6, true},   // video and audio, no CPU
        {0x8, true},
    };
    for (auto [caps, asleep] : cases) EXPECT_EQ(WBSystemAsleepForCapabilities(caps), asleep) << caps;
}

// A source without a manager would have nothing to pass calls to, so null comes back instead.
TEST(EngineStatusSource, NoManagerNoSource) { EXPECT_FALSE(WBMakeStatusManagerSource(std::shared_ptr<WBStatusManager>())); }

// Monitors that cannot be made leave their sources unset (empty values).
TEST(StatusSources, AbsentMonitorsLeaveTheirSourcesUnset) {
    // With all three monitors null the result is still a usable set of sources whose functions are
    // empty. The manager has to test each one before calling it.
    auto s = WBInterfaceSourcesFor(nullptr, nullptr, nullptr);
    EXPECT_FALSE(s.networkInterface.startEventMonitoring);
    EXPECT_FALSE(s.networkInterface.setCallback);
    EXPECT_FALSE(s.hardwareAddress);
    EXPECT_FALSE(s.networkService.stopEventMonitoring);
    EXPECT_FALSE(s.networkServiceValues);
    EXPECT_FALSE(s.eap8021X.setCallback);
    EXPECT_FALSE(s.eapolControlMode);
    EXPECT_FALSE(s.eapolSupplicantState);
    // Bluetooth differs from the interface sources: no controller gives no sources at all, which
    // the manager treats like a controller that could not be made.
    EXPECT_FALSE(WBBluetoothSourcesFor(nullptr));
    // A missing list stays missing and does not turn into an empty array, so that "not known" and
    // "known to be empty" remain apart in a snapshot.
    EXPECT_FALSE(WBStringArray(std::nullopt));
    auto texts = WBStringArray(std::vector<std::string>{"a", "b"});
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->isEqual(*prim::array({"a", "b"})));
}

} // namespace
} // namespace brisance::status
