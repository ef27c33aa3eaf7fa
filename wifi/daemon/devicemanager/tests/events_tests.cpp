// Driver events that change the association, from the simulated driver:
// a deauthenticated link, a decryption failure, the driver's blacklist
// request, roams and the end of the critical phase.
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;
using K = WiFiDeviceManagerCallbackKind;

// The newest entry of a record's history array, or null.
Ref<Dictionary> newest(WiFiNetwork* member, const char* key) {
    // A null member, a missing key and a property of another type all end up as a null list here,
    // so a caller needs to check nothing but the returned entry.
    auto* list = member ? dynamic_cast<Array*>(WiFiNetworkGetProperty(member, key)) : nullptr;
    // The empty check has to come before the index: size() is unsigned, and size() - 1 of an empty
    // list would wrap to a huge number.
    return list && !list->empty() ? prim::cast<Dictionary>(list->at(list->size() - 1)) : nullptr;
}

// Looks the network up by the library's own comparison and returns the record the set holds, not
// the one passed in, because the history entries are read from the set's record. A negative index
// means not found and gives null, which newest() accepts. The pointer is not retained, so it is
// good only while the set still holds that record.
WiFiNetwork* member(const Array* set, const WiFiNetwork* network) {
    const long i = WiFiNetworkGetIndexInArray(set, network);
    return i >= 0 ? dynamic_cast<WiFiNetwork*>(set->at(size_t(i)).get()) : nullptr;
}

// Adds two helpers to the manager fixture: one sends a text command to the simulated driver, the
// other builds the pair of records that the roam and link-loss tests start from.
class DeviceManagerEventsTest : public DeviceManagerTest {
protected:
    // Sends one command and requires the answer "ok". A failed ASSERT leaves this helper but not
    // the test that called it: the failure is recorded and the test goes on to its next statement,
    // usually a wait that then times out.
    void control(const std::string& line) {
        std::string reply;
        ASSERT_EQ(wifidriver::control(line, &reply), 0);
        ASSERT_EQ(reply, "ok") << line;
    }
    // HomeNet as scanned, and its known record that knows the access point
    // it was scanned on (the manager's only known network).
    std::pair<Ref<WiFiNetwork>, Ref<WiFiNetwork>> knownHomeNet() {
        auto network = scanned("HomeNet");
        // A failed scan gives a pair of nulls, which is why callers assert on the first member
        // before they use either.
        if (!network) return {};
        // The known record is a copy so that the two stay separate objects: tests put the password
        // on the scanned one and join with it, then look at the known one to see what the manager
        // wrote there.
        auto home = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network.get()));
        WiFiNetworkSetKnownBssUsageData(home.get(), network.get());
        WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({home}).get());
        return {network, home};
    }
};

TEST_F(DeviceManagerEventsTest, DeauthenticatedLinkIsRecordedAndBlacklistedByReason) {
    openAndSchedule();
    // Three reasons cover the combinations: 15 blacklists the network for background scans and
    // reaches the enterprise policy question, 23 only blacklists, and 7 does neither. All three
    // make the network potentially problematic.
    struct Case {
        int reason;
        bool bgScanBlacklisted;
        bool prompted;
    } cases[] = {{15, true, true}, {23, true, false}, {7, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Every round uses the same HomeNet, so the sets start empty each time. With entries left
        // from the round before, this would no longer be a first deauthentication, and the
        // blacklist check for reason 7 would find what 15 and 23 had put there.
        dm_->problematicNetworks = Array::make();
        dm_->potentiallyProblematicNetworks = Array::make();
        dm_->bgScanBlacklist = Array::make();
        auto network = joined("HomeNet", "correct horse battery");
        ASSERT_TRUE(network);
        // Emptied after the join and before the drop, so that the policy line looked for below
        // comes from this drop. The rounds for 23 and 7 expect it to be absent and would fail on a
        // line left by 15.
        WiFiLoggingResetBuffer();
        control("drop en0 " + std::to_string(c.reason));
        ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
        // One deauthentication: potentially problematic only.
        EXPECT_FALSE(member(dm_->problematicNetworks.get(), network.get()));
        auto* problematic = member(dm_->potentiallyProblematicNetworks.get(), network.get());
        ASSERT_TRUE(problematic);
        auto entry = newest(problematic, "problematicState");
        ASSERT_TRUE(entry);
        // The entry keeps two numbers: 4 for the kind of event, the same in all rounds, and beside
        // it the driver's own reason, for example 15 in the first round.
        EXPECT_EQ(entry->getInt("problematicStateEntryReason"), 4);
        EXPECT_EQ(entry->getInt("problematicStateEntryReasonData"), c.reason);
        EXPECT_EQ(__WiFiDeviceManagerSetContainsNetwork(dm_->bgScanBlacklist.get(), network.get()),
                  c.bgScanBlacklisted);
        // Comparing with the flag checks both directions: the line must be there for reason 15 and
        // must be missing for 23 and 7.
        EXPECT_EQ(logHas("hasEnterprisePolicy: NO"), c.prompted);
        // The link went down: auto-join starts again.
        EXPECT_EQ(dm_->autoJoinTrigger, 4u);
        EXPECT_FALSE(dm_->userForced);
    }
}

// The link's record is the driver's, which knows nothing of profiles: a
// handshake time-out on an 802.1X network that a profile installed is left
// to that profile (no password prompt) because its known record says so.
TEST_F(DeviceManagerEventsTest, AHandshakeTimeOutOnAProfileEnterpriseNetworkIsJudgedByItsKnownRecord) {
    openAndSchedule();
    auto network = joined("HomeNet", "correct horse battery");
    ASSERT_TRUE(network);
    control("drop en0 15");
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    // The lost link has started auto-join again. It is aborted and run down to state 0 first,
    // because the test sets the current network by hand below and a running auto-join could
    // replace it.
    WiFiDeviceManagerAbortAutoJoin(dm_.get());
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s));
    // The same RSN_IE goes into both the link's record and the known one, so that the two agree in
    // security as well as in name and the known record can be found from the link's.
    auto eap = prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({1})}});
    auto current = Ref<WiFiNetwork>::adopt(WiFiNetworkCreateCopy(nullptr, network.get()));
    WiFiNetworkSetProperty(current.get(), "RSN_IE", eap.get());
    auto managed = known("HomeNet", prim::dict({{"RSN_IE", eap},
                                                {"EnterpriseProfile",
                                                 prim::dict({{"EAPClientConfiguration",
                                                              prim::dict({{"AcceptEAPTypes", prim::array({25})}})}})},
                                                {"PayloadUUID", "P-1"}}));
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({managed}).get());
    // A guard for the test itself: if the link's own record already counted as profile based, the
    // YES below could come from there and would say nothing about the known record.
    ASSERT_FALSE(WiFiNetworkIsProfileBased(current.get()));
    dm_->currentNetwork = current;
    dm_->problematicNetworks = Array::make();
    WiFiLoggingResetBuffer();
    // The link-down is delivered by a direct call instead of through the driver, so the manager
    // handles it with exactly the current network and known list prepared above.
    __WiFiDeviceManagerLinkEventCallback(device_.get(), en0_.get(), dm_.get(),
                                         prim::dict({{"LINK_CHANGED_IS_LINKDOWN", 1}}).get());
    EXPECT_TRUE(logHas("hasEnterprisePolicy: YES"));
    EXPECT_FALSE(logHas("hasEnterprisePolicy: NO"));
}

TEST_F(DeviceManagerEventsTest, DecryptionFailureLeavesOpenNetworksOnly) {
    openAndSchedule();
    auto home = joined("HomeNet", "correct horse battery");
    ASSERT_TRUE(home);
    // The same event is sent twice in this test, first on a password-protected network and then on
    // an open one, so that the network's security is what makes the difference.
    control("event en0 14 0000000000000000");
    ASSERT_TRUE(loop().runUntil([&] { return logHas("omitting disassociate because this is a WPA network"); }, 5s));
    // The log line alone would not prove that the link was kept, so the driver is asked for its
    // state too.
    EXPECT_NE(driverStatus().find("associated"), std::string::npos);

    auto open = joined("CoffeeShop");
    ASSERT_TRUE(open);
    // Cleared after the join, so that the 10 awaited below comes from the decryption failure and
    // not from something that happened before it.
    device_->lastDisassociationReason = 0;
    control("event en0 14 0000000000000000");
    ASSERT_TRUE(loop().runUntil([&] { return device_->lastDisassociationReason == 10; }, 5s));
    EXPECT_TRUE(logHas("Received a decryption failure from the device.  Disassociating. "));
    // Unlike a single deauthentication, which leads only to the potentially problematic set, one
    // decryption failure on an open network puts it straight into the problematic set, with entry
    // reason 3.
    auto entry = newest(member(dm_->problematicNetworks.get(), open.get()), "problematicState");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getInt("problematicStateEntryReason"), 3);
    EXPECT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->bgScanBlacklist.get(), open.get()));
    // The reason is noted on the device when the disassociation is asked for. The driver reaches
    // idle in its own time, so that gets a separate wait.
    EXPECT_TRUE(loop().runUntil([] { return driverStatus().find("idle") != std::string::npos; }, 10s));
}

TEST_F(DeviceManagerEventsTest, DriverBlacklistRequestBlacklistsTheJoinedNetworkForBackgroundScans) {
    openAndSchedule();
    // Without an association there is no network to blacklist, and the event is only logged. The
    // same event is repeated after the join to show the other path.
    control("event en0 35");
    ASSERT_TRUE(loop().runUntil([&] { return logHas("Received blackList event, but we are not associated"); }, 5s));
    auto network = joined("CoffeeShop");
    ASSERT_TRUE(network);
    control("event en0 35");
    ASSERT_TRUE(loop().runUntil(
        [&] { return __WiFiDeviceManagerSetContainsNetwork(dm_->bgScanBlacklist.get(), network.get()); }, 5s));
    // The history is read from the record inside the blacklist. It holds the reason both as a
    // number, 2, and as text.
    auto entry = newest(member(dm_->bgScanBlacklist.get(), network.get()), "bgScanBlackListingHistory");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getInt("bgScanBlacklistingReasonNum"), 2);
    EXPECT_EQ(*entry->getString("bgScanBlacklistingReason"), "Excess Power Consumption");
    // The request concerns background scans alone: the network must not be counted as problematic
    // as well.
    EXPECT_FALSE(__WiFiDeviceManagerSetContainsNetwork(dm_->problematicNetworks.get(), network.get()));
}

TEST_F(DeviceManagerEventsTest, RoamRecordsTheMoveAndTellsTheOwner) {
    openAndSchedule();
    auto network = scanned("HomeNet");
    ASSERT_TRUE(network);
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({network}).get());
    int bssidChanges = 0;
    // The callback is a plain function pointer, so the lambda can capture nothing, and the counter
    // travels through the context argument.
    WiFiDeviceManagerRegisterCallback<K::BssidChanged>(
        dm_.get(), [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork*, void* ctx) { ++*static_cast<int*>(ctx); },
        &bssidChanges);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("correct horse battery").get()));
    ASSERT_EQ(join(network).error, 0);
    ASSERT_TRUE(loop().runUntil([&] { return dm_->linkUp; }, 5s));
    auto* from = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(dm_->currentNetwork.get(), "BSSID"));
    ASSERT_TRUE(from);
    // HomeNet's two access points end in 4 and 5; the daemon writes BSSIDs
    // without leading zeros.
    const char last = from->value().back() == '4' ? '5' : '4';
    std::string other = from->value();
    other.back() = last;
    control(std::string("roam en0 00:1a:2b:00:00:0") + last);
    ASSERT_TRUE(loop().runUntil([&] { return bssidChanges > 0; }, 5s));
    EXPECT_EQ(dm_->transitionAttempts, -1);
    ASSERT_EQ(dm_->roamEvents->size(), 1u);
    auto record = prim::cast<Dictionary>(dm_->roamEvents->at(0));
    EXPECT_EQ(*record->getString("RoamOriginBSSID"), from->value());
    EXPECT_EQ(*record->getString("RoamDestBSSID"), other);
    // The copy function hands over a reference of its own, which adopt() takes without retaining
    // again; retaining it as well would leak the dictionary.
    auto stats = Ref<Dictionary>::adopt(WiFiDeviceManagerCopyRoamStats(dm_.get(), en0_.get()));
    ASSERT_TRUE(stats);
    EXPECT_EQ(prim::cast<Array>(stats->get("RoamEvents"))->size(), 1u);
    // The link's end empties the association's roam records.
    WiFiDeviceManagerRegisterCallback<K::BssidChanged>(dm_.get(), nullptr, nullptr);
    control("drop en0 8");
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    EXPECT_TRUE(dm_->roamEvents->empty());
    // With no roam recorded the manager returns null, not a dictionary with an empty list, so a
    // user of the statistics has to check for it.
    EXPECT_FALSE(WiFiDeviceManagerCopyRoamStats(dm_.get(), en0_.get()));
}

// The link-quality manager follows the association the driver reports:
// joined (GoodLinkIdle, the network and the link-up time), roamed (a new
// link-up time, its tables emptied) and lost (Unassociated).
TEST_F(DeviceManagerEventsTest, LinkUpRoamAndLinkLossReachTheLinkQualityManager) {
    openAndSchedule();
    auto [network, home] = knownHomeNet();
    ASSERT_TRUE(network);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("correct horse battery").get()));
    // Borrowed from the manager, which owns it for the length of the test. The tests read and set
    // its fields directly.
    WiFiLQAMgr* lqa = dm_->lqaManager.get();
    ASSERT_EQ(lqa->lqaState, kLQAStateUnassociated);
    ASSERT_EQ(join(network).error, 0);
    ASSERT_TRUE(loop().runUntil([&] { return dm_->linkUp; }, 5s));
    EXPECT_EQ(lqa->lqaState, kLQAStateGoodLinkIdle);
    ASSERT_TRUE(lqa->currentNetwork);
    EXPECT_EQ(WiFiNetworkGetSSID(lqa->currentNetwork.get())->value(), "HomeNet");
    EXPECT_GT(lqa->linkUpTime, 0);

    // Two marks for the roam to wipe out: a link-up time of 1, which any real time exceeds, and
    // one report in the table. Without them, a roam that never reached the manager would look the
    // same as one that did.
    lqa->linkUpTime = 1;
    lqa->lqmReports->append(prim::dict({{"RSSI", -60}}));
    control("roam en0 00:1a:2b:00:00:05");
    ASSERT_TRUE(loop().runUntil([&] { return lqa->linkUpTime > 1; }, 5s)) << "the roam reached it";
    EXPECT_EQ(lqa->lqaState, kLQAStateGoodLinkIdle);
    EXPECT_TRUE(lqa->lqmReports->empty());

    control("drop en0 4");
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    // The wait above ends when the device manager sees the link down. By then the link-quality
    // manager must already have been told, as there is no second wait for it.
    EXPECT_EQ(lqa->lqaState, kLQAStateUnassociated);
    EXPECT_FALSE(lqa->currentNetwork);
}

// HomeNet's known record knows the access point it was joined on (36);
// the driver moves the link to the other one (149).
TEST_F(DeviceManagerEventsTest, ARoamAddsTheNewAccessPointToTheKnownOnesAndTheRoamProfileCountsIt) {
    openAndSchedule();
    auto [network, home] = knownHomeNet();
    ASSERT_TRUE(network);
    Ref<WiFiNetwork> told;
    // The network is passed to the callback as a bare pointer, so it is retained there to be
    // examined after the callback has returned.
    WiFiDeviceManagerRegisterCallback<K::BssidChanged>(
        dm_.get(),
        [](WiFiDeviceManager*, WiFiDevice*, WiFiNetwork* n, void* ctx) {
            *static_cast<Ref<WiFiNetwork>*>(ctx) = Ref<WiFiNetwork>::retain(n);
        },
        &told);
    ASSERT_TRUE(WiFiNetworkSetPassword(network.get(), prim::str("correct horse battery").get()));
    ASSERT_EQ(join(network).error, 0);
    ASSERT_TRUE(loop().runUntil([&] { return dm_->linkUp; }, 5s));
    // Writes the known access points as one string, each address followed by a space, so that one
    // comparison checks their number, order and spelling. No network or no list gives an empty
    // string, and an entry without an address shows as "?".
    auto bssids = [](WiFiNetwork* n) {
        std::string out;
        if (auto* list = n ? WiFiNetworkGetKnownBssList(n) : nullptr)
            for (const auto& item : *list)
                if (auto entry = prim::cast<Dictionary>(item)) out += entry->getString("BSSID").value_or("?") + " ";
        return out;
    };
    // The join went to the access point the record already had, so the list still holds one entry
    // and no duplicate.
    ASSERT_EQ(bssids(home.get()), "0:1a:2b:0:0:4 ");
    // Reads the profile from the interface's published properties, where the driver side would see
    // it, not from the manager. A missing dictionary or key gives -1, so the 0 expected next is a
    // value that was really written.
    auto roamProfile = [] {
        auto params = prim::cast<Dictionary>(deviceports::matchingService(deviceports::Matching::byBSDName("en0"))
                                                 .property("IO80211InterfaceRoamParams"));
        return params ? params->getInt("IO80211InterfaceRoamProfile").value_or(-1) : -1;
    };
    EXPECT_EQ(roamProfile(), 0) << "one access point known: still learning";
    WiFiLoggingResetBuffer();
    control("roam en0 00:1a:2b:00:00:05");
    ASSERT_TRUE(loop().runUntil([&] { return told != nullptr; }, 5s));
    // Two 5 GHz access points: the multi-AP environment, profile 3.
    EXPECT_TRUE(logHas("AP environment is 4 for HomeNet(0:1a:2b:0:0:5)")) << WiFiLoggingCopyBufferText();
    EXPECT_EQ(roamProfile(), 3);
    // The new access point is added behind the old one and replaces nothing; it is this second
    // entry that moves the profile from 0 to 3.
    EXPECT_EQ(bssids(home.get()), "0:1a:2b:0:0:4 0:1a:2b:0:0:5 ");
    // The owner merges the record it hears of into the stored network.
    EXPECT_EQ(bssids(told.get()), "0:1a:2b:0:0:4 0:1a:2b:0:0:5 ");
    WiFiDeviceManagerRegisterCallback<K::BssidChanged>(dm_.get(), nullptr, nullptr);
}

TEST_F(DeviceManagerEventsTest, RouterAddressEndsTheCriticalPhaseAndAPendingPromptKeepsAutoJoinStill) {
    openAndSchedule();
    dm_->inCriticalPhase = true;
    // Armed for 5 seconds so that there is something to call off. The check below looks at the
    // next firing time: a timer called off is still there but set more than a year ahead.
    WiFiDeviceArmTimer(dm_->fastLinkSetupPhaseTimer, 5);
    WiFiLQAMgrSetLQAEnable(dm_->lqaManager.get(), true, false);
    __WiFiDeviceManagerRouterIpv4Callback(device_.get(), en0_.get(),
                                          prim::dict({{"ARPResolvedIPAddress", "192.0.2.1"}}).get(), dm_.get());
    EXPECT_FALSE(dm_->inCriticalPhase);
    EXPECT_GT(dm_->fastLinkSetupPhaseTimer->nextFireTime(), runloop::Clock::now() + std::chrono::hours(24 * 365));
    // The link-quality manager learns the router it probes.
    ASSERT_TRUE(dm_->lqaManager->routerIPv4Address);
    EXPECT_EQ(dm_->lqaManager->routerIPv4Address->value(), "192.0.2.1");

    auto network = scanned("CoffeeShop");
    ASSERT_TRUE(network);
    ASSERT_EQ(join(network).error, 0);
    ASSERT_TRUE(loop().runUntil([&] { return dm_->linkUp; }, 5s));
    // State 14 is the pending prompt of the test's name, and 77 is a value that the manager would
    // not set here. An ordinary lost link changes the trigger to 4, as the deauthentication test
    // shows, so an unchanged 77 means that auto-join was not restarted.
    dm_->autoJoinState = 14;
    dm_->autoJoinTrigger = 77;
    control("drop en0 4");
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    EXPECT_EQ(dm_->autoJoinTrigger, 77u);
}

// Adds nothing of its own; it gives the link-loss tests a separate suite name while they keep the
// helpers above.
class DeviceManagerLinkLossTest : public DeviceManagerEventsTest {};

// A link lost to a triggered disconnect, or to lost beacons at a weak
// signal, counts against the access point in the known record.
TEST_F(DeviceManagerLinkLossTest, TriggeredDisconnectsAndWeakBeaconLossesCountAgainstTheAccessPoint) {
    openAndSchedule();
    // Code 6 counts as a triggered disconnect even at a good -60. Code 2 counts as a beacon loss
    // only below -80: -81 does and -80 does not. Code 7 counts as neither, however weak the
    // signal.
    struct Case {
        int code;
        int32_t rssi;
        int64_t triggered, beaconLoss;
    } cases[] = {{6, -60, 1, 0}, {2, -85, 0, 1}, {2, -81, 0, 1}, {2, -80, 0, 0}, {7, -90, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " at " + std::to_string(c.rssi));
        // The signal is the access points' own, so that the link's periodic
        // reports, which set the manager's reading, say the same.
        for (const char* bssid : {"00:1a:2b:00:00:04", "00:1a:2b:00:00:05"})
            ASSERT_EQ(wifidriver::control(std::string("rssi ") + bssid + " " + std::to_string(c.rssi)), 0);
        // A new known record for each round, so that its counters start from nothing and the
        // expected values are 1 or 0 rather than running totals.
        auto [network, home] = knownHomeNet();
        ASSERT_TRUE(network);
        joined("HomeNet", "correct horse battery");
        // The drop must wait until the manager has taken in this round's signal. Otherwise the
        // loss would be judged by the reading of the round before, and -80 could be taken for -81.
        ASSERT_TRUE(loop().runUntil([&] { return dm_->currentRssi == c.rssi; }, 5s)) << dm_->currentRssi;
        std::string reply;
        ASSERT_EQ(wifidriver::control("drop en0 " + std::to_string(c.code), &reply), 0);
        ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
        auto* list = WiFiNetworkGetKnownBssList(home.get());
        ASSERT_TRUE(list && !list->empty());
        auto entry = list->get<Dictionary>(0);
        // A counter that was never written reads as 0, and only the low byte of the stored number
        // is compared with the expected count.
        EXPECT_EQ(entry->getInt("trigDisconnectCount").value_or(0) & 0xFF, c.triggered);
        EXPECT_EQ(entry->getInt("beaconLossCount").value_or(0) & 0xFF, c.beaconLoss);
    }
}

// The link-quality manager's triggered disconnect leaves the network; the
// link-down that follows counts it against the access point left.
TEST_F(DeviceManagerLinkLossTest, ALinkQualityTriggeredDisconnectCountsAgainstTheAccessPointLeft) {
    openAndSchedule();
    auto [network, home] = knownHomeNet();
    ASSERT_TRUE(network);
    joined("HomeNet", "correct horse battery");
    // Called directly with a signal of -82, in place of waiting for the link-quality manager to
    // reach the decision by itself. Everything after it, from leaving the network to the
    // link-down, runs through the loop.
    __WiFiLQAMgrTrigDiscEventCallback(dm_->lqaManager.get(), en0_.get(), dm_.get(), -82, nullptr);
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    auto* list = WiFiNetworkGetKnownBssList(home.get());
    ASSERT_TRUE(list && !list->empty());
    EXPECT_EQ(list->get<Dictionary>(0)->getInt("trigDisconnectCount").value_or(0) & 0xFF, 1);
}

// The network left by a disassociation stays the previous network: the
// background scan hearing it again promotes nothing, hearing another
// known network promotes that one.
TEST_F(DeviceManagerLinkLossTest, ABackgroundScanDiscoveryAfterLeavingComparesWithTheNetworkLeft) {
    openAndSchedule();
    WiFiDeviceManagerSetWoWParams(dm_.get(), true, false, false);
    auto home = joined("HomeNet", "correct horse battery");
    auto coffee = scanned("CoffeeShop");
    ASSERT_TRUE(home && coffee);
    dm_->userAutoJoinState = 1;
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({home, coffee}).get());
    WiFiDeviceManagerSetUserInteractionMode(dm_.get(), 1);
    // Makes sure that the background scan list was really set up with the network about to be
    // left, before its discovery is simulated.
    ASSERT_TRUE(__WiFiDeviceManagerSetContainsNetwork(dm_->backgroundScanNetworks.get(), home.get()));
    WiFiDeviceManagerDisassociate(dm_.get(), device_.get(), 7);
    ASSERT_TRUE(loop().runUntil([&] { return !dm_->linkUp; }, 5s));
    // The order matters: hearing HomeNet promotes nothing, so the network left is still the one
    // compared with when CoffeeShop is heard.
    struct Case {
        const char* heard;
        const char* line;
    } cases[] = {{"HomeNet", "Previous network is the same as PNO network. Nothing to do."},
                 {"CoffeeShop", "Previous network is different from PNO network. Promoting CoffeeShop."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heard);
        WiFiLoggingResetBuffer();
        auto found = prim::array({prim::dict({{"SSID_STR", c.heard}})});
        __WiFiDeviceManagerBackgroundScanNetworkCallback(device_.get(), en0_.get(), found.get(), dm_.get());
        EXPECT_TRUE(logHas(c.line));
    }
}

// The radio switched off under the manager is switched back on, and the
// manager goes through its power bookkeeping: auto-join starts again.
TEST_F(DeviceManagerLinkLossTest, ARadioTurnedOffUnderTheManagerIsPutBackAndRestartsAutoJoin) {
    openAndSchedule();
    ASSERT_EQ(dm_->power, 1u);
    // Cleared so that the 3 expected at the end must have been set by the power change.
    dm_->autoJoinTrigger = 0;
    WiFiLoggingResetBuffer();
    // The power is switched off on the device itself, behind the manager's back, so the manager
    // learns of it only through the event that follows.
    ASSERT_EQ(WiFiDeviceSetPower(device_.get(), en0_.get(), 0), 0);
    ASSERT_TRUE(loop().runUntil([&] { return logHas("Device powering"); }, 5s));
    EXPECT_EQ(WiFiDeviceGetPower(device_.get(), en0_.get()), 1u);
    EXPECT_EQ(dm_->autoJoinTrigger, 3u);
}

} // namespace
