// Walk-out detection and roam steering of the trigger-disconnect decision
// in RNF mode: the walk-out score over walking RSSI samples, the roam cache's
// verdict, and the roam asked of the driver before a disconnect.
#include <gtest/gtest.h>

#include <vector>

#include "wifi/daemon/linkquality/tests/lqa_support.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"

namespace dmtest {
namespace {

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

constexpr int kWalking = 2;

struct Sample {
    int rssi;
    int motion = kWalking;
};

// The RSSI history from the oldest sample to the newest (stored newest first).
Ref<Array> history(const std::vector<Sample>& oldestFirst) {
    auto h = Array::make();
    for (const auto& s : oldestFirst) h->insert(0, prim::dict({{"RSSI", s.rssi}, {"motion-state", s.motion}}));
    return h;
}

// The driver's roam parameters on en0, or null before any were set.
Ref<Dictionary> roamParams() {
    return prim::cast<Dictionary>(
        deviceports::matchingService(deviceports::Matching::byBSDName("en0")).property("IO80211InterfaceRoamParams"));
}

int64_t roamOffset() {
    auto p = roamParams();
    return p ? p->getInt("IO80211InterfaceRoamProfileOffset").value_or(-1) : -1;
}

class LQAWalkOutRoam : public LinkQualityTest {
protected:
    void SetUp() override {
        LinkQualityTest::SetUp();
        joinCafe();
        lqa_->interfaceName = prim::str("en0");
        ASSERT_EQ(WiFiLQAMgrSetLQAEnable(lqa_, true, true), 0);
        ASSERT_EQ(WiFiLQAMgrSetRNFState(lqa_, true), 0);
    }
};

TEST_F(LQAWalkOutRoam, WalkOutScoresASteadyFallWhileWalking) {
    const struct Case {
        const char* name;
        std::vector<Sample> samples;
        bool edge;
        bool flagged;   // the report carries the detection (edge BSS, started below -69)
        double score;   // of a flagged detection
        bool walkout;   // `userWalkout`
    } cases[] = {
        {"three falls, drop 9", {{-70}, {-72}, {-75}, {-79}}, true, true, 0.75, true},
        {"three falls, drop 9, not an edge BSS", {{-70}, {-72}, {-75}, {-79}}, false, false, 0, false},
        {"a gentle fall of 3", {{-70}, {-71}, {-72}, {-73}}, true, false, 0, false},
        {"drop 12", {{-70}, {-74}, {-78}, {-82}}, true, true, 0.9, true},
        {"three falls below -80, drop 5", {{-81}, {-83}, {-84}, {-86}}, true, true, 0.5, true},
        {"a fourth fall keeps the 0.5", {{-81}, {-83}, {-84}, {-86}, {-86}}, true, true, 0.5, true},
        {"three rises of 6 after it clear it", {{-70}, {-72}, {-75}, {-79}, {-77}, {-75}, {-73}}, true, false, 0,
         false},
        {"a sample not walking is skipped", {{-70}, {-72}, {-72, 0}, {-75}, {-79}, {-80}}, true, true, 0.75, true},
        {"a rise of 1 keeps the run", {{-70}, {-73}, {-72}, {-76}, {-80}}, true, true, 0.75, true},
        {"only three samples", {{-70}, {-75}, {-80}}, true, false, 0, false},
        {"not walking", {{-70, 0}, {-72, 0}, {-75, 0}, {-79, 0}}, true, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lqa_->rssiHistory = history(c.samples);
        auto newest = prim::dict({{"RSSI", c.samples.back().rssi}});
        EXPECT_EQ(__WiFiLQAMgrDetectWalkOut(lqa_, newest.get(), c.edge), c.walkout);
        EXPECT_EQ(lqa_->userWalkout, c.walkout);
        EXPECT_EQ(newest->getInt("userCoverageWalkout").has_value(), c.flagged);
        if (c.flagged) EXPECT_DOUBLE_EQ(*newest->getDouble("userCoverageWalkoutConfidenceScore"), c.score);
    }
}

TEST_F(LQAWalkOutRoam, WalkOutNeedsRnfModeAndWholeSamples) {
    const auto falling = std::vector<Sample>{{-70}, {-72}, {-75}, {-79}};
    lqa_->rssiHistory = history(falling);
    ASSERT_EQ(WiFiLQAMgrSetRNFState(lqa_, false), 0);
    lqa_->userWalkout = true;
    EXPECT_FALSE(__WiFiLQAMgrDetectWalkOut(lqa_, nullptr, true));
    EXPECT_FALSE(lqa_->userWalkout);
    ASSERT_EQ(WiFiLQAMgrSetRNFState(lqa_, true), 0);

    const struct Case {
        const char* name;
        Ref<Dictionary> broken;
        const char* line;
    } cases[] = {
        {"a sample without RSSI", prim::dict({{"motion-state", kWalking}}), "rssiNumRef is NULL!"},
        {"a sample without motion", prim::dict({{"RSSI", -71}}), "motionStateRef is NULL!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lqa_->rssiHistory = history(falling);
        lqa_->rssiHistory->insert(2, c.broken);
        WiFiLoggingResetBuffer();
        EXPECT_FALSE(__WiFiLQAMgrDetectWalkOut(lqa_, nullptr, true));
        EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
    }
    lqa_->rssiHistory = history({{-70}, {-75}, {-80}});
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(__WiFiLQAMgrDetectWalkOut(lqa_, nullptr, true));
    EXPECT_TRUE(logHas("Insufficient samples for walk out detection"));
}

TEST_F(LQAWalkOutRoam, TheRoamCacheSaysWhetherARoamCouldHelp) {
    auto state = [](std::initializer_list<std::pair<const char*, prim::ValueArg>> keys) {
        auto d = Dictionary::make();
        for (const auto& [k, v] : keys) d->set(k, v);
        return d;
    };
    auto cache = [](std::initializer_list<int> rssis) {
        auto a = Array::make();
        for (int r : rssis) a->append(prim::dict({{"RSSI", r}}));
        return a;
    };
    auto scanned = [&](int age, Ref<Array> candidates) {
        auto s = state({{"ROAM_SCAN_COUNT", 1}, {"ROAM_SCAN_AGE", age}, {"RSSI", -86}});
        if (candidates) s->set("ROAM_CACHE", candidates);
        return s;
    };
    const struct Case {
        const char* name;
        Ref<Dictionary> roamState; // null: the report has none
        double roamTriggeredAgo;   // 0: no roam asked for
        bool triggered;
        bool possible;
    } cases[] = {
        {"no roam state", nullptr, 0, false, true},
        {"no roam scan yet", state({{"ROAM_SCAN_COUNT", 0}, {"ROAM_SCAN_AGE", 5000}}), 0, false, true},
        {"no scan age", state({{"ROAM_SCAN_COUNT", 1}}), 0, false, true},
        {"scanned 1.5 s ago", scanned(1500, cache({-60})), 0, false, false},
        {"scanned 12 s ago", scanned(12000, cache({-95})), 0, false, true},
        {"a strong candidate", scanned(5000, cache({-70})), 0, false, true},
        {"candidates too weak", scanned(5000, cache({-95, -90})), 0, false, false},
        {"no cache", scanned(5000, nullptr), 0, false, false},
        {"no current RSSI", state({{"ROAM_SCAN_COUNT", 1}, {"ROAM_SCAN_AGE", 5000}}), 0, false, true},
        {"a candidate 5 dB better", scanned(5000, cache({-81})), 0, false, true},
        {"a candidate 4 dB better", scanned(5000, cache({-82})), 0, false, false},
        {"better, a roam asked 2 s ago and pending", scanned(5000, cache({-81})), 2, true, true},
        {"better, a roam asked 2 s ago and withdrawn", scanned(5000, cache({-81})), 2, false, false},
        {"better, a roam asked 6 s ago", scanned(5000, cache({-81})), 6, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = prim::dict({{"RSSI", -86}});
        if (c.roamState) r->set("ROAM_STATE", c.roamState);
        lqa_->lqmReports = Array::make();
        lqa_->lqmReports->append(r);
        lqa_->roamTriggerTime = c.roamTriggeredAgo ? now() - c.roamTriggeredAgo : 0;
        lqa_->roamTriggered = c.triggered;
        EXPECT_EQ(__WiFiLQAMgrEvaluateRoamCache(lqa_), c.possible);
    }
    auto unnamed = Array::make();
    unnamed->append(prim::dict({{"CHANNEL", 6}}));
    lqa_->lqmReports = Array::make();
    lqa_->lqmReports->append(prim::dict({{"RSSI", -86}, {"ROAM_STATE", scanned(5000, unnamed)}}));
    WiFiLoggingResetBuffer();
    EXPECT_TRUE(__WiFiLQAMgrEvaluateRoamCache(lqa_));
    EXPECT_TRUE(logHas("roamCandidateRssi is NULL!"));
    ASSERT_EQ(WiFiLQAMgrSetRNFState(lqa_, false), 0);
    EXPECT_TRUE(__WiFiLQAMgrEvaluateRoamCache(lqa_)) << "outside RNF mode the cache is not consulted";
}

// A bad link that can roam, as the decision sees it in RNF mode.
class LQARoamSteering : public LQAWalkOutRoam {
protected:
    void SetUp() override {
        LQAWalkOutRoam::SetUp();
        WiFiLQAMgrSetTrgDiscLoggingEnabled(false);
        badLinkPastGrace();
        lqa_->apEnvironment = 4; // several access points: a roam is possible
        WiFiLQAMgrRegisterTriggerDisconnectCallback(
            lqa_, [](WiFiLQAMgr*, prim::String*, void* context, int32_t, prim::Value*) { ++*static_cast<int*>(context); },
            &disconnects_);
    }
    // Bracket 1's aggressive row {15 frames, 25 %, retry 0} fires at -88.
    void badReport(int rssi = -88, int frames = 20, int fail = 10, Ref<Dictionary> roamState = nullptr) {
        auto r = prim::dict({{"LQMTIMESTAMP", prim::Date::now()},
                             {"RSSI", rssi},
                             {"TXFRAMES", frames},
                             {"TXFAIL", fail},
                             {"TXRETRANS", 1}});
        if (roamState) r->set("ROAM_STATE", roamState);
        lqa_->lqmReports = Array::make();
        lqa_->lqmReports->append(r);
    }
    bool check() {
        const bool answer = __WiFiLQAMgrCheckTriggerDisconnect(lqa_, 0, 0);
        if (answer) __WiFiLQAMgrTriggerDisconnect(lqa_, nullptr);
        return answer;
    }
    int disconnects_ = 0;
};

TEST_F(LQARoamSteering, ARoamIsAskedFirstAndTheLinkGoesWhenItDoesNotHappen) {
    badReport();
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(check());
    EXPECT_EQ(disconnects_, 0);
    EXPECT_TRUE(lqa_->roamTriggered);
    EXPECT_EQ(roamOffset(), 1) << "the driver is asked to roam";
    EXPECT_TRUE(logHas("Overriding TriggerDisconnect decision for Roam"));
    EXPECT_TRUE(logHas("TrgDiscStatus 327683 [Rssi -88")) << WiFiLoggingCopyBufferText(); // 0x50003

    // Still waiting 5 s on.
    lqa_->roamTriggerTime = now() - 5;
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(check());
    EXPECT_TRUE(logHas("Not Roamed for 5.0")) << WiFiLoggingCopyBufferText();

    // No roam after 11 s: the link goes, the step's bit stored with the word.
    lqa_->roamTriggerTime = now() - 11;
    EXPECT_TRUE(check());
    EXPECT_EQ(disconnects_, 1);
    EXPECT_EQ(lqa_->lastTrgDiscStatus, kTrgDiscStatusDecision | kTrgDiscStatusTxPer | kTrgDiscStatusRoamStep);
}

TEST_F(LQARoamSteering, WithoutAPossibleRoamOrOnAWalkOutTheLinkGoesAtOnce) {
    // The roam cache was scanned 1.5 s ago and found nothing.
    badReport(-88, 20, 10, prim::dict({{"ROAM_SCAN_COUNT", 1}, {"ROAM_SCAN_AGE", 1500}, {"RSSI", -88}}));
    lqa_->lastTrgDiscStatus = 0;
    WiFiLoggingResetBuffer();
    EXPECT_TRUE(check());
    EXPECT_EQ(disconnects_, 1);
    EXPECT_FALSE(lqa_->roamTriggered);
    EXPECT_EQ(roamOffset(), -1) << "no roam asked";
    EXPECT_TRUE(logHas("Not Triggering Roaming - userWalkout 0, possibleRoam 0"));
    EXPECT_EQ(lqa_->lastTrgDiscStatus, 0u) << "a direct disconnect stores no word";

    // A walk-out on an edge BSS: no roam is asked either.
    joinCafe();
    lqa_->lqaState = kLQAStateBadLink;
    lqa_->linkUpTime = now() - 60;
    lqa_->apEnvironment = 4;
    lqa_->edgeBss = true;
    lqa_->rssiHistory = history({{-70}, {-72}, {-75}, {-79}});
    badReport(-88);
    WiFiLoggingResetBuffer();
    EXPECT_TRUE(check());
    EXPECT_EQ(disconnects_, 2);
    EXPECT_TRUE(logHas("Not Triggering Roaming - userWalkout 1, possibleRoam 1")) << WiFiLoggingCopyBufferText();
}

TEST_F(LQARoamSteering, TheRequestIsWithdrawnWhenErrorsBackDownOrTheLinkIsGood) {
    badReport();
    ASSERT_FALSE(check());
    ASSERT_TRUE(lqa_->roamTriggered);
    const double asked = lqa_->roamTriggerTime;
    // 1 failure in 20 frames: under bracket 1's improved fraction (10 %).
    badReport(-88, 20, 1);
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(check());
    EXPECT_FALSE(lqa_->roamTriggered);
    EXPECT_EQ(lqa_->roamTriggerTime, asked) << "the time of the request stays";
    EXPECT_EQ(roamOffset(), 0);
    EXPECT_TRUE(logHas("Improved PER, TxFrms 20 TxFail 1"));

    // Asked again, then the link turns good: withdrawn, time cleared.
    badReport();
    lqa_->roamTriggerTime = 0;
    ASSERT_FALSE(check());
    ASSERT_EQ(roamOffset(), 1);
    WiFiLQAMgrLQMNotify(lqa_, prim::dict({{"LQMTIMESTAMP", prim::Date::now()}, {"RSSI", -50}}).get());
    EXPECT_EQ(lqa_->lqaState, kLQAStateGoodLinkIdle);
    EXPECT_FALSE(lqa_->roamTriggered);
    EXPECT_EQ(lqa_->roamTriggerTime, 0);
    EXPECT_EQ(roamOffset(), 0);

    // Association events and waking clear the marks without the driver.
    for (int event : {0, 1}) {
        SCOPED_TRACE(event);
        lqa_->roamTriggered = true;
        lqa_->roamTriggerTime = now();
        if (event == 0)
            joinCafe();
        else
            ASSERT_EQ(WiFiLQAMgrSetSystemWakeState(lqa_, !lqa_->systemPowerOn), 0);
        EXPECT_FALSE(lqa_->roamTriggered);
        EXPECT_EQ(lqa_->roamTriggerTime, 0);
        EXPECT_EQ(roamOffset(), 0);
    }
    EXPECT_EQ(disconnects_, 0);
}

} // namespace
} // namespace dmtest
