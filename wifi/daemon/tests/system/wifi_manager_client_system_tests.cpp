// The client framework's manager and device clients (wifi/client/
// wifi_manager_client.h) against skeind, started by its own wardend, on the
// simulated driver with the run fixture: open "TesselGuest", WPA2
// "TesselHome" and the hidden WPA2 "TesselHidden".
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/client/skein_client.h"
#include "wifi/client/wifi_client_internal.h"
#include "wifi/client/wifi_manager_client.h"
#include "wifi/daemon/tests/system/manager_client_fixture_support.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"

namespace prim = tessel::prim;
namespace runloop = tessel::runloop;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

// What the callbacks saw, in order.
struct Seen {
    int scans = 0;
    // Starts at a value other than success, so a check for 0 cannot pass unless onScan has run.
    int32_t scanError = 1;
    std::vector<std::string> scanned;
    // Holds a reference to the latest scan's array, which lets scanned() look networks up after
    // the callback has returned.
    prim::Ref<prim::Array> records;
    int joins = 0;
    // Nonzero for the same reason as scanError: 0 can only come from a join that reported it.
    int32_t joinError = 1;
    std::string joinedName;
    int powerChanges = 0;
    int linkQualityReports = 0;
    prim::Ref<prim::Dictionary> lastLinkQuality;
    int restarts = 0;
};

// `context` is the Seen that was given when the scan was started, so a test chooses where its
// results land. Names and records are replaced on each call while the count grows: the struct
// describes the latest scan only. Null results leave no names and no records. A network without an
// SSID is missing from the names but still present in the records.
void onScan(skein::WiFiDeviceClient*, const prim::Array* results, int32_t error, void* context) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->scans;
    seen->scanError = error;
    seen->scanned.clear();
    // The reference is taken on the array itself, not on a copy; the cast is there because the
    // results arrive as a const pointer.
    seen->records = results ? prim::Ref<prim::Array>::retain(const_cast<prim::Array*>(results)) : nullptr;
    if (results)
        for (const auto& item : *results)
            if (auto* network = skein::WiFiNetworkFromValue(item.get()))
                if (auto* ssid = skein::WiFiNetworkGetSSID(network)) seen->scanned.push_back(ssid->value());
}

// Runs for failed joins as well as successful ones; joinError tells them apart. If the call brings
// no network, or one without an SSID, joinedName keeps the value of an earlier join.
void onJoin(skein::WiFiDeviceClient*, skein::WiFiNetwork* network, const prim::Value*, int32_t error, void* context) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->joins;
    seen->joinError = error;
    if (auto* ssid = network ? skein::WiFiNetworkGetSSID(network) : nullptr) seen->joinedName = ssid->value();
}

// The callback carries no power state, so it is only counted here and the tests ask the manager or
// device client for the state itself.
void onPower(skein::WiFiDeviceClient*, void* context) { ++static_cast<Seen*>(context)->powerChanges; }

// Stores a deep copy, so a test can read the numbers later without depending on the dictionary
// that was passed in.
void onLinkQuality(skein::WiFiDeviceClient*, const prim::Dictionary* lqm, void* context) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->linkQualityReports;
    seen->lastLinkQuality = prim::cast<prim::Dictionary>(lqm->deepCopy());
}

void onRestart(skein::WiFiManagerClient*, void* context) { ++static_cast<Seen*>(context)->restarts; }

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}


// The asynchronous calls return before their result is known, and the callbacks write the outcome
// to seen_ while the run loop is being run. A test therefore has to run the loop before a count
// can be expected to change, and also when it wants to show that no callback comes.
class WiFiManagerClientSystemTest : public ManagerClientSystemTest {
protected:
    void SetUp() override { startOn("run.plist"); }

    // Returns false if `wait` runs out before the condition holds. Tests wrap it in ASSERT_TRUE,
    // so they stop there instead of checking results that never arrived.
    static bool runUntil(const std::function<bool()>& condition, std::chrono::seconds wait = 30s) {
        return loop().runUntil(condition, wait);
    }

    // A broadcast (or, with `ssid`, a directed) scan run to its end.
    bool scan(const std::string& ssid = {}) {
        auto parameters = prim::dict({{"SCAN_MAXAGE", 0}});
        if (!ssid.empty()) parameters->set(skein::kWiFiScanSSIDKey, ssid);
        // The count is compared with its value before the start, not with zero, so the helper can
        // be used repeatedly in one test: with one scan already reported, `before` is 1 and the
        // wait ends when the count reaches 2.
        const int before = seen_.scans;
        // A scan that is refused returns false at once instead of waiting out the 30 seconds. True
        // means only that a callback came; callers check scanError for the result.
        if (skein::WiFiDeviceClientScanAsync(device_, *parameters, onScan, &seen_) != 0) return false;
        return runUntil([&] { return seen_.scans > before; });
    }

    // Finds the first network of that name in the latest results, or returns null if there is
    // none. The returned reference keeps the network usable after a later scan has replaced the
    // records.
    prim::Ref<skein::WiFiNetwork> scanned(const std::string& name) {
        if (seen_.records)
            for (const auto& item : *seen_.records)
                if (auto* network = skein::WiFiNetworkFromValue(item.get()))
                    if (auto* ssid = skein::WiFiNetworkGetSSID(network); ssid && ssid->value() == name)
                        return prim::Ref<skein::WiFiNetwork>::retain(network);
        return nullptr;
    }

    // Its address is the context of the callbacks, so it has to outlive them; as a fixture member
    // it lasts beyond the test body.
    Seen seen_;
};

TEST_F(WiFiManagerClientSystemTest, DevicesAreListedOncePerInterface) {
    // The listed device is the client's own one for "en0".
    EXPECT_EQ(skein::WiFiManagerClientDeviceNamed(manager_.get(), "en0"), device_);
    auto again = skein::WiFiManagerClientCopyDevices(manager_.get());
    // Stops the test here if no list came back, since the next lines read from it.
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), devices_->size());
    // The same interface is the same device client.
    EXPECT_EQ(skein::WiFiDeviceClientFromValue(again->at(0).get()), device_);
}

TEST_F(WiFiManagerClientSystemTest, ABroadcastScanListsTheVisibleNetworksWithTheirSecurity) {
    ASSERT_TRUE(scan());
    // scan() returns as soon as the count rises, so this catches a second callback that came in
    // the same stretch of the loop. The wait at the end of the test catches a later one.
    EXPECT_EQ(seen_.scans, 1);
    ASSERT_EQ(seen_.scanError, 0);
    EXPECT_TRUE(contains(seen_.scanned, "TesselGuest"));
    EXPECT_TRUE(contains(seen_.scanned, "TesselHome"));
    EXPECT_FALSE(contains(seen_.scanned, "TesselHidden"));

    auto guest = scanned("TesselGuest");
    auto home = scanned("TesselHome");
    // Both are needed before the checks below, which pass the pointers on and would otherwise be
    // given null.
    ASSERT_TRUE(guest && home);
    EXPECT_FALSE(skein::WiFiNetworkRequiresPassword(guest.get()));
    EXPECT_FALSE(skein::WiFiNetworkIsWPA(guest.get()) || skein::WiFiNetworkIsWEP(guest.get()) ||
                 skein::WiFiNetworkIsEAP(guest.get()));
    EXPECT_TRUE(skein::WiFiNetworkIsWPA(home.get()));
    EXPECT_TRUE(skein::WiFiNetworkRequiresPassword(home.get()));
    EXPECT_FALSE(skein::WiFiNetworkIsEAP(home.get()));
    // What the shell's list reads of each record.
    auto record = skein::WiFiNetworkCopyRecord(home.get());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getString("SSID_STR"), "TesselHome");
    // Compared exactly, so this line depends on the strength the simulated driver reports for
    // TesselHome.
    EXPECT_EQ(record->getInt("RSSI"), -44);
    EXPECT_FALSE(skein::WiFiNetworkIsAdHoc(home.get()));
    // Only one scan ran, so no further callback comes.
    loop().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(seen_.scans, 1);
}

// The broadcast scan test shows that this network is not listed unasked, so finding it here is due
// to the SSID in the scan parameters.
TEST_F(WiFiManagerClientSystemTest, ADirectedScanFindsTheHiddenNetwork) {
    ASSERT_TRUE(scan("TesselHidden"));
    ASSERT_EQ(seen_.scanError, 0);
    auto hidden = scanned("TesselHidden");
    ASSERT_TRUE(hidden) << ::testing::PrintToString(seen_.scanned);
    EXPECT_TRUE(skein::WiFiNetworkIsWPA(hidden.get()));
}

TEST_F(WiFiManagerClientSystemTest, ACancelledScanNeverReportsAndTheNextGetsItsOwnResults) {
    // A separate Seen for the cancelled scan keeps the two apart: a late report under its own
    // context would raise cancelled.scans instead of passing for the second scan's result.
    Seen cancelled;
    ASSERT_EQ(skein::WiFiDeviceClientScanAsync(device_, *prim::dict({{"SCAN_MAXAGE", 0}}), onScan, &cancelled), 0);
    // Cancelled without running the loop in between, so the scan has had no chance to report
    // through it first.
    skein::WiFiDeviceClientScanCancel(device_);
    // Started while the daemon still owes the cancelled scan's result.
    ASSERT_TRUE(scan());
    EXPECT_EQ(seen_.scanError, 0);
    EXPECT_TRUE(contains(seen_.scanned, "TesselGuest"));
    // Gives a late callback time to show itself. The condition is never true, so the loop runs for
    // the full 300 ms.
    loop().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(cancelled.scans, 0);
    EXPECT_EQ(seen_.scans, 1);
}

TEST_F(WiFiManagerClientSystemTest, ASecondScanWhileOneRunsDoesNotStart) {
    ASSERT_EQ(skein::WiFiDeviceClientScanAsync(device_, *prim::dict({{"SCAN_MAXAGE", 0}}), onScan, &seen_), 0);
    Seen second;
    // The refusal has to be visible in the return value, because the refused scan's callback is
    // never called; the check on second.scans below confirms that.
    EXPECT_NE(skein::WiFiDeviceClientScanAsync(device_, *prim::dict({}), onScan, &second), 0);
    ASSERT_TRUE(runUntil([&] { return seen_.scans == 1; }));
    loop().runUntil([] { return false; }, 300ms);
    EXPECT_EQ(second.scans, 0);
    EXPECT_EQ(seen_.scans, 1);
}

TEST_F(WiFiManagerClientSystemTest, AnOpenJoinBecomesTheCurrentNetworkWithItsSignal) {
    skein::WiFiDeviceClientRegisterLQMCallback(device_, onLinkQuality, &seen_);
    ASSERT_TRUE(scan());
    auto guest = scanned("TesselGuest");
    ASSERT_TRUE(guest);
    ASSERT_EQ(skein::WiFiDeviceClientAssociateAsync(device_, guest.get(), onJoin, &seen_), 0);
    ASSERT_TRUE(runUntil([&] { return seen_.joins > 0; })) << skeindLog().substr(0, 6000);
    EXPECT_EQ(seen_.joins, 1);
    EXPECT_EQ(seen_.joinError, 0);

    auto current = skein::WiFiDeviceClientCopyCurrentNetwork(device_);
    ASSERT_TRUE(current);
    ASSERT_TRUE(skein::WiFiNetworkGetSSID(current.get()));
    EXPECT_EQ(skein::WiFiNetworkGetSSID(current.get())->value(), "TesselGuest");

    // The cast yields null for a value of another type, so the assertion below covers a wrong type
    // as well as a missing property.
    auto rssi = prim::cast<prim::Dictionary>(skein::WiFiDeviceClientCopyProperty(device_, prim::str("RSSI").get()));
    ASSERT_TRUE(rssi);
    EXPECT_TRUE(rssi->getInt("RSSI_CTL_AGR").has_value());
    auto scaled =
        prim::cast<prim::Number>(skein::WiFiDeviceClientCopyProperty(device_, prim::str(skein::kWiFiScaledRSSIKey).get()));
    ASSERT_TRUE(scaled);
    EXPECT_GE(scaled->doubleValue(), 0.0);
    EXPECT_LE(scaled->doubleValue(), 1.0);

    // The driver reports the link every second; each report arrives with its numbers.
    ASSERT_TRUE(runUntil([&] { return seen_.linkQualityReports > 0; })) << skeindLog().substr(0, 6000);
    ASSERT_TRUE(seen_.lastLinkQuality);
    EXPECT_TRUE(prim::cast<prim::Number>(seen_.lastLinkQuality->get(skein::kWiFiLQMRSSIKey)));
    EXPECT_TRUE(prim::cast<prim::Number>(seen_.lastLinkQuality->get(skein::kWiFiLQMScaledRSSIKey)));

    // Without the registration the reports stop reaching the device client.
    skein::WiFiDeviceClientRegisterLQMCallback(device_, nullptr, nullptr);
    // Read after the callback was removed and before the loop runs again, so any later increase
    // would come from a report that still got through.
    const int reports = seen_.linkQualityReports;
    // At one report a second, 2.5 seconds span at least two reports that would have been counted
    // had the callback stayed registered.
    loop().runUntil([] { return false; }, 2500ms);
    EXPECT_EQ(seen_.linkQualityReports, reports);
}

TEST_F(WiFiManagerClientSystemTest, ASecuredJoinEndsOnceWithItsCodeAndKeepsNoPassword) {
    ASSERT_TRUE(scan());
    auto home = scanned("TesselHome");
    ASSERT_TRUE(home);
    // The wrong password goes on a deep copy, because `home` itself is used again below for the
    // join that has to succeed.
    auto wrong = prim::cast<skein::WiFiNetwork>(home->deepCopy());
    skein::WiFiNetworkSetProperty(wrong.get(), skein::kWiFiNetworkPasswordKey, prim::str("not-the-password").get());
    ASSERT_EQ(skein::WiFiDeviceClientAssociateAsync(device_, wrong.get(), onJoin, &seen_), 0);
    ASSERT_TRUE(runUntil([&] { return seen_.joins > 0; })) << skeindLog().substr(0, 6000);
    // Only failure is required here, not a particular code.
    EXPECT_NE(seen_.joinError, 0);
    EXPECT_FALSE(skein::WiFiDeviceClientCopyCurrentNetwork(device_));

    skein::WiFiNetworkSetProperty(home.get(), skein::kWiFiNetworkPasswordKey, prim::str("tessel-home-2026").get());
    ASSERT_EQ(skein::WiFiDeviceClientAssociateAsync(device_, home.get(), onJoin, &seen_), 0);
    // The failed join has already counted as 1, so waiting for more than 0 would end at once and
    // the checks below would read the old result.
    ASSERT_TRUE(runUntil([&] { return seen_.joins > 1; })) << skeindLog().substr(0, 6000);
    EXPECT_EQ(seen_.joinError, 0);
    EXPECT_EQ(seen_.joinedName, "TesselHome");
    auto current = skein::WiFiDeviceClientCopyCurrentNetwork(device_);
    ASSERT_TRUE(current);
    EXPECT_EQ(skein::WiFiNetworkGetProperty(current.get(), skein::kWiFiNetworkPasswordKey), nullptr);
    loop().runUntil([] { return false; }, 300ms);
    // Two joins were started, one failing and one succeeding, and each may report once. A repeated
    // callback for either would make this 3.
    EXPECT_EQ(seen_.joins, 2);
}

TEST_F(WiFiManagerClientSystemTest, PowerChangesReachThePowerCallback) {
    // The radio must be on first, so that switching it off below is a real change.
    ASSERT_TRUE(runUntil([&] { return skein::WiFiManagerClientGetPower(manager_.get()) != 0; }));
    skein::WiFiDeviceClientRegisterPowerCallback(device_, onPower, &seen_);
    ASSERT_EQ(skein::WiFiManagerClientSetPower(manager_.get(), false), 0);
    // The callback and the manager's own state are waited for together, so the test does not rely
    // on which of them changes first.
    ASSERT_TRUE(runUntil([&] { return seen_.powerChanges > 0 && skein::WiFiManagerClientGetPower(manager_.get()) == 0; }));
    EXPECT_EQ(skein::WiFiDeviceClientGetPower(device_), 0);
    // Switching off may already have caused several callbacks. Counting from here makes the next
    // wait depend on one that came after power was requested again.
    const int changes = seen_.powerChanges;
    ASSERT_EQ(skein::WiFiManagerClientSetPower(manager_.get(), true), 0);
    ASSERT_TRUE(runUntil([&] {
        return seen_.powerChanges > changes && skein::WiFiManagerClientGetPower(manager_.get()) != 0;
    }));
    EXPECT_NE(skein::WiFiDeviceClientGetPower(device_), 0);
}

TEST_F(WiFiManagerClientSystemTest, PreferencesAndPeerServicesAnswerZeroOnSuccess) {
    auto key = prim::str("TesselClientTestValue");
    ASSERT_EQ(skein::WiFiManagerClientSetProperty(manager_.get(), key.get(), prim::num(7).get()), 0);
    auto value = prim::cast<prim::Number>(skein::WiFiManagerClientCopyProperty(manager_.get(), key.get()));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->int64Value(), 7);
    // No value removes the preference.
    EXPECT_EQ(skein::WiFiManagerClientSetProperty(manager_.get(), key.get(), nullptr), 0);
    // A removed preference reads as null, just like the name on the next line that was never set.
    EXPECT_EQ(skein::WiFiManagerClientCopyProperty(manager_.get(), key.get()), nullptr);
    EXPECT_EQ(skein::WiFiManagerClientCopyProperty(manager_.get(), prim::str("NoSuchPreference").get()), nullptr);

    auto service = prim::dict({{"ServiceType", "_tessel._tcp"}});
    EXPECT_EQ(skein::WiFiManagerClientStartBrowsingForService(manager_.get(), service.get()), 0);
    EXPECT_EQ(skein::WiFiManagerClientStopBrowsingForService(manager_.get(), nullptr), 0);
    EXPECT_EQ(skein::WiFiManagerClientStartAdvertisingService(manager_.get(), service.get(), prim::str("v").get()), 0);
    EXPECT_EQ(skein::WiFiManagerClientStopAdvertisingService(manager_.get(), service.get(), prim::str("v").get()), 0);
    // Nothing is sent without its key: the daemon would do nothing and answer 0.
    EXPECT_NE(skein::WiFiManagerClientStartBrowsingForService(manager_.get(), nullptr), 0);
    // The service is given but the second argument is null, and that alone has to make the call
    // fail.
    EXPECT_NE(skein::WiFiManagerClientStartResolvingService(manager_.get(), service.get(), nullptr), 0);
    EXPECT_EQ(skein::WiFiManagerClientDumpLogs(manager_.get(), nullptr), 0);
}

TEST_F(WiFiManagerClientSystemTest, TheClientFollowsTheDaemonsRestart) {
    skein::WiFiManagerClientRegisterServerRestartCallback(manager_.get(), onRestart, &seen_);
    // Kept so that the restarted daemon can be told from this one by its process ID.
    const pid_t first = skeindPid();
    ASSERT_GT(first, 0);
    // SIGKILL cannot be caught, so the daemon gets no chance to tell its clients that it is going.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Nothing else looks skeind up here: a look-up of our own starts it again.
    ASSERT_TRUE(tessel::testing::waitFor(
        [&] {
            auto other = skein::Client::open(0, nullptr, 2000);
            // An open client alone is not enough: the process ID must also differ from the killed
            // one, which shows that a new daemon is answering.
            return other && skeindPid() != first;
        },
        30s));
    ASSERT_TRUE(runUntil([&] { return seen_.restarts > 0; })) << skeindLog().substr(0, 4000);
    // The new session serves the same device client once the new daemon has it.
    prim::Ref<prim::Array> devices;
    // The list may be null or empty for a while after the restart, so it is fetched again until it
    // holds a device.
    ASSERT_TRUE(runUntil([&] {
        devices = skein::WiFiManagerClientCopyDevices(manager_.get());
        return devices && !devices->empty();
    }));
    // The pointer is the same as before the restart, so device_ stays usable, as the scan below
    // goes on to show.
    EXPECT_EQ(skein::WiFiDeviceClientFromValue(devices->at(0).get()), device_);
    ASSERT_TRUE(scan());
    EXPECT_EQ(seen_.scanError, 0);
    EXPECT_TRUE(contains(seen_.scanned, "TesselGuest"));
}

} // namespace
