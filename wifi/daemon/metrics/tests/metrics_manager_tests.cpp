// The metrics manager: creation and registration, the query table, the
// first-boot test, the auto-join session and network-transition records and
// the event relays, read back from the metrics service's records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/metrics/metrics.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/telephony/telephony.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/linkquality/wifi_lqa_manager.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/metrics/tests/metrics_test_support.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/metrics/wifi_metrics_interface_stats.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/softerror/wifi_soft_error_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi_qrm_metrics.pb.h"

namespace {

using namespace tessel;
using prim::Ref;
using namespace qrm::wifi;

// Counts matches that overlap, because the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
// Returns the text logged since the last WiFiLoggingResetBuffer, so a line found here may come
// from an earlier step of the same test. Tests that care reset the buffer just before the call
// they examine.
std::string logText() { return WiFiLoggingCopyBufferText(); }

using metrics_test::describeHardware;

// A Wi-Fi manager record with one device manager over en0, and the process's
// metrics manager over it. The device registered when it was created.
class MetricsManagerTest : public ::testing::Test {
protected:
    void SetUp() override { start(true); }
    // Builds the whole setup and can be called again from a test body after TearDown. The records
    // file is removed and the hardware described before anything is created, so that registration
    // already sees this test's hardware and starts with no records. The metrics manager comes
    // before the device because creating the device registers it there. With withDevice false,
    // device_ and dm_ stay null, so name(), context() and autoJoin() are not for such tests.
    void start(bool withDevice, bool withWlan = true, int64_t initFailure = -1, bool cellularData = false) {
        std::filesystem::remove(qrm::MetricRecordsPath(kWiFiQRMComponentId));
        describeHardware(withWlan, initFailure, cellularData);
        WiFiLoggingResetBuffer();
        manager_ = Ref<WiFiManager>::adopt(new WiFiManager);
        metrics_ = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, manager_.get()));
        ASSERT_TRUE(metrics_);
        if (!withDevice) return;
        auto service = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
        ASSERT_TRUE(service.valid());
        device_ = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, service));
        ASSERT_TRUE(device_);
        dm_ = Ref<WiFiDeviceManager>::adopt(WiFiDeviceManagerCreate(nullptr, device_.get()));
        ASSERT_TRUE(dm_);
        // The test adds the device manager to the list by hand, and TearDown takes it out again
        // before releasing it.
        manager_->deviceManagers.add(dm_.get());
    }
    // Several tests call this in mid-body to start over, and gtest calls it once more at the end,
    // so it has to cope with members that are already null. Releasing metrics_ matters: while an
    // instance lives, WiFiMetricsManagerCreate hands back that one instead of making a new one.
    void TearDown() override {
        if (manager_ && dm_) manager_->deviceManagers.remove(dm_.get());
        dm_ = nullptr;
        device_ = nullptr;
        metrics_ = nullptr;
        manager_ = nullptr;
        WiFiMetricsSetUptimeForTesting(-1);
    }

    // Covers the whole time since start removed the file, not just what was added since the last
    // call. Reading does not consume the records, so a test may read the same identifier
    // repeatedly.
    template <class M>
    static std::vector<M> records(uint32_t id) { return metrics_test::records<M>(id); }
    // Counts records of all identifiers, so a before-and-after difference also catches an answer
    // filed under an unexpected one. The drain comes first so that submissions still queued are in
    // the file when it is read.
    static size_t recordCount() {
        WiFiQRMManagerDrainForTesting();
        std::vector<qrm::MetricRecord> all;
        EXPECT_TRUE(qrm::ReadMetricRecords(kWiFiQRMComponentId, &all));
        return all.size();
    }

    const prim::String* name() const { return WiFiDeviceGetInterfaceName(device_.get()); }
    // Sends one auto-join event for en0. A session takes two calls, for example
    // "kWiFiAutoJoinStatusBegan" and then "autoJoinSuccess".
    void autoJoin(const char* status) {
        WiFiMetricsManagerProcessAutoJoinEvent(nullptr, dm_.get(), name(), prim::dict({{"autoJoinStatus", status}}).get());
    }
    // Gives the live counters, not a copy: what a test writes here is what the next session end
    // reads. The reference is valid until dm_ is released, so take it again after a restart.
    WiFiDeviceManagerMetricsContext& context() { return dm_->metrics; }

    // Declared from owner to dependant. C++ destroys members in reverse, which matches the order
    // in TearDown.
    Ref<WiFiManager> manager_;
    Ref<WiFiMetricsManager> metrics_;
    Ref<WiFiDevice> device_;
    Ref<WiFiDeviceManager> dm_;
};

// ---- Creation, registration, first boot -------------------------------------------------

TEST_F(MetricsManagerTest, OneInstanceAndOneRecordPerRegistration) {
    EXPECT_STREQ(metrics_->typeName(), "WiFiMetrics");
    // The null manager is accepted here because an instance already exists. The returned pointer
    // is adopted like the first one, so each Ref gives up its own reference.
    auto again = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, nullptr));
    EXPECT_EQ(again.get(), metrics_.get());
    EXPECT_EQ(WiFiMetricsManagerGetShared(), metrics_.get());
    ASSERT_EQ(metrics_->deviceMetricsArray->size(), 1u);
    EXPECT_NE(logText().find("WiFiMetricsManagerRegisterDevice # 1"), std::string::npos);
    // Nothing in the fixture registers the device explicitly, so finding a record by interface
    // name shows that creating the device did it.
    auto* record = __WiFiMetricsManagerFindDeviceMetrics(name());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->device.get(), device_.get());
    EXPECT_EQ(WiFiCircularBufferGetCount(record->autoJoinRing.get()), 0u);
    // Other tests depend on these sizes: ten auto-join sessions or five transitions fill a ring
    // and trigger its submission. Changing a capacity means changing their loop counts.
    EXPECT_EQ(record->autoJoinRing->capacity, 10u);
    EXPECT_EQ(record->transitionRing->capacity, 5u);
    EXPECT_EQ(__WiFiMetricsManagerFindDeviceMetrics(prim::String::make("en9").get()), nullptr);

    // Twice makes two records; lookups find the first. Each power query
    // then answers once per record, in order.
    WiFiMetricsManagerRegisterDevice(device_.get());
    EXPECT_NE(logText().find("WiFiMetricsManagerRegisterDevice # 2"), std::string::npos);
    EXPECT_EQ(__WiFiMetricsManagerFindDeviceMetrics(name()), record);
    // Compared as a difference, so whatever was submitted during setup does not matter. Two
    // records for the same device give two submissions.
    const int64_t before = WiFiMetricsSubmissionCount();
    WiFiMetricsManagerMetricQueryCallback(0x90001);
    EXPECT_EQ(WiFiMetricsSubmissionCount(), before + 2);

    WiFiMetricsManagerRegisterDevice(nullptr);
    EXPECT_NE(logText().find("WiFiMetricsManagerRegisterDevice: null device !!"), std::string::npos);
}

// A plain TEST, without the fixture, because no metrics manager may be alive here. Each fixture
// test must therefore have released its instance, or the create call would return that one instead
// of null.
TEST(MetricsManagerCreation, NoneWithoutAWiFiManager) {
    WiFiLoggingResetBuffer();
    EXPECT_EQ(WiFiMetricsManagerCreate(nullptr, nullptr), nullptr);
    // Queries and relays take no manager argument and work on the shared instance. Without one
    // they log and return.
    WiFiMetricsManagerMetricQueryCallback(0x9000D);
    WiFiMetricsManagerSubmitSkeindAvailability();
    EXPECT_NE(logText().find("WiFiMetricsManagerMetricQueryCallback: null metrics"), std::string::npos);
    EXPECT_NE(logText().find("WiFiMetricsManagerSubmitSkeindAvailability: null metrics"), std::string::npos);
    EXPECT_FALSE(WiFiMetricsManagerIsFirstBoot(nullptr));
    EXPECT_NE(logText().find("WiFiMetricsManagerIsFirstBoot: null metricsManager"), std::string::npos);
}

TEST_F(MetricsManagerTest, FirstBootIsBelowThirtySeconds) {
    struct Case {
        double uptime;
        bool first;
    };
    // The limit itself is excluded: 29.9 seconds counts as a first boot and 30 does not. The 5
    // after the 30 shows that the answer belongs to the new instance and is not carried over from
    // the previous one.
    for (const Case c : {Case{29.9, true}, Case{30, false}, Case{5, true}, Case{3600, false}}) {
        // This has to come before the uptime is set, since TearDown puts it back to -1. The case's
        // uptime is then in place when start creates the manager.
        TearDown();
        WiFiMetricsSetUptimeForTesting(c.uptime);
        start(false);
        EXPECT_EQ(WiFiMetricsManagerIsFirstBoot(metrics_.get()), c.first) << c.uptime;
        EXPECT_NE(logText().find("WiFiMetricsManagerIsFirstBoot: managerBootTime "), std::string::npos);
    }
    WiFiMetricsSetUptimeForTesting(12);
    WiFiMetricsManagerSubmitSkeindAvailability();
    auto got = records<QRMWiFiMetricsManagerSkeindAvailability>(0x9000F);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GT(got[0].skeind_boot_time_diff(), 0.0);
    // The manager runs inside the test process, so the process id in the record is the test's own.
    EXPECT_EQ(got[0].pid(), ::getpid());
}

// ---- Queries ---------------------------------------------------------------------------

TEST_F(MetricsManagerTest, QueriesGatheredHereAnswerWithTheirRecord) {
    auto softErrors = Ref<WiFiSoftErrorManager>::adopt(
        WiFiSoftErrorManager::initWithWiFiManagerRefRunLoopRunLoopMode(manager_.get(), nullptr, {}));
    // Two different numbers in two different counters, so that the checks below can tell which
    // list and which position each one lands in.
    softErrors->errorCounters.wifiToggleErrorCount = 3;
    softErrors->errorCounters.noNetworksFoundErrorUserConfirmCount = 2;
    // Ownership passes to the manager record, where the query looks for the counters. The local
    // softErrors must not be used after this.
    manager_->softErrorManager = std::move(softErrors);
    struct Case {
        uint32_t id;
        size_t records;
    };
    // The first four identifiers are answered with one record each in this setup. The others add
    // none, yet the query itself must still be logged with its identifier.
    for (const Case c : {Case{0x9000D, 1}, Case{0x90054, 1}, Case{0x9000B, 1}, Case{0x90002, 1}, Case{0x90009, 0},
                         Case{0x90012, 0}, Case{0x9005A, 0}, Case{0x90003, 0}, Case{0x12345, 0}}) {
        const size_t before = recordCount();
        WiFiLoggingResetBuffer();
        WiFiMetricsManagerMetricQueryCallback(c.id);
        EXPECT_EQ(recordCount() - before, c.records) << std::hex << c.id;
        char tag[32];
        // Lowercase hexadecimal in angle brackets: 0x9000D becomes "<0x9000d>". The buffer is
        // reset for each case, so the tag found is this case's.
        std::snprintf(tag, sizeof tag, "<0x%x>", c.id);
        EXPECT_NE(logText().find(std::string("WiFiMetricsManagerMetricQueryCallback: <Thread ")), std::string::npos);
        EXPECT_NE(logText().find(tag), std::string::npos);
    }
    // Still the single record from the loop's first case. The repeated query further down comes
    // after this read, so it does not disturb the count.
    auto count = records<QRMWiFiMetricsManagerDeviceCount>(0x9000D);
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0].device_count(), 1u);
    EXPECT_EQ(count[0].device_init_failure_reason(), 0u);
    // The reset makes the missing line below speak for this one query and not for earlier ones.
    WiFiLoggingResetBuffer();
    WiFiMetricsManagerMetricQueryCallback(0x9000D);
    EXPECT_EQ(logText().find("__WiFiMetricsManagerGetDeviceInitFailureReason"), std::string::npos)
        << "with an interface the registry is not read";
    auto feedback = records<QRMWiFiMetricsManagerSoftErrorUserFeedback>(0x90054);
    ASSERT_EQ(feedback.size(), 1u);
    ASSERT_EQ(feedback[0].soft_error_instance_counters_size(), 7);
    // Wi-Fi toggle errors sit at position 0 and "no networks found" at position 1. The 3 is read
    // from the instance list and the 2 from the user confirmation list, which are separate.
    EXPECT_EQ(feedback[0].soft_error_instance_counters(0), 3u);
    EXPECT_EQ(feedback[0].soft_error_user_confirmation_counters(1), 2u);
    // Powered off without a version text.
    auto version = records<QRMWifiHardwareVersion>(0x90002);
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].hardware_version(), "Version string is not available, while WiFi power is off");
    uint32_t id = 0;
    std::string bytes;
    // Looks at the raw bytes handed over, before they become a record: one zero byte, the text,
    // and a closing zero byte. The expected zeros are built with std::string(1, '\0') because a
    // "\0" literal would convert to an empty string.
    ASSERT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("__WiFiMetricsManagerSubmitHWVersion", &id, &bytes));
    EXPECT_EQ(bytes, std::string(1, '\0') + "Version string is not available, while WiFi power is off" +
                         std::string(1, '\0'));

    // The counters are looked up at query time, so removing the soft error manager is enough to
    // make the next query find none.
    manager_->softErrorManager = nullptr;
    WiFiMetricsManagerMetricQueryCallback(0x90054);
    EXPECT_NE(logText().find("__WiFiMetricsManagerPrepareSoftErrorCounters: Null SoftError Counters!"),
              std::string::npos);
}

TEST_F(MetricsManagerTest, TheServiceAsksAndTheManagerThreadAnswers) {
    // Needed for the 0x90054 query, which takes its counters from here.
    manager_->softErrorManager = Ref<WiFiSoftErrorManager>::adopt(
        WiFiSoftErrorManager::initWithWiFiManagerRefRunLoopRunLoopMode(manager_.get(), nullptr, {}));
    // The service's query runs on its own thread; the answer is gathered on
    // this (the manager) thread's run loop.
    for (uint32_t id : {0x9000Du, 0x90054u}) {
        // The thread is joined before the run loop is served, so QueryMetric has to return without
        // waiting for the answer. If it did wait, the join would block for good, because the
        // answer is gathered on this same thread.
        std::thread service([id] { EXPECT_TRUE(qrm::QueryMetric(id)); });
        service.join();
        EXPECT_TRUE(tessel::runloop::RunLoop::current().runUntil(
            [&] {
                // Runs each time the condition is evaluated: pending submissions are drained, then
                // the whole file is read again. A match must come from this query, since start
                // removed the file and each identifier is asked once.
                WiFiQRMManagerDrainForTesting();
                std::vector<qrm::MetricRecord> all;
                qrm::ReadMetricRecords(kWiFiQRMComponentId, &all);
                for (const auto& r : all)
                    if (r.identifier == id) return true;
                return false;
            },
            std::chrono::seconds(10)))
            << std::hex << id;
    }
}

TEST_F(MetricsManagerTest, CoexistenceQueriesRunTheirSubmittersOnTheMetricsQueue) {
    struct Case {
        uint32_t id;
        const char* submitter;
    };
    // Pairs each query with the name its submitter writes to the log. The log is checked instead
    // of a record because there may be no driver reports to submit.
    for (const Case c : {Case{0x90049, "WiFiMetricsOneStatsSubmitTxBlankingCounters"},
                         Case{0x9004A, "WiFiMetricsOneStatsSubmitLTECoexCounters"},
                         Case{0x9004B, "WiFiMetricsOneStatsSubmitWCI2Counters"}}) {
        // Clears the previous case's lines, so the wait below ends on this submitter's own output.
        WiFiLoggingResetBuffer();
        WiFiMetricsManagerMetricQueryCallback(c.id);
        // The submitter reads the driver's reports, which it logs whether or
        // not they are there; it runs once the main queue is served.
        EXPECT_TRUE(tessel::runloop::RunLoop::current().runUntil(
            [&] { return logText().find(c.submitter) != std::string::npos; }, std::chrono::seconds(10)))
            << std::hex << c.id;
    }
}

TEST_F(MetricsManagerTest, DeviceCountWithoutInterfacesReadsTheWlanService) {
    struct Case {
        bool wlan;
        int64_t failure;
        uint32_t reason;
        const char* line;
    };
    // With no interface the failure reason is looked up in the registry. A missing service and a
    // missing property both report 0 and differ in the log line alone, while 0x1234 must arrive
    // unchanged in both the record and the log. A failure of -1 describes a service without the
    // property.
    for (const Case c : {Case{false, -1, 0, "service for Class \"wlan\" NOT found"},
                         Case{true, -1, 0, "\"com.corvex.wlan.init_failure\" property not found."},
                         Case{true, 0x1234, 0x1234, "deviceInitFailureReason:0x1234"}}) {
        // The hardware is described inside start, so a case can change it only by rebuilding
        // everything. That also removes the file, which is why one record is expected each time.
        TearDown();
        start(false, c.wlan, c.failure);
        WiFiMetricsManagerMetricQueryCallback(0x9000D);
        auto got = records<QRMWiFiMetricsManagerDeviceCount>(0x9000D);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].device_count(), 0u);
        EXPECT_EQ(got[0].device_init_failure_reason(), c.reason);
        EXPECT_NE(logText().find(c.line), std::string::npos) << c.line;
    }
}

// ---- Auto-join sessions ----------------------------------------------------------------

TEST_F(MetricsManagerTest, AutoJoinSessionsByTheirResult) {
    struct Case {
        const char* name;
        std::vector<const char*> statuses;
        // Counts submissions, not sessions: one record can carry several sessions.
        size_t submitted; // 0x9004D records
        uint64_t inRing;
    };
    // A session that ends is stored in the ring. Success and association failure then submit the
    // ring at once, giving one record and an empty ring, while "not found" and "aborted" leave the
    // session waiting there. In the last case the second begin falls into a running session, so
    // the abort stores one session and not two.
    const Case cases[] = {
        {"success stores and submits at once", {"kWiFiAutoJoinStatusBegan", "autoJoinSuccess"}, 1, 0},
        {"association failure submits at once", {"kWiFiAutoJoinStatusBegan", "autoJoinAssociationFailure"}, 1, 0},
        {"already associated stores nothing", {"kWiFiAutoJoinStatusBegan", "autoJoinAlreadyAssoicated"}, 0, 0},
        {"not found waits in the ring", {"kWiFiAutoJoinStatusBegan", "autoJoinNetworkNotFound"}, 0, 1},
        {"an end without a beginning", {"autoJoinSuccess", "autoJoinAborted"}, 0, 0},
        {"statuses that change nothing",
         {"kWiFiAutoJoinStatusBegan", "autoJoinAssociating", "autoJoinWaiting", "autoJoinEAPNeedsUserFix", "what",
          "kWiFiAutoJoinStatusBegan", "autoJoinAborted"},
         0,
         1},
    };
    for (const auto& c : cases) {
        // A fresh manager for each case, so neither a session left open nor a stored one reaches
        // the next case.
        TearDown();
        start(true);
        for (const char* s : c.statuses) autoJoin(s);
        EXPECT_EQ(records<QRMWiFiMetricsManagerAutoJoinSession>(0x9004D).size(), c.submitted) << c.name;
        EXPECT_EQ(WiFiCircularBufferGetCount(__WiFiMetricsManagerFindDeviceMetrics(name())->autoJoinRing.get()),
                  c.inRing)
            << c.name;
    }
    // start resets the log, so after the loop it holds the last case's lines alone. The case with
    // "autoJoinEAPNeedsUserFix" and "what" must therefore stay last. The first is a known status
    // that is not handled, the second has no enum value at all.
    EXPECT_NE(logText().find("Failed to handle an unexpected kWiFiMetricsAutoJoinStatus (autoJoinEAPNeedsUserFix)"),
              std::string::npos);
    EXPECT_NE(logText().find("Couldn't get an enum value for kWiFiAutoJoinStatusKey"), std::string::npos);
}

TEST_F(MetricsManagerTest, ASessionRecordCarriesTheContextAndMovesItIntoTheTotals) {
    autoJoin("kWiFiAutoJoinStatusBegan");
    auto& ctx = context();
    // Set between the begin and the end, where a real session would collect them. The end event
    // reads them from the context.
    ctx.scans5GHz = 3;
    ctx.scans24GHz = 1;
    ctx.resetTypeCounts[2] = 4;
    ctx.scanErrorCounts[5] = 1;
    ctx.resetReasonCounts[1] = 2;
    ctx.blacklistExclusionCounts[3] = 6;
    ctx.retryIndex = 2;
    ctx.sessionRssiBitmap = 0x11;
    ctx.lastScanType = 4;
    dm_->sessionSSIDs.knownSSIDsScannedThisSession->append(prim::String::make("TesselHome"));
    autoJoin("autoJoinSuccess");
    auto got = records<QRMWiFiMetricsManagerAutoJoinSession>(0x9004D);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].records_size(), 1);
    const auto& r = got[0].records(0);
    // The result is stored as a bit at the status's position: success sets bit 2, giving 4, and
    // "network not found" sets bit 6 in the ring test below.
    EXPECT_EQ(r.state(), 1u << 2);
    EXPECT_EQ(r.band_scan_count5(), 3u);
    EXPECT_EQ(r.band_scan_count24(), 1u);
    EXPECT_EQ(r.reset_types(), 1u << 2);
    // These fields hold one bit per index with a nonzero count, not the count. One error at index
    // 5 gives 32; the counts themselves go to the totals.
    EXPECT_EQ(r.last_scan_error(), 1u << 5);
    EXPECT_EQ(r.reset_reason(), 1u << 1);
    EXPECT_EQ(r.retry_index(), 2u);
    EXPECT_EQ(r.rssi_bitmap(), 0x11u);
    EXPECT_EQ(r.last_scan_type(), 4u);
    EXPECT_EQ(r.scan_types(), 0u); // the context's scan type was "none"
    EXPECT_EQ(r.known_networks_found_in_scans(), 1u);
    // Checked with ASSERT because reading index 3 of a shorter repeated field would be out of
    // range. Unlike the bit fields above, this list keeps the real count, 6.
    ASSERT_GE(r.scanned_networks_excluded_from_aj_due_to_blacklist_reason_counts_size(), 4);
    EXPECT_EQ(r.scanned_networks_excluded_from_aj_due_to_blacklist_reason_counts(3), 6u);
    // Equality is allowed, since begin and end may fall on the same clock reading.
    EXPECT_LE(r.began_timestamp(), r.ended_timestamp());
    // The per-session values are moved into the totals.
    EXPECT_EQ(ctx.scans5GHz, 0);
    EXPECT_EQ(ctx.scans5GHzTotal, 3);
    EXPECT_EQ(ctx.scans24GHzTotal, 1);
    EXPECT_EQ(ctx.resetTypeTotals[2], 4);
    EXPECT_EQ(ctx.resetTypeCounts[2], 0);
    EXPECT_EQ(ctx.scanErrorTotals[5], 1u);
    EXPECT_EQ(ctx.retryIndexTotal, 2u);
    EXPECT_EQ(ctx.retryIndex, 2u); // not cleared
    // This is the "none" value. It lies one past the 13 scan types, 0 to 12, that the cumulative
    // record lists.
    EXPECT_EQ(ctx.scanType, 13u);
    // The names were reported as a count of one and then dropped, so the next session starts with
    // an empty list.
    EXPECT_EQ(dm_->sessionSSIDs.knownSSIDsScannedThisSession->size(), 0u);

    // The cumulative metric takes the totals and clears them.
    WiFiMetricsManagerMetricQueryCallback(0x9004E);
    auto cumulative = records<QRMWiFiMetricsManagerAutoJoinCumulative>(0x9004E);
    ASSERT_EQ(cumulative.size(), 1u);
    EXPECT_EQ(cumulative[0].band_scan_count5(), 3u);
    ASSERT_EQ(cumulative[0].scan_types_count_size(), 13);
    EXPECT_EQ(cumulative[0].scan_types_count(2), 4u);
    // A second cumulative query would therefore cover only sessions that end after this one.
    EXPECT_EQ(ctx.scans5GHzTotal, 0);
    EXPECT_EQ(ctx.resetTypeTotals[2], 0);
}

TEST_F(MetricsManagerTest, TenSessionsFillTheRingAndGoOutOldestFirst) {
    for (int i = 0; i < 10; ++i) {
        autoJoin("kWiFiAutoJoinStatusBegan");
        // Numbers the sessions 0 to 9, so that their order can be read back from the submitted
        // record.
        context().retryIndex = uint32_t(i);
        autoJoin("autoJoinNetworkNotFound");
        // Sessions one to nine only wait in the ring. The tenth fills it, and a single record with
        // all ten goes out.
        EXPECT_EQ(records<QRMWiFiMetricsManagerAutoJoinSession>(0x9004D).size(), i == 9 ? 1u : 0u) << i;
    }
    auto got = records<QRMWiFiMetricsManagerAutoJoinSession>(0x9004D);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].records_size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(got[0].records(i).retry_index(), uint32_t(i));
        EXPECT_EQ(got[0].records(i).state(), 1u << 6);
    }
    EXPECT_EQ(WiFiCircularBufferGetCount(__WiFiMetricsManagerFindDeviceMetrics(name())->autoJoinRing.get()), 0u);
    // The ring was emptied by the automatic submission, so asking again finds nothing and only
    // logs that.
    WiFiMetricsManagerSubmitAutoJoinSessionRecordsMetric();
    EXPECT_NE(logText().find("No auto join sessions to submit for interface en0"), std::string::npos);
    EXPECT_NE(logText().find("interface en0 has 10 AJ records to submit..."), std::string::npos);
}

TEST_F(MetricsManagerTest, AutoJoinEventChecks) {
    // Three events that each fail a different check: no interface name, a name without a device
    // record, and a registered interface with no status in the event.
    WiFiMetricsManagerProcessAutoJoinEvent(nullptr, dm_.get(), nullptr, prim::dict({{"autoJoinStatus", "x"}}).get());
    WiFiMetricsManagerProcessAutoJoinEvent(nullptr, dm_.get(), prim::String::make("en7").get(),
                                           prim::dict({{"autoJoinStatus", "x"}}).get());
    WiFiMetricsManagerProcessAutoJoinEvent(nullptr, dm_.get(), name(), prim::dict({}).get());
    const std::string log = logText();
    EXPECT_NE(log.find("didn't get an interface name - can't find WiFiMetricsDeviceMetricsRef"), std::string::npos);
    EXPECT_NE(log.find("Failed to find WiFiMetricsDeviceMetricsRef for event"), std::string::npos);
    EXPECT_NE(log.find("AJ notification doesn't have a value for kWiFiAutoJoinStatusKey"), std::string::npos);
    // A begin during an active session keeps its start.
    autoJoin("kWiFiAutoJoinStatusBegan");
    auto* record = __WiFiMetricsManagerFindDeviceMetrics(name());
    // Compared exactly although it is a double: the second begin must leave the stored value
    // alone, not compute a similar one.
    const double began = record->autoJoinSession.began;
    autoJoin("kWiFiAutoJoinStatusBegan");
    EXPECT_EQ(record->autoJoinSession.began, began);
}

// ---- Network transitions ----------------------------------------------------------------

TEST_F(MetricsManagerTest, TransitionsEndStoredOrDiscarded) {
    struct Case {
        const char* name;
        bool error; // else a state
        int32_t number;
        uint64_t inRing;
    };
    auto* record = __WiFiMetricsManagerFindDeviceMetrics(name());
    // States 0 and 1 end a transition and store it, as does error 1. Errors 0, 2 and 3 store
    // nothing, and state 4 is not an end.
    const Case cases[] = {
        {"joined", false, 0, 1},           {"failed", false, 1, 1},
        {"error 1 ends and stores", true, 1, 1}, {"error 2 discards", true, 2, 0},
        {"error 0 discards", true, 0, 0},  {"error 3 discards", true, 3, 0},
        {"state 4 does not end", false, 4, 0},
    };
    for (const auto& c : cases) {
        while (WiFiCircularBufferGetCount(record->transitionRing.get()) != 0) WiFiCircularBufferGet(record->transitionRing.get(), nullptr);
        // All cases share one device record, so a transition still open must be dropped as well as
        // the stored ones. Otherwise the next trigger would add its bit to the old transition.
        record->transition = {};
        WiFiMetricsManagerRecordNetworkTransitionTrigger(dm_.get(), name(), 3);
        if (c.error)
            WiFiMetricsManagerRecordNetworkTransitionError(dm_.get(), name(), c.number);
        else
            WiFiMetricsManagerRecordNetworkTransitionState(dm_.get(), name(), c.number);
        // One stored transition stays below the ring's capacity of five, so no submission empties
        // it before this check.
        EXPECT_EQ(WiFiCircularBufferGetCount(record->transitionRing.get()), c.inRing) << c.name;
    }
}

TEST_F(MetricsManagerTest, TransitionRecordsChannelsAndColocatedNetworks) {
    // Channel 36 appears twice and must count 2. The counters cover 0 to 165, so 165 is the last
    // that fits and 166 has no slot. Channel 0 is not counted, and the entry without a channel is
    // logged and skipped.
    auto channels = prim::array({prim::dict({{"CHANNEL", 36}}), prim::dict({{"CHANNEL", 165}}),
                                 prim::dict({{"CHANNEL", 166}}), prim::dict({{"CHANNEL", 0}}),
                                 prim::dict({{"CHANNEL", 36}}), prim::dict({{"WIDTH", 20}})});
    for (int i = 0; i < 5; ++i) {
        WiFiMetricsManagerRecordNetworkTransitionTrigger(dm_.get(), name(), 1);
        WiFiMetricsManagerRecordNetworkTransitionTrigger(dm_.get(), name(), 5); // adds its bit
        WiFiMetricsManagerRecordNetworkTransitionChannels(dm_.get(), name(), channels.get());
        // The same name is given twice to show that a transition counts each network once. Over
        // five transitions this makes 5, not 10.
        WiFiMetricsManagerRecordColocatedSSIDData(dm_.get(), name(), prim::String::make("Cafe").get());
        WiFiMetricsManagerRecordColocatedSSIDData(dm_.get(), name(), prim::String::make("Cafe").get());
        WiFiMetricsManagerRecordNetworkTransitionState(dm_.get(), name(), 0);
    }
    EXPECT_NE(logText().find("Couldn't get CORVEX80211KEY_CHANNEL in channel dictionary"), std::string::npos);
    auto got = records<QRMWiFiMetricsManagerNetworkTransitionSession>(0x9004F);
    ASSERT_EQ(got.size(), 1u) << "the fifth transition fills the ring";
    ASSERT_EQ(got[0].records_size(), 5);
    const auto& r = got[0].records(0);
    // Both triggers belong to the one open transition: bits 1 and 5 together give 34.
    EXPECT_EQ(r.trigger(), (1u << 1) | (1u << 5));
    EXPECT_EQ(r.state(), 1u);
    ASSERT_EQ(r.channel_scan_count_size(), 166);
    EXPECT_EQ(r.channel_scan_count(36), 2u);
    EXPECT_EQ(r.channel_scan_count(165), 1u);
    EXPECT_EQ(r.channel_scan_count(0), 0u);

    WiFiMetricsManagerMetricQueryCallback(0x90050);
    auto cumulative = records<QRMWiFiMetricsManagerNetworkTransitionCumulative>(0x90050);
    ASSERT_EQ(cumulative.size(), 1u);
    EXPECT_EQ(cumulative[0].colocated_networks_found_count(), 5u); // one per transition
    ASSERT_EQ(cumulative[0].channel_scan_count_size(), 166);
    // Two sightings of channel 36 in each of five transitions.
    EXPECT_EQ(cumulative[0].channel_scan_count(36), 10u);
    auto* record = __WiFiMetricsManagerFindDeviceMetrics(name());
    // The query clears the cumulative values once they are reported, so the following check on the
    // set starts from 0.
    EXPECT_EQ(record->colocatedNetworksFound, 0);
    EXPECT_EQ(record->cumulativeChannelScanCount[36], 0);

    // A null name empties the set before the transition ends.
    WiFiMetricsManagerRecordColocatedSSIDData(dm_.get(), name(), prim::String::make("Cafe").get());
    WiFiMetricsManagerRecordColocatedSSIDData(dm_.get(), name(), nullptr);
    WiFiMetricsManagerRecordNetworkTransitionState(dm_.get(), name(), 1);
    EXPECT_EQ(record->colocatedNetworksFound, 0);
}

TEST_F(MetricsManagerTest, KnownNetworksFoundByTheScanAreColocated) {
    auto home = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "TesselHome"}}).get()));
    auto guest = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "TesselGuest"}}).get()));
    auto stranger = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", "Cafe"}}).get()));
    // These are the networks the device manager knows. "Cafe" is in the scan results but not here,
    // so it is left out and the total is 2, not 3.
    dm_->broadcastNetworks = prim::array({home, guest});
    auto results = prim::array({home, stranger, guest});
    WiFiMetricsManagerRecordNetworkTransitionTrigger(dm_.get(), name(), 2);
    // Two auto-join scans of one transition see the same networks.
    __WiFiDeviceManagerRecordColocatedKnownNetworks(dm_.get(), results.get());
    __WiFiDeviceManagerRecordColocatedKnownNetworks(dm_.get(), results.get()); // seen again: counted once
    WiFiMetricsManagerRecordNetworkTransitionState(dm_.get(), name(), 0);
    EXPECT_EQ(__WiFiMetricsManagerFindDeviceMetrics(name())->colocatedNetworksFound, 2);
}

// ---- Relays ----------------------------------------------------------------------------

TEST_F(MetricsManagerTest, RelaysSubmitWhatTheCallerGave) {
    auto block = std::make_unique<LQAMetricsBlock>();
    // Says that records 0 and 1 are filled. The test values go into the second one, so a
    // submission that read only the first would be noticed.
    block->totalRecords = 2;
    block->records[1].txFrames = 77;
    block->records[1].rssi = -60;
    WiFiMetricsManagerSubmitTriggerDisconnectData(block.get());
    block->records[1].txFrames = 1; // the submission took a copy
    auto stats = records<QRMWiFiMetricsManagerLinkQualityStats>(0x90012);
    ASSERT_EQ(stats.size(), 1u);
    ASSERT_EQ(stats[0].stat_record_size(), 2);
    EXPECT_EQ(stats[0].stat_record(1).tx_frames(), 77u);
    EXPECT_EQ(stats[0].stat_record(1).rssi(), -60);
    // More records than the call accepts: the block is dropped, and the earlier record remains the
    // only one.
    block->totalRecords = 11;
    WiFiMetricsManagerSubmitTriggerDisconnectData(block.get());
    EXPECT_EQ(records<QRMWiFiMetricsManagerLinkQualityStats>(0x90012).size(), 1u);

    // Only the low part of the value reaches the record: 0x101 is reported as 1.
    WiFiMetricsManagerSubmitTxInhibitEvent(0x101);
    auto inhibit = records<QRMWiFiTxInhibitEvent>(0x9004C);
    ASSERT_EQ(inhibit.size(), 1u);
    EXPECT_EQ(inhibit[0].state(), 1u);

    // Must come from malloc, because the callee takes ownership and frees it. The three bytes have
    // no terminator, so the comparison below gives the length explicitly.
    auto* oui = static_cast<uint8_t*>(std::malloc(3));
    std::memcpy(oui, "\x02\x11\x22", 3);
    WiFiMetricsManagerSubmitTetheredDeviceOUI(oui); // freed there
    auto tethered = records<QRMWifiMetricWiFiTetheredDeviceOUI>(0x90006);
    ASSERT_EQ(tethered.size(), 1u);
    EXPECT_EQ(tethered[0].tethered_oui(), std::string("\x02\x11\x22", 3));

    const size_t before = recordCount();
    // The two calls leave out one argument each, so each null check is reached on its own.
    WiFiMetricsManagerSubmitBGScanBlacklistHistory(prim::array({}).get(), nullptr);
    WiFiMetricsManagerSubmitBGScanBlacklistHistory(nullptr, name());
    WiFiMetricsManagerSubmitTriggerDisconnectData(nullptr);
    WiFiMetricsManagerSubmitLeakyAPStats(nullptr);
    WiFiMetricsManagerSubmitActiveProbeStats(nullptr);
    WiFiMetricsManagerSubmitUserBlacklistEvent(nullptr);
    WiFiMetricsManagerSubmitLastSSIDInfoStats(nullptr);
    WiFiMetricsManagerSubmitRoamStatus(nullptr);
    WiFiMetricsManagerSubmitActionFrameEvent(nullptr);
    WiFiMetricsManagerSubmitHotspotTransportType(nullptr);
    WiFiMetricsManagerSubmitTetheredDeviceOUI(nullptr);
    EXPECT_EQ(recordCount(), before);
    // The lines are matched exactly, including the two spaces before the first "NULL". For the
    // null calls with no line listed here, the unchanged record count is the whole check.
    const std::string log = logText();
    for (const char* line : {"WiFiMetricsManagerSubmitBGScanBlacklistHistory: interfaceName is  NULL",
                             "WiFiMetricsManagerSubmitBGScanBlacklistHistory: bgScanBlacklistingHistory is NULL",
                             "WiFiMetricsManagerSubmitTriggerDisconnectData: null stats",
                             "WiFiMetricsManagerSubmitLeakyAPStats: null stats",
                             "WiFiMetricsManagerSubmitActiveProbeStats: null stats",
                             "WiFiMetricsManagerSubmitUserBlacklistEvent: null event",
                             "WiFiMetricsManagerSubmitLastSSIDInfoStats: null deviceRef"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // An empty history is valid input and still produces a record; only a null one is refused.
    WiFiMetricsManagerSubmitBGScanBlacklistHistory(prim::array({}).get(), name());
    EXPECT_EQ(records<QRMWiFiMetricsManagerBGScanBlacklistedNetworks>(0x90055).size(), 1u);
}

TEST_F(MetricsManagerTest, LeakyAPLearningReachesEveryInterface) {
    WiFiMetricsManagerRegisterDevice(device_.get()); // a second record
    // Registration may have logged as well, so the count below must start from an empty buffer.
    WiFiLoggingResetBuffer();
    // The service's configuration change arrives through the relay hook.
    WiFiQRMManager::dispatchLeakyAPStatsMetricConfigOnMainThread(prim::boolean(true).get());
    const std::string log = logText();
    // No driver behind the interface: each request fails and says so.
    EXPECT_EQ(occurrences(log, "WiFiMetricsManagerSetLeakyAPMetricConfig: Failed to set Leaky AP Config on en0 to "
                               "enabled state") +
                  occurrences(log, "WiFiMetricsManagerSetLeakyAPMetricConfig: Leaky AP Config on en0 is enabled"),
              2u);
}

// ---- Interface statistics on a phone with cellular data ----------------------------------

// The cellular counters come from the interface that telephony names for the
// internet data service.
TEST_F(MetricsManagerTest, CellularCountersFollowTheInternetDataInterface) {
    // The setup made by SetUp has already registered a device without cellular data. It is dropped
    // so that the interface name and the counter reader are in place before registration makes its
    // first collection.
    TearDown();
    ASSERT_TRUE(telephony::setInternetDataInterfaceName("pdp_ip1"));
    // Atomic because the reader runs on the metrics queue while the test thread changes the value.
    std::atomic<uint32_t> cellularRx{8192};
    WiFiMetricsSetInterfaceCountersReaderForTesting([&](std::vector<WiFiMetricsInterfaceCounters>* out) {
        // Each entry is a name, received bytes and sent bytes. The large numbers on pdp_ip0 would
        // show up at once if the wrong interface were chosen or all cellular interfaces were added
        // up.
        out->push_back({"en0", 0, 0});
        out->push_back({"pdp_ip0", 1u << 30, 1u << 30}); // another cellular interface
        out->push_back({"pdp_ip1", cellularRx.load(), 0});
        return true;
    });
    start(true, true, -1, true);
    auto* record = __WiFiMetricsManagerFindDeviceMetricsForDevice(device_.get());
    ASSERT_TRUE(record);
    auto& loop = runloop::RunLoop::current();
    // Registration's collection goes through the lookup on the metrics queue.
    EXPECT_TRUE(loop.runUntil([&] { return record->cellularRxBytesLast == 8192; }, std::chrono::seconds(10)));
    // Raised only after the first reading has been seen. Any earlier, and registration's
    // collection could already pick up the new value, leaving no second step to measure.
    cellularRx = 8192 + 4096;
    // Returns before the counters are read, so the test waits for the stored last value to change
    // before it looks at the record.
    WiFiMetricsManagerCollectInterfaceStatsAsync(4, false, device_.get());
    EXPECT_TRUE(loop.runUntil([&] { return record->cellularRxBytesLast == 8192 + 4096; }, std::chrono::seconds(10)));
    auto got = records<QRMWiFiMetricInterfaceStats>(0x90008);
    // Done before the ASSERT below, which could leave the test early. The reader refers to the
    // local cellularRx and must not outlive it, and the interface name would otherwise carry over
    // to later tests.
    WiFiMetricsSetInterfaceCountersReaderForTesting(nullptr);
    EXPECT_TRUE(telephony::setInternetDataInterfaceName(std::nullopt));
    ASSERT_EQ(got.size(), 1u);
    // Reported in units of 1024 bytes: 8192 from the first reading gives 8, the further 4096 gives
    // 4.
    EXPECT_EQ(got[0].cellular_data_rx_bytes(), 12u); // both readings against the first 0
    EXPECT_EQ(got[0].cellular_data_tx_bytes(), 0u);
    EXPECT_EQ(occurrences(logText(), "no telephony server connection"), 0u);
}

} // namespace
