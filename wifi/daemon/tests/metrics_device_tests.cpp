// Device metrics: the checks of each submission, the per-device records, and
// the device's events and IP changes that reach them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/wifi_device_ip.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using namespace tessel;
using namespace std::chrono_literals;
using prim::Ref;

bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// Describes the smallest device tree in which en0 can be found: interface below controller below
// the wlan node, built from the inside out. The trait decides whether registration takes the
// direct path or the cellular lookup.
void describeHardware(bool cellularData) {
    auto en0 = prim::dict({{"name", "en0"},
                           {"superclasses", prim::array({"IO80211Interface"})},
                           {"properties", prim::dict({{"BSD Name", "en0"}})}});
    auto core = prim::dict({{"name", "CorvexBCMWLANCore"},
                            {"superclasses", prim::array({"IO80211Controller"})},
                            {"children", prim::array({en0})}});
    auto wlan = prim::dict({{"name", "wlan"}, {"services", prim::array({core})}});
    auto description = prim::dict({{"DeviceTree", prim::dict({{"children", prim::array({wlan})}})},
                                   {"Traits", prim::dict({{"cellular-data", cellularData}})}});
    // On failure this returns from the helper alone; the fixture's own checks on the service and
    // device then stop the case.
    ASSERT_TRUE(deviceports::writeDescription(*description).ok());
}

// Reads a little-endian signed 32-bit field from the highest byte down: AB F0 FF FF becomes
// 0xFFFFF0AB, which is -3925. A payload that is too short makes at() throw instead of reading past
// the end.
int32_t le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    // The cast to uint8_t matters: a plain char of 0xAB may be negative, and its sign bits would
    // overwrite the bytes already collected.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
    return static_cast<int32_t>(v);
}

// What was last submitted under one function's name. When nothing was, found is false and the
// payload is empty, so check found or the size before reading fields.
struct Last {
    bool found = false;
    uint32_t id = 0;
    std::string payload;
};
// Submissions are kept by the name of the submitting function, and an old one stays until the
// next. Where a test expects silence, compare the submission count instead.
Last last(const char* function) {
    Last l;
    l.found = WiFiMetricsCopyLastSubmissionForTesting(function, &l.id, &l.payload);
    return l;
}

// Seconds on the same scale as the link-up time and the age of the network cache.
double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// A device created while a metrics manager exists (so it is registered), with
// a fake manager behind the metrics manager: nothing here reaches it.
class MetricsDeviceTest : public ::testing::Test {
protected:
    // A derived fixture that needs other hardware or a real manager calls start() itself in place
    // of this SetUp.
    void SetUp() override { start(false); }
    // The order matters: the hardware is described before en0 is looked up, and the metrics
    // manager exists before the device, because WiFiDeviceCreate registers the device with it.
    void start(bool cellularData, WiFiManager* manager = nullptr) {
        describeHardware(cellularData);
        // Reset before the objects are made, not after, since RegistrationAndItsChecks reads the
        // lines that registration writes.
        WiFiLoggingResetBuffer();
        metrics_ = Ref<WiFiMetricsManager>::adopt(
            WiFiMetricsManagerCreate(nullptr, manager ? manager : reinterpret_cast<WiFiManager*>(&fakeManager_)));
        ASSERT_TRUE(metrics_);
        auto service = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
        ASSERT_TRUE(service.valid());
        device_ = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, service));
        ASSERT_TRUE(device_);
    }
    void TearDown() override {
        // A submission's line is written on the metric queue: it lands in
        // this case's log, not in the buffer of the case after it.
        WiFiQRMManagerDrainForTesting();
        // The device goes while the metrics manager it was registered with still exists.
        device_ = nullptr;
        metrics_ = nullptr;
    }
    // Makes the one-second current-network cache answer without a driver.
    void setCurrentNetwork(Ref<prim::Dictionary> network) {
        device_->ipParamsInitialised = true;
        // 0.2 seconds old is inside the cache's one second, so a test has about 0.8 seconds to use
        // it. A null network is cached as well and means no current network.
        device_->currentNetworkTime = now() - 0.2;
        device_->cachedCurrentNetwork = std::move(network);
    }
    void event(uint32_t number, void* data, uint32_t length) {
        __WiFiDeviceEventCallback(0, nullptr, number, data, length, device_.get());
    }
    // For these events the data is the object pointer itself, so the length is that of a pointer
    // and not of the object.
    void valueEvent(uint32_t number, prim::Value* value) { event(number, value, sizeof(void*)); }

    // Gives the metrics manager a non-null address and nothing more. It must not be used as a
    // WiFiManager, so cases whose code asks the manager for something need a real one, as
    // MetricsCellularDeviceTest has.
    char fakeManager_ = 0;
    Ref<WiFiMetricsManager> metrics_;
    Ref<WiFiDevice> device_;
};

TEST_F(MetricsDeviceTest, DHCPLatencyFromTheLinkUpTimeStampOnce) {
    // No security keys, so the network counts as open.
    setCurrentNetwork(prim::dict({{"SSID_STR", "home"}, {"CHANNEL", 36}}));
    // 2.5 seconds ago, reported as at least 2500 milliseconds.
    WiFiDeviceSetLinkUpTime(device_.get(), now() - 2.5);
    WiFiMetricsManagerSubmitIPv4DHCPLatency(device_.get(), 1, 90);
    auto l = last("WiFiMetricsManagerSubmitIPv4DHCPLatency");
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.id, kWiFiMetricIPv4DHCPLatency);
    // Three 32-bit fields: latency in milliseconds, security flags, and the lease minutes passed
    // in.
    ASSERT_EQ(l.payload.size(), 12u);
    EXPECT_GE(le32(l.payload, 0), 2500);
    // Time can only add to the latency, so the lower bound is exact and the upper one leaves room
    // for a slow machine.
    EXPECT_LT(le32(l.payload, 0), 10000);
    EXPECT_EQ(le32(l.payload, 4), 0); // security flags of an open network
    EXPECT_EQ(le32(l.payload, 8), 90);
    // The time stamp is spent: a second routable report submits nothing.
    EXPECT_EQ(WiFiDeviceGetLinkUpTime(device_.get()), 0);
    const int64_t before = WiFiMetricsSubmissionCount();
    WiFiMetricsManagerSubmitIPv4DHCPLatency(device_.get(), 1, 90);
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before);
}

// The time stamp has to exist and lie in the past, and a network has to be current. With flag 0
// the address did not become routable in time, which is reported as latency -1 and needs no stamp.
TEST_F(MetricsDeviceTest, DHCPLatencyChecks) {
    struct Case {
        const char* name;
        double stampOffset; // from now; NaN-free: 1e9 means "no stamp"
        bool network;
        int32_t flag;
        bool submitted;
        int32_t latency;
    };
    const Case cases[] = {
        {"no time stamp", 1e9, true, 1, false, 0},
        {"time stamp in the future", +30, true, 1, false, 0},
        {"no current network", -1, false, 1, false, 0},
        {"routability wait ran out", 1e9, true, 0, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.network)
            setCurrentNetwork(prim::dict({{"SSID_STR", "home"}, {"CHANNEL", 6}}));
        else
            setCurrentNetwork(nullptr);
        // 1e9 is turned into 0, the value that stands for no link-up time; other offsets are added
        // to the present time.
        WiFiDeviceSetLinkUpTime(device_.get(), c.stampOffset == 1e9 ? 0 : now() + c.stampOffset);
        const int64_t before = WiFiMetricsSubmissionCount();
        WiFiMetricsManagerSubmitIPv4DHCPLatency(device_.get(), c.flag, 0);
        EXPECT_EQ(WiFiMetricsSubmissionCount(), before + (c.submitted ? 1 : 0));
        // Read only for the submitting row, because last() would otherwise return whatever an
        // earlier case left.
        if (c.submitted) EXPECT_EQ(le32(last("WiFiMetricsManagerSubmitIPv4DHCPLatency").payload, 0), c.latency);
    }
    WiFiMetricsManagerSubmitIPv4DHCPLatency(nullptr, 1, 0);
    EXPECT_TRUE(logContains("WiFiMetricsManagerSubmitIPv4DHCPLatency: null device"));
}

TEST_F(MetricsDeviceTest, OwnedBlocksAndOneByteMetrics) {
    // Allocated with malloc because the submit function takes the block over and frees it; a block
    // on the stack would not do.
    auto* station = static_cast<uint8_t*>(std::malloc(kWiFiMetricHostApStationSize));
    std::memcpy(station, "\x02\x11\x22", 3);
    WiFiMetricsManagerSubmitTetheredDeviceOUI(station); // freed there (ASan checks)
    auto l = last("WiFiMetricsManagerSubmitTetheredDeviceOUI");
    EXPECT_EQ(l.id, kWiFiMetricHostApStation);
    // The explicit length keeps the string binary: the payload is compared byte by byte, with no
    // terminator involved.
    EXPECT_EQ(l.payload, std::string("\x02\x11\x22", 3));

    auto* roam = static_cast<uint8_t*>(std::calloc(1, kWiFiMetricRoamStatusSize));
    // The last of the 64 bytes, so finding it in the payload shows that the block was submitted to
    // its end.
    roam[63] = 7;
    WiFiMetricsManagerSubmitRoamStatus(roam);
    l = last("WiFiMetricsManagerSubmitRoamStatus");
    EXPECT_EQ(l.id, kWiFiMetricRoamStatus);
    ASSERT_EQ(l.payload.size(), 64u);
    EXPECT_EQ(l.payload[63], 7);
    WiFiMetricsManagerSubmitRoamStatus(nullptr); // nothing to submit or free

    // 0x101 & 0xFF is 1, so the ninth bit is dropped.
    WiFiMetricsManagerSubmitTxInhibitEvent(0x101); // its low 8 bits
    l = last("WiFiMetricsManagerSubmitTxInhibitEvent");
    EXPECT_EQ(l.id, kWiFiMetricDriverFlag);
    EXPECT_EQ(l.payload, std::string(1, '\x01'));

    // Only state 1 is "on": 2 is reported as 0.
    for (auto [power, expected] : {std::pair{1u, '\x01'}, std::pair{0u, '\x00'}, std::pair{2u, '\x00'}}) {
        WiFiMetricsManagerSubmitPowerState(device_.get(), power);
        auto state = last("WiFiMetricsManagerSubmitPowerState");
        EXPECT_EQ(state.id, 0x90001u);
        // Built from a count and a character, since a literal holding just a zero byte would
        // become an empty string.
        EXPECT_EQ(state.payload, std::string(1, expected));
    }
    WiFiMetricsManagerSubmitPowerState(nullptr, 1);
    EXPECT_TRUE(logContains("WiFiMetricsManagerSubmitPowerState: Invalid device ref!"));
}

// Without a network there is no channel, signal or BSSID to report, so the call logs and submits
// nothing. With one, the fields come from the dictionary the network was made from.
TEST_F(MetricsDeviceTest, AssociationFailureNeedsANetwork) {
    const int64_t before = WiFiMetricsSubmissionCount();
    WiFiMetricsManagerSubmitAssociationFailure(device_.get(), -3925, nullptr);
    EXPECT_TRUE(logContains("WiFiMetricsManagerSubmitAssociationFailure: no Network object!"));
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before);
    auto network = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(
        nullptr, prim::dict({{"SSID_STR", "cafe"}, {"CHANNEL", 11}, {"RSSI", -71}, {"BSSID", "00:11:22:33:44:55"}}).get()));
    ASSERT_TRUE(network);
    WiFiMetricsManagerSubmitAssociationFailure(device_.get(), -3925, network.get());
    auto l = last("WiFiMetricsManagerSubmitAssociationFailure");
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.id, 0x90003u);
    // error, deauthentication reason and source, channel, signal, BSSID OUI,
    // security text (empty for an open network).
    ASSERT_EQ(l.payload.size(), 24u);
    EXPECT_EQ(le32(l.payload, 0), -3925);
    // The fields are packed without padding, so the offsets are odd: channel at 11, signal at 15,
    // and the OUI in bytes 19 to 21, which leaves 2 of the 24 bytes for the empty security text.
    EXPECT_EQ(le32(l.payload, 11), 11);
    EXPECT_EQ(le32(l.payload, 15), -71);
    // The first OUI byte is zero, so the length of 3 is needed or the expected string would be
    // empty.
    EXPECT_EQ(l.payload.substr(19, 3), std::string("\x00\x11\x22", 3));
}

// Covers registration as WiFiDeviceCreate does it, the null device, and a device created when no
// metrics manager exists.
TEST_F(MetricsDeviceTest, RegistrationAndItsChecks) {
    // WiFiDeviceCreate registered the device once.
    WiFiMetricsDeviceRecord record;
    EXPECT_TRUE(WiFiMetricsCopyDeviceRecordForTesting(device_.get(), &record));
    WiFiMetricsManagerRegisterDevice(nullptr);
    EXPECT_TRUE(logContains("WiFiMetricsManagerRegisterDevice: null device !!"));
    // Not cellular-data capable: the first period starts at once.
    EXPECT_TRUE(logContains("WiFiMetricsManagerCollectInterfaceStatsAsync: device is not cellular data capable"));
    auto* metrics = __WiFiMetricsManagerFindDeviceMetricsForDevice(device_.get());
    ASSERT_TRUE(metrics);
    // Already set on return from creation. With cellular hardware the start waits for a queue, as
    // the cellular fixture's test shows.
    EXPECT_GT(metrics->statsPeriodStart, 0);

    WiFiMetricsOneStatsRecordAssocStats(device_.get(), 2);
    ASSERT_TRUE(WiFiMetricsCopyDeviceRecordForTesting(device_.get(), &record));
    EXPECT_EQ(record.assocStatsKind, 2);
    // One call takes one snapshot and stores its kind with it.
    EXPECT_EQ(record.assocStatsSnapshots, 1);

    // Without a metrics manager a new device is not registered (and kept).
    device_ = nullptr;
    // With the last reference gone there is no metrics manager left for the next device to find.
    metrics_ = nullptr;
    // Cleared so that the "null metrics" line can only come from the device created below.
    WiFiLoggingResetBuffer();
    auto service = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
    auto loose = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, service));
    ASSERT_TRUE(loose);
    EXPECT_TRUE(logContains("WiFiMetricsManagerRegisterDevice: null metrics !!"));
    // With a null destination the call merely answers whether a record exists.
    EXPECT_FALSE(WiFiMetricsCopyDeviceRecordForTesting(loose.get(), nullptr));
}

// The answer is 0 as long as there is nothing to ask the driver, and the error of the request once
// it has been tried.
TEST_F(MetricsDeviceTest, WatchdogCheckArguments) {
    auto report = prim::dict({{"DRIVER_AVAILABLE", true}});
    // Type 0 and a report without flags ask nothing of the driver.
    EXPECT_EQ(WiFiMetricsManagerCheckQueryableWatchdogInfo(0, report.get(), nullptr), 0);
    EXPECT_TRUE(logContains("WiFiMetricsManagerCheckQueryableWatchdogInfo received invalid type (0)"));
    EXPECT_EQ(WiFiMetricsManagerCheckQueryableWatchdogInfo(1, report.get(), nullptr), 0);
    // Shows that the second call stopped before the driver request, not that the request went
    // well.
    EXPECT_FALSE(logContains("requesting info type"));
    // Without a driver session the request fails, and its error is the answer.
    report->set("DRIVER_AVAILABLE_FLAGS", 4);
    const int32_t rc = WiFiMetricsManagerCheckQueryableWatchdogInfo(1, report.get(), nullptr);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(logContains("Corvex80211Get(CORVEX80211_IOC_TRAP_INFO) failed"));
    // A failed request must not mark the report as holding extended trap data.
    EXPECT_FALSE(report->contains("DRIVER_AVAILABLE_HAVE_EXT_TRAP"));
}

// One history slot packs four signed or unsigned bytes: CCA, SNR, noise and RSSI from top to
// bottom. With -3, 30, -90 and -60 the slot is 0xFD1EA6C4.
TEST_F(MetricsDeviceTest, HistoryRecordPacksCcaAboveRssi) {
    // The clock is fixed at the time given to both updates, so the CCA and RSSI samples fall into
    // the same slot, the first.
    WiFiDeviceLqmSetTimeForTesting(1000);
    __WiFiDeviceUpdateCCAHistory(device_.get(), prim::num(-3).get(), 1000);
    ASSERT_TRUE(__WiFiDeviceUpdateRssiHistory(device_.get(), -60, -90, 30, 1000));
    WiFiLqmHistoryRecord record;
    ASSERT_TRUE(__WiFiMetricsManagerPrepareLqmHistoryArray(device_.get(), &record));
    // Made unsigned before shifting: a signed 0xFD at the top would be extended to 0xFFFFFFFD and
    // miss the comparison.
    const uint32_t slot0 = static_cast<uint32_t>(record.slots[0]);
    EXPECT_EQ(slot0 >> 24, 0xFDu);          // CCA -3 in the top byte
    EXPECT_EQ(slot0 & 0xFF, 0xC4u);         // RSSI -60
    EXPECT_EQ((slot0 >> 8) & 0xFF, 0xA6u);  // noise -90
    EXPECT_EQ((slot0 >> 16) & 0xFF, 30u);   // SNR
    EXPECT_FALSE(__WiFiMetricsManagerPrepareLqmHistoryArray(nullptr, &record));
    EXPECT_TRUE(logContains("__WiFiMetricsManagerPrepareLqmHistoryArray: device is NULL"));
    // The clock is not part of the fixture, so it is put back for the cases that follow.
    WiFiDeviceLqmSetTimeForTesting(-1);
}

// ---- Call sites in the device -------------------------------------------------------------

TEST_F(MetricsDeviceTest, StationArrivalAndDriverFlagEvents) {
    // The first three bytes are the part of the station's address that is submitted; the rest has
    // to be left out.
    uint8_t arrival[8] = {0xAA, 0xBB, 0xCC, 1, 2, 3, 4, 0};
    event(12, arrival, sizeof arrival);
    auto l = last("WiFiMetricsManagerSubmitTetheredDeviceOUI");
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.payload, std::string("\xAA\xBB\xCC", 3));

    const int64_t before = WiFiMetricsSubmissionCount();
    event(13, arrival, sizeof arrival); // departures are not reported
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before);

    // The driver's flag is reported as set or clear, whatever else its
    // first byte holds; the bytes after it do not count.
    uint8_t flag[4] = {0x80, 0, 0, 0};
    // 0x80 is reported as 1, so the byte is tested against zero and not copied.
    event(92, flag, 1);
    EXPECT_EQ(last("WiFiMetricsManagerSubmitTxInhibitEvent").payload, std::string(1, '\x01'));
    flag[0] = 0;
    flag[1] = 1;
    // Read as a 32-bit number these bytes would be 256 and count as set; just the first byte
    // matters, and it is 0.
    event(92, flag, sizeof flag);
    EXPECT_EQ(last("WiFiMetricsManagerSubmitTxInhibitEvent").payload, std::string(1, '\x00'));
    flag[0] = 2;
    event(92, flag, sizeof flag);
    EXPECT_EQ(last("WiFiMetricsManagerSubmitTxInhibitEvent").payload, std::string(1, '\x01'));
    event(92, nullptr, 0);
    // Four events but three submissions: the one without data is dropped. The departure added none
    // either.
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before + 3);
}

// The event's dictionary is turned into a packed payload: two one-byte flags, then the reason and
// subreason as 32-bit fields at offsets 2 and 6.
TEST_F(MetricsDeviceTest, LinkDownEventSubmitsTheLinkChange) {
    auto down = prim::dict({{"LINK_CHANGED_IS_LINKDOWN", 1},
                            {"RSSI", -80},
                            {"LINKDOWN_IS_INVOL", 1},
                            {"LINKDOWN_REASON_CODE", 2},
                            {"LINKDOWN_SUBREASON_CODE", 9}});
    valueEvent(4, down.get());
    auto l = last("WiFiMetricsManagerSubmitWiFiLinkChangeData");
    ASSERT_TRUE(l.found);
    // Fatal on purpose, since the reads below would run past a shorter payload.
    ASSERT_GE(l.payload.size(), 18u);
    EXPECT_EQ(l.payload[0], 0); // down
    EXPECT_EQ(l.payload[1], 1); // involuntary
    EXPECT_EQ(le32(l.payload, 2), 2);
    EXPECT_EQ(le32(l.payload, 6), 9);
    EXPECT_EQ(l.id, 0x90009u);
    EXPECT_EQ(l.payload.size(), 38u);

    // A missing key submits nothing.
    const int64_t before = WiFiMetricsSubmissionCount();
    // Here the involuntary flag and both reason codes are missing. A partial report is dropped
    // whole, not filled with zeros.
    valueEvent(4, prim::dict({{"LINK_CHANGED_IS_LINKDOWN", 1}, {"RSSI", -80}}).get());
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before);
}

TEST_F(MetricsDeviceTest, DriverAvailableSubmitsWatchdogEvent) {
    // The reason is widened to 64 bits because 0xe0823803 does not fit a positive 32-bit integer;
    // the payload keeps its 32 bits, which is why it is compared as unsigned below.
    auto report = prim::dict({{"DRIVER_AVAILABLE", true},
                              {"DRIVER_AVAILABLE_REASON", static_cast<int64_t>(0xe0823803u)},
                              {"DRIVER_AVAILABLE_SUBREASON", 2},
                              {"DRIVER_AVAILABLE_VERSION", 1},
                              {"DRIVER_AVAILABLE_FLAGS", 0},
                              {"DRIVER_AVAILABLE_PROGRAM_COUNTER", 0x1234}});
    valueEvent(55, report.get());
    auto l = last("WiFiMetricsManagerSubmitWatchdogEvent");
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.id, 0x9000Eu);
    EXPECT_EQ(le32(l.payload, 0), 1); // available
    EXPECT_EQ(static_cast<uint32_t>(le32(l.payload, 4)), 0xe0823803u);
    EXPECT_EQ(le32(l.payload, 8), 2);
    // Flags of 0 mean that the driver is not asked for more, so the event can be submitted here,
    // where no driver session exists.
    EXPECT_TRUE(logContains("No watch dog extended info flags set for this availability report"));
}

// Follows the latency from the network store to the submission: the service's interface, its DHCP
// method, the lease and an address have to be present before the address change is handled.
TEST_F(MetricsDeviceTest, RoutableDHCPInterfaceReportsLatencyFromLinkUp) {
    // Gives the device its own connection to the store; without it the address check would have
    // nothing to read from.
    ASSERT_EQ(__WiFiDeviceScheduleDynamicStore(device_.get(), nullptr, runloop::kDefaultMode), 0);
    // A separate session plays the system's configuration service and writes the keys.
    auto store = netstate::Session::create("metrics-device-tests");
    ASSERT_TRUE(store);
    // The interface name ties service S1 to the device under test.
    ASSERT_TRUE(store->setValue("Setup:/Network/Service/S1/Interface", prim::dict({{"DeviceName", "en0"}})));
    ASSERT_TRUE(store->setValue("Setup:/Network/Service/S1/IPv4", prim::dict({{"ConfigMethod", "DHCP"}})));
    ASSERT_TRUE(store->setValue("State:/Network/Service/S1/DHCP",
                                prim::dict({{"LeaseStartTime", prim::date(1000)}, {"LeaseExpirationTime", prim::date(4600)}})));
    ASSERT_TRUE(store->setValue("State:/Network/Service/S1/IPv4", prim::dict({{"Addresses", prim::array({"10.0.0.5"})}})));
    setCurrentNetwork(prim::dict({{"SSID_STR", "home"}, {"CHANNEL", 149}}));
    WiFiDeviceSetLinkUpTime(device_.get(), now() - 1.0);
    // Called directly with the changed key, so the test does not wait for a store notification.
    // The lease runs from 1000 to 4600, 3600 seconds, and is reported as 60 minutes.
    __WiFiDeviceCheckForIPV4ParamsChange(device_.get(), prim::str("State:/Network/Service/S1/IPv4").get());
    auto l = last("WiFiMetricsManagerSubmitIPv4DHCPLatency");
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.id, kWiFiMetricIPv4DHCPLatency);
    EXPECT_GE(le32(l.payload, 0), 1000);
    EXPECT_EQ(le32(l.payload, 4), 0); // security flags of an open network
    EXPECT_EQ(le32(l.payload, 8), 60); // an hour's lease
    EXPECT_EQ(WiFiDeviceGetLinkUpTime(device_.get()), 0);
}

// The counters and the clock of interface statistics, set by the test.
class MetricsInterfaceStatsTest : public MetricsDeviceTest {
protected:
    void SetUp() override {
        // The base comes first, so registering the device starts its period on the real clock. The
        // tests therefore begin a period of their own or look just at totals that this does not
        // disturb.
        MetricsDeviceTest::SetUp();
        WiFiMetricsSetClockForTesting([this] { return clock_; });
        WiFiMetricsSetInterfaceCountersReaderForTesting([this](std::vector<WiFiMetricsInterfaceCounters>* out) {
            // Two different failures can be played: the whole list unreadable, or a readable list
            // without en0.
            if (!listReadable_) return false;
            // The test keeps the count in 64 bits so that it can hold both the negative mark and
            // values up to the 32-bit limit.
            if (wifiRx_ >= 0) out->push_back({"en0", uint32_t(wifiRx_), wifiTx_});
            out->push_back({"pdp_ip0", cellRx_, cellTx_});
            return true;
        });
    }
    void TearDown() override {
        // The clock and reader hooks capture this fixture, so they go before anything else is torn
        // down.
        WiFiMetricsSetClockForTesting(nullptr);
        WiFiMetricsSetInterfaceCountersReaderForTesting(nullptr);
        MetricsDeviceTest::TearDown();
    }
    // Type 0 is A2DP, 1 and 2 are SCO and HID, 3 is the association and 4 the collection period;
    // event 1 opens and 0 closes. Without a cellular name no cellular counters are read.
    void collect(uint32_t type, int32_t event, const char* cellular = nullptr) {
        WiFiMetricsManagerCollectInterfaceStats(type, event, device_.get(), cellular);
    }
    // The 0x90008 fields of the latest submission, in payload order.
    std::vector<uint32_t> submittedFields() {
        auto l = last("WiFiMetricsManagerCollectInterfaceStats");
        EXPECT_EQ(l.id, 0x90008u);
        std::vector<uint32_t> fields;
        for (size_t at = 0; at + 4 <= l.payload.size(); at += 4) fields.push_back(uint32_t(le32(l.payload, at)));
        return fields;
    }

    double clock_ = 1000;
    bool listReadable_ = true;
    int64_t wifiRx_ = 0; // negative: en0 is not in the list
    uint32_t wifiTx_ = 0, cellRx_ = 0, cellTx_ = 0;
};

// Field positions of the 0x90008 payload.
enum : size_t { kA2dpRx, kScoRx, kWiFiRx, kHidRx, kCellRx, kA2dpTx, kScoTx, kWiFiTx, kHidTx, kCellTx,
                // Ten traffic fields in kilobytes, then five durations in minutes. kFieldCount
                // follows the last of them and is 15, so it must stay at the end.
                kStatsMinutes, kAssocMinutes, kA2dpMinutes, kScoMinutes, kHidMinutes, kFieldCount };

// Drives the collector with a fake clock and fake counters. Each interval takes a reading when it
// opens and adds the difference when it closes; the final collection off submits the totals and
// starts the next period.
TEST_F(MetricsInterfaceStatsTest, PeriodsAndCountersGiveTheSubmittedFields) {
    struct Step {
        double at;      // seconds after the collection period starts
        // A running total, as an interface counter gives it, not the traffic of the step.
        int64_t wifiRx; // negative: not readable
        uint32_t wifiTx;
        uint32_t type;
        int32_t event;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps; // then a collection off
        // Pairs of field position and value, so a row lists just the fields that should differ
        // from 0.
        std::vector<std::pair<size_t, uint32_t>> expected; // every other field is 0
    };
    // The second row: A2DP runs from 10 to 160 seconds, 150 seconds or 2 whole minutes, while the
    // counter grows from 1000 to 3001000, 3,000,000 bytes or 2930 kB. In the SCO and HID row both
    // open at 0 but the association opens at 60, so by 180 they have 2 minutes, not 3, and 10240
    // bytes, 10 kB.
    const Case cases[] = {
        {"A2DP before association gets no snapshot",
         {{60, 1000, 0, 0, 1}, {200, 500000, 0, 0, 0}, {300, 600000, 0, 4, 0}},
         {{kStatsMinutes, 5}}},
        {"A2DP for 150 s while associated: 3,000,000 bytes are 2930 kB, 2 minutes",
         {{0, 1000, 10, 3, 1}, {10, 1000, 10, 0, 1}, {160, 3001000, 10, 4, 0}},
         {{kA2dpRx, 2930}, {kWiFiRx, 2930}, {kStatsMinutes, 2}, {kAssocMinutes, 2}, {kA2dpMinutes, 2}}},
        {"a wrapped counter adds 0",
         {{0, 4000000000, 4000000000u, 3, 1}, {120, 100, 100, 3, 0}, {180, 100, 100, 4, 0}},
         {{kStatsMinutes, 3}, {kAssocMinutes, 2}}},
        {"a collection while not associated submits what was accumulated",
         {{0, 0, 0, 3, 1}, {120, 2048, 1536, 3, 0}, {600, 9999, 9999, 4, 0}},
         {{kWiFiRx, 2}, {kWiFiTx, 2}, {kStatsMinutes, 10}, {kAssocMinutes, 2}}},
        {"SCO and HID close with the association",
         {{0, 0, 0, 1, 1}, {0, 0, 0, 2, 1}, {60, 10240, 0, 3, 1}, {180, 20480, 5120, 3, 0}, {240, 0, 0, 4, 0}},
         {{kScoRx, 10}, {kHidRx, 10}, {kWiFiRx, 10}, {kScoTx, 5}, {kHidTx, 5}, {kWiFiTx, 5}, {kStatsMinutes, 4},
          {kAssocMinutes, 2}, {kScoMinutes, 2}, {kHidMinutes, 2}}},
        {"unread counters only count the period",
         {{0, -1, 0, 3, 1}, {120, -1, 0, 4, 0}},
         {{kStatsMinutes, 2}}},
        {"an unknown type changes nothing", {{30, 5000, 0, 7, 1}, {90, 0, 0, 4, 0}}, {{kStatsMinutes, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record state: closed periods, a period starting now.
        auto* r = __WiFiMetricsManagerFindDeviceMetricsForDevice(device_.get());
        ASSERT_TRUE(r);
        // A row can end with its association still open, as the second does, and the next one
        // would then inherit it.
        r->a2dpActive = r->scoActive = r->hidActive = r->wifiAssociated = 0;
        r->interfaceStats = {};
        // The steps' times are offsets from this value, so each row has the same clock whatever
        // ran before.
        const double start = clock_ = 10000;
        // Opens the period whose length ends up in kStatsMinutes.
        collect(4, 1);
        for (const auto& step : c.steps) {
            // Clock and counters have to be in place before the call, which reads them at once.
            clock_ = start + step.at;
            wifiRx_ = step.wifiRx;
            wifiTx_ = step.wifiTx;
            collect(step.type, step.event);
        }
        // All fields are compared, so traffic credited to a wrong one fails as surely as a wrong
        // amount.
        std::vector<uint32_t> expected(kFieldCount, 0);
        for (auto [field, value] : c.expected) expected[field] = value;
        EXPECT_EQ(submittedFields(), expected);
        // The totals start again, as does the period.
        EXPECT_EQ(r->interfaceStats.wifiRxBytes, 0u);
        // The submission closes one period and opens the next at the same instant, so no time is
        // lost between them.
        EXPECT_EQ(r->statsPeriodStart, clock_);
    }
}

// Received bytes: 1024 against 0, then 4096 more, together 5120 or 5 kB. Sent bytes: 512, then a
// fall to 100 that adds nothing.
TEST_F(MetricsInterfaceStatsTest, CellularCountersGrowByTheirDeltas) {
    cellRx_ = 1024;
    cellTx_ = 512;
    collect(4, 1, "pdp_ip0"); // the first reading against 0
    cellRx_ = 1024 + 4096;
    cellTx_ = 100; // went backwards
    collect(3, 1, "pdp_ip0");
    clock_ += 60;
    // No cellular name here, so the submission uses what the two earlier readings gathered.
    collect(4, 0);
    auto fields = submittedFields();
    ASSERT_EQ(fields.size(), size_t(kFieldCount));
    EXPECT_EQ(fields[kCellRx], 5u);
    EXPECT_EQ(fields[kCellTx], 1u); // 512 bytes round up
    auto* r = __WiFiMetricsManagerFindDeviceMetricsForDevice(device_.get());
    // The lower reading still becomes the new baseline; kept at 512, it would hide the next 412
    // bytes.
    EXPECT_EQ(r->cellularTxBytesLast, 100u);
}

// An association that cannot be read at its end contributes neither bytes nor minutes, but the
// collection is still submitted.
TEST_F(MetricsInterfaceStatsTest, ChecksAndUnreadableList) {
    collect(3, 1);
    listReadable_ = false;
    clock_ += 120;
    // A megabyte of growth that would show as 1024 kB if the counters were read after all.
    wifiRx_ = 1 << 20;
    collect(3, 0); // unread: the association is closed without counting
    collect(4, 0);
    auto fields = submittedFields();
    ASSERT_EQ(fields.size(), size_t(kFieldCount));
    EXPECT_EQ(fields[kWiFiRx], 0u);
    EXPECT_EQ(fields[kAssocMinutes], 0u);

    // The direct and the queued entry point each check the device themselves, under their own
    // names in the log.
    WiFiMetricsManagerCollectInterfaceStats(4, 0, nullptr, nullptr);
    EXPECT_TRUE(logContains("WiFiMetricsManagerCollectInterfaceStats: null device"));
    WiFiMetricsManagerCollectInterfaceStatsAsync(4, false, nullptr);
    EXPECT_TRUE(logContains("WiFiMetricsManagerCollectInterfaceStatsAsync: null device"));
}

TEST_F(MetricsInterfaceStatsTest, BluetoothEventsReachEveryRecord) {
    // The association is opened first because A2DP gets its start and snapshot only while
    // associated.
    collect(3, 1);
    // Event 0 is A2DP, the same number as in collect(). No device is passed: the event goes to the
    // records themselves, of which there is one here.
    WiFiMetricsManagerProcessBTEvent(0, true);
    auto* r = __WiFiMetricsManagerFindDeviceMetricsForDevice(device_.get());
    EXPECT_EQ(r->a2dpActive, 1);
    EXPECT_EQ(r->a2dpStart, clock_);
    WiFiMetricsManagerProcessBTEvent(0, false);
    EXPECT_EQ(r->a2dpActive, 0);
}

// Kilobytes round to the nearest, halves up, while minutes are cut off: 512 bytes are already 1
// kB, but 119.9 seconds are 1 minute.
TEST(MetricsInterfaceStatsArithmetic, KilobytesDeltasAndMinutes) {
    const std::pair<uint32_t, uint32_t> kilobytes[] = {{0, 0}, {511, 0}, {512, 1}, {1023, 1}, {1024, 1},
                                                       {1535, 1}, {1536, 2}, {3000000, 2930}, {0xFFFFFFFF, 4194304}};
    // The largest input guards the rounding: bytes + 512 in 32 bits would wrap to 511 and give 0
    // instead of 4194304.
    for (auto [bytes, k] : kilobytes) EXPECT_EQ(WiFiMetricsKilobytes(bytes), k) << bytes;
    EXPECT_EQ(WiFiMetricsCounterDelta(10, 4), 6u);
    // A counter that went backwards yields 0, not the huge difference of an unsigned subtraction.
    EXPECT_EQ(WiFiMetricsCounterDelta(4, 10), 0u);
    EXPECT_EQ(WiFiMetricsMinutesSince(100, 219.9), 1u);
    EXPECT_EQ(WiFiMetricsMinutesSince(100, 100), 0u);
    // A start later than the present gives 0 as well.
    EXPECT_EQ(WiFiMetricsMinutesSince(100, 50), 0u);
}

TEST_F(MetricsDeviceTest, PowerStatisticsPayload) {
    // The roam duration is left out on purpose, to see its field filled with 0 instead of moving
    // the total forward.
    auto stats = prim::dict({{"POWER_STATS_TYPE", 0x12},
                             {"POWER_STATS_UNASSOCIATED_SLEEP_DURATION", 500},
                             {"POWER_STATS_ASSOCIATED_SLEEP_DURATION", 700},
                             {"POWER_STATS_TOTAL_DURATION", 3600}});
    WiFiMetricsManagerSubmitPowerStatsUpdateEvent(device_.get(), stats.get());
    auto l = last("WiFiMetricsManagerSubmitPowerStatsUpdateEvent");
    EXPECT_EQ(l.id, 0x90010u);
    ASSERT_EQ(l.payload.size(), 20u);
    // type, unassociated sleep, associated sleep, roam (absent: 0), total.
    EXPECT_EQ(le32(l.payload, 0), 0x12);
    EXPECT_EQ(le32(l.payload, 4), 500);
    EXPECT_EQ(le32(l.payload, 8), 700);
    EXPECT_EQ(le32(l.payload, 12), 0);
    EXPECT_EQ(le32(l.payload, 16), 3600);
    EXPECT_TRUE(logContains(
        "Power stats update: Type 0x12 UnassociatedSleepDur 500 AssociatedSleepDur 700 TotalDur 3600 RoamDur 0"));
    // The device's event relays it.
    valueEvent(61, prim::dict({{"POWER_STATS_ROAM_DURATION", 9}}).get());
    // Four of the five keys are missing from this event and it is still submitted, unlike a
    // link-down event with missing keys.
    l = last("WiFiMetricsManagerSubmitPowerStatsUpdateEvent");
    ASSERT_EQ(l.payload.size(), 20u);
    EXPECT_EQ(le32(l.payload, 12), 9);
}

// A peer-link interface "pl0" whose statistics the test sets.
class MetricsPairlaneTest : public MetricsDeviceTest {
protected:
    void SetUp() override {
        MetricsDeviceTest::SetUp();
        // The clock decides the minutes between two collections, so the tests move it by hand.
        WiFiMetricsSetClockForTesting([this] { return clock_; });
        // The interface name is lent and stays owned by name_, while copyStats hands a reference
        // to the caller, which is why its result is detached.
        WiFiMetricsSetPairlaneSourceForTesting(
            {.interfaceName = [this](WiFiDevice*) -> const prim::String* { return name_.get(); },
             .copyStats = [this](WiFiDevice*, const prim::String*) -> prim::Dictionary* {
                 // A deep copy, because the tests edit stats_ between two collections and what was
                 // collected before must not change with it. A null stats_ plays an interface
                 // without statistics.
                 return stats_ ? prim::cast<prim::Dictionary>(prim::deepCopy(stats_)).detach() : nullptr;
             }});
    }
    void TearDown() override {
        WiFiMetricsSetClockForTesting(nullptr);
        WiFiMetricsSetPairlaneSourceForTesting({});
        MetricsDeviceTest::TearDown();
    }
    // A report with each group filled and some values chosen at a limit: a sent count over 32
    // bits, an idle time that needs 64, a service key longer than the field it goes into, and a
    // second state without a duration.
    Ref<prim::Dictionary> fullStats() {
        auto bin = [](double start, double end, double value) {
            return prim::dict({{"PAIRLANE_STATS_HISTOGRAM_BIN_START", start},
                               {"PAIRLANE_STATS_HISTOGRAM_BIN_END", end},
                               {"PAIRLANE_STATS_HISTOGRAM_BIN_VALUE", value}});
        };
        // 40 bytes, of which the record keeps 32.
        std::vector<uint8_t> key(40, 0xAB);
        return prim::dict(
            {{"PAIRLANE_STATS_FLAGS", 3},
             {"PAIRLANE_STATS_RXBYTES", 70000},
             {"PAIRLANE_STATS_TXBYTES", 0x1FFFFFFFFLL}, // kept as 32 bits
             {"PAIRLANE_STATS_NUM_PEERS", 4},
             {"PAIRLANE_STATS_NUM_CACHED_PEERS_SAME_INFRA", 2},
             {"PAIRLANE_STATS_NO_SERVICE_IDLE_TIME", 5000000000LL},
             {"PAIRLANE_STATS_STATES",
              prim::array({prim::dict({{"PAIRLANE_STATS_STATE_COUNT", 7}, {"PAIRLANE_STATS_STATE_DURATION", 900}}),
                           prim::dict({{"PAIRLANE_STATS_STATE_COUNT", 1}})})},
             {"PAIRLANE_STATS_SERVICES",
              prim::array({prim::dict({{"PAIRLANE_STATS_SERVICE_DURATION", 60},
                                       {"PAIRLANE_STATS_SERVICE_ID", 99},
                                       {"PAIRLANE_STATS_SERVICE_TYPE", 2},
                                       {"PAIRLANE_STATS_SERVICE_OPCODE", 5},
                                       {"PAIRLANE_STATS_SERVICE_KEY", prim::Data::make(key)}})})},
             {"PAIRLANE_STATS_HOPCOUNT", prim::array({bin(0, 1, 10), bin(1, 2, 3)})},
             {"PAIRLANE_STATS_PARENTRSSI", prim::array({bin(-90, -60, 0.5)})},
             {"PAIRLANE_STATS_DFSPBEAMCAST_FAILED", 6},
             {"PAIRLANE_STATS_NUM_SYNC_CHANGES", 12},
             {"D2D_MIGRATION_STATISTICS",
              prim::dict({{"D2D_MIGRATION_SESSION_DURATION", 600}, {"D2D_MIGRATION_ACTIVE_CHANNEL", 149}})}});
    }
    // Points into the metrics manager's own record, so it shows the latest values and must not be
    // freed.
    WiFiMetricsDeviceMetrics* record() { return __WiFiMetricsManagerFindDeviceMetricsForDevice(device_.get()); }

    double clock_ = 50000;
    Ref<prim::String> name_ = prim::str("pl0");
    Ref<prim::Dictionary> stats_;
};

// A collection covers the time since the previous one. The first has no previous one, so it stores
// its data and the time but submits nothing.
TEST_F(MetricsPairlaneTest, FirstCollectionOnlyRecordsTheTimeTheSecondSubmits) {
    stats_ = fullStats();
    const int64_t before = WiFiMetricsSubmissionCount();
    WiFiMetricsManagerCollectPairlaneUsageAsync(device_.get());
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before);
    EXPECT_TRUE(logContains("WiFiMetricsManagerProcessPairlaneUsageData: initializing PAIRLANE metrics collection"));
    EXPECT_EQ(record()->lastUsageSubmission, 50000);

    // What was read stays in the record, its arrays owned there.
    const auto& u = record()->pairlaneUsage;
    EXPECT_EQ(u.flags, 3u);
    EXPECT_EQ(u.ifRxBytes, 70000u);
    // 0x1FFFFFFFF loses its upper bits and keeps 0xFFFFFFFF.
    EXPECT_EQ(u.ifTxBytes, 0xFFFFFFFFu);
    EXPECT_EQ(u.numOfPeers, 4);
    EXPECT_EQ(u.cachedPeersSameInfra, 2);
    EXPECT_EQ(u.noServiceIdleTime, 5000000000u);
    ASSERT_EQ(u.stateCount, 2u);
    EXPECT_EQ(u.states[0].count, 7u);
    EXPECT_EQ(u.states[0].duration, 900u);
    // The second state has no duration key, which reads as 0 and does not drop the state.
    EXPECT_EQ(u.states[1].duration, 0u);
    ASSERT_EQ(u.serviceCount, 1u);
    EXPECT_EQ(u.services[0].serviceId, 99u);
    EXPECT_EQ(u.services[0].type, 2);
    EXPECT_EQ(u.services[0].opcode, 5);
    // The last byte of the field, so the copy reached its end.
    EXPECT_EQ(u.services[0].serviceKey[31], 0xAB); // the first 32 of 40 bytes
    ASSERT_EQ(u.hopCountHistogramCount, 2u);
    EXPECT_EQ(u.hopCountHistogram[1].value, 3.0);
    ASSERT_EQ(u.parentRssiHistogramCount, 1u);
    EXPECT_EQ(u.parentRssiHistogram[0].binStart, -90.0);
    EXPECT_EQ(u.dfspBeamcastFailed, 6u);
    EXPECT_EQ(u.syncChangesCount, 12u);
    ASSERT_TRUE(u.d2dMigrationStats);
    EXPECT_EQ(u.d2dMigrationStats->channel, 149);

    // The second, through the service's query, submits with the minutes since.
    clock_ += 600;
    // The query names the metric by the same number that the submission carries; 600 seconds on
    // the clock give 10 minutes.
    WiFiMetricsManagerMetricQueryCallback(0x90013);
    auto l = last("WiFiMetricsManagerProcessPairlaneUsageData");
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.id, 0x90013u);
    EXPECT_EQ(le32(l.payload, 0), 3);      // flags
    EXPECT_EQ(le32(l.payload, 4), 70000);  // interface received bytes
    EXPECT_EQ(le32(l.payload, 12), 0);     // application received kB
    EXPECT_EQ(le32(l.payload, 16), 0);     // application sent kB
    EXPECT_EQ(le32(l.payload, 20), 10);    // minutes
    EXPECT_EQ(le32(l.payload, 40), 600);   // migration session duration
    EXPECT_TRUE(logContains("submitting PAIRLANE metrics: duration:10"));
    // The time moves on with each submission, so the next one counts from here.
    EXPECT_EQ(record()->lastUsageSubmission, 50600);
}

// The statistics are stored before the migration part is looked for. Without it the record is
// already up to date, but nothing is submitted and the time of the last submission stays.
TEST_F(MetricsPairlaneTest, WithoutMigrationStatisticsNothingIsSubmitted) {
    stats_ = fullStats();
    WiFiMetricsManagerCollectPairlaneUsageAsync(device_.get()); // the first, recorded
    stats_->remove("D2D_MIGRATION_STATISTICS");
    stats_->set("PAIRLANE_STATS_RXBYTES", 123);
    // An empty list has to replace the two states of the first collection, leaving count 0 and a
    // null pointer, not old entries.
    stats_->set("PAIRLANE_STATS_STATES", prim::array({}));
    clock_ += 120;
    // Taken after the first collection, so it covers the incomplete one alone.
    const int64_t before = WiFiMetricsSubmissionCount();
    WiFiMetricsManagerCollectPairlaneUsageAsync(device_.get());
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before);
    EXPECT_TRUE(logContains("WiFiMetricsManagerCollectPairlaneUsageAsync: D2D migration statistics not found"));
    const auto& u = record()->pairlaneUsage;
    EXPECT_EQ(u.ifRxBytes, 123u);
    EXPECT_EQ(u.stateCount, 0u);
    EXPECT_EQ(u.states, nullptr);
    ASSERT_TRUE(u.d2dMigrationStats); // always there, empty
    EXPECT_EQ(u.d2dMigrationStats->sessionDuration, 0u);
    EXPECT_EQ(record()->lastUsageSubmission, 50000); // still the first's
}

// Each row removes one thing the collection needs, in the order device, interface name,
// statistics, and expects the line that names it.
TEST_F(MetricsPairlaneTest, MissingPiecesAreLoggedAndDropped) {
    struct Case {
        const char* name;
        bool device;
        const char* interfaceName;
        bool stats;
        const char* log;
    };
    const Case cases[] = {
        {"no device", false, "pl0", true, "WiFiMetricsManagerCollectPairlaneUsageAsync: null device"},
        {"no peer-link interface", true, nullptr, true, "WiFiMetricsManagerCollectPairlaneUsageAsync: null pairlaneIfName"},
        {"no statistics", true, "pl0", false, "WiFiMetricsManagerCollectPairlaneUsageAsync: null stats"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per row, so the expected line comes from this row.
        WiFiLoggingResetBuffer();
        name_ = c.interfaceName ? prim::str(c.interfaceName) : nullptr;
        stats_ = c.stats ? fullStats() : nullptr;
        const int64_t before = WiFiMetricsSubmissionCount();
        WiFiMetricsManagerCollectPairlaneUsageAsync(c.device ? device_.get() : nullptr);
        EXPECT_EQ(WiFiMetricsSubmissionCount(), before);
        EXPECT_TRUE(logContains(c.log));
        // Still 0: a failed collection must not pass for the first one, or the next would submit
        // without a baseline.
        EXPECT_EQ(record()->lastUsageSubmission, 0);
    }
    WiFiMetricsManagerProcessPairlaneUsageData(nullptr, 0, 0);
    EXPECT_TRUE(logContains("WiFiMetricsManagerProcessPairlaneUsageData: null device"));
}

// The application totals arrive as running counts. The first call only sets the baselines; the
// second reports 3048 - 1000 = 2048 bytes as 2 kB.
TEST_F(MetricsPairlaneTest, ApplicationBytesAreKilobytesOfTheirDeltas) {
    stats_ = fullStats();
    WiFiMetricsManagerProcessPairlaneUsageData(device_.get(), 1000, 4000000000.0);
    // One second short of a minute, which the cut-off turns into 0.
    clock_ += 59;
    WiFiMetricsManagerProcessPairlaneUsageData(device_.get(), 1000 + 2048, 100); // sent went backwards
    auto l = last("WiFiMetricsManagerProcessPairlaneUsageData");
    EXPECT_EQ(le32(l.payload, 12), 2);
    EXPECT_EQ(le32(l.payload, 16), 0);
    EXPECT_EQ(le32(l.payload, 20), 0); // under a minute
    // The baseline follows the counter down, so growth is measured from 100 next time.
    EXPECT_EQ(record()->appTxBytesLast, 100u);
}

// The cellular lookup asks the Wi-Fi manager for its telephony connection:
// a real manager stands behind the metrics manager here.
class MetricsCellularDeviceTest : public MetricsDeviceTest {
protected:
    // Does not call the base SetUp, which would build everything once with the fake manager and
    // without the cellular trait.
    void SetUp() override {
        // A new object already carries one reference, which is adopted here.
        manager_ = Ref<WiFiManager>::adopt(new WiFiManager);
        start(true, manager_.get());
    }
    void TearDown() override {
        // The base releases the device and the metrics manager first; the manager they were given
        // has to outlive them.
        MetricsDeviceTest::TearDown();
        manager_ = nullptr;
    }
    Ref<WiFiManager> manager_;
};

// With cellular hardware the first period starts after an asynchronous lookup, so the record
// exists right away but its start time comes later.
TEST_F(MetricsCellularDeviceTest, RegistrationCollectsThroughTheCellularLookup) {
    auto* metrics = __WiFiMetricsManagerFindDeviceMetricsForDevice(device_.get());
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->statsPeriodStart, 0); // not yet: the lookup is on the metrics queue
    EXPECT_FALSE(logContains("device is not cellular data capable"));
    auto& loop = runloop::RunLoop::current();
    // The loop is run because the lookup's result may need this thread; the wait ends as soon as
    // the period has started and fails after five seconds.
    EXPECT_TRUE(loop.runUntil([&] { return metrics->statsPeriodStart > 0; }, 5s));
}

} // namespace
