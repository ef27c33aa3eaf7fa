// Association, link-change, known-network and driver watchdog metrics, read
// back from the metrics service's records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/deviceports/deviceports.h"
#include "platform/metrics/metrics.h"
#include "platform/netstate/preferences.h"
#include "platform/primlib/values.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/metrics/tests/metrics_test_support.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/metrics/wifi_qrm_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_lq.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi_qrm_metrics.pb.h"

namespace {

using namespace tessel;
using prim::Ref;
using namespace qrm::wifi;

// Searches everything logged since the last reset, so a line from an earlier step of the same test
// also matches. Tests that must tie a line to one case reset the log inside their loop.
bool logContains(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }
// Current time in the same unit and from the same origin as the association start time, so tests
// can back-date an event by subtracting seconds.
double now() { return prim::Date::now()->secondsSinceReferenceDate(); }
using metrics_test::clearRecords;
using metrics_test::records;

Ref<WiFiNetwork> network(Ref<prim::Dictionary> properties) {
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, properties.get()));
}

// A Wi-Fi manager record and the metrics manager over it, with en0
// registered.
class MetricsLinkTest : public ::testing::Test {
protected:
    // The order matters: the metrics manager is created over the manager record, so that record
    // must exist first, and the log and the records are emptied before any object is made. The
    // association start time is not a member of these objects but state shared between tests, so
    // it is set to 0 here and again in TearDown.
    void SetUp() override {
        clearRecords();
        metrics_test::describeHardware();
        WiFiLoggingResetBuffer();
        manager_ = Ref<WiFiManager>::adopt(new WiFiManager);
        metrics_ = Ref<WiFiMetricsManager>::adopt(WiFiMetricsManagerCreate(nullptr, manager_.get()));
        ASSERT_TRUE(metrics_);
        auto service = deviceports::matchingService(deviceports::Matching::byBSDName("en0"));
        device_ = Ref<WiFiDevice>::adopt(WiFiDeviceCreate(nullptr, service));
        ASSERT_TRUE(device_);
        WiFiMetricsSetAssociationStartTimeForTesting(0);
    }
    // Releases in the reverse order of creation, so the metrics manager goes before the manager it
    // was built on.
    void TearDown() override {
        device_ = nullptr;
        metrics_ = nullptr;
        manager_ = nullptr;
        WiFiMetricsSetAssociationStartTimeForTesting(0);
    }

    // Installs a new array instead of adding to the old one, so networks from an earlier call do
    // not remain in the list.
    void setKnown(std::initializer_list<Ref<WiFiNetwork>> networks) {
        manager_->knownNetworks = prim::Array::make();
        for (const auto& n : networks) manager_->knownNetworks->append(n);
    }

    Ref<WiFiManager> manager_;
    Ref<WiFiMetricsManager> metrics_;
    Ref<WiFiDevice> device_;
};

// ---- Link change ---------------------------------------------------------------------------

TEST_F(MetricsLinkTest, LinkUpDescribesTheAccessPoint) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> properties;
        uint32_t flags, wpaProtocol, mcast, ucast, akm, capabilities;
        const char* countryCode;
    };
    // The extra entries are set after the defaults, so a case can add elements or replace a
    // default, as the no-map case does with SSID_STR.
    auto base = [](std::initializer_list<std::pair<const char*, prim::ValueArg>> extra) {
        auto d = prim::dict({{"SSID_STR", "TesselHome"}, {"BSSID", "0a:1b:2c:3d:4e:5f"}, {"CHANNEL", 36}});
        for (const auto& [k, v] : extra) d->set(k, v);
        return d;
    };
    // The cipher selectors are mapped to bits by a table, not by shifting: the rows expect 5 to
    // give 0x02, 2 to give 0x04, 4 to give 0x08 and 3 to give 0x10. Unicast suites {2, 4}
    // therefore become 0x04 | 0x08 = 0x0C. The key management selector 7 is unknown and adds no
    // bit, so {2, 7} gives the same 0x2 as {2} alone. The two RSN capabilities combine to 0x3.
    const Case cases[] = {
        {"open", base({}), 0, 0, 0, 0, 0, 0, ""},
        {"no-map name", base({{"SSID_STR", "Cafe_nomap"}}), 0x1, 0, 0, 0, 0, 0, ""},
        {"RSN with two unicast suites and an unknown selector",
         base({{"RSN_IE", prim::dict({{"IE_KEY_RSN_MCIPHER", 2},
                                      {"IE_KEY_RSN_UCIPHERS", prim::array({2, 4})},
                                      {"IE_KEY_RSN_AUTHSELS", prim::array({2, 7})},
                                      {"IE_KEY_RSN_CAPS", prim::dict({{"PRE_AUTH", true}, {"NO_PAIRWISE", true}})}})}}),
         0, 2, 0x04, 0x0C, 0x2, 0x3, ""},
        {"WPA element", base({{"WPA_IE", prim::dict({{"IE_KEY_WPA_MCIPHER", 5},
                                                     {"IE_KEY_WPA_UCIPHERS", prim::array({3})},
                                                     {"IE_KEY_WPA_AUTHSELS", prim::array({2})}})}}),
         0, 1, 0x02, 0x10, 0x2, 0, ""},
        {"country element", base({{"80211D_IE", prim::dict({{"IE_KEY_80211D_COUNTRY_CODE", "DE"}})}}), 0x8, 0, 0, 0, 0, 0,
         "DE"},
        {"vendor element and WPS", base({{"CORVEX_IE", prim::dict({{"CORVEX_IE_PRODUCT_ID", 7}})},
                                         {"WPS_PROB_RESP_IE", prim::dict({{"IE_KEY_WPS_MODEL_NUM", "X1"}})}}),
         0x3000, 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        auto n = network(c.properties);
        // The arguments after the device are link up, involuntary, reason, subreason and the
        // network; the link-down test reads the middle ones back from the record.
        WiFiMetricsManagerSubmitWiFiLinkChangeData(device_.get(), true, false, 1, 0, n.get());
        auto r = records<QRMWiFiMetricLinkChangeData>(0x90009);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0].is_link_up());
        EXPECT_EQ(r[0].oui(), std::string("\x0a\x1b\x2c", 3));
        EXPECT_EQ(r[0].channel(), 36u);
        EXPECT_EQ(r[0].flags(), c.flags);
        EXPECT_EQ(r[0].wpa_protocol(), c.wpaProtocol);
        EXPECT_EQ(r[0].mcast_cipher(), c.mcast);
        EXPECT_EQ(r[0].ucast_cipher(), c.ucast);
        EXPECT_EQ(r[0].akm_suites(), c.akm);
        EXPECT_EQ(r[0].capabilities(), c.capabilities);
        EXPECT_EQ(r[0].country_code(), c.countryCode);
        // A link-up starts an association, so its duration is 0. The history has 30 entries even
        // though this test has stored no samples.
        EXPECT_EQ(r[0].association_duration(), 0);
        EXPECT_EQ(r[0].rssi_historys_size(), 30);
        if (c.flags & 0x2000) EXPECT_EQ(r[0].wps_model_number(), "7"); // the product id replaces it
    }
}

TEST_F(MetricsLinkTest, LinkDownRepeatsTheLinkUpAndCarriesTheDuration) {
    struct Case {
        const char* name;
        bool linkUpFirst;
        double upSecondsAgo;
        double duration;
        uint32_t channel;
        std::string oui;
    };
    // Without an earlier link-up there is nothing to repeat: the channel is 0, the OUI is three
    // zero bytes and the duration is 0. In the second case the channel 149 and the OUI can only
    // come from the kept record, because the link-down call passes no network.
    const Case cases[] = {
        {"no link-up before", false, 0, 0, 0, std::string(3, '\0')},
        {"link-up 60 s before", true, 60, 60, 149, std::string("\x0a\x1b\x2c", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        // Clears the shared start time, so a case without a link-up cannot compute a duration from
        // an older one.
        WiFiMetricsSetAssociationStartTimeForTesting(0);
        if (c.linkUpFirst) {
            auto n = network(prim::dict({{"SSID_STR", "TesselHome"}, {"BSSID", "0a:1b:2c:3d:4e:5f"}, {"CHANNEL", 149}}));
            WiFiMetricsManagerSubmitWiFiLinkChangeData(device_.get(), true, false, 1, 0, n.get());
            EXPECT_NE(metrics_->keptLinkUpRecord, nullptr);
            // Set after the link-up call, so that the link-down measures from this back-dated
            // time: now minus 60 gives a duration of about 60 s.
            WiFiMetricsSetAssociationStartTimeForTesting(now() - c.upSecondsAgo);
        }
        WiFiMetricsManagerSubmitWiFiLinkChangeData(device_.get(), false, true, 8, 3, nullptr);
        auto r = records<QRMWiFiMetricLinkChangeData>(0x90009);
        ASSERT_FALSE(r.empty());
        // In the second case the link-up record is still in the list, so the link-down is the last
        // entry, not the only one.
        const auto& down = r.back();
        EXPECT_FALSE(down.is_link_up());
        EXPECT_TRUE(down.is_in_vol());
        EXPECT_EQ(down.reason(), 8u);
        EXPECT_EQ(down.subreason(), 3u);
        // The clock runs on between setting the start time and the link-down, hence the tolerance
        // of one second.
        EXPECT_NEAR(down.association_duration(), c.duration, 1.0);
        EXPECT_EQ(down.channel(), c.channel);
        EXPECT_EQ(down.oui(), c.oui);
        // The link-down uses up the kept record. If it stayed, a second link-down would describe
        // an association that had already ended.
        EXPECT_EQ(metrics_->keptLinkUpRecord, nullptr);
    }
    // A link-up without a network is an error: nothing is submitted.
    clearRecords();
    WiFiMetricsManagerSubmitWiFiLinkChangeData(device_.get(), true, false, 1, 0, nullptr);
    EXPECT_TRUE(records<QRMWiFiMetricLinkChangeData>(0x90009).empty());
    EXPECT_TRUE(logContains("QFALOG Link down event but there is a valid network"));
    WiFiMetricsManagerSubmitWiFiLinkChangeData(nullptr, false, false, 0, 0, nullptr);
    EXPECT_TRUE(logContains("WiFiMetricsManagerSubmitWiFiLinkChangeData: null device"));
}

TEST_F(MetricsLinkTest, HistoryQueryAnswersWithTheDevicesHistory) {
    // Fixes the clock of the link-quality code at the time the sample is stored with. SetUp and
    // TearDown do not touch this setting, so the test sets it back to -1 itself at the end.
    WiFiDeviceLqmSetTimeForTesting(now());
    ASSERT_TRUE(__WiFiDeviceUpdateRssiHistory(device_.get(), -60, -90, 30, now()));
    // The callback receives nothing but the metric id, so it has to find the metrics manager and
    // the device itself; the answer is filed under the same id.
    WiFiMetricsManagerMetricQueryCallback(0x9000A);
    auto r = records<QRMWiFiMetricRssiHistory>(0x9000A);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].rssi_historys_size(), 30);
    // Only the low byte is compared. As an 8-bit two's complement number, -60 is 256 - 60 = 196,
    // which is 0xC4; the mask drops whatever the upper bits hold.
    EXPECT_EQ(r[0].rssi_historys(0) & 0xFF, 0xC4u); // -60
    EXPECT_EQ(r[0].tx_per_historys_size(), 30);
    WiFiDeviceLqmSetTimeForTesting(-1);
}

// ---- Association failure and address acquisition ----------------------------------------------

TEST_F(MetricsLinkTest, AssociationFailureSecurityText) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> properties;
        const char* security;
    };
    // The security text is compared exactly, including the space that ends "Hidden " and "WPA ".
    // For WEP with flags the text carries both the words and the hexadecimal value; without flags
    // it stops after "WEP network", with no colon.
    const Case cases[] = {
        {"open hidden", prim::dict({{"SSID_STR", "h"}, {"UserDirected", true}}), "Hidden "},
        {"WEP 0x5", prim::dict({{"SSID_STR", "w"}, {"WEP", true}, {"WEP_AUTH_Flags", 5}}),
         "WEP network: 40 Bit Open Unhashed (0x5)"},
        {"WEP without flags", prim::dict({{"SSID_STR", "w"}, {"WEP", true}}), "WEP network"},
        {"WPA personal", prim::dict({{"SSID_STR", "p"}, {"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}}),
         "WPA "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        // Fills in the entries shared by all cases. The dictionary is changed in place, so this
        // has to come before the network is built from it.
        c.properties->set("BSSID", "00:11:22:33:44:55");
        c.properties->set("CHANNEL", 11);
        c.properties->set("RSSI", -71);
        auto n = network(c.properties);
        WiFiMetricsManagerSubmitAssociationFailure(device_.get(), -3925, n.get());
        auto r = records<QRMWifiAssociation>(0x90003);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].error(), -3925);
        EXPECT_EQ(r[0].channel(), 11);
        EXPECT_EQ(r[0].signal(), -71);
        // The length is given explicitly because the first byte is zero; built from the bare
        // literal, the string would end there and be empty.
        EXPECT_EQ(r[0].bssid_oui(), std::string("\x00\x11\x22", 3));
        EXPECT_EQ(r[0].security(), c.security);
    }
    WiFiMetricsManagerSubmitAssociationFailure(nullptr, -1, nullptr);
    EXPECT_TRUE(logContains("WiFiMetricsManagerSubmitAssociationFailure: Invalid device!"));
}

// ---- Watchdog ------------------------------------------------------------------------------

Ref<prim::Dictionary> watchdogReport() {
    // A complete report without trap or join-timeout entries, which each test then changes for its
    // case. Several values probe limits: the reason does not fit a signed 32-bit integer, the
    // program counter needs 33 bits, the reason string is longer than the record keeps, and the
    // function entry is a number where a name is expected.
    return prim::dict({{"DRIVER_AVAILABLE", true},
                       {"DRIVER_AVAILABLE_REASON", 0xe0821804},
                       {"DRIVER_AVAILABLE_SUBREASON", 3},
                       {"DRIVER_AVAILABLE_VERSION", 2},
                       {"DRIVER_AVAILABLE_FLAGS", 4},
                       {"DRIVER_AVAILABLE_PROGRAM_COUNTER", 0x123456789},
                       {"DRIVER_AVAILABLE_REASON_STRING", std::string(100, 'r')},
                       {"DRIVER_AVAILABLE_FILENAME", "wl_core.c"},
                       {"DRIVER_AVAILABLE_FUNCTION ", 17}});
}

// Holds 1 to n, so the value at index i is i + 1. After a cut, the last element tells whether the
// front of the array was kept.
Ref<prim::Array> values(int n) {
    auto a = prim::Array::make();
    for (int i = 0; i < n; ++i) a->append(prim::num(i + 1));
    return a;
}

TEST_F(MetricsLinkTest, WatchdogReports) {
    struct Case {
        const char* name;
        // Edits the fresh base report of the case: it removes a required entry or adds trap and
        // join-timeout data.
        std::function<void(prim::Dictionary&)> change;
        bool submitted;
        // An empty text means that no log line is checked for the case.
        const char* line;
        bool trap, join;
        uint32_t sequence;
        int signatures;
    };
    // Version and availability are required: without either, a line is logged and no record is
    // submitted. In the last case the report carries sequence 8 for the trap and 9 for the join
    // timeout, and both parts of the record are expected to show 9.
    const Case cases[] = {
        {"no version", [](prim::Dictionary& d) { d.remove("DRIVER_AVAILABLE_VERSION"); }, false,
         "WiFiMetricsManagerSubmitWatchdogEvent: null version", false, false, 0, 0},
        {"no available", [](prim::Dictionary& d) { d.remove("DRIVER_AVAILABLE"); }, false,
         "WiFiMetricsManagerSubmitWatchdogEvent: null available boolRef", false, false, 0, 0},
        {"plain report", [](prim::Dictionary&) {}, true, "WiFiMetricsManagerSubmitWatchdogEvent: Function name :Not a string",
         false, false, 0, 0},
        {"100 signatures are cut to 80",
         [](prim::Dictionary& d) {
             d.set("DRIVER_AVAILABLE_HAVE_EXT_TRAP", true);
             d.set("DRIVER_AVAILABLE_TRAP_SEQUENCE", 8);
             d.set("DRIVER_AVAILABLE_TRAP_SIGNATURE", values(100));
         },
         true, "", true, false, 8, 80},
        {"trap and join timeout share the sequence",
         [](prim::Dictionary& d) {
             d.set("DRIVER_AVAILABLE_HAVE_EXT_TRAP", true);
             d.set("DRIVER_AVAILABLE_TRAP_SEQUENCE", 8);
             d.set("DRIVER_AVAILABLE_TRAP_SIGNATURE", values(3));
             d.set("DRIVER_AVAILABLE_HAVE_JOIN_TIMEOUT_INFO", true);
             d.set("DRIVER_AVAILABLE_JOIN_TIMEOUT_SEQUENCE", 9);
             d.set("DRIVER_AVAILABLE_JOIN_TIMEOUT_CHANNEL", values(2));
         },
         true, "", true, true, 9, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        WiFiLoggingResetBuffer();
        // A new report per case, because the change function edits it in place and a removed key
        // would otherwise be missing from the cases that follow.
        auto report = watchdogReport();
        c.change(*report);
        WiFiMetricsManagerSubmitWatchdogEvent(device_.get(), report.get());
        auto r = records<QRMWiFiMetricsManagerWatchdogEvent>(0x9000E);
        if (*c.line) EXPECT_TRUE(logContains(c.line));
        ASSERT_EQ(r.size(), c.submitted ? 1u : 0u);
        // The refused cases have no record, so they must leave before r[0] is read.
        if (!c.submitted) continue;
        EXPECT_EQ(r[0].reason(), 0xe0821804u);
        EXPECT_EQ(r[0].version(), 2u);
        EXPECT_EQ(r[0].program_counter(), 0x123456789u);
        // The report holds 100 characters, of which the record keeps the first 62.
        EXPECT_EQ(r[0].reason_string(), std::string(62, 'r'));
        EXPECT_EQ(r[0].file_name(), "wl_core.c");
        EXPECT_EQ(r[0].function(), "");
        EXPECT_EQ(r[0].has_trap_info(), c.trap);
        EXPECT_EQ(r[0].has_join_timeout_info(), c.join);
        if (c.trap) {
            EXPECT_EQ(r[0].trap_info().sequence(), c.sequence);
            ASSERT_EQ(r[0].trap_info().signatures_size(), c.signatures);
            // With 100 signatures cut to 80, index 79 must hold 80. That shows the first 80 were
            // kept, not the last 80, which would end in 100.
            EXPECT_EQ(r[0].trap_info().signatures(c.signatures - 1), static_cast<uint32_t>(c.signatures));
        }
        if (c.join) {
            EXPECT_EQ(r[0].join_timeout_info().sequence(), c.sequence);
            EXPECT_EQ(r[0].join_timeout_info().channels_size(), 2);
        }
    }
    WiFiMetricsManagerSubmitWatchdogEvent(device_.get(), nullptr);
    EXPECT_TRUE(logContains("WiFiMetricsManagerSubmitWatchdogEvent: null driverAvailableEventDict"));
    // The temporary report lives until the end of the full expression, so the raw pointer stays
    // valid for the whole call.
    WiFiMetricsManagerSubmitWatchdogEvent(nullptr, watchdogReport().get());
    EXPECT_TRUE(logContains("WiFiMetricsManagerSubmitWatchdogEvent: null device"));
}

TEST_F(MetricsLinkTest, WatchdogAnswerMerge) {
    struct Case {
        const char* name;
        int32_t type;
        // A negative number leaves the key out of the dictionary, so a missing sequence can be
        // told apart from a sequence of 0.
        int64_t reportSequence; // -1: none
        int64_t answerSequence; // -1: none
        const char* line;
        const char* presentKey; // null: nothing merged
        const char* arrayKey;
    };
    // A merge needs a sequence on both sides, equal values and a known type. Report 8 with answer
    // 7 is refused, while 8 with 8 merges for type 1 as an extended trap and for type 2 as a join
    // timeout. In the refused rows the array key is one the base report lacks, so its absence
    // afterwards shows that nothing was copied.
    const Case cases[] = {
        {"sequences differ", 1, 8, 7, "driver availability sequence (8) vs trap dict sequence (7) mismatch", nullptr,
         "DRIVER_AVAILABLE_TRAP_SIGNATURE"},
        {"answer without sequence", 1, 8, -1, "trap dict didn't contain a sequence number", nullptr,
         "DRIVER_AVAILABLE_TRAP_SIGNATURE"},
        {"report without sequence", 1, -1, 8, "driver availability didn't contain a sequence number", nullptr,
         "DRIVER_AVAILABLE_TRAP_SIGNATURE"},
        {"extended trap", 1, 8, 8, "", "DRIVER_AVAILABLE_HAVE_EXT_TRAP", "DRIVER_AVAILABLE_KEY_TX_ERR_THRESH"},
        {"join timeout", 2, 8, 8, "", "DRIVER_AVAILABLE_HAVE_JOIN_TIMEOUT_INFO",
         "DRIVER_AVAILABLE_JOIN_TIMEOUT_NUM_JOIN_ATTEMPTS"},
        {"unknown type", 5, 8, 8, "unrecognized kWiFiMetricsManagerExtWatchDogInfoType (5)", nullptr,
         "DRIVER_AVAILABLE_TRAP_SIGNATURE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        auto report = watchdogReport();
        // The join-timeout row sets its sequence under this trap key as well, so both types are
        // matched through the same report entry.
        if (c.reportSequence >= 0) report->set("DRIVER_AVAILABLE_TRAP_SEQUENCE", c.reportSequence);
        // The arrays in the answer are keyed by numbers written as strings, and the same three
        // serve both types; the type decides which report keys they are stored under.
        auto answer = prim::dict({{"1", values(4)}, {"18", values(2)}, {"14", values(1)}});
        // The spelling of this key is part of the interface. With a different one the answer would
        // count as having no sequence, and the two merging rows would fail.
        if (c.answerSequence >= 0) answer->set("TRAP_SEQUENECE_NUM", c.answerSequence);
        __WiFiMetricsManagerMergeWatchdogInfo(c.type, report.get(), answer.get());
        if (*c.line) EXPECT_TRUE(logContains(c.line));
        if (c.presentKey) {
            EXPECT_TRUE(report->contains(c.presentKey));
            EXPECT_TRUE(report->contains(c.arrayKey));
        } else {
            EXPECT_FALSE(report->contains("DRIVER_AVAILABLE_HAVE_EXT_TRAP"));
            EXPECT_FALSE(report->contains(c.arrayKey));
        }
    }
    // What the report already holds is kept.
    auto report = watchdogReport();
    report->set("DRIVER_AVAILABLE_TRAP_SEQUENCE", 8);
    report->set("DRIVER_AVAILABLE_TRAP_SIGNATURE", values(1));
    // The sequences match, 8 and 8, so the merge is not refused early. The array still having one
    // element, not four, shows that existing entries win over the answer.
    __WiFiMetricsManagerMergeWatchdogInfo(1, report.get(), prim::dict({{"1", values(4)}, {"TRAP_SEQUENECE_NUM", 8}}).get());
    EXPECT_EQ(report->get<prim::Array>("DRIVER_AVAILABLE_TRAP_SIGNATURE")->size(), 1u);
}

// ---- Known networks --------------------------------------------------------------------------

TEST_F(MetricsLinkTest, KnownNetworkEventTypeBits) {
    struct Case {
        const char* name;
        Ref<prim::Dictionary> properties;
        uint32_t bits;
    };
    // The bits add up: a network that is both hidden and captive gives 0x04 | 0x10 = 0x14, and a
    // plain one gives 0.
    const Case cases[] = {
        {"plain", prim::dict({{"SSID_STR", "a"}}), 0},
        {"hidden captive", prim::dict({{"SSID_STR", "b"}, {"UserDirected", true}, {kWiFiNetworkCaptiveKey, true}}), 0x14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        c.properties->set("BSSID", "0a:0b:0c:01:02:03");
        auto n = network(c.properties);
        // The manager argument may be null here: the record is still submitted, with the event
        // type 3 passed through unchanged.
        WiFiMetricsManagerSubmitWiFiKnownNetworksEvent(nullptr, 3, n.get());
        auto r = records<QRMWiFiMetricsKnownNetworksEvent>(0x90011);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].event_type(), 3u);
        EXPECT_EQ(r[0].network_type_bit_map(), c.bits);
        EXPECT_EQ(r[0].oui(), std::string("\x0a\x0b\x0c", 3));
    }
}

TEST_F(MetricsLinkTest, MostUsedNetworksOrderAndCounts) {
    // Builds a network with a given usage and a last association the given number of seconds ago.
    // The first BSSID byte differs per network and identifies it in the record, which carries the
    // OUI and is not searched by name.
    auto known = [](const char* ssid, double usage, double joinedSecondsAgo, const char* bssid) {
        auto n = network(prim::dict({{"SSID_STR", ssid}, {"BSSID", bssid}}));
        WiFiNetworkSetNetworkUsage(n.get(), usage);
        WiFiNetworkSetLastAssociationDate(n.get(), 0, prim::Date::make(now() - joinedSecondsAgo).get());
        return n;
    };
    // Higher usage comes first, and equal usage is ordered by the more recent association. The
    // input order is five, yesterday, today; the two with usage 9 are split by 60 s against 86400
    // s, so the result is today, yesterday, five.
    setKnown({known("five", 5, 10, "05:00:00:00:00:01"), known("yesterday", 9, 86400, "09:00:00:00:00:01"),
              known("today", 9, 60, "0a:00:00:00:00:01")});
    WiFiMetricsManagerMetricQueryCallback(0x90004);
    auto r = records<QRMWiFiMetricNetworkPrefs>(0x90004);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].most_used_count(), 3u);
    EXPECT_EQ(r[0].pref_nets_count(), 3u);
    ASSERT_EQ(r[0].most_used_networks_size(), 3);
    // The OUI is packed into a number with its first byte on top: 0a:00:00 is 0x0A0000, and
    // shifting right by 16 leaves 0x0A.
    EXPECT_EQ(r[0].most_used_networks(0).ap_oui() >> 16, 0x0Au);
    EXPECT_EQ(r[0].most_used_networks(1).ap_oui() >> 16, 0x09u);
    EXPECT_EQ(r[0].most_used_networks(2).ap_oui() >> 16, 0x05u);
    // Without a stored score the score fields stay 0.
    EXPECT_EQ(r[0].most_used_networks(0).network_score(), 0u);
    EXPECT_TRUE(logContains("couldn't get network score dictionary (WiFiManagerCopyScoreForNetwork) for net with SSID: today"));

    // The count is 8-bit: 256 networks submit nothing, 257 one.
    for (size_t total : {size_t{256}, size_t{257}}) {
        SCOPED_TRACE(total);
        clearRecords();
        manager_->knownNetworks = prim::Array::make();
        for (size_t i = 0; i < total; ++i)
            manager_->knownNetworks->append(network(prim::dict({{"SSID_STR", "n" + std::to_string(i)}})));
        __WiFiMetricsManagerSubmitMostUsedNetworks(manager_.get());
        auto rs = records<QRMWiFiMetricNetworkPrefs>(0x90004);
        // The count wraps modulo 256: 256 becomes 0, which is treated as an empty list, and 257
        // becomes 1. The assertion also guards the read of rs[0] below.
        ASSERT_EQ(rs.size(), total == 256 ? 0u : 1u);
        if (!rs.empty()) EXPECT_EQ(rs[0].pref_nets_count(), 1u);
    }
}

TEST_F(MetricsLinkTest, CustomNetworkSettingsCountServices) {
    manager_->wifiPreferences = netstate::Preferences::create("metrics-tests", "com.corvex.wifi.plist");
    manager_->networkPreferences = netstate::Preferences::create("metrics-tests");
    ASSERT_TRUE(manager_->wifiPreferences && manager_->networkPreferences);
    // First link of the chain the metric follows: the network name leads to a set, the set lists
    // its services, and each service holds its proxy and address settings. The name has to equal
    // the SSID of a known network, and SET1 the key under "Sets".
    ASSERT_TRUE(manager_->wifiPreferences->setValue("Custom network settings", prim::dict({{"Cafe", "SET1"}})).ok());
    auto& prefs = *manager_->networkPreferences;
    ASSERT_TRUE(prefs.setValue("Sets", prim::dict({{"SET1", prim::dict({{"Network", prim::dict({{"Service",
        prim::dict({{"S1", prim::dict()}, {"S2", prim::dict()}})}})}})}})).ok());
    // S1 has both an automatic and a manual proxy key and a manual address; S2 has only a manual
    // proxy key, with the value 0, and a DHCP address. Each of the four counters below therefore
    // ends at 1.
    ASSERT_TRUE(prefs.setValue("NetworkServices",
        prim::dict({{"S1", prim::dict({{"Proxies", prim::dict({{"ProxyAutoConfigEnable", 1}, {"HTTPEnable", 1}})},
                                       {"IPv4", prim::dict({{"ConfigMethod", "Manual"}})}})},
                    {"S2", prim::dict({{"Proxies", prim::dict({{"HTTPSEnable", 0}})},
                                       {"IPv4", prim::dict({{"ConfigMethod", "DHCP"}})}})}})).ok());
    // Only "Cafe" has an entry in the custom settings, so one of the two known networks counts as
    // custom.
    setKnown({network(prim::dict({{"SSID_STR", "Cafe"}})), network(prim::dict({{"SSID_STR", "Home"}}))});
    WiFiMetricsManagerMetricQueryCallback(0x9000C);
    auto r = records<QRMWiFiMetricCustomNetworkSetting>(0x9000C);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].custom_network_count(), 1u);
    EXPECT_EQ(r[0].total_network_count(), 2u);
    EXPECT_EQ(r[0].auto_proxy_set_count(), 1u);   // both keys: automatic only
    EXPECT_EQ(r[0].manual_proxy_set_count(), 1u); // a present key counts, whatever its value
    EXPECT_EQ(r[0].static_set_count(), 1u);
    EXPECT_EQ(r[0].dhcp_set_count(), 1u);

    // An empty list submits nothing.
    clearRecords();
    manager_->knownNetworks = prim::Array::make();
    __WiFiMetricsManagerPrepareCustomNetworkSettingMetric(manager_.get());
    EXPECT_TRUE(records<QRMWiFiMetricCustomNetworkSetting>(0x9000C).empty());
    EXPECT_TRUE(logContains("null preferredNetworksCount"));
}

// ---- Over-the-air system information ----------------------------------------------------------

// A u32 length, a 24-byte header, 12 bytes of fixed fields, then an element.
Ref<prim::Data> beacon(uint8_t firstElement, std::string ssid) {
    // The 24 header bytes and 12 fixed bytes are filled with 0xEE, so a byte that was cleared
    // stands out. The element id lands at offset 36, its length at 37 and its content at 38.
    std::vector<uint8_t> frame(36, 0xEE);
    frame.push_back(firstElement);
    frame.push_back(static_cast<uint8_t>(ssid.size()));
    frame.insert(frame.end(), ssid.begin(), ssid.end());
    std::vector<uint8_t> bytes(4);
    // Counts the frame without the four length bytes: for "Home" it is 36 + 2 + 4 = 42, and the
    // whole buffer has 46 bytes. It is copied in the byte order of the machine.
    const uint32_t n = static_cast<uint32_t>(frame.size());
    std::memcpy(bytes.data(), &n, 4);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return prim::bytes(bytes);
}

TEST_F(MetricsLinkTest, OtaSystemInfoScrubsTheBeacon) {
    auto n = network(prim::dict({{"SSID_STR", "TesselHome"}, {"BSSID", "0a:1b:2c:3d:4e:5f"}}));
    auto data = beacon(0, "Home");
    // The call scrubs the caller's buffer in place, which is why the test can look for the result
    // in data itself.
    ASSERT_TRUE(WiFiMetricsManagerSubmitWiFiOtaSystemInfo(manager_.get(), n.get(), 0, data.get()));
    const uint8_t* frame = data->begin() + 4;
    // In an 802.11 management header the BSSID starts at offset 16. Its first three bytes, the
    // OUI, survive; the rest of the address and the other header fields are zeroed.
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(frame[i], (i >= 16 && i <= 18) ? 0xEE : 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame + 38), 4), std::string(4, '\0'));
    auto r = records<QRMWiFiOtaSystemInfo>(0x9005A);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].bssid(), "0a:1b:2c:3d:4e:5f");

    // A first element other than the SSID keeps its bytes.
    auto other = beacon(3, "ab");
    ASSERT_TRUE(WiFiMetricsManagerSubmitWiFiOtaSystemInfo(manager_.get(), n.get(), 0, other.get()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other->begin() + 4 + 38), 2), "ab");
    EXPECT_TRUE(logContains("OtaSystemInfo byte SSID not found. Element ID at position 4 is 2"));

    // Combined without a probe response element: nothing, the SSID already marked.
    clearRecords();
    // A fresh beacon is needed because the earlier call has already cleared the name in data.
    auto combo = beacon(0, "Home");
    EXPECT_FALSE(WiFiMetricsManagerSubmitWiFiOtaSystemInfo(manager_.get(), n.get(), 1, combo.get()));
    // Offset 42 is the first byte of the SSID: four length bytes plus 38. A call that returns
    // false can therefore still have changed the buffer, and a caller must not reuse it as if it
    // were untouched.
    EXPECT_EQ(combo->begin()[4 + 38], 13);
    EXPECT_TRUE(records<QRMWiFiOtaSystemInfo>(0x9005A).empty());

    // Bad input: null arguments, a frame shorter than its first element.
    EXPECT_FALSE(WiFiMetricsManagerSubmitWiFiOtaSystemInfo(nullptr, n.get(), 0, data.get()));
    EXPECT_TRUE(logContains("OtaSystemInfo null manager/network/beaconData"));
    // The length field claims 200 bytes but only three follow, too few to reach the first element
    // at offset 36.
    auto shortData = prim::bytes(std::vector<uint8_t>{200, 0, 0, 0, 1, 2, 3});
    EXPECT_FALSE(WiFiMetricsManagerSubmitWiFiOtaSystemInfo(manager_.get(), n.get(), 0, shortData.get()));
    // A length field past the record: the message carries what the record holds.
    clearRecords();
    auto longer = beacon(0, "Home");
    const uint32_t held = static_cast<uint32_t>(longer->size() - 4), claimed = 4000;
    // Overwrites the length in place: the buffer still holds 42 frame bytes while the field says
    // 4000. The submitted message must have 42 bytes, so the size is limited by the data and not
    // by the field.
    std::memcpy(const_cast<uint8_t*>(longer->begin()), &claimed, 4);
    ASSERT_TRUE(WiFiMetricsManagerSubmitWiFiOtaSystemInfo(manager_.get(), n.get(), 0, longer.get()));
    auto clipped = records<QRMWiFiOtaSystemInfo>(0x9005A);
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_EQ(clipped[0].beacon_info().size(), held);
}

} // namespace
