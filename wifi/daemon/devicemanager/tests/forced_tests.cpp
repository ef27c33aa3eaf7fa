// User-forced association over the simulated driver (directed scan, join
// with auto-join off, one result on every path), the auto-join scan
// request and forgetting a removed network's IP configuration.
#include "platform/addrconf/addrconf.h"
#include "wifi/daemon/devicemanager/tests/devicemanager_support.h"

namespace {

using namespace tessel;
using namespace dmtest;
using namespace std::chrono_literals;
using prim::Array;
using prim::Dictionary;
using prim::Ref;

// What the requester was told. Calls are counted, not just flagged, so that a second answer shows
// up. The result starts at -1, which no expected answer uses.
struct ForcedDone {
    int calls = 0;
    int32_t result = -1;
    Ref<WiFiNetwork> network;
    bool autoJoinOnAtCall = false;
};

// The completion used by the forced tests. It retains the network, which may be null, so that it
// can be examined later, and reads the auto-join switch at this very moment, because a look after
// the loop has run on could not tell whether it was on again in time.
void onForced(WiFiDeviceManager* dm, int32_t result, WiFiNetwork* network, void* context) {
    auto* done = static_cast<ForcedDone*>(context);
    ++done->calls;
    done->result = result;
    done->network = Ref<WiFiNetwork>::retain(network);
    done->autoJoinOnAtCall = dm->autoJoinEnabled;
}

class ForcedAssociationTest : public DeviceManagerTest {
protected:
    // The known record of a network in range: what a scan says of it (its
    // mode and security), as the store would keep it.
    Ref<WiFiNetwork> knownInRange(const char* ssid, Ref<Dictionary> extra = Dictionary::make()) {
        auto network = scanned(ssid);
        // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. The
        // record may therefore be null, and the merge is guarded.
        EXPECT_TRUE(network);
        if (network) WiFiNetworkMergeProperties(network.get(), extra.get());
        return network;
    }
    // Forces the network and runs the loop until the result (or 15 s).
    ForcedDone force(const Ref<WiFiNetwork>& network) {
        // The request writes into this local through its address, so it has to be answered before
        // the function returns. Settling after the first answer leaves time for a surplus one to
        // be counted, which is what makes the checks for exactly one call worth something.
        ForcedDone done;
        WiFiDeviceManagerUserForcedAssociation(dm_.get(), network.get(), onForced, &done);
        EXPECT_TRUE(loop().runUntil([&] { return done.calls > 0; }, 15s));
        settle();
        return done;
    }
};

TEST_F(ForcedAssociationTest, FoundNetworkIsJoinedWithAutoJoinOffUntilTheResult) {
    openAndSchedule();
    // Auto-join must be on beforehand, or its being switched off for the join and on again
    // afterwards could not be seen.
    WiFiDeviceManagerEnable(dm_.get());
    ASSERT_TRUE(dm_->autoJoinEnabled);
    WiFiLoggingResetBuffer();
    // The PolicyUUID is a mark that the simulated scan does not supply. If it turns up in the
    // joined network, the settings of the requested record were carried over to the scanned one.
    auto wanted = knownInRange("CoffeeShop", prim::dict({{"PolicyUUID", "from-the-known-record"}}));
    WiFiLoggingResetBuffer();
    bool offWhileJoining = false;
    WiFiDeviceManagerRegisterCallback<K::WillAssociate>(
        dm_.get(),
        [](WiFiDeviceManager* dm, WiFiDevice*, WiFiNetwork* n, void* ctx) {
            // Calls without a network are passed over, so that they cannot overwrite what was seen
            // when a network was about to be joined.
            if (n) *static_cast<bool*>(ctx) = !dm->autoJoinEnabled;
        },
        &offWhileJoining);
    auto done = force(wanted);
    // The context is a local variable, so the callback is removed as soon as the forced join is
    // over.
    WiFiDeviceManagerRegisterCallback<K::WillAssociate>(dm_.get(), nullptr, nullptr);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.result, kWiFiForcedAssociationJoined);
    ASSERT_TRUE(done.network);
    EXPECT_EQ(WiFiNetworkGetSSID(done.network.get())->value(), "CoffeeShop");
    // The scanned record went out with the known record's settings.
    auto* uuid = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(done.network.get(), "PolicyUUID"));
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->value(), "from-the-known-record");
    EXPECT_TRUE(offWhileJoining) << "auto-join is off while the forced join runs";
    EXPECT_TRUE(done.autoJoinOnAtCall) << "and on again when the requester hears";
    EXPECT_FALSE(dm_->forcedAssociationNetwork);
    EXPECT_EQ(lastLinkUpJoinReason() & 0x40000, 0x40000u) << "join reason 17, handed on at link-up";
    EXPECT_TRUE(logHas("starting forced association scan for CoffeeShop"));
    EXPECT_TRUE(logHas("Performing auto-join directed scan for \"CoffeeShop\""));
    EXPECT_TRUE(logHas("finished forced association successfully"));
    // The requester may be answered before the link is up. The second request below depends on
    // being associated, so the test waits for that first.
    ASSERT_TRUE(loop().runUntil([&] { return dm_->linkUp; }, 5s));

    // Forcing the network the interface is on answers at once, with no scan.
    WiFiLoggingResetBuffer();
    ForcedDone again;
    // Not sent through force(), which runs the loop: the count is checked straight after the call
    // to show that the answer came from inside it.
    WiFiDeviceManagerUserForcedAssociation(dm_.get(), wanted.get(), onForced, &again);
    EXPECT_EQ(again.calls, 1) << "answered before the call returns";
    EXPECT_EQ(again.result, kWiFiForcedAssociationJoined);
    EXPECT_TRUE(logHas("Already associated to requested network: CoffeeShop"));
    EXPECT_FALSE(logHas("starting forced association scan"));
    // Runs on after the immediate answer to show that no second one follows from the loop.
    settle();
    EXPECT_EQ(again.calls, 1);
}

TEST_F(ForcedAssociationTest, EveryFailingPathAnswersOnceAndFreesTheManagerForTheNext) {
    openAndSchedule();
    auto home = knownInRange("HomeNet");
    ASSERT_TRUE(home);
    // The network is in range and will be found, so the wrong password makes the join itself the
    // step that fails.
    ASSERT_TRUE(WiFiNetworkSetPassword(home.get(), prim::str("wrong password").get()));
    // Only networks of another policy may be joined.
    auto restricted = prim::array({Ref<WiFiPolicy>::adopt(WiFiPolicyCreateWithType(nullptr, tessel::prim::num(1).get(), prim::str("U1").get(), nullptr))});
    // The result tells how far the request got. No network found, or a scan refused with 16 in the
    // critical phase, gives NotFound. A network that was found but could not be joined, or whose
    // join was refused with -3930 by the policies, gives JoinFailed.
    struct Case {
        const char* name;
        Ref<WiFiNetwork> network;
        bool criticalPhase;
        Ref<Array> policies;
        int32_t result;
        const char* logged;
    } cases[] = {
        {"not in range", known("Nowhere"), false, nullptr, kWiFiForcedAssociationNotFound, "scan results were empty"},
        {"scan refused", knownInRange("CoffeeShop"), true, nullptr, kWiFiForcedAssociationNotFound,
         "forced association scan not queued (16)"},
        {"join fails", home, false, nullptr, kWiFiForcedAssociationJoinFailed, "failed forced association"},
        {"join refused by policy", knownInRange("CoffeeShop"), false, restricted, kWiFiForcedAssociationJoinFailed,
         "association not queued (-3930)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        // Switched on again for each round, so that the check at the end shows what this request
        // did to auto-join and not what an earlier one left.
        WiFiDeviceManagerEnable(dm_.get());
        // The networks were scanned while the table was built, before this is set, so the critical
        // phase stands in the way of the forced scan alone.
        dm_->inCriticalPhase = c.criticalPhase;
        WiFiDeviceManagerSetPolicies(dm_.get(), c.policies.get());
        auto done = force(c.network);
        // Both hindrances are removed before the next round, which is meant to fail for its own
        // reason.
        dm_->inCriticalPhase = false;
        WiFiDeviceManagerSetPolicies(dm_.get(), nullptr);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.result, c.result);
        EXPECT_TRUE(logHas(c.logged));
        EXPECT_FALSE(dm_->forcedAssociationNetwork) << "the next request is not refused";
        EXPECT_TRUE(dm_->autoJoinEnabled) << "auto-join is not left off";
    }
}

TEST_F(ForcedAssociationTest, SecondRequestWhilePendingIsDroppedWithoutAnswer) {
    openAndSchedule();
    ForcedDone first, second;
    auto coffee = knownInRange("CoffeeShop");
    WiFiLoggingResetBuffer();
    // Sent without running the loop, so that the first request is still waiting for its scan when
    // the second arrives.
    WiFiDeviceManagerUserForcedAssociation(dm_.get(), coffee.get(), onForced, &first);
    // The second request is dropped before it can take the place of the first; the line logged
    // names the network already pending. Its requester hears nothing at all, so a caller cannot
    // count on an answer to every request.
    WiFiDeviceManagerUserForcedAssociation(dm_.get(), known("HomeNet").get(), onForced, &second);
    EXPECT_TRUE(logHas("Already associating to CoffeeShop"));
    ASSERT_TRUE(loop().runUntil([&] { return first.calls > 0; }, 15s));
    settle();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.result, kWiFiForcedAssociationJoined);
    EXPECT_EQ(second.calls, 0);
    // Requests without network, completion or manager change nothing.
    WiFiDeviceManagerUserForcedAssociation(dm_.get(), nullptr, onForced, &second);
    WiFiDeviceManagerUserForcedAssociation(dm_.get(), coffee.get(), nullptr, nullptr);
    WiFiDeviceManagerUserForcedAssociation(nullptr, coffee.get(), onForced, &second);
    // A network stored by one of these incomplete requests would have made the manager turn away
    // later ones as already associating.
    EXPECT_FALSE(dm_->forcedAssociationNetwork);
    EXPECT_EQ(second.calls, 0);
}

TEST_F(ForcedAssociationTest, OnlyTheFirstScanResultIsCompared) {
    // The scan completion on its own: what the results hold decides.
    auto wanted = known("HomeNet");
    // In the third row HomeNet is in the results but behind CoffeeShop, and the answer is still
    // NotFound: the comparison stops at the first entry. With nothing pending, a stored completion
    // is answered all the same.
    struct Case {
        const char* name;
        Ref<Array> results;
        bool pending;
        int32_t result;
        const char* logged;
    } cases[] = {
        {"no results", nullptr, true, kWiFiForcedAssociationNotFound, "scan results were empty"},
        {"empty", Array::make(), true, kWiFiForcedAssociationNotFound, "scan results were empty"},
        {"wanted network second", prim::array({known("CoffeeShop"), known("HomeNet")}), true,
         kWiFiForcedAssociationNotFound, "scanned network is not equal"},
        {"nothing pending", prim::array({known("HomeNet")}), false, kWiFiForcedAssociationNotFound,
         "network is NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        ForcedDone done;
        // Sets the completion and the pending network by hand, as a request would have left them,
        // so that the scan callback can be called without a scan.
        dm_->userForcedAssociation = {onForced, &done};
        dm_->forcedAssociationNetwork = c.pending ? wanted : nullptr;
        // The error passed is 0 in every row, so the outcome depends only on the results and on
        // the pending network.
        __WiFiDeviceManagerUserForcedAssociationScanCallback(dm_.get(), en0_.get(), c.results.get(), 0, dm_.get());
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.result, c.result);
        EXPECT_TRUE(logHas(c.logged));
        EXPECT_FALSE(dm_->forcedAssociationNetwork);
    }
    // The join's completion without a network is a failed join.
    ForcedDone done;
    dm_->userForcedAssociation = {onForced, &done};
    dm_->forcedAssociationNetwork = wanted;
    // The error is 0 here too: having no joined network is enough to make the answer a failure.
    WiFiDeviceManagerUserForcedAssociationCallback(dm_.get(), en0_.get(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.result, kWiFiForcedAssociationJoinFailed);
    // A dispatch without a stored completion leaves the request as it was.
    dm_->forcedAssociationNetwork = wanted;
    // The test does not clear the stored completion itself. The answer just given has used it up,
    // and this dispatch relies on finding none.
    __WiFiDeviceManagerDispatchUserForcedAssociationCallback(dm_.get(), wanted.get(), 0);
    EXPECT_TRUE(logHas("null callback"));
    EXPECT_TRUE(dm_->forcedAssociationNetwork);
    // Cleared by hand because the dispatch above left the request pending.
    dm_->forcedAssociationNetwork = nullptr;
}

// Builds requests without a manager or a driver, so no fixture is needed. The function is given
// different networks, channels and dwell times, and the resulting dictionary and log text are
// compared.
TEST(AutoJoinScanRequest, KeysFollowTheNetworksChannelsAndDwellGiven) {
    // Makes a list of n networks named Net0 to Net(n-1), so that a name also tells the position it
    // came from.
    auto named = [](int n) {
        auto list = Array::make();
        for (int i = 0; i < n; ++i) list->append(known("Net" + std::to_string(i)));
        return list;
    };
    auto nameless = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"RSSI", -50}}).get()));
    auto channels = prim::array({prim::dict({{"CHANNEL", 1}}), prim::dict({{"CHANNEL", 36}})});
    struct Case {
        const char* name;
        // Held as a general value because the function accepts a single network or an array of
        // them. Any other type, such as the string in the last row, is treated like no networks.
        Ref<prim::Value> networks;
        Ref<Array> channels;
        int32_t dwell;
        const char* ssid;     // SSID_STR, or null: none
        int ssidListEntries;  // named entries of SCAN_SSID_LIST; -1: no list
        // Where the text ends in a line break, it also checks that nothing follows: "broadcast
        // scan" with a space and a line break would not match if a dwell time or channels had been
        // written after it.
        const char* logged;
    } cases[] = {
        {"one network", known("HomeNet"), nullptr, 0, "HomeNet", -1,
         "Performing auto-join directed scan for \"HomeNet\" "},
        {"one network without SSID", nameless, nullptr, 0, nullptr, -1, "Performing auto-join directed scan for \n"},
        {"twenty networks", named(20), nullptr, 0, nullptr, 15,
         "Performing auto-join broadcast and directed scan for \"Net0\""},
        {"networks without SSID", prim::array({nameless, nameless}), nullptr, 0, nullptr, -1,
         "Performing auto-join broadcast and directed scan for \n"},
        {"empty array", Array::make(), nullptr, 0, nullptr, -1, "Performing auto-join broadcast scan \n"},
        {"nothing, dwell and channels", nullptr, channels, 30, nullptr, -1,
         "Performing auto-join broadcast scan with a modified dwell time of 30ms on channels: 1 36 \n"},
        {"another type", prim::str("HomeNet"), Array::make(), 0, nullptr, -1, "Performing auto-join broadcast scan \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        auto request = Ref<Dictionary>::adopt(
            WiFiDeviceManagerCreateAutoJoinScanRequest(c.networks.get(), c.channels.get(), -80, c.dwell));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->getBool("SCAN_MERGE"), true);
        EXPECT_EQ(request->getBool("MONITOR_QBSS_LOAD"), true);
        EXPECT_EQ(request->getInt("SCAN_TYPE"), 1);
        EXPECT_EQ(request->getInt("SCAN_BSS_TYPE"), 3);
        EXPECT_EQ(request->getInt("SCAN_FLAGS"), 0);
        EXPECT_EQ(request->getInt("SCAN_RSSI_THRESHOLD"), -80);
        // Comparing optionals covers both cases: the right name when one is expected, and no key
        // at all otherwise. Only a single network goes into SSID_STR; names from an array go into
        // the list.
        EXPECT_EQ(request->getString("SSID_STR"), c.ssid ? std::optional<std::string>(c.ssid) : std::nullopt);
        auto list = request->getArray("SCAN_SSID_LIST");
        // An array whose networks have no names produces no list at all, not a list holding just
        // the empty entry.
        if (c.ssidListEntries < 0) {
            EXPECT_FALSE(list);
        } else {
            ASSERT_TRUE(list);
            // Twenty networks give 16 entries: the first 15 names, Net0 to Net14, and one empty
            // name at the end. Net15 to Net19 are left out of the request.
            ASSERT_EQ(list->size(), size_t(c.ssidListEntries) + 1);
            EXPECT_EQ(list->get<Dictionary>(0)->getString("SSID_STR"), "Net0");
            EXPECT_EQ(list->get<Dictionary>(14)->getString("SSID_STR"), "Net14");
            EXPECT_EQ(list->get<Dictionary>(list->size() - 1)->getString("SSID_STR"), "") << "the broadcast probe";
        }
        // A dwell time of 0 means that none was given, and the key is then left out instead of
        // being written as 0.
        EXPECT_EQ(request->contains("SCAN_DWELL_TIME"), c.dwell != 0);
        if (c.dwell) EXPECT_EQ(request->getInt("SCAN_DWELL_TIME"), c.dwell);
        // An empty channel array counts as no channels, just as null does; the last row passes
        // one.
        EXPECT_EQ(request->contains("SCAN_CHANNELS"), c.channels && !c.channels->empty());
        EXPECT_TRUE(logHas(c.logged));
    }
}

TEST_F(DeviceManagerTest, ForgettingTheJoinedNetworkEndsTheLinkAndTellsTheIPConfigurationService) {
    openAndSchedule();
    auto home = joined("HomeNet", "correct horse battery");
    ASSERT_TRUE(home);
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({home}).get());
    // Two networks are remembered for the interface, so that the test can tell forgetting one of
    // them from clearing them all.
    ASSERT_TRUE(addrconf::rememberNetwork("en0", "HomeNet", prim::dict({{"Router", "192.168.1.1"}})));
    ASSERT_TRUE(addrconf::rememberNetwork("en0", "CoffeeShop", prim::dict({{"Router", "10.0.0.1"}})));
    // What the manager sends when the user removes the network: the new
    // known-network list, then the forget command with its SSID.
    WiFiDeviceManagerSetNetworks(dm_.get(), Array::make().get());
    WiFiDeviceManagerForgetNetwork(dm_.get(), prim::str("HomeNet").get());
    // Each poll receives a reference of its own, which adopt() releases again at the end of the
    // expression.
    EXPECT_TRUE(loop().runUntil(
        [&] { return !Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm_.get(), en0_.get())); }, 10s));
    Ref<Dictionary> record;
    // The service works in its own time, so its record is read again until it names the forgotten
    // network. The last copy read stays in the outer variable for the two checks below.
    ASSERT_TRUE(loop().runUntil(
        [&] {
            record = addrconf::copyInterfaceRecord("en0");
            return record && record->getString("LastForgotten") == "HomeNet";
        },
        10s));
    EXPECT_FALSE(record->getDict("Networks")->contains("HomeNet"));
    EXPECT_TRUE(record->getDict("Networks")->contains("CoffeeShop"));

    // No manager, or one without a device: only logged.
    WiFiLoggingResetBuffer();
    WiFiDeviceManagerForgetNetwork(nullptr, prim::str("CoffeeShop").get());
    EXPECT_TRUE(logHas("WiFiDeviceManagerForgetNetwork: null manager."));
    // A manager made directly, without opening a device, to reach the second of the two early
    // exits.
    auto bare = prim::make<WiFiDeviceManager>();
    WiFiDeviceManagerForgetNetwork(bare.get(), prim::str("CoffeeShop").get());
    EXPECT_TRUE(logHas("WiFiDeviceManagerForgetNetwork: null device."));
}

// The forced join's completion on its own: what it joined decides.

TEST_F(ForcedAssociationTest, TheJoinsCompletionSucceedsOnlyOnTheTarget) {
    auto target = known("HomeNet");
    auto other = known("CoffeeShop");
    // The joined network and the target are varied separately. Success needs both of them present
    // and equal, and an error of 0; the other rows each break one of these.
    struct Case {
        const char* name;
        Ref<WiFiNetwork> joined;
        bool targetSet;
        int32_t error;
        int32_t result;
        bool reportsNetwork;
        const char* line;
    };
    // The first row joins a newly made HomeNet record, so the match is by what the record says and
    // not by the same object. In the second row the error is 0 and the answer is still 2, because
    // CoffeeShop is not the target.
    const Case cases[] = {
        {"the target joined", known("HomeNet"), true, 0, 0, true, "finished forced association successfully"},
        {"another network joined", other, true, 0, 2, true, "failed forced association"},
        {"the join failed", target, true, -3905, 2, true, "failed forced association"},
        {"no network", nullptr, true, 0, 2, false, "network is NULL"},
        {"no target", target, false, 0, 2, false, "network is NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiLoggingResetBuffer();
        ForcedDone done;
        dm_->userForcedAssociation = {onForced, &done};
        dm_->forcedAssociationNetwork = c.targetSet ? target : nullptr;
        WiFiDeviceManagerUserForcedAssociationCallback(dm_.get(), en0_.get(), c.joined.get(), nullptr, c.error,
                                                       nullptr);
        EXPECT_EQ(done.calls, 1);
        EXPECT_EQ(done.result, c.result);
        // After a failure the requester still receives the network that was tried. It receives
        // null when either the joined network or the target is missing, even though the last row
        // does pass a joined network.
        EXPECT_EQ(done.network.get() != nullptr, c.reportsNetwork);
        EXPECT_TRUE(logHas("error " + std::to_string(c.error) + " reqInfo"));
        // Auto-join is off during a forced join, so the completion has to switch the manager on
        // again on each of these paths, failures included.
        EXPECT_TRUE(logHas("enabling device manager"));
        EXPECT_TRUE(logHas(c.line));
        EXPECT_FALSE(dm_->forcedAssociationNetwork);
    }
    WiFiLoggingResetBuffer();
    WiFiDeviceManagerUserForcedAssociationCallback(nullptr, en0_.get(), target.get(), nullptr, 0, nullptr);
    // Without a manager there is no stored completion to answer, so the call is only logged.
    EXPECT_TRUE(logHas("WiFiDeviceManagerUserForcedAssociationCallback: manager is NULL"));
}

// Scanned networks are counted for the session only while both of its
// sets exist; a missing one is a failure worth the system log.
TEST_F(ForcedAssociationTest, ScannedNetworksAreCountedOnlyWithBothSessionSets) {
    auto results = prim::array({known("Cafe")});
    struct Case {
        bool scannedSet, knownSet;
        const char* line;
    } cases[] = {{false, true, "null scannedSSIDsThisSession."}, {true, false, "null knownSSIDsScannedThisSession."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A reference to the manager's own sets, so that the assignments below change what the
        // function under test will see.
        auto& sets = dm_->sessionSSIDs;
        sets.scannedSSIDsThisSession = c.scannedSet ? prim::array({}) : nullptr;
        sets.knownSSIDsScannedThisSession = c.knownSet ? prim::array({}) : nullptr;
        // The count is taken before and after because the system log is not emptied between
        // rounds; a difference of one also shows that the failure is logged once per call.
        const size_t before = systemLogCount(c.line);
        __WiFiDeviceManagerUpdateScannedKnownNetworks(dm_.get(), results.get());
        EXPECT_EQ(systemLogCount(c.line), before + 1);
        // The set that does exist must stay empty: nothing is counted by halves when its partner
        // is missing.
        for (auto* set : {sets.scannedSSIDsThisSession.get(), sets.knownSSIDsScannedThisSession.get()})
            if (set) EXPECT_TRUE(set->empty());
    }
    // The last round leaves one set null, so both are put back before the fixture goes on to its
    // teardown.
    dm_->sessionSSIDs.scannedSSIDsThisSession = prim::array({});
    dm_->sessionSSIDs.knownSSIDsScannedThisSession = prim::array({});
}

// A scanned network counts as known only when it equals a known record,
// security included: an open "Home" beside a known WEP "Home" is not one.
TEST_F(ForcedAssociationTest, ScannedNetworksCountAsKnownOnlyWhenEqualToAKnownRecord) {
    WiFiDeviceManagerSetNetworks(dm_.get(), prim::array({known("Home", prim::dict({{"WEP", true}}))}).get());
    // Turns a set of strings into a vector, which can be compared in one step and is printed
    // readably when a check fails. The order is that of the set.
    auto names = [](const Array* set) {
        std::vector<std::string> out;
        for (const auto& v : *set) out.push_back(prim::cast<prim::String>(v)->value());
        return out;
    };
    // In the second row the scan holds an open Home and a WEP Home, yet the name appears once in
    // the scanned set: it counts names, not records. The WEP one alone equals the known record,
    // and that is enough to list Home as known.
    struct Case {
        const char* name;
        Ref<Array> results;
        std::vector<std::string> scanned, knownScanned;
    } cases[] = {
        {"open namesake", prim::array({known("Home"), known("Other")}), {"Home", "Other"}, {}},
        {"the known network", prim::array({known("Home"), known("Home", prim::dict({{"WEP", true}}))}), {"Home"},
         {"Home"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sets gather names over a whole session, so each round starts with new ones;
        // otherwise Other from the first round would still be there in the second.
        dm_->sessionSSIDs.scannedSSIDsThisSession = prim::array({});
        dm_->sessionSSIDs.knownSSIDsScannedThisSession = prim::array({});
        __WiFiDeviceManagerUpdateScannedKnownNetworks(dm_.get(), c.results.get());
        EXPECT_EQ(names(dm_->sessionSSIDs.scannedSSIDsThisSession.get()), c.scanned);
        EXPECT_EQ(names(dm_->sessionSSIDs.knownSSIDsScannedThisSession.get()), c.knownScanned);
    }
}

} // namespace
