// The retry schedule that spaces attempts which found nothing (the Wi-Fi
// manager's lists, quick retries, the 2.4 GHz allowance, the cap, the
// single-stage fallback, the timer's firing) and the prompts an attempt
// puts to the user (suppressed, not made, already pending, answered late).
#include "platform/usernotification/usernotification.h"
#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_notification.h"

namespace {

using namespace ajtest;

class RetryScheduleTest : public AutoJoinMachineTest {
protected:
    void TearDown() override {
        if (dm_) {
            WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, kWiFiDeviceTimerNever);
            dm_->autoJoinState = kWiFiAutoJoinIdle;
        }
        AutoJoinMachineTest::TearDown();
    }
    // Installs the list from its start.
    void install(prim::Array* list) {
        WiFiDeviceManagerSetRetryIntervals(dm_.get(), list, 0);
        __WiFiDeviceManagerResetRetryIntervals(dm_.get(), 2);
    }
    // One retry armed: the delay in whole seconds (-1 when none is armed).
    int64_t next() {
        const int32_t state = __WiFiDeviceManagerScheduleNextRetry(dm_.get());
        if (state != kWiFiAutoJoinStateWaitingForRetry) return -1;
        return dm_->aj.metrics.lastRetryDelay;
    }
    // Seconds until the retry timer fires.
    double timerIn() const {
        return std::chrono::duration<double>(dm_->autoJoinRetryTimer->nextFireTime() - runloop::Clock::now()).count();
    }
};

// The Wi-Fi manager's lists without resets: each entry once, then the
// last positive one for ever.
TEST_F(RetryScheduleTest, TheManagersListsGiveTheirDelaysInOrder) {
    struct Case {
        const char* name;
        prim::Array* list;
        std::vector<int64_t> delays;
    };
    const Case cases[] = {
        {"active", WiFiManagerGetRetryIntervalsActive(),
         {1, 1, 1, 1, 1, 5, 5, 10, 10, 10, 10, 10, 30, 30, 60, 60, 120, 120, 240, 240, 480, 480, 480}},
        {"inactive", WiFiManagerGetRetryIntervalsInactive(), {1, 5, 10, 15, 15, 30, 30, 60, 120, 240, 480, 480, 480}},
        {"dim", WiFiManagerGetRetryIntervalsDim(), {30, 60, 120, 240, 480, 960, 960}},
        {"low-power", WiFiManagerGetRetryIntervalsLpas(), {30, 60, 120, 240, 480, 960, 960}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.list);
        install(c.list);
        std::vector<int64_t> got;
        for (size_t i = 0; i < c.delays.size(); ++i) got.push_back(next());
        EXPECT_EQ(got, c.delays);
        EXPECT_EQ(dm_->retryIndex, int64_t(c.list->size()) - 2) << "the index stops on the last positive entry";
        EXPECT_EQ(dm_->aj.metrics.retryIndex, uint32_t(c.list->size()) - 2);
        EXPECT_FALSE(logHas("in quick autojoin retry"));
    }
    EXPECT_GT(timerIn(), 900);
    EXPECT_LE(timerIn(), 960);
    EXPECT_TRUE(logHas("Performing next automatic assocation in 960.000000 seconds"));
}

// The cap bounds the delay (and its metrics copy), not the entry kept;
// a retry while the 2.4 GHz scan runs waits two seconds longer.
TEST_F(RetryScheduleTest, TheCapAndThe24GhzScanChangeTheDelay) {
    install(WiFiManagerGetRetryIntervalsActive());
    dm_->retryIndex = 20; // the 480 s entry
    dm_->retryCap = 60;
    EXPECT_EQ(next(), 60);
    EXPECT_EQ(dm_->lastRetryInterval, 480);
    EXPECT_TRUE(logHas("Performing next automatic assocation in 60.000000 seconds, retry cap=60"));
    EXPECT_LE(timerIn(), 60);
    EXPECT_GT(timerIn(), 50);

    dm_->retryCap = 0;
    dm_->retryIndex = 5; // 5 s
    dm_->autoJoinState = kWiFiAutoJoinStateScanning2Ghz;
    WiFiLoggingResetBuffer();
    EXPECT_EQ(next(), 7);
    EXPECT_TRUE(logHas("Performing next automatic assocation in 7.000000 seconds"));
    EXPECT_FALSE(logHas("retry cap="));
    EXPECT_EQ(dm_->lastRetryInterval, 5);
    // The cap also bounds the allowance.
    dm_->retryCap = 6;
    EXPECT_EQ(next(), 6);
}

// Quick retries owed by a reset: one second while more remain, the last
// one takes the entry; the index stays where it was.
TEST_F(RetryScheduleTest, QuickRetriesComeFirstAndLeaveTheIndex) {
    install(WiFiManagerGetRetryIntervalsInactive());
    dm_->retryIndex = 3; // 15 s
    dm_->lastRetryInterval = 10;
    dm_->quickRetry = 3;
    std::vector<int64_t> delays;
    std::vector<double> lastIntervals;
    for (int i = 0; i < 3; ++i) {
        delays.push_back(next());
        lastIntervals.push_back(dm_->lastRetryInterval);
        EXPECT_EQ(dm_->retryIndex, 3);
    }
    EXPECT_EQ(delays, (std::vector<int64_t>{1, 1, 15}));
    EXPECT_EQ(lastIntervals, (std::vector<double>{10, 10, 15}));
    EXPECT_TRUE(logInOrder({"in quick autojoin retry, 2 more remaining.", "in quick autojoin retry, 1 more remaining.",
                            "Performing next automatic assocation in 15.000000 seconds",
                            "in quick autojoin retry, 0 more remaining."}));
    // Then the list goes on from the same entry.
    EXPECT_EQ(next(), 15);
    EXPECT_EQ(dm_->retryIndex, 4);
}

// No list, or no positive entry at the index: nothing is armed.
TEST_F(RetryScheduleTest, NoListOrNoPositiveEntryArmsNothing) {
    struct Case {
        const char* name;
        Ref<Array> list;
        int64_t index;
    };
    const Case cases[] = {
        {"no list", nullptr, 0},
        {"empty list", Array::make(), 0},
        {"a zero entry", prim::array({0.0}), 0},
        {"past the end", prim::array({5.0, 0.0}), 7},
        {"not a number", prim::array({"5"}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiDeviceManagerSetRetryIntervals(dm_.get(), c.list.get(), 0);
        dm_->retryIndex = c.index;
        WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, kWiFiDeviceTimerNever);
        WiFiLoggingResetBuffer();
        EXPECT_EQ(__WiFiDeviceManagerScheduleNextRetry(dm_.get()), 0);
        EXPECT_FALSE(logHas("Performing next automatic assocation"));
        EXPECT_GT(timerIn(), 3600);
    }
}

// After the first retry, a multi-stage capable device runs its next
// attempts single-stage.
TEST_F(RetryScheduleTest, ARetryTurnsMultiStageAttemptsOff) {
    install(WiFiManagerGetRetryIntervalsActive());
    ASSERT_TRUE(WiFiDeviceIsMultiStageScanCapable(dm_->device.get()));
    for (uint8_t enabled : {0, 1}) {
        SCOPED_TRACE(int(enabled));
        dm_->multiStageAutoJoin = enabled;
        dm_->mStageAutoJoinAttempts = 0;
        ASSERT_EQ(next(), 1);
        EXPECT_EQ(dm_->mStageAutoJoinAttempts, enabled ? 1u : 0u);
    }
}

// Installing a list starts it again from where the old one stood and
// cancels a waiting retry.
TEST_F(RetryScheduleTest, InstallingAListResetsTheSchedule) {
    install(WiFiManagerGetRetryIntervalsInactive());
    for (int i = 0; i < 6; ++i) next(); // 1, 5, 10, 15, 15, 30
    ASSERT_EQ(dm_->lastRetryInterval, 30);
    dm_->autoJoinState = kWiFiAutoJoinStateWaitingForRetry;
    WiFiDeviceManagerSetRetryIntervals(dm_.get(), WiFiManagerGetRetryIntervalsActive(), 0);
    EXPECT_EQ(dm_->lastRetryResetType, 1);
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinIdle);
    EXPECT_GT(timerIn(), 3600);
    // Without a scan throttle the schedule goes back to the 5 s entries,
    // after a quick retry.
    EXPECT_EQ(dm_->lastRetryInterval, 5);
    EXPECT_EQ(dm_->retryIndex, 6);
    EXPECT_EQ(dm_->quickRetry, 1u);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerResetRetryIntervals: resetType=1, retryIndex=6, quickRetry=1"));
    EXPECT_EQ(next(), 5);
}

// The timer starts the next attempt only from Waiting For Retry.
TEST_F(RetryScheduleTest, TheTimerRetriesOnlyWhileWaitingForIt) {
    install(WiFiManagerGetRetryIntervalsActive());
    dm_->autoJoinState = kWiFiAutoJoinAssociating;
    __WiFiDeviceManagerAutoJoinRetryTimerCallback(dm_.get());
    EXPECT_TRUE(logHas("Attempting auto association retry but auto join state already is Associating."));
    EXPECT_FALSE(logHas("Retrying auto association"));
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinAssociating);

    // Armed for real: it fires and the attempt starts (and stops at the
    // switched-off gate).
    dm_->autoJoinState = kWiFiAutoJoinIdle;
    dm_->autoJoinEnabled = false;
    WiFiLoggingResetBuffer();
    dm_->autoJoinState = __WiFiDeviceManagerScheduleNextRetry(dm_.get());
    ASSERT_EQ(dm_->autoJoinState, kWiFiAutoJoinStateWaitingForRetry);
    EXPECT_TRUE(loop().runUntil([] { return logHas("Retrying auto association"); }, 10s));
    EXPECT_TRUE(logInOrder({"Performing next automatic assocation in 1.000000 seconds", "Retrying auto association",
                            "Auto association attempt canceled because auto join is disabled."}));
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinIdle);
}

// ---- Prompts ------------------------------------------------------------------------------

Ref<WiFiNetwork> eapNetwork(const char* ssid, bool oneTimePassword) {
    auto eap = prim::dict({{"AcceptEAPTypes", prim::array({25})}, {"UserName", "alice"}});
    if (oneTimePassword) eap->set("OneTimeUserPassword", true);
    return known(ssid, prim::dict({{"EnterpriseProfile", prim::dict({{"EAPClientConfiguration", eap}})}}));
}

class PromptDispatchTest : public AutoJoinMachineTest {
protected:
    void SetUp() override {
        AutoJoinMachineTest::SetUp();
        WiFiDeviceManagerRegisterCallback<K::Request>(dm_.get(), makePrompt, &maker_);
        supplicant_ = static_cast<WiFiDeviceEAP*>(dm_->device->eap.get());
        dm_->autoJoinState = kWiFiAutoJoinAssociating;
    }
    void TearDown() override {
        if (dm_) {
            WiFiDeviceManagerRegisterCallback<K::Request>(dm_.get(), nullptr, nullptr);
            dm_->aj.pendingUserPrompt = nullptr;
            dm_->autoJoinState = kWiFiAutoJoinIdle;
            if (supplicant_) supplicant_->network = nullptr, supplicant_->state = kWiFiDeviceEAPStateIdle;
        }
        AutoJoinMachineTest::TearDown();
    }
    // The supplicant waits for the user's input on `network`; false once
    // it was stopped.
    void supplicantWaitsFor(const Ref<WiFiNetwork>& network) {
        supplicant_->network = network;
        supplicant_->state = kWiFiDeviceEAPStateUserInput;
    }
    bool supplicantStopped() const { return supplicant_->state != kWiFiDeviceEAPStateUserInput; }
    PromptMaker maker_;
    WiFiDeviceEAP* supplicant_ = nullptr;
};

// Prompts that are not shown: the state stays, and an 802.1X supplicant
// that would wait for the answer is stopped.
TEST_F(PromptDispatchTest, PromptsNotShownLeaveTheStateAndStopAWaitingSupplicant) {
    struct Case {
        const char* name;
        int32_t kind;
        Ref<WiFiNetwork> network;
        bool refuse, pending;
        int promptsMade;
        const char* line;
        bool supplicantStopped;
    };
    auto profile = known("ProfileWPA2", prim::dict({{"PayloadUUID", "5d1e"}}));
    auto carrier = known("CarrierWiFi", prim::dict({{"NetworkOriginator", 2}}));
    auto otpProfile = eapNetwork("TokenCorp", true);
    otpProfile->properties->set("PayloadUUID", "77ab");
    const Case cases[] = {
        {"profile password", 1, profile, false, false, 0,
         "network is profile based. Suppressing user password prompt. (ProfileWPA2)", false},
        {"profile credentials are asked for", 3, profile, true, false, 1, "failed to create notification for type 3",
         false},
        {"carrier password", 1, carrier, false, false, 0,
         "network is carrier-bundle based. Suppressing user password prompt. (CarrierWiFi)", false},
        {"carrier credentials", 3, carrier, false, false, 0, "carrier-bundle based", false},
        {"one-time password 802.1X profile network", 1, otpProfile, false, false, 0, "network is profile based", true},
        {"trust prompt not made", 2, eapNetwork("Corp", false), true, false, 1,
         "failed to create notification for type 2", true},
        {"credentials not made, no one-time password", 3, eapNetwork("Corp", false), true, false, 1,
         "failed to create notification for type 3", false},
        {"one already pending", 2, eapNetwork("Corp", false), false, true, 0, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        maker_ = PromptMaker{};
        maker_.refuse = c.refuse;
        auto earlier = prim::make<WiFiNotification>();
        dm_->aj.pendingUserPrompt = c.pending ? earlier : nullptr;
        supplicantWaitsFor(c.network);
        statuses_.clear();
        WiFiLoggingResetBuffer();
        const int32_t state = __WiFiDeviceManagerDispatchNotification(
            dm_.get(), c.kind, c.network.get(), c.kind == 2 ? prim::dict({{"TLSServerCertificateChain", prim::array({})}}).get() : nullptr);
        EXPECT_TRUE(logHas("__WiFiDeviceManagerDispatchNotification: type " + std::to_string(c.kind)));
        EXPECT_EQ(maker_.calls, c.promptsMade);
        if (c.line) EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
        EXPECT_EQ(supplicantStopped(), c.supplicantStopped);
        if (c.promptsMade && !c.refuse) {
            EXPECT_EQ(state, kWiFiAutoJoinWaitingForUserInput);
            EXPECT_EQ(statuses_, std::vector<std::string>{"autoJoinWaiting"});
            continue;
        }
        EXPECT_EQ(state, kWiFiAutoJoinAssociating);
        EXPECT_TRUE(statuses_.empty());
        EXPECT_EQ(dm_->aj.pendingUserPrompt.get(), c.pending ? earlier.get() : nullptr);
    }
}

// A shown prompt waits in state 14 with the answer callback attached; an
// ask-to-join offer uses up the place's offer.
TEST_F(PromptDispatchTest, AShownPromptIsPendingAndUsesUpTheAskToJoinOffer) {
    auto atj = Ref<WiFiATJMgr>::adopt(WiFiATJMgrCreate(nullptr));
    dm_->askToJoinManager = atj;
    atj->currentEntry = prim::dict({{kATJHistUserPromptPendingKey, true}});
    for (int32_t joinMode : {3, 0}) {
        SCOPED_TRACE(joinMode);
        dm_->joinMode = joinMode;
        dm_->aj.pendingUserPrompt = nullptr;
        statuses_.clear();
        EXPECT_EQ(__WiFiDeviceManagerDispatchNotification(dm_.get(), 0, nullptr), kWiFiAutoJoinWaitingForUserInput);
        ASSERT_TRUE(maker_.prompt);
        EXPECT_EQ(dm_->aj.pendingUserPrompt.get(), maker_.prompt.get());
        EXPECT_EQ(maker_.prompt->dispatchCallback, &__WiFiDeviceManagerUserPromptCallback);
        EXPECT_EQ(maker_.prompt->dispatchContext, dm_.get());
        EXPECT_EQ(maker_.prompt->runLoop, &loop());
        EXPECT_EQ(statuses_, std::vector<std::string>{"autoJoinWaiting"});
        EXPECT_EQ(atj->currentEntry->getBool(kATJHistUserPromptPendingKey), false);
        atj->currentEntry->set(kATJHistUserPromptPendingKey, true);
    }
    dm_->joinMode = 3;
}

// With nothing known to join the attempt asks to join at once and posts
// "autoJoinWaiting" once: a shown prompt waits for the answer; without one
// the attempt stays in the state it had and arms no retry.
TEST_F(PromptDispatchTest, AskingToJoinWithNothingKnownWaitsAndArmsNoRetry) {
    struct Case {
        const char* name;
        int32_t joinMode;
        bool oneShot, refuse;
        int32_t state;
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"shown", 0, false, false, kWiFiAutoJoinWaitingForUserInput, {"kWiFiAutoJoinStatusBegan", "autoJoinWaiting"}},
        {"not made", 0, false, true, kWiFiAutoJoinIdle, {"kWiFiAutoJoinStatusBegan", "autoJoinWaiting"}},
        {"one-shot, not made", 3, true, true, kWiFiAutoJoinIdle, {"kWiFiAutoJoinStatusBegan", "autoJoinWaiting"}},
    };
    retries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        maker_ = PromptMaker{};
        maker_.refuse = c.refuse;
        dm_->aj.pendingUserPrompt = nullptr;
        dm_->autoJoinState = kWiFiAutoJoinIdle;
        dm_->joinMode = c.joinMode;
        dm_->oneShotAskToJoin = c.oneShot;
        __WiFiDeviceManagerResetRetryIntervals(dm_.get(), 2);
        statuses_.clear();
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
        EXPECT_TRUE(logHas("No desired known networks and ATJ is enabled, dispatch ATJ"));
        EXPECT_EQ(maker_.calls, 1);
        EXPECT_EQ(maker_.type, 0);
        EXPECT_EQ(dm_->autoJoinState, c.state);
        EXPECT_EQ(statuses_, c.statuses);
        EXPECT_FALSE(dm_->oneShotAskToJoin);
        EXPECT_FALSE(logHas("__WiFiDeviceManagerStateMachineRun"));
        EXPECT_FALSE(logHas("Performing next automatic assocation"));
        EXPECT_GT(dm_->autoJoinRetryTimer->nextFireTime(), runloop::Clock::now() + 24h) << "no retry armed";
        if (c.refuse)
            EXPECT_TRUE(logHas("failed to create notification for type 0"));
        else
            EXPECT_EQ(dm_->aj.pendingUserPrompt.get(), maker_.prompt.get());
        WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, kWiFiDeviceTimerNever);
    }
    // No retry can be armed: the attempt rests in Idle.
    WiFiDeviceManagerSetRetryIntervals(dm_.get(), prim::array({0.0}).get(), 0);
    maker_.refuse = true;
    dm_->joinMode = 0;
    dm_->autoJoinState = kWiFiAutoJoinIdle;
    __WiFiDeviceManagerAutoAssociate(dm_.get(), 1);
    EXPECT_TRUE(logHas("No desired known networks and ATJ is enabled, dispatch ATJ"));
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinIdle);
    dm_->joinMode = 3;
}

// An abort lets go of the prompt it leaves unanswered: its late answer is
// dropped and the next attempt may ask again.
TEST_F(PromptDispatchTest, AnAbortDropsThePendingPrompt) {
    ASSERT_EQ(__WiFiDeviceManagerDispatchNotification(dm_.get(), 0, known("Offered").get()),
              kWiFiAutoJoinWaitingForUserInput);
    auto first = maker_.prompt;
    dm_->autoJoinState = kWiFiAutoJoinWaitingForUserInput;
    WiFiDeviceManagerAbortAutoJoin(dm_.get());
    EXPECT_FALSE(dm_->aj.pendingUserPrompt);
    WiFiLoggingResetBuffer();
    WiFiNotificationAnswer(first.get(), kWiFiNotificationResponseAccepted, nullptr);
    EXPECT_FALSE(logHas("__WiFiDeviceManagerStateMachineRun"));
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinIdle);
    dm_->autoJoinState = kWiFiAutoJoinAssociating;
    EXPECT_EQ(__WiFiDeviceManagerDispatchNotification(dm_.get(), 0, known("Offered").get()),
              kWiFiAutoJoinWaitingForUserInput);
    EXPECT_EQ(maker_.calls, 2);
}

// The answer runs the machine only while it waits for it; a late answer
// (the machine moved on) is dropped and lets go of the prompt.
TEST_F(PromptDispatchTest, OnlyThePendingPromptsAnswerInState14RunsTheMachine) {
    retries();
    auto network = known("Offered");
    struct Case {
        const char* name;
        int32_t stateAtAnswer;
        bool otherPrompt;
        bool runs;
    };
    const Case cases[] = {
        {"waiting for it", kWiFiAutoJoinWaitingForUserInput, false, true},
        {"after an abort", kWiFiAutoJoinIdle, false, false},
        {"during a new attempt", kWiFiAutoJoinScanning2Ghz, false, false},
        {"another prompt", kWiFiAutoJoinWaitingForUserInput, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        maker_ = PromptMaker{};
        dm_->aj.pendingUserPrompt = nullptr;
        dm_->autoJoinState = kWiFiAutoJoinAssociating;
        ASSERT_EQ(__WiFiDeviceManagerDispatchNotification(dm_.get(), 0, network.get()), kWiFiAutoJoinWaitingForUserInput);
        auto prompt = maker_.prompt;
        auto other = prim::make<WiFiNotification>();
        if (c.otherPrompt) dm_->aj.pendingUserPrompt = other;
        dm_->autoJoinState = c.stateAtAnswer;
        WiFiLoggingResetBuffer();
        WiFiNotificationAnswer(prompt.get(), kWiFiNotificationResponseDeclined, nullptr);
        EXPECT_EQ(logHas("__WiFiDeviceManagerStateMachineRun: current state: Waiting For User Input"), c.runs);
        if (c.runs) {
            EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinStateWaitingForRetry) << "a declined offer waits for the retry";
        } else {
            EXPECT_EQ(dm_->autoJoinState, c.stateAtAnswer);
        }
        EXPECT_EQ(dm_->aj.pendingUserPrompt.get(), c.otherPrompt ? other.get() : nullptr);
        WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, kWiFiDeviceTimerNever);
    }
}

} // namespace
