// The metrics manager inside skeind on the simulated driver: the interface
// registers, the service's queries (through the client routine) are
// answered with component-9 records (the interface statistics among them),
// and joining and leaving "TesselHome"
// keeps the daemon answering: the link-up and the leave each give a link
// change record, the leave's with how long the association lasted; an
// auto-join that succeeds submits its
// session record at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/metrics/metrics.h"
#include "platform/primlib/values.h"
#include "platform/runloop/runloop.h"
#include "platform/testing/testing.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/client/skein_client.h"
#include "wifi/daemon/tests/system/autojoin_fixture_support.h"
#include "wifi/daemon/tests/system/skeind_root_support.h"
#include "wifi_qrm_metrics.pb.h"

namespace prim = tessel::prim;
using namespace std::chrono_literals;
using namespace skeind_test;

namespace {

// Also the upper half of the record identifiers used below: 9 << 16 is 0x90000, to which a
// metric's number is added.
constexpr uint32_t kComponent = 9;

// Reads the component's records afresh at each call and keeps their order, which lets query() use
// an earlier count as the index of the first new record.
std::vector<qrm::MetricRecord> recordsOf(uint32_t id) {
    std::vector<qrm::MetricRecord> all;
    qrm::ReadMetricRecords(kComponent, &all);
    std::vector<qrm::MetricRecord> out;
    for (auto& r : all)
        if (r.identifier == id) out.push_back(std::move(r));
    return out;
}

class MetricsSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeSkeindRoot({"skeind_client_helper", "skeintool"}, {});
        // Records left by an earlier test would otherwise pass for this one's, as the link change
        // and watchdog loops accept a matching record without asking when it was written.
        std::filesystem::remove(qrm::MetricRecordsPath(kComponent));
        wifi_ = startSimulatedWiFi();
        ASSERT_TRUE(wifi_);
        client_ = skein::Client::open(0, nullptr, 30000);
        ASSERT_TRUE(client_) << skeindOutput() << skeindLog().substr(0, 4000);
        // Callbacks are delivered on the test's own run loop, so `received_` grows while that loop
        // runs, as in waitForCallback().
        client_->scheduleCallbacks(tessel::runloop::RunLoop::current(),
                                   [this](const skein::Callback& cb) { received_.push_back(cb); });
        ASSERT_TRUE(waitForDevice(*client_))
            << skeindLog().substr(0, 6000);
    }
    void TearDown() override {
        // Destroys the client while `received_`, which its callback appends to, still exists. Left
        // to the fixture's destructor, `received_` would go first, being declared later.
        client_.reset();
        stopWarden();
    }

    // Asks for metric 0x90000 + number and waits for its first new record.
    std::optional<qrm::MetricRecord> query(int32_t number) {
        const uint32_t id = 0x90000 + uint32_t(number);
        // Counted before the request is sent; counting afterwards could include a quick answer and
        // then wait for a second one that never comes.
        const size_t before = recordsOf(id).size();
        EXPECT_TRUE(client_->submitQueryableMetric(number).ok());
        std::optional<qrm::MetricRecord> found;
        tessel::testing::waitFor(
            [&] {
                auto now = recordsOf(id);
                if (now.size() <= before) return false;
                // With two old records `before` is 2, and now[2] is the first new one. On a
                // timeout `found` stays empty, which the tests check before using it.
                found = now[before];
                return true;
            },
            20s);
        return found;
    }

    // Returns the position in `received_` of the first callback `id` at or after `from`, or -1
    // after 20 seconds. Take `from` before sending the request, so that an older callback with the
    // same id isn't mistaken for its answer.
    long waitForCallback(int32_t id, size_t from) {
        long found = -1;
        tessel::runloop::RunLoop::current().runUntil(
            [&] {
                for (size_t i = from; i < received_.size(); ++i)
                    if (received_[i].id == id) {
                        found = long(i);
                        return true;
                    }
                return false;
            },
            20s);
        return found;
    }

    prim::Ref<prim::Dictionary> scanRecord(const std::string& ssid) {
        const size_t from = received_.size();
        EXPECT_EQ(client_->deviceScanAsync("en0", *prim::dict({{"SCAN_MAXAGE", 0}})).result(), 0);
        const long at = waitForCallback(96961, from);
        if (at < 0) return nullptr;
        // The scan results are the callback's second object. If that isn't an array, or no entry
        // has this SSID, the result is null, just as on a timeout.
        if (auto* list = dynamic_cast<const prim::Array*>(received_[at].objects.at(1).get()))
            for (const auto& n : *list)
                if (auto d = prim::cast<prim::Dictionary>(n); d && d->getString("SSID_STR") == ssid)
                    return prim::cast<prim::Dictionary>(prim::deepCopy(d));
        return nullptr;
    }

    std::unique_ptr<SimulatedWiFi> wifi_;
    std::unique_ptr<skein::Client> client_;
    std::vector<skein::Callback> received_;
};

TEST_F(MetricsSystemTest, QueriesAreAnsweredAroundAJoinAndALeave) {
    auto count = query(0x0D);
    ASSERT_TRUE(count) << skeindLog().substr(0, 8000);
    qrm::wifi::QRMWiFiMetricsManagerDeviceCount devices;
    ASSERT_TRUE(devices.ParseFromString(count->payload));
    EXPECT_EQ(devices.device_count(), 1u) << "one record per interface";
    EXPECT_EQ(devices.device_init_failure_reason(), 0u);

    auto home = scanRecord("TesselHome");
    ASSERT_TRUE(home) << skeindLog().substr(0, 6000);
    home->set("WiFiNetworkPasswordString", "tessel-home-2026");
    size_t from = received_.size();
    ASSERT_EQ(client_->deviceAssocAsync("en0", *home).result(), 0);
    const long joined = waitForCallback(96962, from);
    // Must stop the test on -1, which the next line would use as an index.
    ASSERT_GE(joined, 0);
    ASSERT_EQ(received_[joined].integers.back(), 0) << skeindLog().substr(0, 6000);

    // The link-up's record describes the access point.
    std::optional<qrm::wifi::QRMWiFiMetricLinkChangeData> up;
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] {
            // Link-up and link-down records share the identifier 0x90009, so only the is_link_up
            // field tells them apart.
            for (const auto& r : recordsOf(0x90009)) {
                qrm::wifi::QRMWiFiMetricLinkChangeData m;
                if (m.ParseFromString(r.payload) && m.is_link_up()) up = m;
            }
            return up.has_value();
        },
        20s))
        << skeindLog().substr(0, 8000);
    ASSERT_TRUE(up);
    EXPECT_NE(up->channel(), 0u);
    EXPECT_EQ(up->oui().size(), 3u);
    EXPECT_EQ(up->association_duration(), 0);

    // Interface statistics of the collection period so far, associated.
    auto interfaceStats = query(0x08);
    ASSERT_TRUE(interfaceStats) << skeindLog().substr(0, 8000);
    qrm::wifi::QRMWiFiMetricInterfaceStats usage;
    ASSERT_TRUE(usage.ParseFromString(interfaceStats->payload));
    // Only presence is checked: the association is seconds old, so a count of whole minutes may
    // still be zero.
    EXPECT_TRUE(usage.has_stats_collection_minutes());
    EXPECT_EQ(usage.a2dp_assoc_minutes(), 0u) << "no Bluetooth audio was connected";
    EXPECT_TRUE(skeindLog().find("WiFiMetricsManagerCollectInterfaceStats: submitted 0x90008") != std::string::npos);

    auto history = query(0x0A);
    ASSERT_TRUE(history) << skeindLog().substr(0, 8000);
    qrm::wifi::QRMWiFiMetricRssiHistory lqm;
    ASSERT_TRUE(lqm.ParseFromString(history->payload));
    // The full 30 entries are expected even though the link has only just come up.
    EXPECT_EQ(lqm.rssi_historys_size(), 30);

    auto feedback = query(0x54);
    ASSERT_TRUE(feedback) << skeindLog().substr(0, 8000);
    qrm::wifi::QRMWiFiMetricsManagerSoftErrorUserFeedback counters;
    ASSERT_TRUE(counters.ParseFromString(feedback->payload));
    EXPECT_EQ(counters.soft_error_instance_counters_size(), 7);

    auto wow = query(0x0B);
    ASSERT_TRUE(wow);
    qrm::wifi::QRMWiFiMetricWowState state;
    EXPECT_TRUE(state.ParseFromString(wow->payload));

    ASSERT_TRUE(client_->deviceDisassociate("en0").ok());
    EXPECT_TRUE(tessel::testing::waitFor(
        [] {
            std::string s;
            tessel::wifidriver::control("status en0", &s);
            return s.find("idle") != std::string::npos;
        },
        20s));
    // Leaving gives the link-down record with the duration and the
    // link-up's access point.
    std::optional<qrm::wifi::QRMWiFiMetricLinkChangeData> down;
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] {
            // The earlier link-up record is still among these and is passed over by the negated
            // test.
            for (const auto& r : recordsOf(0x90009)) {
                qrm::wifi::QRMWiFiMetricLinkChangeData m;
                if (m.ParseFromString(r.payload) && !m.is_link_up()) down = m;
            }
            return down.has_value();
        },
        20s))
        << skeindLog().substr(0, 8000);
    ASSERT_TRUE(down);
    EXPECT_GT(down->association_duration(), 0);
    // The link is gone by now, so these values must have been kept from the time it was up.
    EXPECT_EQ(down->channel(), up->channel());
    EXPECT_EQ(down->oui(), up->oui());
    // Still answering after the leave.
    auto again = query(0x0D);
    // The first 0x0D query already left a 0x9000D record; query() counts it as old, so this needs
    // a second answer.
    ASSERT_TRUE(again);
    EXPECT_TRUE(skeindLog().find("WiFiMetricsManagerMetricQueryCallback: <Thread ") != std::string::npos);
}


// A firmware recovery reported by the driver: the trap information it
// announces is asked for while the driver stays busy (seven attempts about
// 0.5 s apart), and the report still becomes a watchdog record.
TEST_F(MetricsSystemTest, DriverRecoveryGivesAWatchdogRecord) {
    // The driver's record: version, flags, available, event id, reason,
    // subreason, minor reason, reason text (68), program counter, link
    // register, file name (32), line, function (32), trap sequence.
    uint8_t record[184] = {};
    // memcpy writes in host byte order at any offset. The offsets follow from the layout above:
    // seven 32-bit fields take 28 bytes, the reason text ends at 28 + 68 = 96, where the program
    // counter starts, and the file name follows two 64-bit fields at 112.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(record + at, &v, 4); };
    auto put64 = [&](size_t at, uint64_t v) { std::memcpy(record + at, &v, 8); };
    put32(0, 2);
    put32(4, 4); // extended trap information announced
    put32(8, 1);
    put32(16, 0xe0823801u);
    put32(20, 5);
    put64(96, 0x81234567u);
    // Copies nine characters without a terminator; the zeroed array supplies it, and the test
    // later expects exactly this name.
    std::memcpy(record + 112, "wl_core.c", 9);
    put32(180, 8);
    std::string hex;
    // Two digits per byte, high half first, so 0x05 becomes "05" and the 184 bytes become 368
    // digits.
    for (uint8_t b : record) {
        static const char digits[] = "0123456789abcdef";
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    std::string reply;
    // Set up before the event is sent, so that the very first request for trap information already
    // meets the error -3905.
    ASSERT_EQ(tessel::wifidriver::control("fail 7 -3905 257", &reply), 0) << reply;
    ASSERT_EQ(tessel::wifidriver::control("event en0 55 " + hex, &reply), 0) << reply;
    std::optional<qrm::wifi::QRMWiFiMetricsManagerWatchdogEvent> watchdog;
    // The wait has to outlast the retries, roughly 3.5 s for seven attempts 0.5 s apart.
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] {
            for (const auto& r : recordsOf(0x9000E)) {
                qrm::wifi::QRMWiFiMetricsManagerWatchdogEvent m;
                if (m.ParseFromString(r.payload)) watchdog = m;
            }
            return watchdog.has_value();
        },
        30s))
        << skeindLog().substr(0, 8000);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->reason(), 0xe0823801u);
    EXPECT_EQ(watchdog->version(), 2u);
    EXPECT_EQ(watchdog->program_counter(), 0x81234567u);
    EXPECT_EQ(watchdog->file_name(), "wl_core.c");
    EXPECT_FALSE(watchdog->has_trap_info()) << "the busy driver answered nothing to merge";
    const std::string log = skeindLog();
    EXPECT_NE(log.find("Corvex80211Get(CORVEX80211_IOC_TRAP_INFO) failed: -3905"), std::string::npos) << log.substr(0, 8000);
}


class MetricsAutoJoinSystemTest : public AutoJoinFixtureSystemTest {
protected:
    void SetUp() override { startOn("best.plist"); }
};

TEST_F(MetricsAutoJoinSystemTest, ASuccessfulAutoJoinSubmitsItsSessionRecord) {
    // The network is known before auto-join is switched on, so there is a candidate from the
    // start.
    ASSERT_EQ(client_->addNetwork(*personal("HomeNet", "home-net-pass", true)), 0);
    ASSERT_EQ(client_->setUserAutoJoinState(true), 0);
    std::optional<qrm::wifi::QRMWiFiMetricsManagerAutoJoinSession> session;
    EXPECT_TRUE(tessel::testing::waitFor(
        [&] {
            for (const auto& r : recordsOf(0x9004D)) {
                qrm::wifi::QRMWiFiMetricsManagerAutoJoinSession s;
                if (!s.ParseFromString(r.payload)) continue;
                for (const auto& record : s.records())
                    if (record.state() & (1u << 2)) {
                        session = s;
                        return true;
                    }
            }
            return false;
        },
        60s))
        << driverStatus() << "\n" << skeindLog().substr(0, 12000);
    ASSERT_TRUE(session);
    // The index is valid because the session was chosen for a record it contains.
    const auto& last = session->records(session->records_size() - 1);
    // Stricter than the search above: the last record must have bit 2 alone. A state of 6 would
    // pass the search but fail here, where 4 is required.
    EXPECT_EQ(last.state(), 1u << 2);
    EXPECT_GE(last.ended_timestamp(), last.began_timestamp());
    EXPECT_NE(skeindLog().find("AJ records to submit..."), std::string::npos) << skeindLog().substr(0, 12000);
}

} // namespace
