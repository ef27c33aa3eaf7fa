// The auto-join dispatcher over the simulated driver: state labels, the
// start of an attempt and its first multi-stage stage, the prompt the
// machine waits for, the end of an attempt that found nothing, and the
// next multi-stage stage.
#include "wifi/daemon/tests/network_store_support.h"
#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/context/tests/location_support.h"

namespace {

using namespace ajtest;

// States 0 to 15 have labels; 16 and -1 are the nearest values outside that range. Other tests
// look for these texts in the log, so changing a label here means changing their expected lines
// too.
TEST(AutoJoinStateLabels, EveryStateHasItsLabelAndOthersAreBogus) {
    const std::vector<std::pair<int32_t, const char*>> cases = {
        {0, "Idle"},
        {1, "Waiting For Retry"},
        {2, "Scanning 2Ghz Channels"},
        {3, "Scanning 5Ghz Channels"},
        {4, "Scanning For Broadcast"},
        {5, "Scanning For Hidden"},
        {6, "Scanning Previous Network Channel"},
        {7, "Scanning Location Based Previous Network Channels"},
        {8, "Scanning MRU Network Channels"},
        {9, "Scanning Location Based MRU Network Channels"},
        {10, "Scanning Remaining Channels"},
        {11, "Scanning Location Based Remaining Channels"},
        {12, "Associating"},
        {13, "Waiting for GAS responses"},
        {14, "Waiting For User Input"},
        {15, "Guessing 2ghz Network"},
        {16, "Bogus"},
        {-1, "Bogus"},
    };
    for (const auto& [state, text] : cases) EXPECT_STREQ(WiFiDeviceManagerGetAutoJoinStateName(state), text) << state;
}

// The run may log an unknown state but must neither repair it nor start anything from it. The
// values lie on both sides of the valid range, and the status list is checked once for all three.
TEST_F(AutoJoinMachineTest, ABogusStateIsLoggedAndLeftAlone) {
    for (int32_t state : {16, 99, -2}) {
        dm_->autoJoinState = state;
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerStateMachineRun(dm_.get());
        EXPECT_TRUE(logHas("__WiFiDeviceManagerStateMachineRun: current state: Bogus"));
        EXPECT_EQ(dm_->autoJoinState, state);
    }
    EXPECT_TRUE(statuses_.empty());
}

// An attempt that found nothing: prompt or retry, by motion, the user's
// switch, the ask-to-join history and the one-shot flag.
TEST_F(AutoJoinMachineTest, NextActionOfAnEmptyAttemptPromptsOnlyWhenAllowed) {
    struct Case {
        const char* name;
        uint32_t motion;
        uint8_t userAutoJoin;
        bool learnedPlace, oneShot;
        int32_t error;
        const char* line; // null: the prompt is dispatched
        int32_t state;
    };
    // Each refusing row leaves the other conditions as favourable as it can: driving, for
    // instance, has the switch on, a learned place and the one-shot flag, so motion alone must
    // stop the prompt. A learned place or the one-shot flag is enough by itself to allow it. With
    // error -3900 no prompt appears although everything else permits one.
    const std::vector<Case> cases = {
        {"driving", 4, 1, true, true, 0, "Not prompting ATJ, driving", 1},
        {"running", 3, 1, true, true, 0, "Not prompting ATJ, running", 1},
        {"switch off", 0, 0, true, true, 0, "Not prompting ATJ, due to user disabled auto join", 1},
        {"nothing learned", 0, 1, false, false, 0, "Not prompting ATJ", 1},
        {"learned place", 0, 1, true, false, 0, nullptr, 1},
        {"one shot", 0, 1, false, true, 0, nullptr, 1},
        {"scan error", 0, 1, true, true, -3900, nullptr, 1},
    };
    // With a retry schedule the rows end in state 1, waiting for the next attempt. The next test
    // shows that an empty schedule ends in Idle instead.
    retries();
    auto atj = Ref<WiFiATJMgr>::adopt(WiFiATJMgrCreate(nullptr));
    dm_->askToJoinManager = atj;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the schedule back to its start for each row, so that the wait is the same 7
        // seconds every time: the 5 second entry plus 2 for state 2.
        __WiFiDeviceManagerResetRetryIntervals(dm_.get(), 2);
        dm_->autoJoinState = 2;
        dm_->motionState = c.motion;
        dm_->userAutoJoinState = c.userAutoJoin;
        // The automatic join mode offers at every place; otherwise nothing
        // is learned yet (no interactive mode).
        WiFiATJMgrSetEnabled(atj.get(), c.learnedPlace);
        dm_->oneShotAskToJoin = c.oneShot;
        WiFiLoggingResetBuffer();
        EXPECT_EQ(WiFiDeviceManagerDetermineNextAction(dm_.get(), c.error), c.state);
        EXPECT_TRUE(logHas("WiFiDeviceManagerDetermineNextAction: current state: Scanning 2Ghz Channels"));
        const bool dispatched = logHas("__WiFiDeviceManagerDispatchNotification: type 0");
        if (c.line) EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
        // The scan error row has a null line as well but expects no prompt, which is why the error
        // is part of the condition.
        EXPECT_EQ(dispatched, c.line == nullptr && c.error == 0);
        if (dispatched) EXPECT_FALSE(dm_->oneShotAskToJoin) << "the one-shot offer is used up";
        // The 5 s entry, two seconds more for the 2.4 GHz scan still running.
        EXPECT_TRUE(logHas("Performing next automatic assocation in 7.000000 seconds"));
    }
    dm_->oneShotAskToJoin = false;
    dm_->autoJoinState = 1;
    // The last row left a retry armed. Disarming it keeps a new attempt from starting after the
    // checks are done.
    WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, kWiFiDeviceTimerNever);
}

TEST_F(AutoJoinMachineTest, NoInterfaceAbortsTheAttemptAndNoScheduleRestsInIdle) {
    retries();
    dm_->autoJoinState = 4;
    // Error 82 ends in Idle although a schedule is set, and posts its own status. An ordinary scan
    // error such as -3900 would wait for a retry with the same schedule.
    EXPECT_EQ(WiFiDeviceManagerDetermineNextAction(dm_.get(), 82), 0);
    EXPECT_TRUE(posted("autoJoinAborted"));
    EXPECT_FALSE(logHas("Performing next automatic assocation"));

    // An empty array leaves no interval to wait for, so the same kind of failure now ends in 0
    // instead of 1.
    WiFiDeviceManagerSetRetryIntervals(dm_.get(), Array::make().get(), 0);
    dm_->autoJoinState = 4;
    EXPECT_EQ(WiFiDeviceManagerDetermineNextAction(dm_.get(), -3900), 0);
    dm_->autoJoinState = 0;
}

// A completed band, hidden or stage scan that ends the attempt posts
// "autoJoinNetworkNotFound" once; earlier stages run the later ones first.
TEST_F(AutoJoinMachineTest, ScanStatesThatEndTheAttemptPostNetworkNotFound) {
    for (int32_t state : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
        SCOPED_TRACE(state);
        statuses_.clear();
        dm_->autoJoinState = state;
        // The last stage is kept equal to the state so that a multi-stage state continues from the
        // right place: 6, for example, goes on to the remaining channels, while 10 has no stage
        // after it.
        dm_->aj.multiStageLastState = state;
        // The run reads its outcome from this field, so setting it replaces a real scan
        // completion.
        dm_->aj.scan.error = -3900;
        __WiFiDeviceManagerStateMachineRun(dm_.get());
        ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s)) << "no retry schedule";
        // Comparing the whole list checks two things at once: the status was posted exactly one
        // time, even when a further stage ran, and no other status came with it.
        EXPECT_EQ(statuses_, std::vector<std::string>{"autoJoinNetworkNotFound"});
    }
    // An association or GAS answer that ends the attempt posts no
    // "autoJoinNetworkNotFound"; a failed association posts its own status.
    for (int32_t state : {12, 13, 15}) {
        statuses_.clear();
        dm_->autoJoinState = state;
        // Both errors are set for each state, so the loop needs no case split; the state decides
        // which kind of answer the machine handles.
        dm_->aj.assoc.error = -3900;
        dm_->aj.gas.error = -3900;
        __WiFiDeviceManagerStateMachineRun(dm_.get());
        // Checked without turning the loop: these states reach Idle within the run itself, as no
        // further scan is started.
        EXPECT_EQ(dm_->autoJoinState, 0);
        if (state == 13)
            EXPECT_TRUE(statuses_.empty());
        else
            EXPECT_EQ(statuses_, std::vector<std::string>{"autoJoinAssociationFailure"}) << state;
    }
}

// After stage 1 or 2 the remaining channels are scanned (no recently joined
// channels here); after stage 3 the deferred hotspots end the attempt.
TEST_F(AutoJoinMachineTest, MultiStageContinuesWithTheStageAfterTheLastOne) {
    struct Case {
        int32_t last, state, lastAfter;
    };
    // Starting the remaining channels also moves the last stage to 10, as in the row 6, 10, 10.
    // Rows 7 and 9 get 10 rather than 11 because no top network is set. The values 0 and 12 are
    // not stages, so the attempt ends and the stored value stays as it was.
    const std::vector<Case> cases = {{6, 10, 10}, {7, 10, 10}, {8, 10, 10}, {9, 10, 10},
                                     {10, 0, 10}, {11, 0, 11}, {0, 0, 0},   {12, 0, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        dm_->aj.multiStageLastState = c.last;
        // Without an empty list, channels scanned in an earlier row would count as done, and the
        // rows that expect 10 would find nothing left to scan.
        dm_->aj.scannedChannels = Array::make();
        // The same state in every row shows that the choice follows multiStageLastState and not
        // the current state.
        dm_->autoJoinState = 8;
        WiFiLoggingResetBuffer();
        // The result is stored before the loop turns, so that the completion of a newly started
        // scan finds the machine in a scanning state.
        dm_->autoJoinState = WiFiDeviceManagerContinueMultiStageAutoJoin(dm_.get(), -3900);
        EXPECT_EQ(dm_->autoJoinState, c.state);
        EXPECT_EQ(dm_->aj.multiStageLastState, c.lastAfter);
        if (c.state == 0) EXPECT_TRUE(logHas("WiFiDeviceManagerDetermineNextAction: current state:"));
        ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s));
    }
}

// The first attempt after the entry cleared the attempt count is
// multi-stage; its first stage scans the previous network's channel, else
// the most recently joined filtered network's; the attempt then runs its
// later stages on the driver and ends in Idle.
TEST_F(AutoJoinMachineTest, FirstStageScansThePreviousOrMostRecentNetworkChannel) {
    dm_->multiStageAutoJoin = 1;
    struct Case {
        const char* name;
        std::vector<Ref<WiFiNetwork>> filtered;
        Ref<WiFiNetwork> previous;
        std::vector<std::string> lines;
        int32_t firstState;
    };
    auto home = onChannel("Home", 36), office = onChannel("Office", 6);
    // In the second row Office comes first in the list, yet Home is scanned because it is the
    // previous network and still among the filtered ones. In the third row Home is missing from
    // the list, so Office takes its place. With nothing filtered, or with no channel known, stage
    // 1 cannot scan and the machine goes straight to state 10.
    const std::vector<Case> cases = {
        {"nothing filtered", {}, nullptr, {"multi-stage auto-join: No previous network"}, 10},
        {"previous is filtered", {office, home}, home,
         {"multi-stage auto-join: Scanning for previous network Home on channel"}, 6},
        {"previous no longer filtered", {office}, home,
         {"multi-stage auto-join: Scanning for previous network Office on channel"}, 6},
        {"no channel", {known("Bare")}, nullptr,
         {"multi-stage auto-join: No channel info for Bare",
          "multi-stage auto-join: Error scanning for previous network, err=-3900"}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filtered({});
        for (const auto& n : c.filtered) dm_->autoJoinCandidates->append(n);
        WiFiDeviceManagerSetPreviousNetwork(dm_.get(), c.previous.get());
        // A count of 0 selects the multi-stage path. It is set again for each row because with a
        // count of 1 the run falls back to the single-stage scan, as the end of this test shows.
        dm_->mStageAutoJoinAttempts = 0;
        dm_->forceFullScan = true;
        dm_->autoJoinState = 0;
        statuses_.clear();
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerStateMachineRun(dm_.get());
        // This has to be checked before the loop turns, while the first scan is still under way;
        // afterwards only Idle would be visible.
        EXPECT_EQ(dm_->autoJoinState, c.firstState);
        EXPECT_FALSE(dm_->forceFullScan) << "the stage clears the forced all-band scan";
        ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s)) << WiFiLoggingCopyBufferText();
        // The common start, the row's own lines and the common end are joined into one ordered
        // list. It shows that whatever stage 1 did, the attempt passes through the remaining
        // channels before its next action is determined.
        std::vector<std::string> expected = {"__WiFiDeviceManagerStateMachineRun: current state: Idle",
                                             "Attempting multi-stage auto join mStageAutoJoinAttempts=0"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("multi-stage auto-join: Attempting to scan remaining channels");
        expected.push_back("__WiFiDeviceManagerStateMachineRun: current state: Scanning Remaining Channels");
        expected.push_back("WiFiDeviceManagerDetermineNextAction: current state: Scanning Remaining Channels");
        EXPECT_TRUE(logInOrder(expected));
        // The attempt posts one status in total, even in the rows where two stages scanned: the
        // end of stage 1 posts nothing.
        EXPECT_EQ(statuses_, std::vector<std::string>{"autoJoinNetworkNotFound"});
        // Stage 3 scanned every channel once.
        EXPECT_FALSE(dm_->aj.scannedChannels->empty());
    }
    // Later attempts run single-stage.
    dm_->mStageAutoJoinAttempts = 1;
    WiFiLoggingResetBuffer();
    __WiFiDeviceManagerStateMachineRun(dm_.get());
    EXPECT_TRUE(logHas("Fallback to existing auto-join mStageAutoJoinAttempts=1"));
    EXPECT_FALSE(logHas("multi-stage auto-join:"));
    EXPECT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s));
}

// A fresh, accurate location picks the first eligible score-sorted network
// that is among the filtered ones; a stale one falls back to the previous
// network.
TEST_F(AutoJoinMachineTest, LocationChoosesTheTopNetworkOnlyFromAFreshAccurateFix) {
    auto store = makeEmptyNetworkStore();
    dm_->networkStore = store.get();
    WiFiLocationTestAuthorize(true);
    dm_->multiStageAutoJoin = 1;
    // This network is given a channel of its own, so that being in the user's canceled list, and
    // not missing channel data, is what makes it ineligible.
    auto off = known("Switched", prim::dict({{"CHANNEL", 1}, {"CHANNEL_FLAGS", 8}}));
    dm_->userCanceledNetworks = prim::array({off});
    auto cafe = onChannel("Cafe", 44), home = onChannel("Home", 36);
    // Seen where the fix is, ranked by their switch counts.
    storeNetworks(store.get(), {{"Switched", 1, 2, 1, 4}, {"Stranger", 1, 2, 1, 3}, {"Cafe", 1, 2, 2, 2}, {"Home", 1, 2, 2, 1}});
    struct Case {
        const char* name;
        double age, accuracy;
        std::vector<std::string> lines;
    };
    // In the fresh row the ranking is walked from the top: Switched with 4 is not eligible,
    // Stranger with 3 is not among the filtered networks, and Cafe with 2 is taken before Home
    // with 1 is reached. The other two rows spoil one property each, the age with 120 seconds or
    // the accuracy with 500.
    const std::vector<Case> cases = {
        {"fresh", 1, 10,
         {"__WiFiDeviceManagerScanPreviousNetworkChannel: isValid 1",
          "__WiFiDeviceManagerScanPreviousNetworkChannel: top network Switched is not eligible for aj",
          "__WiFiDeviceManagerScanPreviousNetworkChannel: top network <Stranger> does not exist in filtered known networks list",
          "__WiFiDeviceManagerScanPreviousNetworkChannel: Enter location based AJ's 1st stage - top network Cafe",
          "multi-stage auto-join: Scanning for previous network Cafe on channel"}},
        {"stale", 120, 10,
         {"__WiFiDeviceManagerScanPreviousNetworkChannel: isValid 0",
          "multi-stage auto-join: Scanning for previous network Home on channel"}},
        {"coarse", 1, 500,
         {"__WiFiDeviceManagerScanPreviousNetworkChannel: isValid 0",
          "multi-stage auto-join: Scanning for previous network Home on channel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Home is first in the list and is also the previous network, so Cafe can win only through
        // the location ranking.
        filtered({home, cafe});
        WiFiDeviceManagerSetPreviousNetwork(dm_.get(), home.get());
        auto when = prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - c.age);
        auto location = Ref<WiFiLocation>::adopt(WiFiLocationCreate(1, 2, c.accuracy, when.get()));
        WiFiLocationTestReport(dm_->locationManager, location.get());
        dm_->mStageAutoJoinAttempts = 0;
        dm_->autoJoinState = 0;
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerStateMachineRun(dm_.get());
        EXPECT_TRUE(logInOrder(c.lines));
        EXPECT_EQ(dm_->autoJoinState, std::string(c.name) == "fresh" ? 7 : 6);
        // The fresh row comes first and sets a top network that this loop does not clear. The
        // later rows therefore also check that it does not carry over into the next attempt.
        EXPECT_EQ(bool(dm_->aj.topNetwork), std::string(c.name) == "fresh");
        EXPECT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s));
    }
}

// One entry is 7200 seconds old and the other 60, on either side of the hour. Starting an attempt
// from Idle is what triggers the cleanup, and the recent entry must survive it.
TEST_F(AutoJoinMachineTest, AttemptStartUnblacklistsNetworksDisabledForOverAnHour) {
    const double now = prim::Date::now()->secondsSinceReferenceDate();
    auto expired = known("Expired", prim::dict({{"problematicState",
                                                 prim::array({prim::dict({{"problematicStateEntryTimestamp", now - 7200}, {"problematicStateEntryReason", 0}})})}}));
    auto recent = known("Recent", prim::dict({{"problematicState",
                                                prim::array({prim::dict({{"problematicStateEntryTimestamp", now - 60}, {"problematicStateEntryReason", 0}})})}}));
    dm_->problematicNetworks = prim::array({expired, recent});
    dm_->autoJoinState = 0;
    __WiFiDeviceManagerStateMachineRun(dm_.get());
    EXPECT_TRUE(logHas("__WiFiDeviceManagerResetTemporarilyDisabledNetworks: unblacklisting Expired"));
    EXPECT_FALSE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), expired.get()));
    EXPECT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), recent.get()));
}

// State 14: the answer of the pending prompt, by kind and response.
TEST_F(AutoJoinMachineTest, PendingPromptAnswerDecidesTheNextState) {
    retries();
    // The callback is a plain function without captures, so it reaches this counter through the
    // context pointer. Registering it matters for the result: the next test shows that no choice
    // is reported without it.
    int didAssociate = 0;
    WiFiDeviceManagerRegisterCallback<K::DidAssociate>(
        dm_.get(), [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork*, Dictionary*, void* ctx) { ++*static_cast<int*>(ctx); },
        &didAssociate);
    struct Case {
        const char* name;
        bool prompt;
        uint32_t type, response;
        int32_t state;
        bool choiceReported;
    };
    // An accepted ask-to-join ends in Idle and is the one answer that gets reported. The declined
    // prompts go to state 1 and wait for a retry. An accepted prompt of the unlisted type 9 goes
    // to 12, Associating. Without a prompt the machine stays in 14.
    const std::vector<Case> cases = {
        {"no prompt yet", false, 0, 0, 14, false},
        {"ask-to-join accepted", true, kWiFiNotificationAskToJoin, kWiFiNotificationResponseAccepted, 0, true},
        {"ask-to-join declined", true, kWiFiNotificationAskToJoin, kWiFiNotificationResponseDeclined, 1, false},
        {"password", true, kWiFiNotificationPasswordPanel, kWiFiNotificationResponseDeclined, 1, false},
        {"password again", true, kWiFiNotificationPasswordPanelAgain, kWiFiNotificationResponseDeclined, 1, false},
        {"server trust", true, kWiFiNotificationEAPTrust, kWiFiNotificationResponseDeclined, 1, false},
        {"unknown kind", true, 9, kWiFiNotificationResponseAccepted, 12, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        __WiFiDeviceManagerResetRetryIntervals(dm_.get(), 2);
        dm_->autoJoinState = 14;
        if (c.prompt) {
            // A new prompt is needed for each row, since the run takes the pending one away.
            auto prompt = prim::make<WiFiNotification>();
            prompt->type = c.type;
            prompt->response = c.response;
            prompt->network = known("Offered");
            dm_->aj.pendingUserPrompt = prompt;
        }
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerStateMachineRun(dm_.get());
        EXPECT_EQ(dm_->autoJoinState, c.state);
        EXPECT_FALSE(dm_->aj.pendingUserPrompt) << "an answered prompt is taken";
        // The choice goes to the Wi-Fi manager after the run, not inside it.
        EXPECT_FALSE(logHas("__WiFiDeviceManagerReportAskToJoinChoice"));
        // A row that expects a report gets up to 5 seconds for it. For the others the limit is 0,
        // so the test does not spend time waiting for something that should not come.
        loop().runUntil([&] { return logHas("__WiFiDeviceManagerReportAskToJoinChoice"); },
                        c.choiceReported ? 5s : 0ms);
        EXPECT_EQ(logHas("__WiFiDeviceManagerReportAskToJoinChoice: Offered"), c.choiceReported);
        // A row that ended in state 1 has armed the retry timer; left alone, it could start an
        // attempt in the middle of a later row.
        if (dm_->autoJoinState == 1) WiFiDeviceArmTimer(dm_->autoJoinRetryTimer, kWiFiDeviceTimerNever);
    }
    EXPECT_EQ(didAssociate, 1) << "the accepted ask-to-join choice reaches the Wi-Fi manager";
    dm_->autoJoinState = 0;
}

// This is the accepted row of the previous test with no callback registered. The machine must
// still reach Idle, so ending the attempt does not depend on anyone listening.
TEST_F(AutoJoinMachineTest, AcceptedAskToJoinEndsInIdleWithoutADidAssociateCallback) {
    dm_->autoJoinState = 14;
    auto prompt = prim::make<WiFiNotification>();
    prompt->type = kWiFiNotificationAskToJoin;
    prompt->response = kWiFiNotificationResponseAccepted;
    prompt->network = known("Offered");
    dm_->aj.pendingUserPrompt = prompt;
    __WiFiDeviceManagerStateMachineRun(dm_.get());
    EXPECT_EQ(dm_->autoJoinState, 0);
    // The report would come after the run and not inside it, so its absence means something only
    // once the loop has had a chance to deliver it.
    settle();
    EXPECT_FALSE(logHas("__WiFiDeviceManagerReportAskToJoinChoice"));
}

} // namespace
