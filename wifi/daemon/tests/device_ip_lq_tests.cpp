// Link-quality histories: rings, rate limits, gap-filling readers, the
// transmit/receive percentages and the gateway ARP bitmap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/tests/core_support.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_logging.h"

namespace {

using namespace tessel;
using prim::Ref;

// Feeds link-quality samples with hand-picked timestamps into a WiFiDevice and reads them back
// second by second. Samples go in through rssiEvent, which can fill three rings with one event, or
// straight through the CCA, transmit/receive and gateway ARP updaters. They come back through the
// Prepare readers, which fill a 30-entry array or fixed slots of a WiFiLqmHistoryRecord. The cases
// also look at the counters in device_->lq and at the log text. The fixture gives each case a new
// device, reset histories and an empty log buffer.
bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// Packs one sample as the RSSI reader returns it: RSSI in bits 0-7, noise in bits 8-15, SNR in
// bits 16-23. The masks matter for negative values, whose sign bits would otherwise spill into the
// neighbouring bytes. For example (-40, -90, 30) gives D8, A6 and 1E, so the word is 0x001EA6D8.
int32_t rssiWord(int64_t rssi, int64_t noise, int64_t snr) {
    return static_cast<int32_t>((uint32_t(rssi) & 0xFF) | (uint32_t(noise) & 0xFF) << 8 |
                                (uint32_t(snr) & 0xFF) << 16);
}

class DeviceLqTest : public ::testing::Test {
protected:
    void SetUp() override {
        WiFiLoggingResetBuffer();
        device_ = prim::make<WiFiDevice>();
        __WiFiDeviceResetLqmHistories(device_.get());
    }
    // The time override takes no device, so it is not tied to device_; without this a fixed time
    // such as 1040 from the ARP case would carry over into the next case.
    void TearDown() override { WiFiDeviceLqmSetTimeForTesting(-1); }

    // Noise -90 and SNR 30 are fixed, which is why the expected words use them too. Keys from
    // `extra` are merged into the same event, so a single call can also carry transmit counters
    // and per-core values. Returns whether the event was accepted.
    bool rssiEvent(int64_t rssi, double at, Ref<prim::Dictionary> extra = nullptr) {
        auto event = prim::dict({{"RSSI", rssi}});
        if (extra)
            for (const auto& [k, v] : *extra) event->set(k, v);
        return __WiFiDeviceRecordRssiEventHistories(device_.get(), event.get(), -90, 30, at);
    }
    std::vector<int32_t> readRssi() {
        // The 0x7777 filling marks slots the reader left alone, so a case can tell "not written"
        // from a written zero.
        std::vector<int32_t> out(30, 0x7777);
        // The last argument picks the ring: 1 reads RSSI, 0 reads CCA. EXPECT is used because
        // ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(WiFiDevicePrepareLqmHistoryArray(device_.get(), out.data(), 1));
        return out;
    }

    Ref<WiFiDevice> device_;
    wifi_core_test::ShownPrivateValues shownPrivate_; // log lines are checked with their values
};

TEST_F(DeviceLqTest, RssiEventsCloserThanOneSecondAreIgnoredInAllThreeRings) {
    // With data for all three rings in one event, a refusal has to hold back all three counts
    // together.
    auto extra = prim::dict({{"TXFRAMES", 10}, {"PER_CORE_RSSI", prim::array({-50, -52})}});
    ASSERT_TRUE(rssiEvent(-60, 100.0, extra));
    EXPECT_FALSE(rssiEvent(-61, 100.4, extra));
    EXPECT_TRUE(logContains("Too frequent(0.400000 secs) rssi event from driver, ignoring"));
    EXPECT_EQ(device_->lq.rssiIndex.count, 1);
    EXPECT_EQ(device_->lq.txRxCount, 1);
    EXPECT_EQ(device_->lq.perCoreRssiIndex.count, 1);
    // One second later is accepted again.
    EXPECT_TRUE(rssiEvent(-62, 101.0, extra));
    // The gap is measured from the last accepted event: 101.0 - 100.0 = 1.0 passes, whereas
    // counting from the ignored event at 100.4 would give 0.6 and a refusal.
    EXPECT_EQ(device_->lq.rssiIndex.count, 2);
    EXPECT_EQ(device_->lq.txRxCount, 2);
    EXPECT_EQ(device_->lq.perCoreRssiIndex.count, 2);
}

TEST_F(DeviceLqTest, CcaWithinFiveSecondsIsRecordedAndNoticed) {
    __WiFiDeviceUpdateCCAHistory(device_.get(), prim::num(-5).get(), 200.0);
    // Unlike RSSI, a CCA sample that comes too soon is logged but still stored, so the count below
    // reaches 2.
    __WiFiDeviceUpdateCCAHistory(device_.get(), prim::num(40).get(), 202.0);
    EXPECT_EQ(device_->lq.ccaIndex.count, 2);
    EXPECT_TRUE(logContains("Too frequent(2.000000 secs) CCA event from driver"));
    std::vector<int32_t> out(30, 0);
    ASSERT_TRUE(WiFiDevicePrepareLqmHistoryArray(device_.get(), out.data(), 0));
    // Newest first; 202 - 200 leaves one missing second, filled with 40.
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(out[1], 40);
    EXPECT_EQ(out[2], -5); // sign-extended
}

TEST_F(DeviceLqTest, FullRingKeepsThirtyAndReaderFillsGaps) {
    // Samples run from -40 to -74. The write index ends at 35 - 30 = 5, so entries 0 to 4 were
    // overwritten and i = 5 is the oldest survivor. Two-second spacing passes the rate limit and
    // leaves one missing second after each sample.
    for (int i = 0; i < 35; ++i) ASSERT_TRUE(rssiEvent(-40 - i, 1000.0 + 2 * i));
    const auto& idx = device_->lq.rssiIndex;
    EXPECT_EQ(idx.count, 30);
    EXPECT_EQ(idx.next, 5);
    EXPECT_EQ(idx.oldest, 5); // follows the write index
    auto out = readRssi();
    // Fifteen samples with one filler each use up all 30 output slots, so the reader gets no
    // further back than i = 20. For k = 0 the sample is i = 34, that is -74, in slots 0 and 1.
    for (int k = 0; k < 15; ++k) {
        int32_t expected = rssiWord(-40 - (34 - k), -90, 30);
        EXPECT_EQ(out[2 * k], expected) << k;
        EXPECT_EQ(out[2 * k + 1], expected) << k; // filler repeats the newer sample
    }
}

TEST_F(DeviceLqTest, ReaderRepeatsNewerValueForMissingSecondsAndStops) {
    // Each RSSI is the negated timestamp, so a slot shows which second it came from. Slots 0 to 4
    // stand for seconds 100, 99, 98, 97 and 96; 99 and 98 had no event and take the value of 100.
    ASSERT_TRUE(rssiEvent(-96, 96));
    ASSERT_TRUE(rssiEvent(-97, 97));
    ASSERT_TRUE(rssiEvent(-100, 100));
    auto out = readRssi();
    int32_t v100 = rssiWord(-100, -90, 30), v97 = rssiWord(-97, -90, 30), v96 = rssiWord(-96, -90, 30);
    EXPECT_EQ(out[0], v100);
    EXPECT_EQ(out[1], v100);
    EXPECT_EQ(out[2], v100);
    EXPECT_EQ(out[3], v97);
    EXPECT_EQ(out[4], v96);
    EXPECT_EQ(out[5], 0x7777); // the walk stopped
}

TEST_F(DeviceLqTest, TransmitReceivePercentages) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> event;
        // Fail and loss columns are percentages, the frame and scheduled columns plain counts. A
        // txFail of -1 means that no percentage is checked.
        int32_t txFail, txFrames, fwFail, fwFrames, beaconsScheduled, beaconLoss;
    };
    // Percentages are whole numbers, rounded down: 5 of 20 gives 25, 1 of 3 gives 33, and 10 - 7 =
    // 3 lost beacons of 10 give 30. Zero frames give 0 instead of a division by zero, and more
    // beacons than scheduled give a loss of 0, not a negative one.
    const Case cases[] = {
        {"no frames", prim::dict({{"TXFAIL", 3}, {"TXFRAMES", 0}}), 0, 0, 0, 0, 0, 0},
        {"quarter failed", prim::dict({{"TXFAIL", 5}, {"TXFRAMES", 20}, {"TXFWFAIL", 1}, {"TXFWFRAMES", 3}}), 25, 20,
         33, 3, 0, 0},
        {"more beacons than scheduled", prim::dict({{"RXBEACONSCHED", 10}, {"RXBEACONFRMS", 12}}), 0, 0, 0, 0, 10, 0},
        {"beacons lost", prim::dict({{"RXBEACONSCHED", 10}, {"RXBEACONFRMS", 7}}), 0, 0, 0, 0, 10, 30},
        {"absurd counters", prim::dict({{"TXFAIL", INT64_MAX}, {"TXFRAMES", 1}}), -1, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one device and the time 50.0, so the ring is emptied to make this row's
        // sample the newest.
        __WiFiDeviceResetLqmHistories(device_.get());
        __WiFiDeviceUpdateTransmitReceiveHistory(device_.get(), c.event.get(), 50.0);
        WiFiLqmHistoryRecord record;
        ASSERT_TRUE(WiFiDevicePrepareTxRxHistoryArray(device_.get(), &record));
        // The record holds one series per block of 30 slots, newest first; the slots read here are
        // the first of their blocks.
        EXPECT_EQ(record.slots[60], c.txFrames);
        EXPECT_EQ(record.slots[120], c.fwFrames);
        EXPECT_EQ(record.slots[90], c.fwFail);
        EXPECT_EQ(record.slots[150], c.beaconsScheduled);
        EXPECT_EQ(record.slots[180], c.beaconLoss);
        if (c.txFail >= 0) EXPECT_EQ(record.slots[30], c.txFail);
    }
}

TEST_F(DeviceLqTest, PerCoreRssiIsOredAboveBeaconLoss) {
    auto extra = prim::dict({{"RXBEACONSCHED", 10}, {"RXBEACONFRMS", 7}, {"PER_CORE_RSSI", prim::array({-50, -52})}});
    ASSERT_TRUE(rssiEvent(-60, 10.0, extra));
    // Three values are not a per-core pair: both cores read 0.
    auto odd = prim::dict({{"PER_CORE_RSSI", prim::array({-1, -2, -3})}});
    ASSERT_TRUE(rssiEvent(-60, 11.0, odd));
    WiFiLqmHistoryRecord record;
    // The transmit/receive reader runs first, so the beacon loss is already in the slot when the
    // per-core reader adds its bytes above it.
    ASSERT_TRUE(WiFiDevicePrepareTxRxHistoryArray(device_.get(), &record));
    ASSERT_TRUE(WiFiDevicePrepareEncodedPerCoreRssiHistoryArray(device_.get(), &record));
    EXPECT_EQ(record.slots[180], 0);
    // Slot 181 is the older event: loss 30 is 0x1E, -50 is 0xCE and -52 is 0xCC, together
    // 0x00CCCE1E.
    EXPECT_EQ(static_cast<uint32_t>(record.slots[181]), 30u | (uint32_t(uint8_t(-50)) << 8) |
                                                            (uint32_t(uint8_t(-52)) << 16));
}

TEST_F(DeviceLqTest, TransmitReceiveIndexOutOfRangeIsReset) {
    // 31 lies beyond the 30-entry ring. The updater goes back to entry 0, stores the sample there
    // and leaves the index at 1.
    device_->lq.txRxNext = 31;
    __WiFiDeviceUpdateTransmitReceiveHistory(device_.get(), prim::dict({{"TXFRAMES", 4}}).get(), 5.0);
    EXPECT_TRUE(logContains("Invalid currIndx 31. Resetting!"));
    EXPECT_EQ(device_->lq.txRxNext, 1);
    EXPECT_EQ(device_->lq.txRx[0].txFrames, 4);
}

TEST_F(DeviceLqTest, GatewayARPBitmap) {
    struct Step {
        double at;
        // 1 means that ARP to the gateway failed, 0 that it is alive.
        int32_t state;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double readAt;
        uint32_t bitmap;
    };
    // Bit 0 is the most recent second and a set bit is a failing one. Failing from 1000 to 1002
    // and alive until 1005 gives two set bits pushed up by three, 0b11000. Past 32 seconds the
    // older bits drop out, so forty failing seconds fill the whole word.
    const Case cases[] = {
        {"failure for three seconds", {{1000, 1}}, 1003, 0b111},
        {"alive for forty seconds", {{1000, 0}}, 1040, 0},
        {"failure, read at once", {{1000, 1}}, 1000, 0b1},
        {"failure for forty seconds", {{1000, 1}}, 1040, 0xFFFFFFFFu},
        {"alive two seconds then failing three", {{1000, 0}, {1002, 1}}, 1005, 0b111},
        {"failing two seconds then alive three", {{1000, 1}, {1002, 0}}, 1005, 0b11000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        __WiFiDeviceResetLqmHistories(device_.get());
        for (const auto& s : c.steps) {
            // The updater takes no time argument, so the clock must be set before the call.
            WiFiDeviceLqmSetTimeForTesting(s.at);
            __WiFiDeviceUpdateGatewayARPHistory(device_.get(), s.state);
        }
        // Moving the clock before the read makes the seconds since the last step count with that
        // step's state.
        WiFiDeviceLqmSetTimeForTesting(c.readAt);
        WiFiLqmHistoryRecord record;
        ASSERT_TRUE(WiFiDevicePrepareGatewayARPHistory(device_.get(), &record));
        EXPECT_EQ(static_cast<uint32_t>(record.slots[210]), c.bitmap);
    }
}

TEST_F(DeviceLqTest, AfterResetReadersWriteNothingAndMissingArgumentsFail) {
    ASSERT_TRUE(rssiEvent(-60, 10.0, prim::dict({{"TXFRAMES", 5}, {"PER_CORE_RSSI", prim::array({-1, -2})}})));
    __WiFiDeviceUpdateCCAHistory(device_.get(), prim::num(3).get(), 10.0);
    // SetUp has already reset the histories once; without clearing the log here, its messages
    // would satisfy the two checks below.
    WiFiLoggingResetBuffer();
    __WiFiDeviceResetLqmHistories(device_.get());
    EXPECT_TRUE(logContains("__WiFiDeviceResetCCAHistory\n"));
    EXPECT_TRUE(logContains("__WiFiDeviceResetRssiHistory\n"));

    auto out = readRssi();
    EXPECT_EQ(out[0], 0x7777);
    WiFiLqmHistoryRecord record;
    for (auto& s : record.slots) s = 0x55;
    record.slots[210] = 0x55;
    // An empty ring is not an error: the reader returns true and leaves the 0x55 markers in place.
    EXPECT_TRUE(WiFiDevicePrepareTxRxHistoryArray(device_.get(), &record));
    EXPECT_TRUE(WiFiDevicePrepareEncodedPerCoreRssiHistoryArray(device_.get(), &record));
    EXPECT_EQ(record.slots[30], 0x55);
    EXPECT_EQ(record.slots[180], 0x55);
    WiFiDeviceLqmSetTimeForTesting(500);
    EXPECT_TRUE(WiFiDevicePrepareGatewayARPHistory(device_.get(), &record));
    // The ARP reader differs from the others: it writes its slot even with no history, so the
    // marker becomes 0.
    EXPECT_EQ(record.slots[210], 0);

    int32_t buffer[30];
    EXPECT_FALSE(WiFiDevicePrepareLqmHistoryArray(nullptr, buffer, 1));
    EXPECT_FALSE(WiFiDevicePrepareTxRxHistoryArray(device_.get(), nullptr));
    EXPECT_FALSE(WiFiDevicePrepareEncodedPerCoreRssiHistoryArray(nullptr, &record));
    EXPECT_FALSE(WiFiDevicePrepareGatewayARPHistory(device_.get(), nullptr));
    EXPECT_TRUE(logContains("WiFiDevicePrepareTxRxHistoryArray: lqm null"));
    __WiFiDeviceUpdateGatewayARPHistory(nullptr, 1); // logged, no crash
    EXPECT_TRUE(logContains("__WiFiDeviceUpdateGatewayARPHistory: null device"));
}

} // namespace
