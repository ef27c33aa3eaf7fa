// Hidden candidates of a single-stage attempt: which known hidden network
// a directed scan is for and on which channels, the followers of a
// finished hidden candidate, directed results taking the candidate's
// place; and a whole attempt over the "hidden" radio environment.
#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/wifi_command_queue.h"

namespace {

using namespace ajtest;

// A scanned or known record: SSID ("" for a hidden result), security
// ("open" or "wpa"), RSSI, channel and extra properties.
Ref<WiFiNetwork> net(const std::string& ssid, const std::string& security, int rssi = -50, int channel = 11,
                     Ref<Dictionary> extra = Dictionary::make()) {
    auto p = prim::dict({{"SSID_STR", ssid}, {"RSSI", rssi}, {"Strength", 0.5}, {"CHANNEL", channel},
                         {"CHANNEL_FLAGS", channel > 14 ? 16 : 8},
                         {"BSSID", "00:00:00:00:00:0" + std::to_string(channel % 10)}});
    if (security == "wpa") p->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}}));
    for (const auto& [k, v] : *extra) p->set(k, v);
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, p.get()));
}

Ref<WiFiNetwork> knownHidden(const std::string& ssid, const std::string& security) {
    return net(ssid, security, 0, 11, prim::dict({{"HIDDEN_NETWORK", true}, {"note", ssid + "-settings"}}));
}

std::string ssidAt(const Array* list, size_t i) {
    auto* n = WiFiNetworkFromValue(list->at(i).get());
    auto* ssid = n ? WiFiNetworkGetSSID(n) : nullptr;
    return ssid ? ssid->value() : std::string();
}

class HiddenNetworkTest : public AutoJoinMachineTest {
protected:
    void SetUp() override {
        AutoJoinMachineTest::SetUp();
        dm_->multiStageAutoJoin = 0;
        dm_->signalStrengthThreshold = -80;
    }
    void TearDown() override {
        drain();
        AutoJoinMachineTest::TearDown();
    }
    // The attempt as the band scan left it: its candidates, the known
    // hidden networks and, unless told otherwise, hidden channel 11.
    void attempt(std::initializer_list<Ref<WiFiNetwork>> candidates, std::initializer_list<Ref<WiFiNetwork>> hidden,
                 bool hiddenChannels = true) {
        auto& scan = dm_->aj.scan;
        scan.candidates.networks = Array::make();
        for (const auto& n : candidates) scan.candidates.networks->append(n);
        scan.candidates.index = 0;
        scan.hiddenIndex = 0;
        scan.directedHiddenNetworks = Array::make();
        dm_->suitableDirectedNetworks = Array::make();
        for (const auto& n : hidden) dm_->suitableDirectedNetworks->append(n);
        scan.hiddenChannels = nullptr;
        if (hiddenChannels)
            scan.hiddenChannels = prim::dict(
                {{"11", WiFiAutoJoinChannelEntry(prim::Number::fromInt(11).get(), prim::Number::fromInt(8).get())}});
        dm_->autoJoinState = kWiFiAutoJoinScanningBroadcast;
    }
    int32_t resolve() {
        auto* candidate = WiFiNetworkFromValue(
            dm_->aj.scan.candidates.networks->at(size_t(dm_->aj.scan.candidates.index)).get());
        return __WiFiDeviceManagerScanNextHiddenNetwork(dm_.get(), WiFiNetworkGetProperty(candidate, "CHANNEL"));
    }
    // The directed scan's completion as the machine gets it.
    int32_t complete(std::initializer_list<Ref<WiFiNetwork>> results, int32_t error = 0) {
        drain();
        auto list = Array::make();
        for (const auto& n : results) list->append(n);
        dm_->aj.scan.results = list;
        dm_->aj.scan.error = error;
        dm_->autoJoinState = kWiFiAutoJoinScanningHidden;
        const int32_t next = __WiFiDeviceManagerProcessHiddenScanResults(dm_.get());
        dm_->aj.scan.results = nullptr;
        return next;
    }
    // Withdraws what the step started (a scan or an association).
    void drain() {
        if (!dm_) return;
        WiFiDeviceManagerAbortAutoJoin(dm_.get());
        auto* queue = dm_->device->commandQueue.get();
        EXPECT_TRUE(loop().runUntil([&] { return WiFiCommandQueueGetCount(queue) == 0; }, 10s));
        dm_->autoJoinState = kWiFiAutoJoinIdle;
    }
    Array* candidates() { return dm_->aj.scan.candidates.networks.get(); }
};

// Which known hidden network the directed scan is for, or why there is none.
TEST_F(HiddenNetworkTest, TheDirectedScanIsForTheNextKnownHiddenNetworkOfAMatchingSecurity) {
    struct Case {
        const char* name;
        std::vector<Ref<WiFiNetwork>> candidates, hidden;
        bool hiddenChannels;
        int32_t state;                  // what the step returns
        int64_t index, hiddenIndex;     // after the step
        std::vector<std::string> lines; // in order
        const char* absent;
        size_t recorded; // known hidden networks scanned with channels of their own
    };
    auto noFlags = net("", "open");
    WiFiNetworkSetProperty(noFlags.get(), "CHANNEL_FLAGS", nullptr);
    const std::vector<Case> cases = {
        {"no hidden channel was seen: passed over at once", {net("", "wpa")}, {knownHidden("Attic", "wpa")}, false,
         kWiFiAutoJoinIdle, 1, 0,
         {"__WiFiDeviceManagerProcessCandidates: Done processing AJ candidates, 1"}, "directed scan", 0},
        {"no known hidden network of its security: reset, no scan", {net("", "open")}, {knownHidden("Attic", "wpa")},
         true, kWiFiAutoJoinIdle, 1, 0,
         {"Autojoin looking for OPEN hidden network, so skipping - Attic(W), ",
          "Autojoin reset hidden index 1, hiddenCount 1 as all directed networks scanned for matching security",
          "Done processing AJ candidates, 1"},
         "directed scan", 0},
        {"a WPA and an open known hidden network, an open candidate: only the open one",
         {net("", "open"), net("Street", "wpa", -40, 6)}, {knownHidden("Attic", "wpa"), knownHidden("Den", "open")},
         true, kWiFiAutoJoinScanningHidden, 0, 1,
         {"Autojoin looking for OPEN hidden network, so skipping - Attic(W), ",
          "Performing auto-join directed scan for \"Den\" on channels: 11 "},
         "directed scan for \"Attic\"", 1},
        {"channels of every hidden candidate of that security, each once",
         {net("", "wpa", -50, 11), net("", "open", -50, 1), net("", "wpa", -60, 6), net("", "wpa", -70, 11)},
         {knownHidden("Attic", "wpa")}, true, kWiFiAutoJoinScanningHidden, 0, 0,
         {"Performing auto-join directed scan for \"Attic\" on channels: 11 6 "}, "on channels: 11 6 11", 1},
        {"no candidate channel: the recorded one, the network not recorded", {noFlags}, {knownHidden("Den", "open")},
         true, kWiFiAutoJoinScanningHidden, 0, 0, {"Performing auto-join directed scan for \"Den\" on channels: 11 "},
         nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attempt({}, {}, c.hiddenChannels);
        for (const auto& n : c.candidates) candidates()->append(n);
        for (const auto& n : c.hidden) dm_->suitableDirectedNetworks->append(n);
        WiFiLoggingResetBuffer();
        const int32_t state = resolve();
        if (c.state == kWiFiAutoJoinIdle)
            EXPECT_TRUE(state == kWiFiAutoJoinIdle || state == kWiFiAutoJoinWaitingForRetry) << state;
        else
            EXPECT_EQ(state, c.state);
        EXPECT_EQ(dm_->aj.scan.candidates.index, c.index);
        EXPECT_EQ(dm_->aj.scan.hiddenIndex, c.hiddenIndex);
        EXPECT_TRUE(logInOrder(c.lines));
        if (c.absent) EXPECT_FALSE(logHas(c.absent)) << WiFiLoggingCopyBufferText();
        EXPECT_EQ(dm_->aj.scan.directedHiddenNetworks->size(), c.recorded);
        if (state == kWiFiAutoJoinScanningHidden) EXPECT_EQ(dm_->aj.metrics.lastScanKind, 10);
        drain();
    }
}

// A known hidden network scanned for with channels of its own is not
// scanned for again for a later hidden candidate of the attempt; the next
// one is, and then none is left.
TEST_F(HiddenNetworkTest, AKnownHiddenNetworkScannedWithItsChannelsIsNotScannedAgain) {
    attempt({net("", "wpa", -50, 11), net("Street", "wpa", -40, 6), net("", "wpa", -60, 6)},
            {knownHidden("Attic", "wpa"), knownHidden("Loft", "wpa")});
    EXPECT_EQ(resolve(), kWiFiAutoJoinScanningHidden);
    EXPECT_TRUE(logHas("Performing auto-join directed scan for \"Attic\" on channels: 11 6 "));
    ASSERT_EQ(dm_->aj.scan.directedHiddenNetworks->size(), 1u);

    // The first candidate is done with; a later one is resolved.
    drain();
    dm_->aj.scan.candidates.index = 2;
    dm_->aj.scan.hiddenIndex = 0;
    WiFiLoggingResetBuffer();
    EXPECT_EQ(resolve(), kWiFiAutoJoinScanningHidden);
    EXPECT_TRUE(logHas("Performing auto-join directed scan for \"Loft\""));
    EXPECT_FALSE(logHas("\"Attic\""));
    EXPECT_FALSE(logHas("so skipping")) << "passed over silently";
    EXPECT_EQ(dm_->aj.scan.hiddenIndex, 1);

    WiFiLoggingResetBuffer();
    const int32_t next = complete({});
    EXPECT_TRUE(next == kWiFiAutoJoinIdle || next == kWiFiAutoJoinWaitingForRetry) << next;
    EXPECT_TRUE(logInOrder({"Autojoin reset hidden index 2, hiddenCount 2",
                            "Done processing AJ candidates, 3"}));
    EXPECT_FALSE(logHas("Performing auto-join directed scan"));
}

// After a hidden candidate is finished, the hidden candidates right behind
// it with its security are skipped and listed; a candidate with an SSID
// stops the walk and is tried next, one of another security is resolved
// next, and the end of the list ends the candidates.
TEST_F(HiddenNetworkTest, FollowersOfAFinishedHiddenCandidateAreSkipped) {
    struct Case {
        const char* name;
        std::vector<Ref<WiFiNetwork>> candidates;
        std::vector<std::string> lines;
        int64_t index;
    };
    const std::vector<Case> cases = {
        {"a candidate with an SSID stops it",
         {net("", "wpa", -50, 11), net("", "wpa", -55, 1), net("", "wpa", -60, 6), net("Street", "wpa", -40, 6)},
         {"Autojoin reset hidden index 2, hiddenCount 2",
          "Autojoin is processing network 4 of 4 candidates, skipped candidate - 00:00:00:00:00:01(W), "
          "00:00:00:00:00:06(W), ",
          "Autojoin is processing network 4 of 4 candidates", "Attempting auto join association of Street"},
         4},
        {"another security stops it and is resolved",
         {net("", "wpa", -50, 11), net("", "wpa", -55, 1), net("", "open", -60, 6)},
         {"Autojoin is processing network 3 of 3 candidates, skipped candidates - 00:00:00:00:00:01(W), ",
          "Performing auto-join directed scan for \"Den\" on channels: 6 "},
         2},
        {"the end of the list",
         {net("", "wpa", -50, 11), net("", "wpa", -55, 1)},
         {"Autojoin completed processing 3 candidates, skipped candidates - 00:00:00:00:00:01(W), ",
          "Done processing AJ candidates, 2"},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        attempt({}, {knownHidden("Attic", "wpa"), knownHidden("Den", "open")});
        for (const auto& n : c.candidates) candidates()->append(n);
        // Every known hidden network was tried for the first candidate.
        dm_->aj.scan.hiddenIndex = 2;
        WiFiLoggingResetBuffer();
        __WiFiDeviceManagerScanNextHiddenNetwork(dm_.get(), prim::Number::fromInt(11).get());
        EXPECT_TRUE(logInOrder(c.lines));
        EXPECT_EQ(dm_->aj.scan.candidates.index, c.index);
        drain();
    }
}

// The directed scan's results: the target's answer takes the candidate's
// place with the target's known settings and is joined next; a weak one,
// another network heard on the channel, or one for a problematic
// candidate whose signal has not improved does not.
TEST_F(HiddenNetworkTest, DirectedResultsReplaceTheCandidate) {
    attempt({net("", "wpa", -50, 11)}, {knownHidden("Attic", "wpa")});
    ASSERT_EQ(resolve(), kWiFiAutoJoinScanningHidden);
    WiFiLoggingResetBuffer();
    auto answer = net("Attic", "wpa", -52, 11);
    // Another network on the channel answers as well; it is not the one
    // scanned for and must not get its settings.
    EXPECT_EQ(complete({answer, net("Street", "wpa", -40, 6)}), kWiFiAutoJoinAssociating);
    EXPECT_TRUE(logInOrder({"Scanning For Hidden found: ", "Auto join scan found: Attic, Street",
                            "Autojoin is processing network 1 of 1 candidates",
                            "Attempting auto join association of Attic"}));
    ASSERT_EQ(candidates()->size(), 1u);
    EXPECT_EQ(ssidAt(candidates(), 0), "Attic");
    auto* joined = WiFiNetworkFromValue(candidates()->at(0).get());
    EXPECT_TRUE(WiFiNetworkGetProperty(joined, "note")) << "the known record's settings";
    EXPECT_EQ(WiFiNetworkGetIntProperty(joined, "RSSI"), -52);
    EXPECT_EQ(dm_->aj.scan.candidates.index, 1);

    // Below the threshold: filtered, the candidate stays hidden and is
    // passed over once no known hidden network is left.
    drain();
    attempt({net("", "wpa", -50, 11)}, {knownHidden("Attic", "wpa")});
    ASSERT_EQ(resolve(), kWiFiAutoJoinScanningHidden);
    WiFiLoggingResetBuffer();
    complete({net("Attic", "wpa", -85, 11)});
    EXPECT_TRUE(logInOrder({"Filtered hidden network Attic with RSSI -85",
                            "Autojoin reset hidden index 1, hiddenCount 1", "Done processing AJ candidates, 1"}));
    EXPECT_FALSE(logHas("Attempting auto join association")) << "the candidate stayed hidden";

    // A problematic candidate: the second access point's answer takes its
    // place only when the signal improved (not here) or, when a triggered
    // disconnect bars it, when the link-quality manager allows it.
    struct Case {
        const char* name;
        int32_t reason;
        int64_t firstRssi; // of the first answer, which the second may replace
        int64_t joinedRssi;
        bool skippedLine;
    };
    // Barred at -85, a triggered-disconnect network is let back from -75 on.
    const std::vector<Case> cases = {
        {"temporarily disabled, signal not improved", 0, -60, -60, true},
        {"triggered disconnect, the link-quality manager refuses", 7, -78, -78, false},
        {"triggered disconnect, the link-quality manager allows", 7, -60, -45, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drain();
        auto problem = knownHidden("Attic", "wpa");
        __WiFiDeviceManagerUpdateNetworkProblematicState(problem.get(), c.reason, -85, nullptr);
        dm_->problematicNetworks = prim::array({problem});
        attempt({net("", "wpa", -50, 11)}, {knownHidden("Attic", "wpa")});
        ASSERT_EQ(resolve(), kWiFiAutoJoinScanningHidden);
        WiFiLoggingResetBuffer();
        auto second = net("Attic", "wpa", -45, 11, prim::dict({{"BSSID", "00:00:00:00:00:0b"}}));
        complete({net("Attic", "wpa", c.firstRssi, 11), second});
        EXPECT_TRUE(logHas("Attempting auto join association of Attic"));
        EXPECT_EQ(logHas("Skipping problematic network Attic for auto-join"), c.skippedLine);
        EXPECT_EQ(WiFiNetworkGetIntProperty(WiFiNetworkFromValue(candidates()->at(0).get()), "RSSI"), c.joinedRssi);
    }
}

// A directed scan that completes with an error ends the attempt through
// the next-action decision.
TEST_F(HiddenNetworkTest, ADirectedScanErrorEndsTheAttempt) {
    retries();
    attempt({net("", "wpa", -50, 11)}, {knownHidden("Attic", "wpa")});
    ASSERT_EQ(resolve(), kWiFiAutoJoinScanningHidden);
    WiFiLoggingResetBuffer();
    EXPECT_EQ(complete({}, -3905), kWiFiAutoJoinWaitingForRetry);
    EXPECT_TRUE(logHas("WiFiDeviceManagerDetermineNextAction: current state: Scanning For Hidden"));
    EXPECT_FALSE(logHas("Autojoin reset hidden index"));
}

// The "hidden" radio environment: a known hidden WPA2 network beside
// unknown broadcast ones and an unknown hidden open one.
class HiddenJoinTest : public FixtureJoinTest {
protected:
    const char* fixture() const override { return SKEIN_AUTOJOIN_FIXTURES "/hidden.plist"; }
};

TEST_F(HiddenJoinTest, JoinsTheKnownHiddenNetworkAfterItsDirectedScan) {
    auto rsn = prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}});
    auto attic = known("AtticHidden", prim::dict({{"HIDDEN_NETWORK", true}, {"AP_MODE", 2}, {"RSN_IE", rsn}}));
    ASSERT_TRUE(WiFiNetworkSetPassword(attic.get(), prim::str("attic-hidden-pass").get()));
    start(prim::array({attic}));
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0 && dm_->linkUp; }, 30s))
        << WiFiLoggingCopyBufferText();
    EXPECT_TRUE(associatedWith("00:1b:2c:00:02:01")) << driverStatus() << "\n" << WiFiLoggingCopyBufferText();
    EXPECT_TRUE(logInOrder({
        "AJScan: Starting Broadcast scan with 2.4Ghz channels",
        "Skipped the non-matching hidden networks - 0:1b:2c:0:2:2, ",
        "AJScan: Found {0 Nw, 1 hidden 0 HS, 0 HS20, busych 0, force ",
        "AJScan: Starting Broadcast scan with 5Ghz channels",
        "Auto join scan found 1 hidden networks on channels 11",
        "Autojoin candidate contains hidden ssid",
        "Performing auto-join directed scan for \"AtticHidden\" on channels: 11 ",
        "__WiFiDeviceManagerStateMachineRun: current state: Scanning For Hidden",
        "Scanning For Hidden found: ",
        "Autojoin is processing network 1 of 1 candidates",
        "Attempting auto join association of AtticHidden",
        "Auto join association completed (0) with current state: Associating, network: AtticHidden",
    })) << WiFiLoggingCopyBufferText();
    EXPECT_FALSE(logHas("Attempting auto join association of StreetWPA2")) << "unknown networks are no candidates";
    EXPECT_EQ(statuses_,
              (std::vector<std::string>{"kWiFiAutoJoinStatusBegan", "autoJoinAssociating", "autoJoinSuccess"}));
}

} // namespace
