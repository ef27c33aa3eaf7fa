// The network-health inputs of the decision (the continuation's verdict and
// DNS failures), its metrics records, and the prompt that asks the user
// first, answered both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/linkquality/tests/lqa_support.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"
#include "wifi/daemon/metrics/wifi_metrics.h"

namespace dmtest {
namespace {

using namespace std::chrono_literals;

Ref<Dictionary> failing(int rssi) {
    return prim::dict({{"LQMTIMESTAMP", prim::Date::now()},
                       {"RSSI", rssi},
                       {"TXFRAMES", 10},
                       {"TXFAIL", 5},
                       {"TXRETRANS", 31}});
}

class LQAHealth : public LinkQualityTest {
protected:
    void SetUp() override {
        LinkQualityTest::SetUp();
        WiFiLQAMgrSetTrgDiscLoggingEnabled(false);
        badLinkPastGrace();
        WiFiLQAMgrRegisterTriggerDisconnectCallback(
            lqa_,
            [](WiFiLQAMgr*, prim::String*, void* context, int32_t, prim::Value* reason) {
                auto* self = static_cast<LQAHealth*>(context);
                ++self->disconnects_;
                auto* text = dynamic_cast<prim::String*>(reason);
                self->reason_ = text ? text->value() : "";
            },
            this);
    }
    void newest(int rssi) {
        lqa_->lqmReports = Array::make();
        lqa_->lqmReports->append(failing(rssi));
    }
    bool check() {
        const bool answer = __WiFiLQAMgrCheckTriggerDisconnect(lqa_, 0, 0);
        if (answer) __WiFiLQAMgrTriggerDisconnect(lqa_, nullptr);
        return answer;
    }
    // The identifier of the trigger-disconnect prompt once it is shown.
    uint64_t shownPrompt() {
        namespace un = tessel::usernotification;
        uint64_t shown = 0;
        EXPECT_TRUE(loop().runUntil(
            [&] {
                for (const auto& a : un::copyShownAlerts())
                    if (a.contents && a.contents->getString(un::kAlertHeaderKey) == "WiFi Trigger Disconnect")
                        shown = a.identifier;
                return shown != 0;
            },
            5s));
        return shown;
    }
    int disconnects_ = 0;
    std::string reason_;
};

TEST_F(LQAHealth, TheLatestEventConfirmsOrVetoesADeferredDecision) {
    const struct Case {
        const char* name;
        int32_t impact;
        bool rnf;
        int rssi;
        bool td1;
        int32_t dataStall;
        float policy;
        bool cellData;
        int disconnects;
    } cases[] = {
        {"an application on Wi-Fi, no scores", 0x20, false, -82, false, 65535, 2.0f, true, 1},
        {"no application on Wi-Fi", 0, false, -82, false, 65535, 2.0f, true, 0},
        {"RNF at -80 with a data-stall score", 0x20, true, -80, false, 40, 2.0f, true, 0},
        {"RNF at -80, a TD1.0 signal outweighs the data-stall score", 0x20, true, -80, true, 40, 2.0f, true, 1},
        {"RNF at -80 with a policy score", 0x20, true, -80, true, 65535, 0.5f, true, 0},
        {"RNF at -92 with a data-stall score", 0x20, true, -92, false, 40, 2.0f, true, 1},
        {"RNF without cellular data", 0x20, true, -92, false, 65535, 2.0f, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disconnects_ = 0;
        lqa_->audioAccessory = false;
        lqa_->lqaState = kLQAStateBadLink;
        lqa_->aggrTD = lqa_->rnfState = c.rnf;
        lqa_->currentRssi = c.rssi;
        newest(c.rssi);
        lqa_->trgDiscSignalFired = c.td1;
        lqa_->impactFlags = c.impact;
        lqa_->dataStallScore = c.dataStall;
        lqa_->appPolicyScore = c.policy;
        lqa_->appCellularDataAllowed = c.cellData;
        lqa_->linkEventHappened = false;
        lqa_->waitingForCallback = true;
        lqa_->lastTrgDiscStatus = kTrgDiscStatusDecision | kTrgDiscStatusTxPer;
        __WiFiLQAMgrMalaiseInputCallBack(lqa_);
        EXPECT_EQ(disconnects_, c.disconnects);
        EXPECT_FALSE(lqa_->waitingForCallback);
        EXPECT_EQ(bool(lqa_->lastTrgDiscStatus & kTrgDiscStatusDecision), c.disconnects == 1);
    }
    // A link that turned good meanwhile only ends the wait.
    lqa_->lqaState = kLQAStateGoodLinkIdle;
    lqa_->waitingForCallback = true;
    disconnects_ = 0;
    __WiFiLQAMgrMalaiseInputCallBack(lqa_);
    EXPECT_FALSE(lqa_->waitingForCallback);
    EXPECT_EQ(disconnects_, 0);
}

// A link report that arrives while a decision waits for the latest event
// leaves the decision its signals: the disconnect it confirms is logged and
// recorded with them, and a TD1.0 signal still outweighs a data-stall score.
TEST_F(LQAHealth, AReportWhileTheDecisionWaitsLeavesItsSignals) {
    const struct Case {
        const char* name;
        bool rnf;
        int rssi;
        int32_t dataStall;
        uint32_t signals;
    } cases[] = {
        {"a failed probe", false, -82, 65535, kTrgDiscStatusProbe},
        {"RNF at -80, a TD1.0 signal and a data-stall score", true, -80, 40, kTrgDiscStatusMalaise | kTrgDiscStatusTD1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disconnects_ = 0;
        lqa_->audioAccessory = false;
        lqa_->lqaState = kLQAStateBadLink;
        lqa_->aggrTD = lqa_->rnfState = c.rnf;
        lqa_->currentRssi = c.rssi;
        newest(c.rssi);
        lqa_->linkEventHappened = false;
        lqa_->trgDiscSignalFired = (c.signals & kTrgDiscStatusTD1) != 0;
        lqa_->lastTrgDiscStatus = kTrgDiscStatusDecision | c.signals;
        ASSERT_NE(__WiFiLQAMgrGetNextLQAMetricsRecordIdx(lqa_), kLQAMetricsNoRecord);
        lqa_->waitingForCallback = true;

        WiFiLQAMgrLQMNotify(lqa_, failing(c.rssi).get());

        // The latest event: an application on Wi-Fi.
        lqa_->impactFlags = 0x20;
        lqa_->dataStallScore = c.dataStall;
        lqa_->appPolicyScore = 2.0f;
        lqa_->appCellularDataAllowed = true;
        WiFiLoggingResetBuffer();
        __WiFiLQAMgrMalaiseInputCallBack(lqa_);
        EXPECT_EQ(disconnects_, 1);
        EXPECT_EQ(lqa_->lastTrgDiscStatus & c.signals, c.signals);
        EXPECT_TRUE(logHas(c.signals & kTrgDiscStatusTD1 ? "Trigger Disconnect with signatures - Malaise, TD1.0, "
                                                         : "Trigger Disconnect with signatures - Probe, "));
    }
}

TEST_F(LQAHealth, ADnsFailureCountsOnlyBelowMinus84) {
    newest(-82);
    lqa_->rssiBracketConfig = {}; // no MAC row fires: only the credit can
    for (int rssi : {-84, -85}) {
        SCOPED_TRACE(rssi);
        lqa_->currentRssi = rssi;
        __WiFiLQAMgrMalaiseDNSFailureInputCallBack(lqa_);
    }
    EXPECT_EQ(disconnects_, 1) << "the -85 dBm failure's credit meets the threshold";
    EXPECT_TRUE(lqa_->lastTrgDiscStatus & kTrgDiscStatusMalaise);
}

TEST_F(LQAHealth, RecordsFillARingOfTenAndGoToTheMetricsService) {
    lqa_->rssiBracketConfig = {};
    for (int i = 0; i < 10; ++i) {
        newest(-82);
        check();
    }
    EXPECT_EQ(lqa_->metrics.totalRecords, 10);
    EXPECT_EQ(lqa_->curRecord, 0);
    EXPECT_EQ(lqa_->metrics.records[3].rssi, -82);
    EXPECT_EQ(lqa_->metrics.records[3].txFrames, 10);
    uint32_t id = 0;
    std::string payload;
    newest(-83);
    check();
    ASSERT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitTriggerDisconnectData", &id, &payload));
    EXPECT_EQ(id, 589842u);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(uint8_t(payload[0]), 10);
    EXPECT_EQ(lqa_->metrics.totalRecords, 1) << "the eleventh took record 0 again";
    EXPECT_EQ(lqa_->metrics.records[0].rssi, -83);

    // A link down hands over what the link finished.
    for (int i = 0; i < 2; ++i) {
        newest(-82);
        check();
    }
    WiFiLQAMgrLinkStateNotify(lqa_, nullptr, 1, false);
    ASSERT_TRUE(WiFiMetricsCopyLastSubmissionForTesting("WiFiMetricsManagerSubmitTriggerDisconnectData", &id, &payload));
    EXPECT_EQ(uint8_t(payload[0]), 3);
    EXPECT_EQ(lqa_->metrics.totalRecords, 0);

    // A busy record is not claimed twice.
    lqa_->curRecordBusy = true;
    WiFiLoggingResetBuffer();
    EXPECT_EQ(__WiFiLQAMgrGetNextLQAMetricsRecordIdx(lqa_), kLQAMetricsNoRecord);
    EXPECT_TRUE(logHas("is busy"));
    WiFiMetricsManagerSubmitTriggerDisconnectData(nullptr);
    LQAMetricsBlock bad;
    bad.totalRecords = 11;
    WiFiLoggingResetBuffer();
    WiFiMetricsManagerSubmitTriggerDisconnectData(&bad);
    EXPECT_TRUE(logHas("Invalid LQM History Size 11"));
}

TEST_F(LQAHealth, ThePromptIsAnsweredBothWays) {
    namespace un = tessel::usernotification;
    lqa_->runLoop = &loop();
    lqa_->runLoopMode = tessel::runloop::kDefaultMode;
    lqa_->askToDisc = true;
    ASSERT_EQ(WiFiLQAMgrGetCurrent(), lqa_);
    auto answer = [&](uint32_t response) {
        EXPECT_EQ(un::respond(shownPrompt(), response), un::kOK);
        EXPECT_TRUE(loop().runUntil([&] { return !lqa_->waitingForCallback; }, 5s));
    };
    struct Case {
        const char* name;
        uint32_t response;
        int disconnects;
        bool suppressed;
    } cases[] = {{"the problem-report button keeps the link", un::kAlternateResponse, 0, true},
                 {"accept", un::kDefaultResponse, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disconnects_ = 0;
        lqa_->userInputGiven = false;
        newest(-82);
        EXPECT_FALSE(check());
        EXPECT_TRUE(lqa_->waitingForCallback) << "the prompt is out";
        answer(c.response);
        EXPECT_EQ(disconnects_, c.disconnects);
        EXPECT_EQ(lqa_->userInputGiven, c.suppressed);
        EXPECT_FALSE(lqa_->userPrompt);
    }
    // After a refusal the association's later decisions stay quiet.
    lqa_->userInputGiven = true;
    newest(-82);
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(check());
    EXPECT_TRUE(logHas("Suppress TrgDisc decision with User's previous input"));
    lqa_->runLoop = nullptr;
}

TEST_F(LQAHealth, APromptStillOutKeepsALaterDecisionWaiting) {
    namespace un = tessel::usernotification;
    lqa_->runLoop = &loop();
    lqa_->runLoopMode = tessel::runloop::kDefaultMode;
    lqa_->askToDisc = true;
    newest(-82);
    ASSERT_FALSE(check());
    ASSERT_TRUE(lqa_->userPrompt) << "the prompt is out";
    const uint64_t first = shownPrompt();
    // An association event stops the wait but leaves the prompt where it is.
    lqa_->waitingForCallback = false;
    newest(-82);
    EXPECT_FALSE(check()) << "a second positive decision waits for the answer";
    EXPECT_EQ(disconnects_, 0);
    EXPECT_TRUE(lqa_->waitingForCallback);
    size_t prompts = 0;
    for (const auto& a : un::copyShownAlerts())
        if (a.contents && a.contents->getString(un::kAlertHeaderKey) == "WiFi Trigger Disconnect") ++prompts;
    EXPECT_EQ(prompts, 1u) << "no second prompt";
    EXPECT_EQ(un::respond(first, un::kAlternateResponse), un::kOK);
    EXPECT_TRUE(loop().runUntil([&] { return !lqa_->waitingForCallback; }, 5s));
    EXPECT_EQ(disconnects_, 0);
    lqa_->runLoop = nullptr;
}

TEST_F(LQAHealth, AnAnswerArrivingAfterTheManagerLeftItsRunLoopDoesNotDisconnect) {
    namespace un = tessel::usernotification;
    auto mode = prim::str(tessel::runloop::kDefaultMode);
    WiFiLQAMgrScheduleWithRunLoop(lqa_, &loop(), mode.get());
    lqa_->askToDisc = true;
    newest(-82);
    EXPECT_FALSE(check());
    ASSERT_TRUE(lqa_->userPrompt && lqa_->userPromptSource);
    auto prompt = lqa_->userPrompt;
    WiFiLQAMgrUnScheduleFromRunLoop(lqa_, &loop(), mode.get());
    EXPECT_EQ(un::respond(shownPrompt(), un::kDefaultResponse), un::kOK);
    ASSERT_TRUE(loop().runUntil([&] { return prompt->hasResponse(); }, 5s));
    // A source signalled after the answer runs after the answer's would.
    bool marked = false;
    auto marker = tessel::runloop::Source::create([&] { marked = true; });
    loop().addSource(marker, mode->value());
    marker->signal();
    loop().wakeUp();
    EXPECT_TRUE(loop().runUntil([&] { return marked; }, 5s));
    marker->invalidate();
    EXPECT_EQ(disconnects_, 0);
    EXPECT_TRUE(lqa_->waitingForCallback) << "the answer is not handled off the run loop";
}

} // namespace
} // namespace dmtest
