// Auto-join scans over the simulated driver: the band choice, the metrics
// line and its counts, the second and third multi-stage stages, the
// completion's stale-command rule and the scan throttle's counter.
#include <cstdlib>

#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/context/tests/location_support.h"

namespace {

using namespace ajtest;

// Fixture for tests that call a scan starter directly instead of going through the state machine.
// A starter hands back the next state as its return value, and the tests usually pass that to
// finish(), which stores it and turns the loop until the attempt is over.
class AutoJoinScanTest : public AutoJoinMachineTest {
protected:
    // Starts the scan in the state the starter returned and lets the
    // attempt end.
    void finish(int32_t state) {
        // The state must be stored before the loop turns: a completion that arrives outside a
        // scanning state does not run the machine, so the attempt would not move on and the wait
        // below would time out.
        dm_->autoJoinState = state;
        // ASSERT_TRUE returns from this helper only, so after a timeout the calling test still
        // runs on. The log text is attached to show where the attempt stopped.
        ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s)) << WiFiLoggingCopyBufferText();
    }
    // Builds a known network whose BSS list has one entry per given channel. The flags follow from
    // the number: 6 gets 8, while 36 is above 14 and gets 16. No channels give a network with an
    // empty BSS list.
    static Ref<WiFiNetwork> withBss(const std::string& ssid, std::initializer_list<int> channels) {
        auto list = Array::make();
        for (int c : channels) list->append(prim::dict({{"CHANNEL", c}, {"CHANNEL_FLAGS", c > 14 ? 16 : 8}}));
        return known(ssid, prim::dict({{"networkKnownBSSListKey", list}}));
    }
};

TEST_F(AutoJoinScanTest, BandChoiceFollowsSettingsStateAndTime) {
    struct Case {
        const char* name;
        uint8_t optimized, learning, enable5;
        int32_t state, interactionMode;
        bool recentAllBand, forced;
        const char* line; // the metrics line's start
        const char* band;
        int32_t next;
    };
    // Rows are best read in pairs. The forced 5 GHz row differs from the one before it in enable5
    // alone: the next state stays 3, but the log says Fake and UnknownScan. Going from state 2 to
    // state 0, with the geotag check off, turns the 5 GHz choice into 2.4 GHz.
    const std::vector<Case> cases = {
        {"no band splitting", 0, 0, 0, 0, 0, true, false, "AJScan: _Scan-{LegacyAllScan", "ALL channels  ", 4},
        {"learning phase", 1, 1, 0, 2, 3, true, false, "AJScan: Scan-{GeoTagLearnScan", "ALL channels  ", 4},
        {"after 2.4 GHz", 1, 0, 0, 2, 3, true, false, "AJScan: Scan-{5GhzScan", "5Ghz channels  ", 3},
        {"forced 5 GHz", 1, 0, 1, 2, 3, true, false, "AJScan: Scan-{UnknownScan", "5Ghz channels - Fake ", 3},
        {"2.4 GHz first", 1, 0, 0, 0, 3, true, false, "AJScan: Scan-{2GhzScan", "2.4Ghz channels  ", 2},
        {"all-band scan due", 1, 0, 0, 0, 0, false, false, "AJScan: Scan-{InvalidLocnAllScan", "ALL channels  ", 4},
        {"all bands forced", 1, 0, 0, 0, 3, true, true, "AJScan: Scan-{InvalidLocnAllScan", "ALL channels  ", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dm_->optimizedAutoJoin = c.optimized;
        dm_->learningPhase = c.learning;
        dm_->enable5GhzAutoJoinScan = c.enable5;
        dm_->userInteractionMode = c.interactionMode;
        // The current time stands for an all-band scan that has just happened. A 0 puts the last
        // one at the reference date, long enough ago for the sixth row to get all channels.
        dm_->lastFullScanTime = c.recentAllBand ? prim::Date::now()->secondsSinceReferenceDate() : 0;
        dm_->forceFullScan = c.forced;
        dm_->autoJoinState = c.state;
        // Without a location the geotag check assumes a higher-band network
        // nearby; the 2.4 GHz case is the one where it found none.
        dm_->ignoreGeotagsFor5GhzScan = c.next == kWiFiAutoJoinScanning2Ghz;
        WiFiLoggingResetBuffer();
        const int32_t next = __WiFiDeviceManagerScanNextBand(dm_.get());
        EXPECT_EQ(next, c.next);
        EXPECT_TRUE(logInOrder({std::string("AJScan: Starting Broadcast scan with ") + c.band, c.line}));
        // The last row sets this flag, and the starter has to use it up; if it stayed set, the
        // following scans would be forced to all bands as well.
        EXPECT_FALSE(dm_->forceFullScan);
        // The rows share one manager and device, so this row's scan has to end before the next row
        // starts its own.
        finish(next);
    }
}

TEST_F(AutoJoinScanTest, MetricsLineNamesTheAttemptAndCountsItOnce) {
    dm_->optimizedAutoJoin = 1;
    dm_->ignoreGeotagsFor5GhzScan = 1; // no geotagged higher-band network: 2.4 GHz first
    dm_->userInteractionMode = 3;
    dm_->lastFullScanTime = prim::Date::now()->secondsSinceReferenceDate();
    dm_->retrySchedule = 2;
    // The reset type and the trigger double as indexes into the counters checked below: 2 selects
    // resetAttempts[2] and 4 selects triggerAttempts[4].
    dm_->lastRetryResetType = 2;
    dm_->autoJoinTrigger = 4;
    dm_->enable5GhzAutoJoinScan = 0; // else a 5 GHz scan follows in the same attempt
    // A copy rather than a reference, so the checks can compare against the values from before
    // both scans.
    const auto before = dm_->aj.metrics;
    WiFiLoggingResetBuffer();
    finish(__WiFiDeviceManagerScanNextBand(dm_.get()));
    EXPECT_TRUE(logInOrder({"Location is Nil",
                            "AJScan: Scan-{2GhzScan Dim FullReset Link}  Expecting-[0NW, 0Hid, 0HS20, 0HS] @ "
                            "{unknown, 0.000, 0.000, 0.0m, 0.0secs}]"}));
    const auto& m = dm_->aj.metrics;
    EXPECT_EQ(m.kindCount16[3], before.kindCount16[3] + 1);
    EXPECT_EQ(m.kindCount32[3], before.kindCount32[3] + 1);
    EXPECT_EQ(m.resetAttempts[2], before.resetAttempts[2] + 1);
    EXPECT_EQ(m.triggerAttempts[4], before.triggerAttempts[4] + 1);
    EXPECT_EQ(m.scansWithoutLocation, before.scansWithoutLocation + 1);
    EXPECT_EQ(m.lastScanKind, 3);
    EXPECT_EQ(m.scanKind, 13);
    // The trigger has moved from 4 to 15, so the second scan below finds no trigger 4 left to
    // count, and its log line ends without the word Link.
    EXPECT_EQ(dm_->autoJoinTrigger, 15u);

    // The next scan of the attempt counts no reset and no trigger again.
    dm_->lastRetryInterval = 30;
    WiFiLoggingResetBuffer();
    finish(__WiFiDeviceManagerScanNextBand(dm_.get()));
    EXPECT_TRUE(logHas("AJScan: Scan-{2GhzScan Dim 30secs}  Expecting-["));
    // Both scans are measured against the same snapshot, so the difference must still be 1 here; a
    // second count would make it 2.
    EXPECT_EQ(dm_->aj.metrics.resetAttempts[2], before.resetAttempts[2] + 1);
    EXPECT_EQ(dm_->aj.metrics.triggerAttempts[4], before.triggerAttempts[4] + 1);
}

// The fix has coordinates and an accuracy but a null timestamp. The scan itself still runs to its
// end; only the metrics line is left out, with a log entry that gives the reason.
TEST_F(AutoJoinScanTest, ALocationWithoutTimestampWritesNoMetricsLine) {
    WiFiLocationTestAuthorize(true);
    auto location = Ref<WiFiLocation>::adopt(WiFiLocationCreate(1, 2, 10, nullptr));
    WiFiLocationTestReport(dm_->locationManager, location.get());
    WiFiLoggingResetBuffer();
    finish(__WiFiDeviceManagerScanNextBand(dm_.get()));
    EXPECT_TRUE(logHas("__WiFiDeviceManagerCollectAutoJoinMetrics: location timestamp is nil"));
    // Both spellings are ruled out because the line starts with "_Scan" when bands are not split
    // and with "Scan" when they are, and this test does not set that switch.
    EXPECT_FALSE(logHas("AJScan: _Scan-{") || logHas("AJScan: Scan-{"));
}

// Stage 2 takes at most four new channels from the recently joined
// networks' BSS lists, or only the top network's after a location stage.
TEST_F(AutoJoinScanTest, RecentlyJoinedChannelsAreAtMostFourAndNeverRescanned) {
    // Traced with channel 1 already scanned: A gives 6, B gives 11 because its 6 is taken by then,
    // C gives 36 and D gives 40. That makes four, so E's channel 44 is dropped.
    filtered({withBss("A", {1, 6}), withBss("B", {6, 11}), withBss("C", {36}), withBss("D", {40}),
              withBss("E", {44})});
    dm_->aj.multiStageLastState = 6;
    dm_->aj.scannedChannels = prim::array({prim::dict({{"CHANNEL", 1}, {"CHANNEL_FLAGS", 8}})});
    WiFiLoggingResetBuffer();
    const int32_t next = __WiFiDeviceManagerScanMRUNetworkChannels(dm_.get());
    EXPECT_EQ(next, 8);
    EXPECT_EQ(dm_->aj.multiStageLastState, 8);
    EXPECT_TRUE(logHas("Scanning for MRU Networks:  \"A\" on channels: 6  \"B\" on channels: 11  \"C\" on channels: 36 "
                       " \"D\" on channels: 40 "))
        << WiFiLoggingCopyBufferText();
    // The one channel scanned earlier plus the four new ones.
    EXPECT_EQ(dm_->aj.scannedChannels->size(), 5u);
    EXPECT_EQ(dm_->aj.metrics.kindCount16[1], 1u);
    // Ending the attempt may run later stages, which add to the scanned channels and move the last
    // stage on. That is why the second half sets up all of its inputs again.
    finish(next);

    filtered({withBss("A", {1}), withBss("Top", {36, 149})});
    dm_->aj.topNetwork = withBss("Top", {36, 149});
    // Last stage 7 is the location-based one, so stage 2 becomes 9 instead of 8 and reads the top
    // network's channels alone: A's channel 1 stays out although it has not been scanned.
    dm_->aj.multiStageLastState = 7;
    dm_->aj.scannedChannels = Array::make();
    WiFiLoggingResetBuffer();
    EXPECT_EQ(__WiFiDeviceManagerScanMRUNetworkChannels(dm_.get()), 9);
    EXPECT_TRUE(logHas("Top Networks MRU channels:  \"Top\" on channels: 36 149 "));
    EXPECT_EQ(dm_->aj.scannedChannels->size(), 2u);
    EXPECT_EQ(dm_->aj.metrics.kindCount16[12], 1u);
    finish(9);
}

TEST_F(AutoJoinScanTest, StageTwoWithoutChannelsMovesToTheRemainingChannels) {
    struct Case {
        const char* name;
        bool list;
        int32_t last;
        const char* line;
        int32_t next;
    };
    const std::vector<Case> cases = {
        {"no list", false, 6, "__WiFiDeviceManagerScanMRUNetworkChannels: NULL known filtered networks", 10},
        {"empty list", true, 6, "__WiFiDeviceManagerScanMRUNetworkChannels: No known filtered networks", 10},
        {"location without top network", true, 7, "__WiFiDeviceManagerScanMRUNetworkChannels: No MRU channels", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This builds three shapes of input: a null list, a list that is filled and then emptied
        // again, and a list with one network that has no channels. The last one is kept for the
        // row that starts from stage 7.
        if (c.list)
            filtered({withBss("A", {})});
        else
            dm_->autoJoinCandidates = nullptr;
        if (c.list && c.last == 6) filtered({});
        dm_->aj.multiStageLastState = c.last;
        dm_->aj.topNetwork = nullptr;
        dm_->aj.scannedChannels = Array::make();
        WiFiLoggingResetBuffer();
        // Even the row that starts from the location stage gets 10 and not 11, since there is no
        // top network; the next test sets one and gets 11.
        const int32_t next = __WiFiDeviceManagerScanMRUNetworkChannels(dm_.get());
        EXPECT_EQ(next, c.next);
        EXPECT_TRUE(logInOrder({c.line, "multi-stage auto-join: Attempting to scan remaining channels"}));
        finish(next);
    }
    dm_->autoJoinCandidates = Array::make();
}

// Stage 3 scans every supported channel the attempt has not scanned.
TEST_F(AutoJoinScanTest, RemainingChannelsSkipThoseScannedAndEndWhenNoneRemain) {
    auto supported = Array::make();
    ASSERT_EQ(WiFiDeviceCopySupportedChannels(dm_->device.get(), en0_.get(), supported.get()), 0);
    ASSERT_GT(supported->size(), 1u);
    auto first = prim::cast<Dictionary>(supported->at(0));
    // The driver names the number SUP_CHANNEL while the scanned list uses CHANNEL, so the entry is
    // rebuilt. The fixed flags do no harm whatever the channel is, because the lookup compares
    // numbers only.
    dm_->aj.scannedChannels = prim::array({prim::dict({{"CHANNEL", first->get("SUP_CHANNEL")}, {"CHANNEL_FLAGS", 8}})});
    dm_->aj.multiStageLastState = 9;
    dm_->aj.topNetwork = known("Top");
    WiFiLoggingResetBuffer();
    const int32_t next = __WiFiDeviceManagerScanRemainingChannels(dm_.get());
    EXPECT_EQ(next, 11) << "after a location-based stage 2";
    // With n supported channels, one was already listed and n - 1 are added. Scanning the first
    // one again would give n + 1.
    EXPECT_EQ(dm_->aj.scannedChannels->size(), supported->size());
    EXPECT_EQ(dm_->aj.metrics.kindCount16[2], 1u);
    finish(next);

    // Nothing left: the attempt ends through its next action.
    WiFiLoggingResetBuffer();
    // The scanned list is still complete from the first half, so no scan starts here. State 10 is
    // set by hand to give the log its label, and it is put back to Idle afterwards because no
    // completion will do that.
    dm_->autoJoinState = 10;
    EXPECT_EQ(__WiFiDeviceManagerScanRemainingChannels(dm_.get()), 0);
    EXPECT_TRUE(logInOrder({"Scanning remaining channels: ()",
                            "multi-stage auto-join: Error scanning remaining channels, err=-3902",
                            "WiFiDeviceManagerDetermineNextAction: current state: Scanning Remaining Channels"}));
    dm_->autoJoinState = 0;
}

// Only the completion of the command the machine waits for runs it, and
// only in a scanning state.
TEST_F(AutoJoinScanTest, CompletionRunsTheMachineOnlyForItsCommandInAScanState) {
    auto results = prim::array({known("Seen")});
    struct Case {
        const char* name;
        int32_t state;
        bool ownCommand, runs;
    };
    const std::vector<Case> cases = {
        {"older command", 2, false, false},
        {"idle", 0, true, false},
        {"waiting for retry", 1, true, false},
        {"associating", 12, true, false},
        {"hidden scan", 5, true, true},
        {"band scan", 3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taking the device's current id makes the completion look like the awaited one; adding 77
        // merely gives a different id, as if the machine were waiting for another command.
        const uint64_t current = WiFiDeviceGetCurrentCommandId(dm_->device.get());
        dm_->aj.pendingCommandId = c.ownCommand ? current : current + 77;
        dm_->autoJoinState = c.state;
        dm_->askToJoinScanResults = Array::make();
        WiFiLoggingResetBuffer();
        // The completion's context: the manager and two nulls, which it frees.
        auto* context = static_cast<void**>(std::calloc(3, sizeof(void*)));
        context[0] = dm_.get();
        __WiFiDeviceManagerAutoJoinScanCallback(dm_->device.get(), en0_.get(), results.get(), 0, context);
        EXPECT_TRUE(logHas("Auto join scan completed (0) with current state: " +
                           std::string(WiFiDeviceManagerGetAutoJoinStateName(c.state))));
        EXPECT_EQ(logHas("Ignorning old request.  CurrentCommand=" + std::to_string(current) +
                         " PendingCommand=" + std::to_string(current + 77)),
                  !c.ownCommand);
        EXPECT_EQ(logHas("__WiFiDeviceManagerStateMachineRun: current state:"), c.runs);
        // The band scan passes its one result on to the ask-to-join list. The hidden scan in state
        // 5 runs the machine too but adds nothing.
        EXPECT_EQ(dm_->askToJoinScanResults->size(), c.runs && c.state != 5 ? 1u : 0u);
        EXPECT_FALSE(dm_->aj.scan.results) << "results live only during the run";
        // The loop has not turned since the callback, so a run goes from the scanning state to
        // Idle inside the call.
        if (c.runs) EXPECT_EQ(dm_->autoJoinState, 0);
        dm_->autoJoinState = 0;
    }
}

TEST_F(AutoJoinScanTest, DeliveredScansCountForTheThrottleOnlyWhenItIsOn) {
    dm_->scanThrottleAttempts = Array::make();
    // A limit of 0 attempts turns the throttle off, so the counter call must leave the list empty.
    // With 3 attempts in 60 seconds, the two calls below leave two entries.
    WiFiDeviceManagerSetScanThrottle(dm_.get(), 0, 60);
    __WiFiDeviceManagerUpdateScanThrottleCounter(dm_.get());
    EXPECT_TRUE(dm_->scanThrottleAttempts->empty());
    WiFiDeviceManagerSetScanThrottle(dm_.get(), 3, 60);
    dm_->scanThrottleAttempts = Array::make();
    __WiFiDeviceManagerUpdateScanThrottleCounter(dm_.get());
    __WiFiDeviceManagerUpdateScanThrottleCounter(dm_.get());
    EXPECT_EQ(dm_->scanThrottleAttempts->size(), 2u);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerUpdateScanThrottleCounter: there have been 2 auto-join attempts in the last "
                       "60.000000 seconds"));
}

// The list also holds a dictionary without a CHANNEL and a plain string, which the lookup has to
// step over. Looking up null must not match the entry whose channel is missing, and the text "6"
// must not match the number 6.
TEST(AutoJoinChannelList, ContainsMatchesTheChannelNumberOnly) {
    auto list = prim::array({prim::dict({{"CHANNEL", 6}, {"CHANNEL_FLAGS", 8}}), prim::dict({{"CHANNEL_FLAGS", 16}}),
                             prim::str("junk")});
    const std::vector<std::pair<Ref<prim::Value>, bool>> cases = {
        {prim::array({6})->at(0), true}, {prim::array({36})->at(0), false}, {prim::str("6"), false}, {nullptr, false}};
    for (const auto& [channel, found] : cases) EXPECT_EQ(WiFiChannelListContainsChannel(list.get(), channel.get()), found);
    EXPECT_FALSE(WiFiChannelListContainsChannel(nullptr, prim::array({6})->at(0).get()));
}

// A client scan holds the device, so the attempt's scan waits in the queue;
// the abort withdraws it, and the device frees the scan's context block.
TEST_F(AutoJoinScanTest, AnAbortWithdrawsTheQueuedScanAndItsContext) {
    ScanDone client;
    ASSERT_EQ(WiFiDeviceManagerScanAsync(dm_.get(), en0_.get(), Dictionary::make().get(), onScan, &client), 0);
    dm_->autoJoinState = __WiFiDeviceManagerScanNextBand(dm_.get());
    // A nonzero id shows that the attempt has a command of its own for the abort to withdraw, even
    // though the client's scan came first.
    ASSERT_NE(dm_->autoJoinCommandId, 0u);
    WiFiDeviceManagerAbortAutoJoin(dm_.get());
    EXPECT_EQ(dm_->autoJoinCommandId, 0u);
    EXPECT_EQ(dm_->autoJoinState, 0);
    // The client's scan must survive the abort. Its end also frees the device, which is when a
    // scan still in the queue would get its turn, so the check for a missing completion comes
    // after it.
    EXPECT_TRUE(loop().runUntil([&] { return client.calls > 0; }, 10s));
    settle();
    EXPECT_FALSE(logHas("Auto join scan completed")) << "the withdrawn scan never completes";
}

} // namespace
