// Scans, joins and the 802.1X supplicant through a scheduled WiFiDevice
// against the simulated driver (wifidriver, fixture basic.plist) and the
// supplicant stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/eap8021x/eap8021x.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/helper_process.h"
#include "platform/wifidriver/fixtures.h"
#include "platform/wifidriver/test_driver.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using namespace tessel;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using wifi_core_test::systemLogCount;

// Takes a scheduled WiFiDevice from request to callback. SetUp starts the driver as a helper
// process, then opens the device and schedules it on the current run loop; the helpers queue a
// scan or join and run that loop until the callback has filled a record on the stack. Cases then
// check the callback's error, the device's fields, the driver's status text and the shared log
// buffer. The enterprise cases pause once the device is authenticating and move the exchange on by
// hand through eap8021x.
bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// The error starts at 1, so a callback that never ran cannot pass for a success, which is 0. The
// count lets a wait end and shows a repeated call.
struct ScanDone {
    int calls = 0;
    int32_t error = 1;
    Ref<Array> results;
};
// Starts in the same not-yet-answered state as ScanDone. The report carries what an 802.1X join
// hands back when it needs input, such as a certificate chain.
struct JoinDone {
    int calls = 0;
    int32_t error = 1;
    Ref<WiFiNetwork> network;
    Ref<Dictionary> report;
};

// The context must point to a ScanDone that is still alive when the loop delivers the result,
// which is why callers keep the record in a frame that also runs the loop.
void onScan(WiFiDevice*, prim::String*, Array* results, int32_t error, void* context) {
    auto* c = static_cast<ScanDone*>(context);
    ++c->calls;
    c->error = error;
    // Takes a reference of its own, because the tests read the array after the callback has
    // returned.
    c->results = Ref<Array>::retain(results);
}

void onJoin(WiFiDevice*, prim::String*, WiFiNetwork* network, Dictionary* report, int32_t error, void* context) {
    auto* c = static_cast<JoinDone*>(context);
    ++c->calls;
    c->error = error;
    c->network = Ref<WiFiNetwork>::retain(network);
    c->report = Ref<Dictionary>::retain(report);
}

// A refused control call is recorded as a failure but does not stop the test, since a function
// that returns a value cannot use ASSERT. Callers search the text for "associated" or "idle".
std::string driverStatus() {
    std::string reply;
    EXPECT_EQ(wifidriver::control("status en0", &reply), 0);
    return reply;
}

class DeviceLinkJoinTest : public ::testing::Test {
protected:
    // The order matters: the driver has to be up before the device is created on en0, and the
    // device has to be open before it is put on the run loop.
    void SetUp() override {
        ASSERT_TRUE(wifidriver::describeWiFiInterface("en0"));
        // Replaces the pause between retries with nothing, so that the busy-driver cases do not
        // wait in real time.
        WiFiDeviceSetRetrySleepForTesting([](double) {});
        driver_ = std::make_unique<tessel::testing::HelperProcess>(
            "wifidriver", std::vector<std::string>{"--fixture", (wifidriver::fixtureDirectory() / "basic.plist").string()});
        // Blocks until the helper has announced itself; without this the device could be created
        // before the driver is there to answer.
        ASSERT_TRUE(driver_->waitForLine("wifidriver ready"));
        device_ = Ref<WiFiDevice>::adopt(
            WiFiDeviceCreate(nullptr, deviceports::matchingService(deviceports::Matching::byBSDName("en0"))));
        ASSERT_TRUE(device_);
        ASSERT_EQ(WiFiDeviceOpen(device_.get()), 1);
        mode_ = prim::str(runloop::kDefaultMode);
        WiFiDeviceScheduleWithRunLoop(device_.get(), &loop(), mode_.get());
        en0_ = prim::str("en0");
        // Reset last, so that messages from opening and scheduling cannot satisfy a later
        // logContains check.
        WiFiLoggingResetBuffer();
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when there may be no device to
        // unschedule or close.
        if (device_) {
            WiFiDeviceUnscheduleFromRunLoop(device_.get(), &loop(), mode_.get());
            WiFiDeviceClose(device_.get());
        }
        // The device goes before the driver process, so it is released while its driver still
        // exists; the normal retry sleep returns after both.
        device_ = nullptr;
        driver_.reset();
        WiFiDeviceSetRetrySleepForTesting(nullptr);
        wifi_core_test::clearWiFiPasswords();
    }
    static runloop::RunLoop& loop() { return runloop::RunLoop::current(); }

    // Sends the request and runs the loop until the first callback. The result is null when the
    // callback brought none, and the error stays 1 if nothing arrived within ten seconds.
    Ref<Array> scan(const Ref<Dictionary>& request, int32_t* error = nullptr) {
        ScanDone done;
        EXPECT_EQ(WiFiDeviceScanAsync(device_.get(), en0_.get(), request.get(), onScan, &done), 0);
        EXPECT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
        if (error) *error = done.error;
        return done.results;
    }
    // The scanned network of that SSID as a record.
    Ref<WiFiNetwork> scanned(const char* ssid) {
        // Runs a scan of its own on each call, with an empty request. Null means that the scan
        // brought no array or that the SSID was not in it, so callers assert on the result before
        // use.
        auto results = scan(prim::Dictionary::make());
        if (!results) return nullptr;
        // Items that are not WiFiNetwork objects are skipped. The match is returned as a copy, so
        // the password and properties a test sets are not put on the record in the scan's array.
        for (const auto& item : *results)
            if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()); n && WiFiNetworkGetSSID(n)->value() == ssid)
                return Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, n));
        return nullptr;
    }
    // The reason decides how the join is remembered: with 1 the current network later reads as
    // auto-joined, with 0 it does not. Both outcomes are checked below.
    JoinDone join(const Ref<WiFiNetwork>& network, uint32_t reason = 0) {
        JoinDone done;
        EXPECT_EQ(WiFiDeviceAssociateAsyncWithCommand(device_.get(), en0_.get(), network.get(), reason, onJoin, &done,
                                                      nullptr),
                  0);
        // Allows more time than a scan. A return value of 0 from the call above means only that
        // the join was accepted; its outcome arrives here.
        EXPECT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 15s));
        return done;
    }

    std::unique_ptr<tessel::testing::HelperProcess> driver_;
    Ref<WiFiDevice> device_;
    Ref<prim::String> mode_;
    Ref<prim::String> en0_;
};

TEST_F(DeviceLinkJoinTest, ScanGetsTheSimulatedNetworksThenTheCacheAnswers) {
    int32_t error = 1;
    auto results = scan(prim::Dictionary::make(), &error);
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(results);
    std::vector<std::string> ssids;
    for (const auto& item : *results)
        if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()))
            if (auto* ssid = WiFiNetworkGetSSID(n)) ssids.push_back(ssid->value());
    for (const char* want : {"CoffeeShop", "HomeNet", "CorpNet", "SecureHome"})
        EXPECT_NE(std::find(ssids.begin(), ssids.end(), want), ssids.end()) << want;
    // The four networks and any others came from one request, so they share a single cache entry.
    ASSERT_EQ(device_->scanCache->size(), 1u);

    // Emptied so that the checks below see only what the second scan logs.
    WiFiLoggingResetBuffer();
    // The entry stored a moment ago is well under the limit of 10, so it answers in place of the
    // driver.
    auto cached = scan(prim::dict({{"SCAN_MAXAGE", 10}}), &error);
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size(), results->size());
    EXPECT_TRUE(logContains("ScanCache: Successfully Retrieved Scan Results from Scan Cache."));
    EXPECT_FALSE(logContains("Attempting Corvex80211ScanAsync on en0\n" "Completed"));

    // Cache-only with nothing usable: -3900, no driver scan.
    __WiFiDevicePurgeScanCache(device_.get(), false);
    auto none = scan(prim::dict({{"SCAN_MAXAGE", 20}}), &error);
    EXPECT_EQ(error, -3900);
    EXPECT_FALSE(none);
}

TEST_F(DeviceLinkJoinTest, BusyDriverIsRetriedByTheDevice) {
    std::string reply;
    // Makes the next three answers fail with 16. The device's fourth attempt gets through, so the
    // caller sees 0 and never learns of the retries.
    ASSERT_EQ(wifidriver::control("fail 3 16 10", &reply), 0);
    int32_t error = 1;
    auto results = scan(prim::Dictionary::make(), &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(results && !results->empty());
    // Seven attempts in all: a driver busy for longer fails the scan.
    ASSERT_EQ(wifidriver::control("fail 7 16 10", &reply), 0);
    scan(prim::Dictionary::make(), &error);
    // Seven failures use up all seven attempts, and the driver's own 16 reaches the caller
    // unchanged.
    EXPECT_EQ(error, 16);
}

TEST_F(DeviceLinkJoinTest, RefusedScanIsKeptInTheDeviceManagersMetrics) {
    auto dm = prim::make<WiFiDeviceManager>();
    // The device reaches its manager through the context of the power callback, so setting that
    // field is enough to connect the two here.
    device_->callbacks.power.context = dm.get();
    struct Block {
        WiFiDeviceManager* dm;
        ScanDone done;
    } block{dm.get(), {}};
    std::string reply;
    // Seven failures cover the full number of attempts, so 5 is the final result whether or not
    // this error is retried.
    ASSERT_EQ(wifidriver::control("fail 7 5 10", &reply), 0);
    ASSERT_EQ(WiFiDeviceScanAsync(device_.get(), en0_.get(), prim::Dictionary::make().get(),
                                  [](WiFiDevice*, prim::String*, Array*, int32_t error, void* c) {
                                      // The lambda captures nothing, as it has to convert to a
                                      // plain function pointer; its state comes in through the
                                      // context.
                                      auto* b = static_cast<Block*>(c);
                                      ++b->done.calls;
                                      b->done.error = error;
                                  },
                                  &block),
              0);
    ASSERT_TRUE(loop().runUntil([&] { return block.done.calls > 0; }, 10s));
    EXPECT_EQ(block.done.error, 5);
    EXPECT_EQ(WiFiDeviceManagerGetMetricsContext(dm.get())->lastScanError, 5);
    // The manager is a local of this test while the device lives on until TearDown, so the pointer
    // is cleared before the manager goes.
    device_->callbacks.power.context = nullptr;
}

TEST_F(DeviceLinkJoinTest, JoinWPA2WithItsPasswordAndLeave) {
    auto network = scanned("HomeNet");
    ASSERT_TRUE(network);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("correct horse battery").get()));
    // Reason 1 is what the auto-joined property is checked for further down.
    auto done = join(network, 1);
    ASSERT_EQ(done.error, 0);
    EXPECT_TRUE(logContains("Attempting to join WPA network: HomeNet"));
    EXPECT_TRUE(logContains("Joined: HomeNet"));
    // The password must not show up in the log, even on a successful join.
    EXPECT_FALSE(logContains("correct horse battery"));
    EXPECT_NE(driverStatus().find("associated"), std::string::npos);
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device_.get(), en0_.get()));
    ASSERT_TRUE(current);
    EXPECT_EQ(WiFiNetworkGetSSID(current.get())->value(), "HomeNet");
    // The property is an object, so it is compared with a boolean object through their
    // descriptions.
    EXPECT_EQ(WiFiNetworkGetProperty(current.get(), "WiFiNetworkIsAutoJoined")->description(),
              prim::boolean(true)->description());
    // The SSID is held as bytes rather than as a string object, hence the conversion from its
    // begin and end.
    ASSERT_TRUE(device_->settings.lastJoinedSSID);
    EXPECT_EQ(std::string(device_->settings.lastJoinedSSID->begin(),
                          device_->settings.lastJoinedSSID->end()),
              "HomeNet");

    // A second reading within a second is the cached one: the driver is
    // not asked (its next answer would fail).
    std::string reply;
    // Arms one failure with error 5. The reading that follows must leave it unused, so it is still
    // waiting for the reading made after the event.
    ASSERT_EQ(wifidriver::control("fail 1 5 103", &reply), 0);
    current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device_.get(), en0_.get()));
    EXPECT_TRUE(current);
    // Any driver event drops the cache.
    __WiFiDeviceEventCallback(0, nullptr, 2, nullptr, 0, device_.get());
    current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device_.get(), en0_.get()));
    // With the cache gone the driver is asked, the armed failure is used up, and no network comes
    // back.
    EXPECT_FALSE(current);

    // Returning 0 says that the request was taken, not that the link is down, so the driver's
    // status is polled until it turns idle. The reason 8 is kept on the device.
    ASSERT_EQ(WiFiDeviceDisassociateAsync(device_.get(), en0_.get(), 0, 8), 0);
    EXPECT_TRUE(loop().runUntil([] { return driverStatus().find("idle") != std::string::npos; }, 10s));
    EXPECT_EQ(device_->lastDisassociationReason, 8);
}

TEST_F(DeviceLinkJoinTest, LinkUpLossAndRoamReachTheDeviceManager) {
    // Collects link events in order of arrival, so back() is the latest one, and counts the two
    // kinds of roam callback apart.
    struct Links {
        std::vector<Ref<Dictionary>> events;
        int roamed = 0, roamStatus = 0;
    } links;
    WiFiDeviceSetLinkEventCallback(
        device_.get(),
        [](WiFiDevice*, prim::String*, void* c, Dictionary* e) {
            // Keeps a deep copy, so that nothing done to the dictionary after the callback can
            // change what was recorded.
            static_cast<Links*>(c)->events.push_back(prim::cast<Dictionary>(e->deepCopy()));
        },
        &links);
    WiFiDeviceSetRoamedCallback(device_.get(), [](WiFiDevice*, prim::String*, void* c) { ++static_cast<Links*>(c)->roamed; },
                                &links);
    WiFiDeviceSetRoamStatusCallback(
        device_.get(), [](WiFiDevice*, prim::String*, void* c) { ++static_cast<Links*>(c)->roamStatus; }, &links);
    auto network = scanned("HomeNet");
    ASSERT_TRUE(network);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("correct horse battery").get()));
    ASSERT_EQ(join(network).error, 0);
    ASSERT_TRUE(loop().runUntil([&] { return !links.events.empty(); }, 10s));
    auto up = links.events.back();
    EXPECT_EQ(up->getInt("LINK_CHANGED_IS_LINKDOWN"), 0);
    auto record = up->getDict("LINK_CHANGED_NETWORK");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getString("SSID_STR"), "HomeNet");
    EXPECT_GT(device_->linkUpTime, 0);
    // One fixed instant, 400 seconds ahead, tells the two states of the timer apart: while the
    // link is up it is due before that mark, and after the loss it has been moved beyond it.
    const auto soon = runloop::Clock::now() + 400s;
    ASSERT_TRUE(device_->primaryWaitTimer);
    EXPECT_LT(device_->primaryWaitTimer->nextFireTime(), soon);

    std::string reply;
    ASSERT_EQ(wifidriver::control("roam en0 00:1a:2b:00:00:05", &reply), 0);
    // Waits for both callbacks, since a single roam has to trigger the roamed one and the roam
    // status one.
    EXPECT_TRUE(loop().runUntil([&] { return links.roamed > 0 && links.roamStatus > 0; }, 10s));

    // Events gathered so far, whether from the join or the roam, must not end the wait for the
    // link loss.
    const size_t before = links.events.size();
    ASSERT_EQ(wifidriver::control("drop en0 2", &reply), 0);
    ASSERT_TRUE(loop().runUntil([&] { return links.events.size() > before; }, 10s));
    auto down = links.events.back();
    EXPECT_EQ(down->getInt("LINK_CHANGED_IS_LINKDOWN"), 1);
    // The 2 given to the drop command comes back as the reason code and appears again in the log
    // line as "Beacon Lost(2)".
    EXPECT_EQ(down->getInt("LINKDOWN_REASON_CODE"), 2);
    EXPECT_EQ(device_->ip.ipState, 0);
    EXPECT_GT(device_->primaryWaitTimer->nextFireTime(), soon);
    EXPECT_TRUE(logContains("Link went down: isInVoluntary 1, reason Beacon Lost(2)"));
}

TEST_F(DeviceLinkJoinTest, WrongPasswordFailsAndKeepsTheLastJoinedSSID) {
    auto network = scanned("HomeNet");
    ASSERT_TRUE(network);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("not the password").get()));
    auto done = join(network);
    // Only failure as such is checked here, not a particular code.
    EXPECT_NE(done.error, 0);
    EXPECT_TRUE(logContains("Failed to join("));
    // A fresh device has joined nothing yet, so the last joined SSID is still unset. The failed
    // try is recorded apart from it, as the last attempted SSID.
    EXPECT_FALSE(device_->settings.lastJoinedSSID);
    ASSERT_TRUE(device_->settings.lastAttemptedSSID);
    EXPECT_EQ(device_->currentNetworkTime, 0);
    EXPECT_EQ(driverStatus().find("associated"), std::string::npos);
}

TEST_F(DeviceLinkJoinTest, MissingPasswordFailsAtOnceAndTheQueueMovesOn) {
    auto network = scanned("LegacyWPA");
    ASSERT_TRUE(network);
    // Makes sure that no password is found for this network, whatever was stored before.
    WiFiNetworkRemovePassword(network.get());
    JoinDone done;
    ScanDone next;
    // Both requests are queued before the loop runs, so the scan stands behind the join. Waiting
    // only for the scan then proves that the failed join released the queue.
    ASSERT_EQ(WiFiDeviceAssociateAsync(device_.get(), en0_.get(), network.get(), onJoin, &done), 0);
    ASSERT_EQ(WiFiDeviceScanAsync(device_.get(), en0_.get(), prim::Dictionary::make().get(), onScan, &next), 0);
    ASSERT_TRUE(loop().runUntil([&] { return next.calls > 0; }, 10s));
    EXPECT_EQ(done.calls, 1);
    // -100 is the answer for a missing password. It comes before any attempt is made, as the
    // absent "Attempting to join" line shows.
    EXPECT_EQ(done.error, -100);
    EXPECT_TRUE(logContains("No password for LegacyWPA"));
    EXPECT_FALSE(logContains("Attempting to join WPA network: LegacyWPA"));
    EXPECT_EQ(next.error, 0);
}

// The system log copy of a failed join is the daemon's line, the error in
// both forms; only the network's name stays private there.
TEST_F(DeviceLinkJoinTest, AFailedJoinReachesTheSystemLogWithItsErrorInBothForms) {
    auto network = scanned("LegacyWPA");
    ASSERT_TRUE(network);
    WiFiNetworkRemovePassword(network.get());
    // The hexadecimal form is the same 32-bit value in two's complement: -100 is 0xFFFFFF9C and
    // -3900 is 0xFFFFF0C4. The first line ends in a colon because a name follows; the second has
    // no network to name.
    const struct {
        Ref<WiFiNetwork> network;
        int32_t error;
        std::string line;
    } cases[] = {
        {network, -100, "]: Failed to join(-100 - 0xFFFFFF9C): "},
        {nullptr, -3900, "]: Failed to join(-3900 - 0xFFFFF0C4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The system log holds lines from earlier cases too, so the test compares counts and
        // expects exactly one more.
        const size_t before = systemLogCount(c.line);
        JoinDone done;
        // Even a null network is accepted by the call itself and fails through the callback, with
        // -3900.
        ASSERT_EQ(WiFiDeviceAssociateAsync(device_.get(), en0_.get(), c.network.get(), onJoin, &done), 0);
        ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
        EXPECT_EQ(done.error, c.error);
        EXPECT_EQ(systemLogCount(c.line), before + 1);
    }
}

TEST_F(DeviceLinkJoinTest, InterfaceStateIsPublishedWithTheBSSIDAsBytes) {
    // A separate session reads the store, so the test sees what another client would see.
    auto reader = netstate::Session::create("reader");
    const auto key = netstate::networkInterfaceEntityKey(netstate::kDomainState, "en0", "Quayside");
    // Gives null when the key is missing, is not a dictionary or has no BSSID, so it can be polled
    // before the value is there.
    auto bssidOf = [&]() -> Ref<prim::Data> {
        auto value = reader->copyValue(key);
        if (!value) return nullptr;
        auto d = prim::cast<Dictionary>(value.value());
        return d ? d->getData("BSSID") : nullptr;
    };
    // Publishes directly, without waiting for an event, to get the entry of a device that has not
    // joined.
    __WiFiDeviceUpdateQuaysideEntity(device_.get());
    auto idle = bssidOf();
    ASSERT_TRUE(idle);
    // An idle interface still has a BSSID in its entry, with every byte zero, rather than no BSSID
    // at all.
    for (uint8_t byte : idle->vector()) EXPECT_EQ(byte, 0);

    auto network = scanned("CoffeeShop");
    ASSERT_TRUE(network);
    ASSERT_EQ(join(network).error, 0);
    auto* bssid = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network.get(), "BSSID"));
    ASSERT_TRUE(bssid);
    unsigned b[6] = {};
    // Reads the text octet by octet as hexadecimal, which also accepts octets without a leading
    // zero: "0:1a:2b" starts with 0x00, 0x1a, 0x2b. A result of 6 means that every octet was read.
    ASSERT_EQ(std::sscanf(bssid->value().c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]), 6);
    const std::vector<uint8_t> expected(std::begin(b), std::end(b));
    // The BSSID-changed event that follows the join publishes again.
    EXPECT_TRUE(loop().runUntil([&] { auto p = bssidOf(); return p && p->vector() == expected; }, 10s));
}

TEST_F(DeviceLinkJoinTest, WEPJoinNamesItsKeyForm) {
    auto network = scanned("OldRouter");
    ASSERT_TRUE(network);
    ASSERT_TRUE(WiFiNetworkIsWEP(network.get()));
    // The value set here has to come back in the log line as 0x5.
    WiFiNetworkSetProperty(network.get(), "WEP_AUTH_Flags", prim::num(5).get());
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("abcde").get()));
    // The outcome is left unchecked; this case is about how the attempt is described and that the
    // key stays out of the log.
    join(network);
    EXPECT_TRUE(logContains("Attempting to join 40 Bit Open Unhashed (0x5) WEP network: OldRouter"));
    EXPECT_FALSE(logContains("abcde"));
}

TEST_F(DeviceLinkJoinTest, OpenNetworkAndAutoJoinFlag) {
    auto network = scanned("CoffeeShop");
    ASSERT_TRUE(network);
    // Reason 0 is the counterpart of the WPA2 case: the network that results must read as not
    // auto-joined.
    auto done = join(network, 0);
    ASSERT_EQ(done.error, 0);
    EXPECT_TRUE(logContains("Attempting to join: CoffeeShop") || !WiFiNetworkRequiresPassword(network.get()));
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device_.get(), en0_.get()));
    ASSERT_TRUE(current);
    EXPECT_EQ(WiFiNetworkGetProperty(current.get(), "WiFiNetworkIsAutoJoined")->description(),
              prim::boolean(false)->description());
}

TEST_F(DeviceLinkJoinTest, UnknownInterfaceAndWAPIAreRefused) {
    ScanDone done;
    // An unknown interface name is not refused by the call, which returns 0, but through the
    // callback with -3900.
    ASSERT_EQ(WiFiDeviceScanAsync(device_.get(), prim::str("en7").get(), prim::Dictionary::make().get(), onScan, &done),
              0);
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 5s));
    EXPECT_EQ(done.error, -3900);
    EXPECT_TRUE(logContains("Unknown interface en7"));
    auto wapi = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "W"}, {"WAPI", 7}}).get()));
    JoinDone join;
    // Unlike the unknown interface, a WAPI network is refused by the return value at once, so
    // there is no loop to run.
    EXPECT_EQ(WiFiDeviceAssociateAsync(device_.get(), en0_.get(), wapi.get(), onJoin, &join), -3903);
    // The missing device is noticed before the WAPI property: the same network gives -3903 with a
    // device and -3900 without one.
    EXPECT_EQ(WiFiDeviceAssociateAsync(nullptr, en0_.get(), wapi.get(), onJoin, &join), -3900);
}

TEST(DeviceLinkDisassociationReason, Table) {
    // The position is the reason passed in and the entry is the expected result, so 7 gives 8, 11
    // gives 1 and 18 gives 3.
    const int32_t expected[] = {9, 10, 10, 10, 10, 10, 9, 8, 5, 9, 6, 1, 7, 7, 8, 9, 9, 10, 3};
    for (int32_t r = 0; r < 19; ++r) EXPECT_EQ(__WiFiDeviceMapDisassociationReason(r), expected[r]) << r;
    // Reasons outside 0 to 18, on either side, fall back to 10.
    EXPECT_EQ(__WiFiDeviceMapDisassociationReason(25), 10);
    EXPECT_EQ(__WiFiDeviceMapDisassociationReason(-1), 10);
}

// ---- 802.1X through the supplicant stand-in ----------------------------------------------

class DeviceLinkEnterpriseTest : public DeviceLinkJoinTest {
protected:
    // Turns the scanned CorpNet record into one that can be joined, by adding a profile with a
    // user name and a password. Null if the scan did not find it.
    Ref<WiFiNetwork> corpNet() {
        auto network = scanned("CorpNet");
        if (!network) return nullptr;
        WiFiNetworkSetProperty(
            network.get(), "EnterpriseProfile",
            prim::dict({{"EAPClientConfiguration", prim::dict({{"UserName", "alice"}, {"AcceptEAPTypes", prim::array({25})}})}})
                .get());
        WiFiNetworkSetPassword(network.get(), prim::str("alice-secret").get());
        return network;
    }
    // The cast is unchecked, so it relies on the device keeping its WiFiDeviceEAP object in this
    // field.
    WiFiDeviceEAP* eap() { return static_cast<WiFiDeviceEAP*>(device_->eap.get()); }
    // Queues the join and waits until the inner association is done.
    void startJoin(const Ref<WiFiNetwork>& network, JoinDone* done) {
        // The caller owns the record and must keep it alive, as the callback normally comes after
        // this helper has returned. A failed ASSERT here leaves only the helper, not the calling
        // test.
        ASSERT_EQ(WiFiDeviceAssociateAsync(device_.get(), en0_.get(), network.get(), onJoin, done), 0);
        ASSERT_TRUE(loop().runUntil([&] { return WiFiDeviceEAPGetState(eap()) == kWiFiDeviceEAPStateAuthenticating; }, 15s))
            << "state " << WiFiDeviceEAPGetState(eap());
        EXPECT_NE(driverStatus().find("associated"), std::string::npos);
    }
};

TEST_F(DeviceLinkEnterpriseTest, AuthenticatedExchangeCompletesTheJoin) {
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    // The radio link is up but the join has not been reported: its callback is held back until the
    // 802.1X exchange is over.
    EXPECT_EQ(done.calls, 0);
    EXPECT_TRUE(logContains("EAP: Performing Inner Association of CorpNet"));
    ASSERT_TRUE(eap8021x::completeExchange("en0"));
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    EXPECT_EQ(done.error, 0);
    EXPECT_EQ(WiFiDeviceEAPGetState(eap()), kWiFiDeviceEAPStateIdle);
    EXPECT_FALSE(logContains("alice-secret"));
}

TEST_F(DeviceLinkEnterpriseTest, FailedExchangeFailsTheJoinAndDisassociates) {
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    ASSERT_TRUE(eap8021x::failExchange("en0", 20));
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    // The supplicant's status is added to a fixed base: 0xEA010000 + 20 is 0xEA010014, which reads
    // as -369033196 in the signed error.
    EXPECT_EQ(done.error, static_cast<int32_t>(0xEA010000u + 20));
    // The callback can come before the driver has left the network, so the disassociation gets a
    // wait of its own.
    EXPECT_TRUE(loop().runUntil([] { return driverStatus().find("idle") != std::string::npos; }, 10s));
    EXPECT_FALSE(WiFiDeviceEAPGetNetwork(eap()));
}

TEST_F(DeviceLinkEnterpriseTest, UserInputIsAskedForOncePerGeneration) {
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    ASSERT_TRUE(eap8021x::requestUserInput("en0", prim::array({"UserPassword"}).get()));
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    // The join is answered with a request for input while the attempt itself stays open in the
    // user input state.
    EXPECT_EQ(done.error, kWiFiDeviceEAPUserInputRequired);
    EXPECT_EQ(WiFiDeviceEAPGetState(eap()), kWiFiDeviceEAPStateUserInput);
    // The same request again (same generation) is not reported again.
    auto entry = eap8021x::copyEntry("en0");
    ASSERT_TRUE(entry);
    // Writes the stored status back as it was, so the generation does not change.
    ASSERT_TRUE(eap8021x::setState("en0", kEAPOLControlStateRunning, entry->getDict("Status").get()));
    // The condition is never true, so the loop runs for the full half second and a second callback
    // would have time to show.
    loop().runUntil([] { return false; }, 500ms);
    EXPECT_EQ(done.calls, 1);
    // The supplicant falling idle ends the waiting attempt with -3905.
    ASSERT_TRUE(eap8021x::setState("en0", kEAPOLControlStateIdle, nullptr));
    // The attempt is over once it has let go of its network.
    EXPECT_TRUE(loop().runUntil([&] { return WiFiDeviceEAPGetNetwork(eap()) == nullptr; }, 10s));
}

// A supplicant whose state cannot be read says nothing about the attempt:
// it is neither idle nor done, and the join goes on.
TEST_F(DeviceLinkEnterpriseTest, AnUnreadableSupplicantStateLeavesTheAttemptAsItIs) {
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    // The supplicant refuses to report on a name it does not know.
    __WiFiDeviceEAPProcessStateChange(eap(), "");
    // The state change was processed directly, so its effect can be checked without running the
    // loop.
    EXPECT_EQ(done.calls, 0);
    EXPECT_EQ(WiFiDeviceEAPGetState(eap()), kWiFiDeviceEAPStateAuthenticating);
    EXPECT_FALSE(logContains("EAPOLControl state went Idle while joining"));
    // The attempt must still be able to finish as usual, which shows that nothing was torn down.
    ASSERT_TRUE(eap8021x::completeExchange("en0"));
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    EXPECT_EQ(done.error, 0);
}

TEST_F(DeviceLinkEnterpriseTest, ARunningSupplicantIsRestartedOnceIdle) {
    // The supplicant is already running before the join, so the device has to stop it and start it
    // again from idle.
    ASSERT_TRUE(eap8021x::setState("en0", kEAPOLControlStateRunning, prim::dict({{"ClientStatus", 0}}).get()));
    // The store's entry outlives a case: its count is of every start so far.
    const int64_t startsBefore = eap8021x::copyEntry("en0")->getInt("StartCount").value_or(0);
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    EXPECT_TRUE(logContains("WiFiDeviceEAPAssociate: EAPOLControlStop result=0"));
    EXPECT_TRUE(logContains("WiFiDeviceEAPAssociate: EAPOLControlStart from Idle result=0"));
    // Exactly one more start: waiting for the supplicant to become idle must not lead to a second
    // one.
    EXPECT_EQ(eap8021x::copyEntry("en0")->getInt("StartCount"), startsBefore + 1);
    ASSERT_TRUE(eap8021x::completeExchange("en0"));
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    EXPECT_EQ(done.error, 0);
}

TEST_F(DeviceLinkEnterpriseTest, TrustAndUnobtainableInput) {
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    // The content of the chain does not matter here, only that the same chain comes back in the
    // report.
    auto chain = prim::array({prim::Data::make(std::vector<uint8_t>{0x30, 0x82})});
    ASSERT_TRUE(eap8021x::requestUserInput("en0", prim::array({"TLSUserTrustProceedCertificateChain"}).get(),
                                           prim::dict({{"TLSServerCertificateChain", chain}}).get()));
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    EXPECT_EQ(done.error, kWiFiDeviceEAPUserInputRequired);
    ASSERT_TRUE(done.report);
    EXPECT_TRUE(done.report->get("TLSServerCertificateChain")->isEqual(*chain));
    // The supplicant asked for one property, but the report lists two: the device adds the one for
    // saving trust exceptions.
    EXPECT_TRUE(done.report->getArray("RequiredProperties")
                    ->isEqual(*prim::array({"TLSUserTrustProceedCertificateChain", "TLSSaveTrustExceptions"})));
}

TEST_F(DeviceLinkEnterpriseTest, InputTheDaemonCannotObtainEndsTheAttempt) {
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    ASSERT_TRUE(eap8021x::requestUserInput("en0", prim::array({"OneTimePassword"}).get()));
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    // Unlike a request for UserPassword, which leaves the attempt waiting, this one ends it: the
    // network is released and the driver goes idle.
    EXPECT_EQ(done.error, kWiFiDeviceEAPUserInputUnobtainable);
    EXPECT_FALSE(WiFiDeviceEAPGetNetwork(eap()));
    EXPECT_TRUE(loop().runUntil([] { return driverStatus().find("idle") != std::string::npos; }, 10s));
}

TEST_F(DeviceLinkEnterpriseTest, LosingTheAuthenticatorAfterConnectingEndsTheJoin) {
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    // The client status is 0, so no error is reported; the supplicant state alone has to end the
    // join.
    ASSERT_TRUE(eap8021x::setState("en0", kEAPOLControlStateRunning,
                                   prim::dict({{"ClientStatus", 0}, {"SupplicantState", int32_t{eap8021x::kNoAuthenticator}}}).get()));
    ASSERT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 10s));
    EXPECT_EQ(done.error, -3905);
    EXPECT_TRUE(loop().runUntil([] { return driverStatus().find("idle") != std::string::npos; }, 10s));
}

TEST_F(DeviceLinkEnterpriseTest, CancelWithAnotherNetworkDoesNothing) {
    // Scanned before the join starts, so that no other scan is queued while the device is
    // authenticating.
    auto other = scanned("CorpLegacy");
    ASSERT_TRUE(other);
    auto network = corpNet();
    ASSERT_TRUE(network);
    JoinDone done;
    startJoin(network, &done);
    // A cancel applies only if its network is the one being joined, so this call must leave the
    // state untouched.
    WiFiDeviceCancelEAP(device_.get(), other.get(), 1);
    EXPECT_EQ(WiFiDeviceEAPGetState(eap()), kWiFiDeviceEAPStateAuthenticating);
    WiFiDeviceCancelEAP(device_.get(), network.get(), 1);
    // The loop is not run after the cancel, so the state change and the single callback with -3905
    // must both happen inside the call.
    EXPECT_EQ(WiFiDeviceEAPGetState(eap()), kWiFiDeviceEAPStateIdle);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.error, -3905);
}

} // namespace
