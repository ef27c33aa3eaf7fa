// Driver event intake of the device: the pending-command filter, link
// processing, link quality and the malformed-event paths. Events are handed
// to the handler directly; the device has no driver session here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/wifidriver/test_driver.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_logging.h"

namespace {

using namespace tessel;
using prim::Dictionary;
using prim::Ref;

// Searches everything logged since SetUp emptied the buffer, so a match may come from any earlier
// step of the same test. A check that a line is absent therefore has to run before the step that
// logs it.
bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// Sink for the fixture's callbacks, each of which gets its address as the context pointer. A test
// delivers an event and then reads here whether and how a callback ran.
struct Seen {
    int linkEvents = 0;
    Ref<Dictionary> linkEvent;
    std::vector<Ref<Dictionary>> lqm;
    // -1 means the callback has not run. The tests use it to tell a silent drop from a reported
    // state.
    int hostApState = -1;
    int driverAvailable = 0;
    // Shares the object handed to the callback, unlike linkEvent and lqm, which hold deep copies.
    Ref<Dictionary> driverAvailableData;
    std::vector<int> bgScanState;
    std::vector<int> stations;
    int txFail = 0;
    int actionFrame = 0;
};

class DeviceLinkEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the device is created, because the device's service is looked up by this
        // same BSD name.
        ASSERT_TRUE(wifidriver::describeWiFiInterface("en0"));
        device_ = Ref<WiFiDevice>::adopt(
            WiFiDeviceCreate(nullptr, deviceports::matchingService(deviceports::Matching::byBSDName("en0"))));
        ASSERT_TRUE(device_);
        // A queue without an owner: records stand as the test puts them.
        device_->commandQueue = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
        // Emptied after the device is created, so that lines logged during creation cannot satisfy
        // a later search.
        WiFiLoggingResetBuffer();
        WiFiDeviceLqmSetTimeForTesting(1000.0);
        auto* d = device_.get();
        WiFiDeviceSetLinkEventCallback(
            d,
            [](WiFiDevice*, prim::String*, void* c, Dictionary* e) {
                auto* s = static_cast<Seen*>(c);
                ++s->linkEvents;
                // The copy freezes the event as the callback saw it. The link-down test goes on to
                // change and resend the same dictionary.
                s->linkEvent = prim::cast<Dictionary>(e->deepCopy());
            },
            &seen_);
        WiFiDeviceSetLQMCallback(
            d,
            [](WiFiDevice*, prim::String*, void* c, Dictionary* e) {
                static_cast<Seen*>(c)->lqm.push_back(prim::cast<Dictionary>(e->deepCopy()));
            },
            &seen_);
        // Assigned straight into the vif as a function and context pair, whereas the other
        // callbacks go through setters.
        d->vif.hostApState = {[](WiFiDevice*, prim::String*, void* c, int32_t state) {
                                  static_cast<Seen*>(c)->hostApState = state;
                              },
                              &seen_};
        WiFiDeviceSetDriverAvailableCallback(
            d,
            [](WiFiDevice*, prim::String*, prim::Value* v, void* c) {
                auto* s = static_cast<Seen*>(c);
                ++s->driverAvailable;
                s->driverAvailableData = Ref<Dictionary>::retain(dynamic_cast<Dictionary*>(v));
            },
            &seen_);
        WiFiDeviceSetBGScanStateCallback(
            d, [](WiFiDevice*, prim::String*, bool on, void* c) { static_cast<Seen*>(c)->bgScanState.push_back(on); },
            &seen_);
        WiFiDeviceSetSTAArriveCallback(
            d, [](WiFiDevice*, prim::String*, int32_t n, void* c) { static_cast<Seen*>(c)->stations.push_back(n); },
            &seen_);
        WiFiDeviceSetTxFailCallback(
            d, [](WiFiDevice*, prim::String*, void* c, prim::Value*) { ++static_cast<Seen*>(c)->txFail; }, &seen_);
        WiFiDeviceSetActionFrameCallback(
            d, [](WiFiDevice*, prim::String*, void* c, prim::Value*) { ++static_cast<Seen*>(c)->actionFrame; },
            &seen_);
    }
    // The test time is set without naming a device, so it would otherwise carry over into
    // whichever test runs next.
    void TearDown() override { WiFiDeviceLqmSetTimeForTesting(-1); }

    // Passes the object pointer itself as the payload. The length is 8 with data and 0 without,
    // and says nothing about how many entries a dictionary has.
    void deliver(uint32_t event, prim::Value* data, int32_t status = 0) {
        __WiFiDeviceEventCallback(status, nullptr, event, data, data ? 8 : 0, device_.get());
    }
    // For events whose payload is plain bytes and not an object. An empty vector is turned into an
    // explicit null pointer with length 0, since data() on an empty vector need not be null.
    void deliverRaw(uint32_t event, std::vector<uint8_t> bytes) {
        __WiFiDeviceEventCallback(0, nullptr, event, bytes.empty() ? nullptr : bytes.data(),
                                  static_cast<uint32_t>(bytes.size()), device_.get());
    }
    void pushCommand(uint32_t kind, bool inProgress) {
        WiFiDeviceCommandRecord r;
        r.kind = kind;
        r.inProgress = inProgress ? 1 : 0;
        // A failed ASSERT in a helper leaves only the helper, so the calling test would run on
        // without its command.
        ASSERT_EQ(WiFiCommandQueueEnqueue(device_->commandQueue.get(), &r, sizeof r, nullptr), 0);
    }

    Ref<WiFiDevice> device_;
    Seen seen_;
};

// Each row pairs the command at the head of the queue with an event; 1 lets the event through and
// 0 drops it. For example, event 10 passes while command 0 is in progress, but is dropped under
// command 1 or with an empty queue. Events 39 and 83 pass with no command at all, yet 83 is
// dropped while command 0 runs.
TEST_F(DeviceLinkEventsTest, PendingCommandFilter) {
    struct Case {
        int headKind; // -1: empty queue
        bool inProgress;
        uint32_t event;
        int expected;
    } cases[] = {
        {-1, false, 10, 0}, {-1, false, 9, 0},  {-1, false, 30, 0}, {-1, false, 57, 0}, {-1, false, 83, 1},
        {-1, false, 39, 1}, {0, true, 10, 1},   {1, true, 10, 0},   {1, true, 9, 1},    {0, true, 9, 0},
        {9, true, 57, 1},   {12, true, 83, 1},  {0, true, 83, 0},   {5, true, 30, 1},   {1, true, 4, 1},
        {0, false, 10, 0}, // queued but not started counts as no command
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "head " << c.headKind << " event " << c.event);
        // A new queue for each row keeps the previous row's record from staying at the head.
        device_->commandQueue = Ref<WiFiCommandQueue>::adopt(WiFiCommandQueueCreate(nullptr, 0));
        if (c.headKind >= 0) pushCommand(static_cast<uint32_t>(c.headKind), c.inProgress);
        EXPECT_EQ(__WiFiDeviceIsEventExpected(device_.get(), c.event), c.expected);
    }
}

TEST_F(DeviceLinkEventsTest, ForeignCompletionIsDroppedWithItsLine) {
    pushCommand(kWiFiDeviceCommandAssociation, true);
    EXPECT_EQ(__WiFiDeviceIsEventExpected(device_.get(), 10), 0);
    EXPECT_TRUE(logContains("Event CORVEX80211_M_SCAN_DONE is not expected while command Association is pending"));
    // Dropping the event must leave the pending association queued, because the event did not
    // complete it.
    EXPECT_EQ(WiFiCommandQueueGetCount(device_->commandQueue.get()), 1);
    EXPECT_EQ(seen_.hostApState, -1);
}

// Here the filter has a side effect: it reports state 1 to the host AP callback and still returns
// 0. The return value alone does not show that something was reported.
TEST_F(DeviceLinkEventsTest, GroupStartedDuringScanReportsHostApStateThenDrops) {
    pushCommand(kWiFiDeviceCommandScan, true);
    EXPECT_EQ(__WiFiDeviceIsEventExpected(device_.get(), 30), 0);
    EXPECT_EQ(seen_.hostApState, 1);
    EXPECT_TRUE(logContains("Event CORVEX80211_M_WIFI_DIRECT_GROUP_STARTED is not expected while command Scan"));
}

TEST_F(DeviceLinkEventsTest, LinkDownTakesTheDaemonsReasonAndResetsLinkQuality) {
    // The event below is voluntary and carries reason 0, so the 8 stored here is what the callback
    // must receive.
    device_->lastDisassociationReason = 8;
    device_->ip.ipState = 2;
    device_->lastSnr = 30;
    device_->snrPresent = true;
    // Taken before the timer is created with a fire time of now. The later check can pass only if
    // the link-down handling moves the timer more than a year ahead.
    auto parkedAt = runloop::Clock::now() + std::chrono::hours(24 * 365);
    device_->primaryWaitTimer = runloop::Timer::create(runloop::Clock::now(), {}, [](runloop::Timer&) {});
    auto event = prim::dict({{"LINK_CHANGED_IS_LINKDOWN", 1},
                             {"RSSI", -70},
                             {"LINKDOWN_IS_INVOL", 0},
                             {"LINKDOWN_REASON_CODE", 0},
                             {"LINKDOWN_SUBREASON_CODE", 0}});
    deliver(4, event.get());
    ASSERT_EQ(seen_.linkEvents, 1);
    EXPECT_EQ(seen_.linkEvent->getInt("LINKDOWN_REASON_CODE"), 8);
    EXPECT_EQ(device_->ip.ipState, 0);
    // The last RSSI falls back to the device's minimum and does not keep the -70 from the event.
    EXPECT_EQ(device_->lastRssi, device_->rssiMin);
    EXPECT_FALSE(device_->snrPresent);
    EXPECT_EQ(device_->lastSnr, 0);
    EXPECT_GT(device_->primaryWaitTimer->nextFireTime(), parkedAt);
    // Reason 8 has no entry in the name table, so the line shows Unknown with the number beside
    // it.
    EXPECT_TRUE(logContains("Link went down: isInVoluntary 0, reason Unknown(8), subreason 0, rssi"));

    // An involuntary reason from the driver is kept.
    event->set("LINKDOWN_IS_INVOL", 1);
    event->set("LINKDOWN_REASON_CODE", 2);
    deliver(4, event.get());
    EXPECT_EQ(seen_.linkEvent->getInt("LINKDOWN_REASON_CODE"), 2);
}

// The three link events fail one step later each time: no data, then no link-down flag, then no
// RSSI.
TEST_F(DeviceLinkEventsTest, MalformedEventsReachNoCallback) {
    deliver(4, nullptr);
    deliver(4, prim::dict({{"RSSI", -50}}).get());
    deliver(4, prim::dict({{"LINK_CHANGED_IS_LINKDOWN", 1}}).get());
    EXPECT_EQ(seen_.linkEvents, 0);
    // The three log lines show that each delivery stopped at its own check, which a callback count
    // of zero could not tell apart.
    EXPECT_TRUE(logContains("linkChangedEventDataDict is NULL"));
    EXPECT_TRUE(logContains("isLinkDownNumRef is null"));
    EXPECT_TRUE(logContains("rssiNumRef is null"));
    deliver(55, nullptr);
    // A reason without the DRIVER_AVAILABLE flag is not enough to reach the callback.
    deliver(55, prim::dict({{"DRIVER_AVAILABLE_REASON", 1}}).get());
    EXPECT_EQ(seen_.driverAvailable, 0);
    deliver(89, nullptr);
    deliver(96, nullptr);
    EXPECT_EQ(seen_.txFail, 0);
    EXPECT_EQ(seen_.actionFrame, 0);
    // RSSI is required in a link quality report; SNR alone does not produce a callback.
    deliver(39, prim::dict({{"SNR", 10}}).get());
    EXPECT_TRUE(seen_.lqm.empty());
}

TEST_F(DeviceLinkEventsTest, LinkUpWithoutCurrentNetworkChangesNothing) {
    WiFiDeviceLqmSetTimeForTesting(1000.0);
    // Puts a link quality report through first, so the history count compared below is taken after
    // real input.
    deliver(39, prim::dict({{"RSSI", -60}}).get());
    const auto count = device_->lq.rssiIndex.count;
    // Set 1000 hours ahead so that it cannot come due during the test; any change in its fire time
    // must come from the link-up handling.
    device_->routabilityWaitTimer = runloop::Timer::create(runloop::Clock::now() + std::chrono::hours(1000), {},
                                                           [](runloop::Timer&) {});
    const auto before = device_->routabilityWaitTimer->nextFireTime();
    // Both the flag and the RSSI are present, so the event passes the malformed-event checks and
    // is dropped only for want of a current network.
    deliver(4, prim::dict({{"LINK_CHANGED_IS_LINKDOWN", 0}, {"RSSI", -50}}).get());
    EXPECT_EQ(seen_.linkEvents, 0);
    EXPECT_TRUE(logContains("Link up event with no current network detected. Dropping."));
    EXPECT_EQ(device_->lq.rssiIndex.count, count);
    EXPECT_EQ(device_->routabilityWaitTimer->nextFireTime(), before);
}

TEST_F(DeviceLinkEventsTest, LinkQualityReportsAreAnnotatedAndRateLimitedInHistory) {
    device_->ip.ipState = 2;
    device_->ip.hasNoGateway = true;
    auto report = prim::dict({{"RSSI", -60}, {"SNR", 25}, {"NOISE", -90}, {"PER_CORE_RSSI", prim::array({-61, -63})}});
    WiFiDeviceLqmSetTimeForTesting(1000.0);
    deliver(39, report.get());
    // Only 0.4 seconds after the first report, which is too soon for another history entry.
    WiFiDeviceLqmSetTimeForTesting(1000.4);
    deliver(39, prim::dict({{"RSSI", -65}}).get());
    ASSERT_EQ(seen_.lqm.size(), 2u);
    auto first = seen_.lqm[0];
    // An RSSI of -60 scales to about 0.818. If the key were missing, value_or(0) would make the
    // comparison fail.
    EXPECT_NEAR(first->getDouble("SCALED_RSSI").value_or(0), 0.818, 0.001);
    EXPECT_EQ(first->getInt("WiFiIPState"), 2);
    EXPECT_EQ(first->getBool("WiFiHasNoGatewayIP"), true);
    EXPECT_TRUE(first->getDate("LQMTIMESTAMP"));
    // The second report is passed on but records nothing.
    EXPECT_EQ(device_->lq.rssiIndex.count, 1);
    // The rate limit covers the history only; the last RSSI still follows the second report.
    EXPECT_EQ(device_->lastRssi, -65);
    // Absent SNR and noise keep the last values; per-core is cleared.
    EXPECT_EQ(device_->lastSnr, 25);
    EXPECT_EQ(device_->lastNoise, -90);
    EXPECT_FALSE(device_->perCoreRssiPresent);
    // Only the presence flag is cleared, and the old -61 stays in the field. Code that reads the
    // per-core values has to check the flag first.
    EXPECT_EQ(device_->core0Rssi, -61);
}

// The driver's report still triggers the processing, but its -90 is replaced by the simulated -40
// both in the callback and in the device's last RSSI.
TEST_F(DeviceLinkEventsTest, SimulatedLinkReplacesTheDriversReport) {
    device_->settings.simulateLink = 1;
    device_->settings.simulatedLQM = prim::dict({{"RSSI", -40}});
    deliver(39, prim::dict({{"RSSI", -90}}).get());
    ASSERT_EQ(seen_.lqm.size(), 1u);
    EXPECT_EQ(seen_.lqm[0]->getInt("RSSI"), -40);
    EXPECT_EQ(device_->lastRssi, -40);
}

TEST_F(DeviceLinkEventsTest, DriverAvailability) {
    deliver(55, prim::dict({{"DRIVER_AVAILABLE", false}, {"DRIVER_AVAILABLE_REASON", 0xe0821804u}}).get());
    ASSERT_EQ(seen_.driverAvailable, 1);
    // The event carried only the numeric reason; the handler adds the string before calling back.
    EXPECT_EQ(seen_.driverAvailableData->getString("DRIVER_AVAILABLE_REASON_STRING"), "PowerOff");
    // Checked here because the third event below does log this text, and the buffer keeps it from
    // then on.
    EXPECT_FALSE(logContains("driver programCounter"));

    deliver(55, prim::dict({{"DRIVER_AVAILABLE", true}, {"DRIVER_AVAILABLE_REASON", 0xe0821803u}}).get());
    EXPECT_FALSE(logContains("driver programCounter"));
    EXPECT_TRUE(logContains("No watch dog extended info flags set"));

    deliver(55, prim::dict({{"DRIVER_AVAILABLE", true}, {"DRIVER_AVAILABLE_REASON", 0x1234}}).get());
    EXPECT_EQ(seen_.driverAvailable, 3);
    // For a code without a name the key is left out and not set to "Unknown", though the callback
    // still runs.
    EXPECT_FALSE(seen_.driverAvailableData->contains("DRIVER_AVAILABLE_REASON_STRING"));
    EXPECT_TRUE(logContains("driver programCounter:(0x0)"));
}

TEST_F(DeviceLinkEventsTest, SmallEvents) {
    deliver(37, nullptr);
    deliver(38, nullptr);
    // Event 37 reports on and 38 reports off, both without any payload.
    EXPECT_EQ(seen_.bgScanState, (std::vector<int>{1, 0}));
    // The callback receives 5, the last of these seven bytes. The empty payload that follows is
    // still reported, with the value 1.
    deliverRaw(12, {0xaa, 0xbb, 0xcc, 0, 0, 0, 5});
    deliverRaw(12, {});
    EXPECT_EQ(seen_.stations, (std::vector<int>{5, 1}));
    // The entry is arbitrary. These two events need some data, since the malformed-event test
    // shows that null reaches neither callback.
    deliver(89, prim::dict({{"x", 1}}).get());
    deliver(96, prim::dict({{"x", 1}}).get());
    EXPECT_EQ(seen_.txFail, 1);
    EXPECT_EQ(seen_.actionFrame, 1);
}

// Codes without an entry give the text "Unknown" and not a null pointer, including link-down
// reason 4, which lies above the named reason 2.
TEST(DeviceLinkEventNames, Tables) {
    EXPECT_STREQ(__WiFiDeviceGetEventName(10), "CORVEX80211_M_SCAN_DONE");
    EXPECT_STREQ(__WiFiDeviceGetEventName(96), "CORVEX80211_M_ACTION_FRAME_EVENT");
    EXPECT_STREQ(__WiFiDeviceGetEventName(2), "Unknown");
    EXPECT_STREQ(__WiFiDeviceGetDriverStateString(0xe0823804u), "WDFailed");
    EXPECT_STREQ(__WiFiDeviceGetDriverStateString(0), "Unknown");
    EXPECT_STREQ(__WiFiDeviceGetLinkDownReasonString(2), "Beacon Lost");
    EXPECT_STREQ(__WiFiDeviceGetLinkDownReasonString(4), "Unknown");
}

TEST(DeviceLinkRoamRecord, FieldsAndShortOUIs) {
    auto event = prim::dict({{"ROAMEDEVENT_TIME_STARTED", int64_t{0x0102030405060708}},
                             {"ROAMEDEVENT_STATUS", -3},
                             {"ROAMEDEVENT_TARGET_CHANNEL", 149},
                             {"ROAMEDEVENT_ORIGIN_OUI", prim::Data::make(std::vector<uint8_t>{0x00, 0x1a, 0x2b, 0x99})},
                             {"ROAMEDEVENT_TARGET_OUI", prim::Data::make(std::vector<uint8_t>{0x0c})}});
    uint8_t record[kWiFiDeviceRoamStatusRecordSize];
    // The non-zero fill makes any byte the function fails to write stand out in the zero checks
    // below.
    std::memset(record, 0xee, sizeof record);
    __WiFiDeviceFillRoamStatusRecord(event.get(), 2, record);
    // The 64-bit start time is stored lowest byte first, so 0x08 lands at offset 0 and 0x01 at
    // offset 7.
    EXPECT_EQ(record[0], 0x08);
    EXPECT_EQ(record[7], 0x01);
    EXPECT_EQ(record[8], 0); // missing: zero
    EXPECT_EQ(record[16], 2);
    // The status -3 is 0xfffffffd in 32 bits, stored lowest byte first: 0xfd at offset 24 and 0xff
    // at offset 27.
    EXPECT_EQ(record[24], 0xfd);
    EXPECT_EQ(record[27], 0xff);
    EXPECT_EQ(record[48], 149);
    // Only the first three bytes of the four-byte origin OUI are taken. The 0x99 is left out,
    // because offset 55 already belongs to the target OUI.
    EXPECT_EQ(record[52], 0x00);
    EXPECT_EQ(record[53], 0x1a);
    EXPECT_EQ(record[54], 0x2b);
    EXPECT_EQ(record[55], 0x0c);
    // The target OUI has a single byte, so the place after it is zeroed and nothing is read past
    // the end of the data.
    EXPECT_EQ(record[56], 0);
    for (size_t i = 58; i < sizeof record; ++i) EXPECT_EQ(record[i], 0) << i;
}

} // namespace
