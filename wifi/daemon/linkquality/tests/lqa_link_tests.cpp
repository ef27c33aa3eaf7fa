// Link states: association events and link reports move the link between
// Unassociated, GoodLinkIdle and BadLink; reports are kept, scored and
// reported to the network-health service.
#include <gtest/gtest.h>

#include "wifi/daemon/linkquality/tests/lqa_support.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"

namespace dmtest {
namespace {

Ref<Dictionary> report(std::optional<int> rssi, Ref<Dictionary> extra = Dictionary::make()) {
    auto r = prim::dict({{"LQMTIMESTAMP", prim::Date::now()}});
    if (rssi) r->set("RSSI", *rssi);
    for (const auto& [key, value] : *extra) r->set(key, value);
    return r;
}

using LQALink = LinkQualityTest;

TEST_F(LQALink, ReportsMoveTheLinkBetweenStatesByRssiWithHysteresis) {
    const struct {
        const char* name;
        int32_t from;
        std::optional<int> rssi;
        double recoveredSecondsAgo; // 0: none yet
        bool enabled;
        int32_t to;
    } cases[] = {
        {"good stays good above the poor threshold", kLQAStateGoodLinkIdle, -79, 0, true, kLQAStateGoodLinkIdle},
        {"good turns bad at the poor threshold", kLQAStateGoodLinkIdle, -80, 0, true, kLQAStateBadLink},
        {"good turns bad below it", kLQAStateGoodLinkIdle, -95, 0, true, kLQAStateBadLink},
        {"a report without RSSI changes nothing", kLQAStateGoodLinkIdle, std::nullopt, 0, true, kLQAStateGoodLinkIdle},
        {"bad turns good above the good threshold", kLQAStateBadLink, -74, 0, true, kLQAStateGoodLinkIdle},
        {"bad stays bad at the good threshold", kLQAStateBadLink, -75, 0, true, kLQAStateBadLink},
        {"bad stays bad 4 s after recovering", kLQAStateBadLink, -76, 4, true, kLQAStateBadLink},
        {"bad turns good 6 s after recovering", kLQAStateBadLink, -76, 6, true, kLQAStateGoodLinkIdle},
        {"bad stays bad below the poor threshold", kLQAStateBadLink, -81, 60, true, kLQAStateBadLink},
        {"bad without RSSI stays bad", kLQAStateBadLink, std::nullopt, 60, true, kLQAStateBadLink},
        {"probing turns good", kLQAStateBadLinkActiveProbe, -70, 0, true, kLQAStateGoodLinkIdle},
        {"roam wait turns good", kLQAStateBadLinkRoamWait, -70, 0, true, kLQAStateGoodLinkIdle},
        {"disabled, nothing moves", kLQAStateGoodLinkIdle, -95, 0, false, kLQAStateGoodLinkIdle},
        {"a bogus state stays", 9, -95, 0, true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        joinCafe();
        lqa_->lqaEnable = c.enabled;
        lqa_->lqaState = c.from;
        lqa_->currentRssi = c.rssi.value_or(-90);
        if (c.recoveredSecondsAgo)
            lqa_->rssiRecoveryTime = prim::Date::now()->secondsSinceReferenceDate() - c.recoveredSecondsAgo;
        WiFiLQAMgrLQMNotify(lqa_, report(c.rssi).get());
        EXPECT_EQ(lqa_->lqaState, c.to);
        if (c.from == 9) EXPECT_TRUE(logHas("Bogus state 9"));
    }
}

TEST_F(LQALink, AFirstReportAboveThePoorThresholdStartsTheRecoveryHold) {
    joinCafe();
    WiFiLQAMgrLQMNotify(lqa_, report(-85).get());
    ASSERT_EQ(lqa_->lqaState, kLQAStateBadLink);
    EXPECT_EQ(lqa_->rssiRecoveryTime, 0);
    WiFiLQAMgrLQMNotify(lqa_, report(-76).get()); // the hold starts with the RSSI kept from it
    WiFiLQAMgrLQMNotify(lqa_, report(-76).get());
    EXPECT_NE(lqa_->rssiRecoveryTime, 0);
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink) << "not 5 s yet";
    WiFiLQAMgrLQMNotify(lqa_, report(-74).get());
    EXPECT_EQ(lqa_->lqaState, kLQAStateGoodLinkIdle) << "above the good threshold at once";
    EXPECT_TRUE(logHas("LQAManager: GoodLinkRssi -74"));
}

TEST_F(LQALink, AssociationEventsResetTheLinkContext) {
    // A roam while unassociated is unexpected, and still a good link.
    WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe").get(), 2, false);
    EXPECT_EQ(lqa_->lqaState, kLQAStateGoodLinkIdle);
    EXPECT_TRUE(logHas("Unexpected Event 2 currState UnassociatedState"));
    WiFiLQAMgrLQMNotify(lqa_, report(-85).get());
    ASSERT_EQ(lqa_->lqaState, kLQAStateBadLink);
    lqa_->initProbeHappened = lqa_->gatewayPingable = true;
    lqa_->gatewayARPState = 1;
    lqa_->rssiRecoveryTime = 5;

    WiFiLQAMgrLinkStateNotify(lqa_, nullptr, 0, false);
    EXPECT_TRUE(logHas("curNetwork is NULL in Event 0"));
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink);
    EXPECT_EQ(lqa_->rssiRecoveryTime, 5) << "a missing network returns at once";

    WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe").get(), 2, true);
    EXPECT_EQ(lqa_->lqaState, kLQAStateGoodLinkIdle);
    EXPECT_TRUE(lqa_->edgeBss);
    EXPECT_TRUE(lqa_->lqmReports->empty());
    EXPECT_TRUE(lqa_->initProbeHappened && lqa_->gatewayPingable) << "a roam keeps what it knows of the router";
    EXPECT_EQ(lqa_->currentRssi, -85);
    EXPECT_EQ(lqa_->rssiRecoveryTime, 0);

    WiFiLQAMgrLinkStateNotify(lqa_, nullptr, 1, false);
    EXPECT_EQ(lqa_->lqaState, kLQAStateUnassociated);
    EXPECT_FALSE(lqa_->currentNetwork);
    EXPECT_FALSE(lqa_->initProbeHappened || lqa_->gatewayPingable);
    EXPECT_EQ(lqa_->currentRssi, 0);
    EXPECT_EQ(lqa_->gatewayARPState, 0);
    EXPECT_GT(lqa_->activeProbeTimer->nextFireTime() - runloop::Clock::now(), std::chrono::hours(24 * 365 * 9));

    WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe").get(), 5, false);
    EXPECT_TRUE(logHas("Unknown Link State Notification 5"));
    EXPECT_EQ(lqa_->lqaState, kLQAStateUnassociated);
    // A join takes the device's interface name, which roam requests and the
    // disconnect callback go by.
    lqa_->interfaceName = nullptr;
    joinCafe();
    ASSERT_TRUE(lqa_->interfaceName);
    EXPECT_EQ(lqa_->interfaceName->value(), "en0");
}

TEST_F(LQALink, ReportsAreKeptSixDeepAndSamplesTwentyDeep) {
    joinCafe();
    for (int i = 0; i < 25; ++i) WiFiLQAMgrLQMNotify(lqa_, report(-40 - i).get());
    ASSERT_EQ(lqa_->lqmReports->size(), 6u);
    EXPECT_EQ(lqa_->lqmReports->get<Dictionary>(0)->getInt("RSSI"), -64) << "newest first";
    ASSERT_EQ(lqa_->rssiHistory->size(), 20u);
    EXPECT_EQ(lqa_->rssiHistory->get<Dictionary>(19)->getInt("RSSI"), -45);
    EXPECT_EQ(__WiFiLQAMgrGetLongWindowRSSI(lqa_), (-59 - 60 - 61 - 62 - 63 - 64) / 6);

    // A link-down report is no report.
    EXPECT_EQ(WiFiLQAMgrLQMNotify(lqa_, report(-90, prim::dict({{"LINK_CHANGED_IS_LINKDOWN", 1}})).get()), 0.0f);
    EXPECT_EQ(lqa_->lqmReports->get<Dictionary>(0)->getInt("RSSI"), -64);
    EXPECT_EQ(WiFiLQAMgrLQMNotify(lqa_, nullptr), 0.0f);
    EXPECT_TRUE(logHas("lqmDict is null"));

    // A report without RSSI is kept; it ends the long window.
    WiFiLQAMgrLQMNotify(lqa_, report(std::nullopt).get());
    EXPECT_EQ(lqa_->lqmReports->size(), 6u);
    EXPECT_EQ(__WiFiLQAMgrGetLongWindowRSSI(lqa_), 0);
}

// The statistics line names each rate by what it is: transmit, receive,
// then the fallback rate.
TEST_F(LQALink, TheStatisticsLineNamesTheRatesItPrints) {
    joinCafe();
    lqa_->lastStatsLogTime = 0;
    WiFiLQAMgrLQMNotify(lqa_, report(-60, prim::dict({{"TXRATE", 72}, {"RXRATE", 65}, {"TXFBRATE", 24},
                                                     {"TXFRAMES", 40}, {"TXFAIL", 10}}))
                                  .get());
    EXPECT_TRUE(logHas("TxPer: 25.0% (40)"));
    EXPECT_TRUE(logHas("TxRate: 72 RxRate: 65 FBRate: 24 ")) << "the receive rate under its own label";
}

TEST_F(LQALink, UnassociatedReportsAreDroppedWhileTheDeviceHasNoNetwork) {
    EXPECT_EQ(WiFiLQAMgrLQMNotify(lqa_, report(-50).get()), 0.0f);
    EXPECT_TRUE(lqa_->lqmReports->empty());
    EXPECT_EQ(lqa_->lqaState, kLQAStateUnassociated);
    EXPECT_TRUE(logHas("LQAManager LQM Event in UnassociatedState"));
}

TEST(LQAScore, LongWindowRssiByBand) {
    const struct {
        int32_t rssi;
        bool fiveGHz;
        float score;
    } cases[] = {{-60, true, 1.0f},  {-60, false, 0.7f}, {-66, true, 0.5f}, {-65, true, 1.0f}, {-55, false, 0.9f},
                 {-84, false, 0.1f}, {-82, true, 0.3f},  {-100, false, 0.0f}, {50, false, 0.0f}, {-15, false, 1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(WiFiLQAMgrScaledLinkScore(c.rssi, c.fiveGHz), c.score) << c.rssi << " " << c.fiveGHz;
}

TEST_F(LQALink, TheScoreUsesTheCurrentNetworksBand) {
    joinCafe("00:1a:2b:3c:4d:5e", 36);
    EXPECT_FLOAT_EQ(WiFiLQAMgrLQMNotify(lqa_, report(-60).get()), 1.0f);
    joinCafe("00:1a:2b:3c:4d:5e", 6);
    EXPECT_FLOAT_EQ(WiFiLQAMgrLQMNotify(lqa_, report(-60).get()), 0.7f);
}

TEST_F(LQALink, GoodLinkBeaconsAdaptTheBeaconRowsUntilTheNextNetwork) {
    joinCafe();
    WiFiLQAMgrLQMNotify(lqa_, report(-50, prim::dict({{"RXBEACONSCHED", 20}, {"RXBEACONFRMS", 10}})).get());
    EXPECT_FLOAT_EQ(lqa_->rssiBracketConfig[1].bcnPer.bcnTxPer, 0.75f);
    EXPECT_FLOAT_EQ(lqa_->rssiBracketConfig[2].bcnPer.bcnTxPer, 0.75f);
    WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe").get(), 2, false);
    EXPECT_FLOAT_EQ(lqa_->rssiBracketConfig[1].bcnPer.bcnTxPer, 0.9f);
    EXPECT_EQ(lqa_->beaconTotals[0], 0u);
}

TEST_F(LQALink, GoodAndBadAreReportedToTheNetworkHealthServiceWithTheBssid) {
    joinCafe("01:02:03:04:05:06");
    WiFiLQAMgrLQMNotify(lqa_, report(-85).get());
    WiFiLQAMgrLQMNotify(lqa_, report(-60).get());
    const uint64_t bssid = 0x060504030201ull;
    const std::vector<malaise::SentReport> expected = {
        {"com.corvex.wifimanager.link-quality", {{0, 0}, {1, bssid}}},
        {"com.corvex.wifimanager.link-quality", {{0, 1}, {1, bssid}}},
        {"com.corvex.wifimanager.link-quality", {{0, 0}, {1, bssid}}},
    };
    EXPECT_EQ(malaise::copySentReports(), expected);

    lqa_->lqaMode = 0; // monitoring off: nothing is reported
    malaise::clearSentReports();
    joinCafe();
    WiFiLQAMgrLQMNotify(lqa_, report(-85).get());
    EXPECT_TRUE(malaise::copySentReports().empty());
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink);
}

TEST(LQABssid, ParsedFirstOctetLowest) {
    const struct {
        const char* bssid;
        uint64_t value;
    } cases[] = {{"01:02:03:04:05:06", 0x060504030201ull}, {"a:b:c:d:e:f", 0x0f0e0d0c0b0aull},
                 {"not a bssid", 0},   {"01:02:03:04:05:06:07:08:09", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(__WiFiLQAMgrGetCurBssid(known("Cafe", prim::dict({{"BSSID", c.bssid}})).get()), c.value) << c.bssid;
    EXPECT_EQ(__WiFiLQAMgrGetCurBssid(known("Cafe").get()), 0u);
    EXPECT_EQ(__WiFiLQAMgrGetCurBssid(nullptr), 0u);
}

TEST_F(LQALink, RouterAddressAndGatewayArpState) {
    WiFiLQAMgrSetRouterIpv4Addr(lqa_, en0_.get(), prim::dict({{"Addresses", prim::array({"10.0.0.2"})}}).get());
    EXPECT_TRUE(logHas("LQAManager IPAddr is NULL"));
    EXPECT_FALSE(lqa_->routerIPv4Address);
    WiFiLQAMgrSetRouterIpv4Addr(lqa_, en0_.get(), prim::dict({{"ARPResolvedIPAddress", "10.0.0.1"}}).get());
    ASSERT_TRUE(lqa_->routerIPv4Address);
    EXPECT_EQ(lqa_->routerIPv4Address->value(), "10.0.0.1");

    EXPECT_EQ(WiFiLQAMgrSetGatewayARPState(lqa_, en0_.get(), 1), 0);
    EXPECT_TRUE(logHas("GatewayARPState Expired"));
    EXPECT_EQ(WiFiLQAMgrSetGatewayARPState(lqa_, en0_.get(), 1), kWiFiLQAMgrFailure) << "unchanged";
    EXPECT_EQ(WiFiLQAMgrSetGatewayARPState(lqa_, en0_.get(), 2), 0);
    EXPECT_TRUE(logHas("GatewayARPState Alive"));
    EXPECT_EQ(WiFiLQAMgrSetGatewayARPState(nullptr, en0_.get(), 2), kWiFiLQAMgrFailure);
}

} // namespace
} // namespace dmtest
