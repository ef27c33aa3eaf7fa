#include "bluetooth/server/core/metrics_reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bluetooth/server/core/tests/metrics_reporter_test_support.h"
#include "bluetooth/server/pairing/pairing_manager.h"

namespace kelp::testing {
namespace {

namespace pb = qrm::metrics;

const BdAddr kAddrA{0x00, 0x1A, 0x7D, 0x01, 0x02, 0x03};
const BdAddr kAddrB{0xF0, 0x99, 0xB6, 0x10, 0x20, 0x30};

TEST(CarDeviceNameFilter, MatchesWholeNamesIgnoringCase) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"My Car", "my car"},     {"my car 2", ""},       {"TESLA", "tesla"},
        {"Sync By 50", "sync by 50"}, {"audi ", ""},       {"", ""},
        {"Blue&Me", "blue&me"},   {"my-car", "my-car"},   {"Prius", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CarDeviceNameFilter(c.name), c.expected) << c.name;
}

using MetricsReporterTest = MetricsFixture;

TEST_F(MetricsReporterTest, StoppedReporterSubmitsNothing) {
    reporter.submitErrorEvent(kMetricsErrorHardwareError, 3, "x");
    reporter.start();
    reporter.stop();
    reporter.submitErrorEvent(kMetricsErrorHardwareError, 3, "x");
    reporter.submitDriverCounter(5);
    EXPECT_FALSE(reporter.isStarted());
    EXPECT_TRUE(records().empty());
    EXPECT_FALSE(qrm::QueryMetric(kMetricPowerState));
}

// A metric submitted on another thread while the reporter stops is either
// written whole or dropped; the connection never goes away under it.
TEST_F(MetricsReporterTest, SubmissionRacingStopIsSafe) {
    std::atomic<bool> done{false};
    std::thread submitter([&] {
        while (!done) reporter.submitDriverCounter(1);
    });
    for (int i = 0; i < 200; ++i) {
        reporter.start();
        reporter.stop();
    }
    done = true;
    submitter.join();
    for (const auto& r : records()) EXPECT_EQ(r.identifier, 0xB0048u);
}

TEST_F(MetricsReporterTest, FactoryWithoutContainerDropsMetric) {
    reporter.start();
    qrm::MetricFactory::getSharedMetricFactory()->setRefusesContainersForTesting(true);
    reporter.submitDriverCounter(5);
    qrm::MetricFactory::getSharedMetricFactory()->setRefusesContainersForTesting(false);
    EXPECT_TRUE(records().empty());
}

TEST_F(MetricsReporterTest, QueriablePowerStateAndTimestamp) {
    reporter.start();
    reporter.start(); // a second start keeps the one connection
    powerState = 1;
    ASSERT_TRUE(qrm::QueryMetric(kMetricPowerState));
    auto m = only<pb::BluetoothPowerState>(kMetricPowerState);
    EXPECT_TRUE(m.powered_on());
    EXPECT_GT(m.timestamp(), 0u);
}

TEST_F(MetricsReporterTest, PowerEventOtherThanStateChangeIsIgnored) {
    reporter.start();
    powerState = 0;
    reporter.powerEvent(2, 1);
    EXPECT_TRUE(records().empty());
    reporter.powerEvent(1, 0);
    EXPECT_FALSE(only<pb::BluetoothPowerState>(kMetricPowerState).powered_on());
}

TEST_F(MetricsReporterTest, PairedDevicesInListOrder) {
    paired = {addDevice(kAddrA, "Car", false, 9), addDevice(kAddrB, "Buds", true, 0x200E)};
    devices[paired[0]].classOfDevice = 0x240404;
    reporter.start();
    ASSERT_TRUE(qrm::QueryMetric(kMetricPairedDevices));
    auto m = only<pb::BluetoothPairedDevices>(kMetricPairedDevices);
    ASSERT_EQ(m.oui_size(), 2);
    EXPECT_EQ(m.oui(0), bytes({0x00, 0x1A, 0x7D}));
    EXPECT_EQ(m.address(1), bytes({0xF0, 0x99, 0xB6, 0x10, 0x20, 0x30}));
    EXPECT_EQ(m.accessory_product_id(0), 0u); // not an accessory
    EXPECT_EQ(m.accessory_product_id(1), 0x200Eu);
    EXPECT_EQ(m.class_of_device(0), 0x240404u);
    EXPECT_EQ(m.name(1), "Buds");
}

TEST_F(MetricsReporterTest, EncryptionKeySize) {
    reporter.start();
    // No paired device, then one without a recorded key size: nothing.
    EXPECT_TRUE(qrm::QueryMetric(kMetricEncryptionKeySize));
    paired = {addDevice(kAddrA, "A")};
    EXPECT_TRUE(qrm::QueryMetric(kMetricEncryptionKeySize));
    EXPECT_TRUE(records().empty());

    paired.push_back(addDevice(kAddrB, "B", false, 0x77));
    devices[paired[1]].encryptionKeySize = 16;
    random = 5; // 5 mod 2 picks the second
    ASSERT_TRUE(qrm::QueryMetric(kMetricEncryptionKeySize));
    auto m = only<pb::BluetoothEncryptionKeySize>(kMetricEncryptionKeySize);
    EXPECT_EQ(m.key_size(), 16u);
    EXPECT_EQ(m.product_id(), 0x77u);
    EXPECT_EQ(m.vendor_id(), 0x4Cu);
    EXPECT_EQ(m.vendor_id_source(), 1u);
}

TEST_F(MetricsReporterTest, ControllerStatisticsOnlyForSecondFamily) {
    reporter.start();
    EXPECT_TRUE(qrm::QueryMetric(kMetricControllerStatistics)); // no controller
    chipset = 1999;
    qrm::QueryMetric(kMetricControllerStatistics);
    EXPECT_EQ(statisticsRequests, 0);
    chipset = 2000;
    qrm::QueryMetric(kMetricControllerStatistics);
    chipset = 3999;
    qrm::QueryMetric(kMetricControllerStatistics);
    chipset = 4000;
    qrm::QueryMetric(kMetricControllerStatistics);
    EXPECT_EQ(statisticsRequests, 2);
}

TEST_F(MetricsReporterTest, PairingCarriesCachedClassOnlyAndCarKitName) {
    Device* d = addDevice(kAddrA, "My Car", false, 0x10);
    reporter.start();
    // Through the pairing manager's listener list, which start() joined.
    PairingManager::instance()->notifyPairingCompleted(d, 0);
    auto m = only<pb::BluetoothPairing>(MetricId(0x03));
    EXPECT_FALSE(m.has_class_of_device());
    EXPECT_EQ(m.car_kit_name(), "my car");
    EXPECT_EQ(m.name(), "My Car");
    EXPECT_EQ(m.product_id(), 0x10u);
    EXPECT_EQ(m.version(), 7u);
    EXPECT_EQ(m.oui(), bytes({0x00, 0x1A, 0x7D}));

    reporter.stop();
    devices[d].hasCachedClassOfDevice = true;
    devices[d].cachedClassOfDevice = 0x200404;
    PairingManager::instance()->notifyPairingCompleted(d, 0);
    EXPECT_EQ(records().size(), 1u); // left the list at stop
    reporter.start();
    reporter.pairingCompleted(d, 5);
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothPairing second;
    ASSERT_TRUE(second.ParseFromString(all[1].payload));
    EXPECT_EQ(second.class_of_device(), 0x200404u);
    EXPECT_EQ(second.status(), 5u);
}

TEST_F(MetricsReporterTest, UnpairingOfAccessory) {
    Device* d = addDevice(kAddrB, "Buds", true, 0x2002);
    reporter.start();
    reporter.deviceUnpaired(d, 3);
    auto m = only<pb::BluetoothUnpairing>(MetricId(0x04));
    EXPECT_EQ(m.reason(), 3u);
    EXPECT_TRUE(m.accessory());
    EXPECT_EQ(m.accessory_product_id(), 0x2002u);
}

TEST_F(MetricsReporterTest, ServiceEventsByCode) {
    Device* d = addDevice(kAddrA, "TOYOTA", false, 0x42);
    reporter.start();
    struct Case {
        uint32_t code;
        uint32_t metric; // 0: nothing
    } cases[] = {{1, 0xB000F}, {2, 0xB0011}, {11, 0xB0010}, {12, 0xB0012}, {101, 0xB0007},
                 {102, 0xB0008}, {201, 0xB0009}, {202, 0xB000A}, {3, 0}, {0, 0}, {203, 0}};
    std::vector<uint32_t> expected;
    for (const Case& c : cases) {
        reporter.serviceEvent(d, 0x80, c.code, 9);
        if (c.metric != 0) expected.push_back(c.metric);
    }
    auto all = records();
    std::vector<uint32_t> got;
    for (const auto& r : all) got.push_back(r.identifier);
    EXPECT_EQ(got, expected);

    ASSERT_EQ(all.size(), 8u);
    pb::BluetoothServiceConnectionResult result;
    ASSERT_TRUE(result.ParseFromString(all[2].payload));
    EXPECT_EQ(result.result(), 9u);
    EXPECT_EQ(result.service_mask(), 0x80u);
    EXPECT_EQ(result.car_kit_name(), "toyota");
    pb::BluetoothServiceConnectionAttempt attempt;
    ASSERT_TRUE(attempt.ParseFromString(all[0].payload));
    EXPECT_EQ(attempt.product_id(), 0x42u);
    pb::BluetoothSCOAudioStart audio;
    ASSERT_TRUE(audio.ParseFromString(all[4].payload));
    EXPECT_EQ(audio.result(), 9u);
    EXPECT_EQ(audio.accessory_product_id(), 0u);
}

TEST_F(MetricsReporterTest, EveryDeviceMetricCarriesTheWholeAddress) {
    Device* d = addDevice(kAddrB, "Buds", true, 1);
    paired = {d};
    devices[d].encryptionKeySize = 16;
    reporter.start();
    reporter.pairingCompleted(d, 0);
    reporter.deviceUnpaired(d, 0);
    for (uint32_t code : {1u, 2u, 11u, 12u, 101u, 102u, 201u, 202u}) reporter.serviceEvent(d, 1, code, 0);
    qrm::QueryMetric(kMetricPairedDevices);
    qrm::QueryMetric(kMetricEncryptionKeySize);
    AccessoryMetricsRecord crash;
    crash.device = d;
    reporter.submitAccessoryEvent(crash);
    auto all = records();
    EXPECT_EQ(all.size(), 13u);
    const std::string addressBytes(reinterpret_cast<const char*>(kAddrB.data()), kAddrB.size());
    for (const auto& r : all) {
        if (r.identifier == kMetricEncryptionKeySize) continue; // carries no address at all
        EXPECT_NE(r.payload.find(addressBytes), std::string::npos) << std::hex << r.identifier;
    }
}

TEST_F(MetricsReporterTest, HardwareFailureTexts) {
    reporter.start();
    reporter.submitHardwareFailure(nullptr, 1, nullptr);
    reporter.submitHardwareFailure("0/fw 1.2", 0, "boot");
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothHwFailure bare, full;
    ASSERT_TRUE(bare.ParseFromString(all[0].payload));
    ASSERT_TRUE(full.ParseFromString(all[1].payload));
    EXPECT_FALSE(bare.has_description());
    EXPECT_FALSE(bare.has_script());
    EXPECT_EQ(bare.result(), 1);
    EXPECT_EQ(full.description(), "0/fw 1.2");
    EXPECT_EQ(full.script(), "boot");
}

TEST_F(MetricsReporterTest, ErrorEventFirmwareOnlyWhenKnown) {
    reporter.start();
    reporter.submitErrorEvent(kMetricsErrorCommandStall, (3u << 16) | 0x0C03, "stall");
    firmware = "QMX 21.4";
    reporter.submitErrorEvent(kMetricsErrorBootFailure, 0, "chip boot failure");
    auto all = records();
    ASSERT_EQ(all.size(), 2u);
    pb::BluetoothFWError first, second;
    ASSERT_TRUE(first.ParseFromString(all[0].payload));
    ASSERT_TRUE(second.ParseFromString(all[1].payload));
    EXPECT_EQ(first.kind(), 5u);
    EXPECT_EQ(first.code(), 0x30C03u);
    EXPECT_FALSE(first.has_firmware());
    EXPECT_EQ(second.firmware(), "QMX 21.4");
    EXPECT_EQ(second.text(), "chip boot failure");
}

TEST_F(MetricsReporterTest, DriverAndCloudPairingCounters) {
    reporter.start();
    reporter.submitDriverEvent(3, 1ull << 33);
    reporter.submitDriverEvent(9, 1); // not a statistic type of the schema
    reporter.submitDriverCounter(12);
    reporter.submitWeavePairingStep(0);
    reporter.submitWeavePairingCount(3, 40);
    reporter.submitControllerEvent({1, 2});
    auto all = records();
    ASSERT_EQ(all.size(), 4u);
    pb::BluetoothResetMechanism reset;
    ASSERT_TRUE(reset.ParseFromString(all[0].payload));
    EXPECT_EQ(reset.statistic_type(), pb::CORVEX_BLUETOOTH_STATISTIC_TYPE_3);
    EXPECT_EQ(reset.value(), 1ull << 33);
    EXPECT_EQ(all[1].identifier, 0xB0048u);
    pb::BluetoothWeavePairing step, count;
    ASSERT_TRUE(step.ParseFromString(all[2].payload));
    ASSERT_TRUE(count.ParseFromString(all[3].payload));
    EXPECT_EQ(step.step(), 0u);
    EXPECT_FALSE(step.has_value());
    EXPECT_EQ(count.step(), 3u);
    EXPECT_EQ(count.value(), 40u);
}

} // namespace
} // namespace kelp::testing
