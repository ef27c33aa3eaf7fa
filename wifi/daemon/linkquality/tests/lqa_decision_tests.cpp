// The trigger-disconnect decision over a device manager's own link-quality
// manager: the signal rules and the signal word, the gates before it, the
// cached decision, the hand-over to the registered callback and the way back
// into auto-join.
#include <gtest/gtest.h>

#include "wifi/daemon/linkquality/tests/lqa_support.h"
#include "wifi/daemon/linkquality/wifi_lqa_internal.h"

namespace dmtest {
namespace {

// Runs the trigger-disconnect decision on hand-made link reports and checks what it returns, the
// status word it leaves and what reaches the registered callback. The fixture puts the manager on
// a bad link past its grace periods; tests then replace the report list, newest first, and call
// check(), which evaluates and, on a yes, hands over to the callback that fills disconnects_. Ages
// are made by back-dating timestamps from the current clock, so no test sleeps. Tables reuse one
// manager, so state left by one case must be reset before the next.
double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// A link report `age` seconds old with the given counters.
Ref<Dictionary> report(int rssi, std::initializer_list<std::pair<const char*, int64_t>> counters, double age = 0) {
    // Counters that are not listed stay absent rather than zero, and the difference matters: a
    // fresh report lacking TXRETRANS is not judged at all in the window test.
    auto r = prim::dict({{"LQMTIMESTAMP", prim::Date::make(now() - age)}, {"RSSI", rssi}});
    for (const auto& [key, value] : counters) r->set(key, value);
    return r;
}

// Host counters only.
Ref<Dictionary> tx(int rssi, int64_t frames, int64_t fail, int64_t retrans, double age = 0) {
    return report(rssi, {{"TXFRAMES", frames}, {"TXFAIL", fail}, {"TXRETRANS", retrans}}, age);
}

// Filled by the callback below. Table tests clear it for each case; where it is not cleared, calls
// is a running total.
struct Disconnects {
    int calls = 0;
    int32_t rssi = 0;
    bool reason = false;
    std::string interfaceName;
};

void onDisconnect(WiFiLQAMgr*, prim::String* name, void* context, int32_t rssi, prim::Value* reason) {
    // The context is the address of the fixture's disconnects_, given at registration, so it has
    // to be a Disconnects that lives as long as the registration.
    auto* d = static_cast<Disconnects*>(context);
    ++d->calls;
    d->rssi = rssi;
    // Keeps whether a reason came, not the pointer, so nothing here depends on the reason's
    // lifetime.
    d->reason = reason != nullptr;
    d->interfaceName = name ? name->value() : "";
}

size_t sentReports(const char* name) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : malaise::copySentReports()) n += r.name == name;
    return n;
}

// A joined, bad link past its grace periods, judged by the decision.
class LQADecision : public LinkQualityTest {
protected:
    void SetUp() override {
        LinkQualityTest::SetUp();
        // This switch takes no manager, so it is not tied to the fixture's one. Clearing it here
        // and in TearDown keeps the test that turns logging on from affecting others.
        WiFiLQAMgrSetTrgDiscLoggingEnabled(false);
        badLinkPastGrace();
        // Registered last, so nothing that happens while the link is being set up is counted in
        // disconnects_.
        WiFiLQAMgrRegisterTriggerDisconnectCallback(lqa_, onDisconnect, &disconnects_);
    }
    void TearDown() override {
        WiFiLQAMgrSetTrgDiscLoggingEnabled(false);
        LinkQualityTest::TearDown();
    }
    void reports(std::initializer_list<Ref<Dictionary>> newestFirst) {
        // Replaces the whole list, so reports of an earlier case cannot add to the sums of the
        // next one.
        lqa_->lqmReports = Array::make();
        for (const auto& r : newestFirst) lqa_->lqmReports->append(r);
    }
    // One evaluation as the callers make it: disconnect when it says so.
    bool check(int64_t sent = 0, int64_t failed = 0) {
        // The evaluation only answers; the callback is reached through the separate hand-over. Its
        // null reason is why tests that go through check() see no reason.
        const bool answer = __WiFiLQAMgrCheckTriggerDisconnect(lqa_, sent, failed);
        if (answer) __WiFiLQAMgrTriggerDisconnect(lqa_, nullptr);
        return answer;
    }
    Disconnects disconnects_;
};

// A signal bit and the decision bit are separate. Transmit counters 10/5/31 set
// kTrgDiscStatusTxPer in modes 0 to 3, yet mode 3 never adds the decision, and mode 2 adds it only
// while the gateway is not pingable. With a pingable gateway mode 2 goes by probes: 2 lost of 3
// decides, 2 lost of 4 does not.
TEST_F(LQADecision, SignalRulesSetTheirBitsAndTheModeDecides) {
    constexpr uint32_t D = kTrgDiscStatusDecision;
    const struct Case {
        const char* name;
        int32_t mode;
        Ref<Dictionary> newest;
        int64_t sent, failed;
        uint32_t failCredits;
        bool pingable;
        double arpExpiredFor; // 0: gateway alive
        uint32_t word;
    } cases[] = {
        {"transmit row 0: 31 retransmissions of 10 frames", 1, tx(-82, 10, 5, 31), 0, 0, 0, false, 0,
         kTrgDiscStatusTxPer | D},
        {"transmit row 0: 30 is not more than 3 x 10", 1, tx(-82, 10, 5, 30), 0, 0, 0, false, 0, 0},
        {"transmit row 0: too few failures", 1, tx(-82, 10, 4, 31), 0, 0, 0, false, 0, 0},
        {"transmit row 0: too few frames", 1, tx(-82, 4, 4, 31), 0, 0, 0, false, 0, 0},
        {"firmware row 0, host under its frame floor", 1,
         report(-82, {{"TXFRAMES", 10}, {"TXFAIL", 0}, {"TXRETRANS", 0}, {"TXFWFRAMES", 20}, {"TXFWFAIL", 15}}), 0, 0,
         0, false, 0, kTrgDiscStatusFwTxPer | D},
        {"firmware row 0, host sending fine", 1,
         report(-82, {{"TXFRAMES", 20}, {"TXFAIL", 0}, {"TXRETRANS", 0}, {"TXFWFRAMES", 20}, {"TXFWFAIL", 15}}), 0, 0,
         0, false, 0, 0},
        {"beacon row: 2 of 30 beacons", 1,
         report(-82, {{"TXFRAMES", 0}, {"TXFAIL", 0}, {"TXRETRANS", 0}, {"RXBEACONSCHED", 30}, {"RXBEACONFRMS", 2}}), 0,
         0, 0, false, 0, kTrgDiscStatusBcnPer | D},
        {"beacon row: 4 of 30 beacons", 1,
         report(-82, {{"TXFRAMES", 0}, {"TXFAIL", 0}, {"TXRETRANS", 0}, {"RXBEACONSCHED", 30}, {"RXBEACONFRMS", 4}}), 0,
         0, 0, false, 0, 0},
        {"gateway ARP expired 10 s", 1, tx(-82, 0, 0, 0), 0, 0, 0, false, 10,
         kTrgDiscStatusGwArp | kTrgDiscStatusTD1 | D},
        {"gateway ARP expired 9 s", 1, tx(-82, 0, 0, 0), 0, 0, 0, false, 9, 0},
        {"a DNS-failure credit, mode 1", 1, tx(-86, 0, 0, 0), 0, 0, 1, false, 0,
         kTrgDiscStatusMalaise | kTrgDiscStatusTD1 | D},
        {"a DNS-failure credit, mode 0 signals only", 0, tx(-86, 0, 0, 0), 0, 0, 1, false, 0,
         kTrgDiscStatusMalaise | kTrgDiscStatusTD1},
        {"mode 0 on transmit PER", 0, tx(-82, 10, 5, 31), 0, 0, 0, false, 0, kTrgDiscStatusTxPer | D},
        {"mode 2: probes lost", 2, tx(-82, 0, 0, 0), 3, 2, 0, true, 0, kTrgDiscStatusProbe | D},
        {"mode 2: probes half lost", 2, tx(-82, 0, 0, 0), 4, 2, 0, true, 0, 0},
        {"mode 2, pingable gateway: MAC counters alone never", 2, tx(-82, 10, 5, 31), 0, 0, 0, true, 0,
         kTrgDiscStatusTxPer},
        {"mode 2, gateway not pingable: MAC counters", 2, tx(-82, 10, 5, 31), 0, 0, 0, false, 0,
         kTrgDiscStatusTxPer | D},
        {"mode 2, no probe signal without a pingable gateway", 2, tx(-82, 0, 0, 0), 3, 3, 0, false, 0, 0},
        {"mode 3 never decides", 3, tx(-82, 10, 5, 31), 0, 0, 0, false, 0, kTrgDiscStatusTxPer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disconnects_ = {};
        // Set by a TD1 signal and still set after the evaluation, so it would carry over from the
        // ARP and DNS cases into later ones.
        lqa_->trgDiscSignalFired = false;
        lqa_->lqaMode = c.mode;
        lqa_->failCredits = c.failCredits;
        lqa_->gatewayPingable = c.pingable;
        lqa_->gatewayARPState = c.arpExpiredFor ? 1 : 0;
        // An expiry of 10 means state 1 stamped ten seconds ago, which fires; 9 does not. Zero
        // stands for a live gateway.
        lqa_->gatewayARPStateTime = c.arpExpiredFor ? now() - c.arpExpiredFor : 0;
        reports({c.newest});
        // The expected answer is read from the expected word, which ties the return value, the
        // stored status and the callback count together.
        const bool decided = c.word & D;
        EXPECT_EQ(check(c.sent, c.failed), decided);
        EXPECT_EQ(lqa_->lastTrgDiscStatus, c.word);
        EXPECT_EQ(disconnects_.calls, decided ? 1 : 0);
        // The credit is spent even when it decides nothing, as in mode 0, where one credit sets
        // its bits without a disconnect.
        EXPECT_EQ(lqa_->failCredits, 0u) << "credits count toward one evaluation";
    }
}

// One failure in 10 frames is mild enough to pass brackets 0 and 1, so a transmit bit in the word
// proves bracket 2 was chosen. Motion moves the bracket only after it has lasted: walking for 11 s
// counts and 9 s does not, while 6 s is enough for driving. At -84 the motion bit is set, but the
// bracket stays 0 and nothing fires.
TEST_F(LQADecision, RnfModeChoosesTheBracketByRssiAndMotion) {
    // Fires only the aggressive bracket-2 transmit row {5 frames, 10 %, retry 0}.
    const auto counters = [](int rssi) { return tx(rssi, 10, 1, 1); };
    const struct Case {
        const char* name;
        bool rnf;
        int rssi;
        int32_t motion;
        double motionFor;
        uint32_t word;
    } cases[] = {
        {"RNF off: bracket 0", false, -91, 0, 0, 0},
        {"RNF at -86: bracket 1", true, -86, 0, 0, 0},
        {"RNF at -91: bracket 2", true, -91, 0, 0, kTrgDiscStatusTxPer | kTrgDiscStatusDecision},
        {"walking 11 s at -86: bracket 2", true, -86, 2, 11,
         kTrgDiscStatusTxPer | kTrgDiscStatusDecision | kTrgDiscStatusMotionAggr},
        {"walking 9 s at -86: bracket 1", true, -86, 2, 9, 0},
        {"driving 6 s at -86: bracket 2", true, -86, 4, 6,
         kTrgDiscStatusTxPer | kTrgDiscStatusDecision | kTrgDiscStatusMotionAggr},
        {"driving 6 s at -84: still bracket 0", true, -84, 4, 6, kTrgDiscStatusMotionAggr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(WiFiLQAMgrSetLQAEnable(lqa_, true, true), 0);
        ASSERT_EQ(WiFiLQAMgrSetRNFState(lqa_, c.rnf), 0);
        lqa_->motionState = c.motion;
        // Back-dated like the reports; a case without motion gets state 0 and time 0.
        lqa_->motionStateTime = c.motionFor ? now() - c.motionFor : 0;
        reports({counters(c.rssi)});
        check();
        EXPECT_EQ(lqa_->lastTrgDiscStatus, c.word);
    }
    // In RNF mode bracket 0's second transmit row fires as a TD1.0 signal.
    lqa_->motionState = 0;
    // RNF is still on from the last case. Clearing the motion keeps kTrgDiscStatusMotionAggr out
    // of the word, and the counters that gave no TD1 bit in the signal-rule table now do.
    reports({tx(-82, 10, 5, 31)});
    check();
    EXPECT_EQ(lqa_->lastTrgDiscStatus, kTrgDiscStatusTxPer | kTrgDiscStatusTD1 | kTrgDiscStatusDecision);
    EXPECT_TRUE(lqa_->trgDiscSignalFired);
}

TEST_F(LQADecision, TheWindowSumsFreshReportsOnly) {
    // Two fresh reports add up to the firing row; an old one adds nothing.
    reports({tx(-82, 5, 3, 16), tx(-82, 5, 2, 15, 5), tx(-82, 100, 0, 0, 16)});
    // The fresh reports sum to 10 frames, 5 failures and 16 + 15 = 31 retransmissions, just over 3
    // x 10. Counting the 16-second-old one would make it 110 frames, and 31 would be far too few.
    EXPECT_TRUE(check());
    EXPECT_EQ(lqa_->lastTrgDiscStatus, kTrgDiscStatusTxPer | kTrgDiscStatusDecision);

    const struct Case {
        const char* name;
        std::vector<Ref<Dictionary>> newestFirst;
        const char* line;
    } cases[] = {
        {"every report too old", {tx(-82, 10, 5, 31, 16)}, "LQAManager No LQMDicts"},
        {"no reports", {}, "LQAManager No LQMDicts"},
        {"a fresh report without its counters", {report(-82, {{"TXFRAMES", 10}, {"TXFAIL", 5}}), tx(-82, 10, 5, 31)},
         nullptr},
        {"a report without a time", {prim::dict({{"RSSI", -82}, {"TXFRAMES", 10}})}, "No Timestamp in LQM Record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disconnects_ = {};
        // The firing evaluation above left its bits here. Zeroing the word first lets the check
        // below show that no judgement wrote to it.
        lqa_->lastTrgDiscStatus = 0;
        lqa_->lqmReports = Array::make();
        for (const auto& r : c.newestFirst) lqa_->lqmReports->append(r);
        WiFiLoggingResetBuffer();
        EXPECT_FALSE(check());
        EXPECT_EQ(disconnects_.calls, 0);
        EXPECT_EQ(lqa_->lastTrgDiscStatus, 0u) << "nothing was judged";
        if (c.line) EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
    }
}

// Each case starts from a link whose report would fire and then closes a single gate, so a refusal
// can be put down to that gate. Monitor-only differs from the others: the rules do run and status
// 3 is logged, but the answer is still no.
TEST_F(LQADecision, GatesBeforeTheRulesKeepTheLink) {
    const struct Case {
        const char* name;
        void (*set)(WiFiLQAMgr*);
        const char* line;
    } cases[] = {
        {"assessment off", [](WiFiLQAMgr* m) { m->lqaEnable = false; }, "LQA is disabled"},
        {"good link", [](WiFiLQAMgr* m) { m->lqaState = kLQAStateGoodLinkIdle; }, "check in GoodLinkState"},
        {"no link", [](WiFiLQAMgr* m) { m->lqaState = kLQAStateUnassociated; }, "check in UnassociatedState"},
        {"no better interface",
         [](WiFiLQAMgr* m) {
             // Both flags have to go for this case; the foreground-application test clears
             // audioAccessory alone and its rules are still judged.
             m->audioAccessory = false;
             m->override = false;
         },
         "Better inf not available"},
        {"waiting for an answer", [](WiFiLQAMgr* m) { m->waitingForCallback = true; }, "Wait for callback"},
        {"11 s after link up", [](WiFiLQAMgr* m) { m->linkUpTime = now() - 11; },
         "Bypassed, Link established just before 11"},
        {"9 s after waking", [](WiFiLQAMgr* m) { m->systemWakeTime = now() - 9; }, "Bypassed, System woke up before"},
        {"a link that could roam (steering asks for a roam first)", [](WiFiLQAMgr* m) { m->apEnvironment = 3; },
         nullptr},
        {"monitor only", [](WiFiLQAMgr* m) { m->monitorOnly = true; }, "TrgDiscStatus 3 [Rssi -82 TxFrms 10 TxFail 5"},
    };
    // Puts back everything the table's setters touch, with times 60 s in the past so that neither
    // the link-up nor the wake-up grace applies.
    auto restore = [this] {
        lqa_->lqaEnable = lqa_->override = lqa_->audioAccessory = true;
        lqa_->lqaState = kLQAStateBadLink;
        lqa_->waitingForCallback = lqa_->monitorOnly = false;
        lqa_->linkUpTime = lqa_->systemWakeTime = now() - 60;
        lqa_->apEnvironment = 0;
        reports({tx(-82, 10, 5, 31)});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the setter, or the gates closed by earlier cases would stay closed and
        // hide the one under test.
        restore();
        disconnects_ = {};
        c.set(lqa_);
        WiFiLoggingResetBuffer();
        EXPECT_FALSE(check());
        EXPECT_EQ(disconnects_.calls, 0);
        if (c.line) EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
    }
    // The last case left monitorOnly set, which would turn the positive check below into a
    // refusal.
    restore();
    // Together with the 11 s case above this brackets the grace period after link up; the fraction
    // leaves room for the time the test itself takes.
    lqa_->linkUpTime = now() - 12.5;
    reports({tx(-82, 10, 5, 31)});
    EXPECT_TRUE(check()) << "12.5 s after link up the rules judge";
}

// With no application known, the rules are judged and the word carries the decision bit, but the
// answer is no and the decision is kept. A later usage report can then start the disconnect
// without a new evaluation.
TEST_F(LQADecision, WithoutAForegroundApplicationTheDecisionWaitsForOne) {
    lqa_->audioAccessory = false; // the event fetch is refused: no application on Wi-Fi is known
    reports({tx(-82, 10, 5, 31)});
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(check());
    EXPECT_TRUE(lqa_->cachedDecision);
    EXPECT_EQ(lqa_->lastTrgDiscStatus, kTrgDiscStatusTxPer | kTrgDiscStatusDecision);
    EXPECT_TRUE(logHas("Foreground Networking App not present. Cache TrgDisc decision"));
    EXPECT_TRUE(logHas("TrgDiscStatus 3 [Rssi -82")) << "a cached decision is logged";

    // The counts are running totals. Usage 0x2 and 0x8 do not release the cached decision; 0x10
    // does, and 0x1 does so again, so a hand-over does not use the decision up.
    const struct Case {
        uint64_t usage;
        int calls;
    } cases[] = {{0x2, 0}, {0x8, 0}, {0x10, 1}, {0x1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        EXPECT_EQ(WiFiLQAMgrSetAppNetworkUsageState(lqa_, c.usage), 0);
        EXPECT_EQ(disconnects_.calls, c.calls);
    }
    EXPECT_EQ(disconnects_.rssi, -82);
    // The cached path hands over without a reason, just as check() does.
    EXPECT_FALSE(disconnects_.reason);
    EXPECT_EQ(disconnects_.interfaceName, "en0");
    EXPECT_EQ(sentReports("com.corvex.wifimanager.trigger-disconnect"), 2u);

    // The next evaluation forgets it; the usage bit then shows in the word.
    reports({tx(-82, 10, 5, 30)});
    // 30 retransmissions of 10 frames are not more than three times the frames, so no signal fires
    // and the word holds nothing but the bit for the 0x1 usage set last.
    EXPECT_FALSE(check());
    EXPECT_FALSE(lqa_->cachedDecision);
    EXPECT_EQ(lqa_->lastTrgDiscStatus, kTrgDiscStatusFgApp);
    // The same usage that disconnected above does nothing now, because the cached decision is
    // gone; the total stays at 2.
    EXPECT_EQ(WiFiLQAMgrSetAppNetworkUsageState(lqa_, 0x1), 0);
    EXPECT_EQ(disconnects_.calls, 2);
    EXPECT_EQ(WiFiLQAMgrSetAppNetworkUsageState(nullptr, 0x1), kWiFiLQAMgrFailure);
}

TEST_F(LQADecision, ALinkEventAfterTheDecisionDropsTheDisconnect) {
    lqa_->audioAccessory = false;
    reports({tx(-82, 10, 5, 31)});
    EXPECT_FALSE(check());
    // Asserted because without a cached decision the usage report below would start no disconnect
    // anyway, and zero calls would prove nothing.
    ASSERT_TRUE(lqa_->cachedDecision);
    WiFiLQAMgrLinkStateNotify(lqa_, known("Cafe", prim::dict({{"BSSID", "00:1a:2b:3c:4d:5f"}, {"CHANNEL", 6}})).get(), 2,
                              false);
    // Added after the event so that a report with an RSSI is there; an empty list would also stop
    // the hand-over, for a different reason.
    lqa_->lqmReports->append(tx(-82, 10, 5, 31));
    WiFiLoggingResetBuffer();
    WiFiLQAMgrSetAppNetworkUsageState(lqa_, 0x1);
    EXPECT_EQ(disconnects_.calls, 0);
    EXPECT_TRUE(logHas("LinkEvent happened, Do not Trigger Disconnect"));
}

TEST_F(LQADecision, TheHandOverNeedsTheNewestReportsRssi) {
    const struct Case {
        const char* name;
        std::vector<Ref<Dictionary>> newestFirst;
        bool enabled;
        int calls;
        const char* line;
    } cases[] = {
        {"disabled", {tx(-82, 0, 0, 0)}, false, 0, "LQA is disabled"},
        {"no report", {}, true, 0, "Latest LQM Report is NULL"},
        {"no RSSI", {prim::dict({{"TXFRAMES", 1}})}, true, 0, "rssiNumRef is NULL"},
        {"with RSSI", {tx(-83, 0, 0, 0)}, true, 1, "Notified Malaise about Trigger Disconnected network"},
    };
    // No evaluation runs in this test to clear the flag, and a link event still marked would stop
    // the hand-over, as in the test above.
    lqa_->linkEventHappened = false; // as an evaluation leaves it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disconnects_ = {};
        malaise::clearSentReports();
        lqa_->lqaEnable = c.enabled;
        lqa_->lqmReports = Array::make();
        for (const auto& r : c.newestFirst) lqa_->lqmReports->append(r);
        WiFiLoggingResetBuffer();
        __WiFiLQAMgrTriggerDisconnect(lqa_, prim::str("why").get());
        EXPECT_EQ(disconnects_.calls, c.calls);
        // The malaise report goes out together with the callback: one each in the last case, none
        // in the three refusals.
        EXPECT_EQ(sentReports("com.corvex.wifimanager.trigger-disconnect"), size_t(c.calls));
        EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
    }
    // -83 occurs only in the last case, so the value must come from that case's newest report. The
    // reason is the string passed to the hand-over.
    EXPECT_EQ(disconnects_.rssi, -83);
    EXPECT_TRUE(disconnects_.reason);
    // Nothing is expected of the null manager here beyond returning; the evaluation must also
    // answer no.
    __WiFiLQAMgrTriggerDisconnect(nullptr, nullptr);
    EXPECT_FALSE(__WiFiLQAMgrCheckTriggerDisconnect(nullptr, 0, 0));
}

TEST_F(LQADecision, TheStatusLineIsLoggedOnlyWhenAskedForOrNotable) {
    // One retransmission short of firing, so the word is 0 and nothing notable forces the line
    // out.
    reports({tx(-82, 10, 5, 30)});
    WiFiLoggingResetBuffer();
    check();
    EXPECT_FALSE(logHas("TrgDiscStatus")) << "a plain evaluation";
    // Turns logging on through the parameter dictionary rather than the direct setter; the same
    // report is then logged with status 0.
    WiFiLQAMgrSetTrgDiscParams(lqa_, prim::dict({{"trgDiscLoggingEnable", true}}).get());
    WiFiLoggingResetBuffer();
    check();
    EXPECT_TRUE(logHas("TrgDiscStatus 0 [Rssi -82 TxFrms 10 TxFail 5 TxRet 30 fwFrms 0")) << WiFiLoggingCopyBufferText();
}

// A bad report through the link states reaches the registered callback of
// the device manager's manager once the link is past its grace period.
TEST_F(LQADecision, AReportOnABadLinkDisconnects) {
    // Starts from a good link, so the single report has to move the state to bad and also reach
    // the callback within the same notification.
    lqa_->lqaState = kLQAStateGoodLinkIdle;
    WiFiLQAMgrLQMNotify(lqa_, tx(-84, 10, 5, 31).get());
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink);
    EXPECT_EQ(disconnects_.calls, 1);
    EXPECT_EQ(disconnects_.rssi, -84);
    // Later clean reports share the window with it and thin its failures
    // out below the row (20 frames, 5 failures): the link is kept.
    WiFiLQAMgrLQMNotify(lqa_, tx(-84, 10, 0, 0).get());
    // The window now holds 30 frames with the same 5 failures and 31 retransmissions, and the
    // count stays at the one earlier disconnect.
    WiFiLQAMgrLQMNotify(lqa_, tx(-84, 10, 0, 0).get());
    EXPECT_EQ(lqa_->lqaState, kLQAStateBadLink);
    EXPECT_EQ(disconnects_.calls, 1);
}

// The signal needed depends on the recorded one but is no fixed margin: after -85 the network
// returns at -75 and not at -76, while after -60 it returns at -70, weaker than recorded. A
// refusal sends an auto-join-scan report at -89 but none at -90.
TEST_F(LQADecision, ATriggerDisconnectedNetworkReturnsAtABetterSignal) {
    const struct Case {
        int recordedRssi, rssiNow;
        bool allowed;
        size_t scanReports;
    } cases[] = {
        {-85, -76, false, 1}, {-85, -75, true, 0}, {-95, -76, true, 0}, {-95, -71, true, 0},
        {-60, -75, false, 1}, {-60, -70, true, 0}, {-85, -89, false, 1}, {-85, -90, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.recordedRssi << " then " << c.rssiNow);
        // The count is compared per case, so reports from earlier refusals must not remain.
        malaise::clearSentReports();
        auto network = known("Cafe", prim::dict({{"RSSI", c.rssiNow}}));
        EXPECT_EQ(WiFiLQAMgrAllowNetworkForAutoJoin(lqa_, network.get(), c.recordedRssi), c.allowed);
        EXPECT_EQ(sentReports("com.corvex.wifimanager.auto-join-scan"), c.scanReports);
    }
    // A missing network or manager is a refusal, not a permission.
    EXPECT_FALSE(WiFiLQAMgrAllowNetworkForAutoJoin(lqa_, nullptr, -85));
    EXPECT_FALSE(WiFiLQAMgrAllowNetworkForAutoJoin(nullptr, known("Cafe").get(), -85));
}

} // namespace
} // namespace dmtest
