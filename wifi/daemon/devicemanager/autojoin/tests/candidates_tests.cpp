// Ranking and filtering of an attempt's candidates: the comparator on
// pairs, the signal threshold, deferred public hotspots, the previous
// network's place, and scan results turned into candidates.
#include "wifi/daemon/devicemanager/autojoin/tests/autojoin_support.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin_known_index.h"
#include "wifi/daemon/wifi_command_queue.h"

namespace {

using namespace ajtest;

// A scanned record: SSID, security ("open", "wep", "wpa", "eap"),
// strength, RSSI, channel and extra properties.
Ref<WiFiNetwork> net(const std::string& ssid, const std::string& security = "open", double strength = 0.5,
                     int rssi = -60, int channel = 6, Ref<Dictionary> extra = Dictionary::make()) {
    // Every record made here carries the same BSSID, so records differ by name, mode and security,
    // not by address. The channel flags follow the channel: 16 above channel 14, 8 up to it. For
    // example, channel 44 gets 16 and channel 6 gets 8.
    auto p = prim::dict({{"SSID_STR", ssid}, {"Strength", strength}, {"RSSI", rssi}, {"CHANNEL", channel},
                         {"CHANNEL_FLAGS", channel > 14 ? 16 : 8}, {"BSSID", "00:00:00:00:00:01"}});
    if (security == "wep") p->set("WEP", true);
    // "wpa" and "eap" records both carry an RSN element and differ just in its authentication
    // selector, 2 against 1. "open" sets neither this nor WEP, so an unknown security word
    // silently gives an open network.
    if (security == "wpa") p->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}}));
    if (security == "eap") p->set("RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({1})}}));
    // The extras go in last, so one with the same key as a default, such as CHANNEL_FLAGS,
    // replaces it.
    for (const auto& [k, v] : *extra) p->set(k, v);
    return Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, p.get()));
}

// A null list gives an empty vector, the same answer as an empty list. Each member must have a
// text SSID, even an empty one, because its value is read without a check.
std::vector<std::string> names(const Array* list) {
    std::vector<std::string> out;
    for (size_t i = 0; list && i < list->size(); ++i)
        out.push_back(WiFiNetworkGetSSID(WiFiNetworkFromValue(list->at(i).get()))->value());
    return out;
}

// Runs each pair through both comparators. The strengths mostly work against the rule under test,
// so a comparator that looked at signal first would fail: WPA at 0.1 must still come before WEP at
// 0.9.
TEST(AutoJoinBaseOrder, PairsOfCandidates) {
    // `expected` is the exact comparator answer, not just its sign: -1 when `a` is tried before
    // `b`, 1 when `b` goes first, 0 when neither leads. A null pointer stands for a missing
    // network and sorts behind a present one.
    struct Case {
        const char* name;
        Ref<WiFiNetwork> a, b;
        int expected;
    };
    // IsHotspot alone makes a public hotspot, while DomainName makes a Hotspot 2.0 record. The
    // third dictionary adds the home operator mark to the same domain, so that mark is all that
    // separates it from `hs20`.
    auto hotspot = prim::dict({{"IsHotspot", true}});
    auto hs20 = prim::dict({{"DomainName", "example.com"}});
    auto home = prim::dict({{"DomainName", "example.com"}, {"HS20HomeOperatorNetwork", true}});
    const std::vector<Case> cases = {
        {"missing after present", net("A"), nullptr, -1},
        {"present before missing", nullptr, net("B"), 1},
        {"two missing are equal", nullptr, nullptr, 0},
        {"public hotspot after private", net("A", "open", 0.9, -40, 6, hotspot), net("B"), 1},
        {"Hotspot 2.0 after private", net("A", "eap", 0.9, -40, 6, hs20), net("B"), 1},
        {"Hotspot 2.0 before public hotspot", net("A", "eap", 0.1, -80, 6, hs20), net("B", "open", 0.9, -40, 6, hotspot),
         -1},
        {"home operator first", net("A", "eap", 0.1, -80, 6, hs20), net("B", "eap", 0.1, -80, 6, home), 1},
        {"802.1X before WPA", net("A", "wpa", 0.9), net("B", "eap", 0.1), 1},
        {"WPA before WEP", net("A", "wpa", 0.1), net("B", "wep", 0.9), -1},
        {"WEP before open", net("A", "open", 0.9), net("B", "wep", 0.1), 1},
        {"stronger first at equal security", net("A", "wpa", 0.4), net("B", "wpa", 0.6), 1},
        {"equal", net("A", "wpa", 0.5), net("B", "wpa", 0.5), 0},
        {"captive counts as public", net("A", "open", 0.9, -40, 6, prim::dict({{"CaptiveNetwork", true}})),
         net("B", "open", 0.1), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WiFiNetworkCompareForAutoJoin(c.a.get(), c.b.get()), c.expected) << c.name;
        // Without a manager there is no known list, stage or score to consult, so the manager's
        // comparator must agree with the base one on each pair, the null ones included.
        EXPECT_EQ(__WiFiDeviceManagerNetworkCompareAutoJoinPriority(c.a.get(), c.b.get(), nullptr), c.expected)
            << c.name << " (no manager: the base order)";
    }
}

TEST(AutoJoinNetworkRules, BandsSecurityAndEmptySSIDs) {
    // Band 1 is 2.4 GHz and band 2 is 5 GHz. 0 means the channel belongs to neither set, which the
    // table expects for 144 and 165 as well as for 0.
    const std::vector<std::pair<int64_t, int>> bands = {{1, 1}, {14, 1}, {36, 2}, {149, 2}, {144, 0}, {165, 0}, {0, 0}};
    for (const auto& [channel, band] : bands) EXPECT_EQ(WiFiNetworkGetBandOfChannel(channel), band) << channel;
    // An SSID of a single space counts as empty, just like one of no length. Code that tests for
    // hidden networks by length alone would miss the first form.
    EXPECT_TRUE(WiFiNetworkHasEmptySSID(net(" ").get()));
    EXPECT_TRUE(WiFiNetworkHasEmptySSID(net("").get()));
    EXPECT_FALSE(WiFiNetworkHasEmptySSID(net("A").get()));
    // The names differ on purpose: this check compares security alone, so open "A" matches open
    // "B" but not a WPA "B".
    EXPECT_TRUE(WiFiNetworkHasMatchingSecurity(net("A").get(), net("B").get()));
    EXPECT_FALSE(WiFiNetworkHasMatchingSecurity(net("A").get(), net("B", "wpa").get()));
    EXPECT_FALSE(WiFiNetworkIsPublicHotspot(net("A", "open", 0.5, -60, 6,
                                                prim::dict({{"IsHotspot", true}, {"DomainName", "x"}}))
                                                .get()))
        << "a Hotspot 2.0 account is not a public hotspot";
}

// The lookups answer what walking the list by network equality answers:
// the first equal member (name, mode, compatible security; Hotspot 2.0
// records also by account), also without an SSID or with a non-text one.
TEST(AutoJoinKnownIndex, FindsTheMemberTheListWalkFinds) {
    // These two are built directly because `net` always stores a text SSID. One has no SSID at all
    // and the other has a number in its place, and the index must handle both without treating
    // them as names.
    auto noSSID = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"BSSID", "x"}}).get()));
    auto numeric = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", 7}}).get()));
    auto account = net("Op", "open", 0.5, -60, 6, prim::dict({{"DomainName", "op.example"}}));
    auto adHoc = net("A", "open", 0.5, -60, 6, prim::dict({{"AP_MODE", 1}}));
    // The order matters to the positions checked below: 0 is the WPA "A", 1 "B", 2 the account
    // "Op", 3 the ad-hoc "A", 4 the open "A", then the record without an SSID, the numeric one and
    // the empty name at 7.
    auto list = prim::array({net("A", "wpa"), net("B"), account, adHoc, net("A", "open"), noSSID, numeric, net("")});
    WiFiAutoJoinKnownIndex index(list.get());
    // Finds the place by pointer identity, not by network equality, so it names the very member
    // the walk answered. A null member gives -1, the index's own answer for no match.
    auto positionOf = [&](const WiFiNetwork* member) {
        for (size_t i = 0; member && i < list->size(); ++i)
            if (list->at(i).get() == member) return long(i);
        return -1L;
    };
    // Its SSID matches nothing in the list. The link is HS20AccountName "Op", which equals the
    // SSID of the account record at position 2, so a lookup keyed by SSID alone would miss it.
    const auto roaming = net("Op-Roam", "open", 0.5, -60, 6, prim::dict({{"HOTSPOT20_IE", true}, {"HS20AccountName", "Op"}}));
    for (const auto& probe : {net("A"), net("A", "wpa"), net("B", "wep"), net("C"), net(""), noSSID, numeric, roaming}) {
        // The plain walk is the reference. Whatever it answers for a probe, null included, the
        // index must answer with the same pointer and with that member's place.
        auto* walked = __WiFiDeviceManagerSetMemberOf(list.get(), probe.get());
        EXPECT_EQ(index.find(probe.get()), walked);
        EXPECT_EQ(index.position(probe.get()), positionOf(walked));
    }
    // Three members are named "A". The probe is open and not ad-hoc, so the lookup has to pass
    // over 0 (WPA) and 3 (AP_MODE set) before it settles on 4.
    EXPECT_EQ(index.position(net("A").get()), 4) << "the open namesake, not the secured or the ad-hoc one";
    EXPECT_EQ(index.position(net("A", "wpa").get()), 0);
    EXPECT_EQ(index.position(roaming.get()), 2) << "a Hotspot 2.0 record of the account, by another SSID";
    // A null list is a valid input and makes an index in which nothing is found.
    EXPECT_EQ(WiFiAutoJoinKnownIndex(nullptr).find(net("A").get()), nullptr);
    auto growing = Array::make();
    WiFiAutoJoinKnownIndex grown(growing.get());
    for (const char* ssid : {"X", "Y", "X"}) {
        auto n = net(ssid);
        // The index is told of a member before the list receives it, so the list's size is the
        // position the member is about to take. With the two lines swapped, each recorded position
        // would be one too high.
        grown.appended(n.get(), growing->size());
        growing->append(n);
    }
    // The second "X" arrives at position 2 but must not displace the first one, so the answer
    // stays 0. The secured "X" below finds nothing, since both are open.
    EXPECT_EQ(grown.position(net("X").get()), 0);
    EXPECT_EQ(grown.position(net("Y").get()), 1);
    EXPECT_EQ(grown.position(net("X", "wpa").get()), -1);
}

// Lists far larger than the lookups' first tables, each name twice (secured,
// then open), and one grown a member at a time past several resizes: still
// the first equal member of each name and security, and nothing for a name
// not in the list.
TEST(AutoJoinKnownIndex, LargeAndGrowingListsFindTheFirstEqualMemberOfEachName) {
    // The first round puts the 150 WPA networks at 0 to 149, the second the open ones of the same
    // names at 150 to 299. Each name therefore has two members that security alone tells apart.
    auto list = Array::make();
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 150; ++i) list->append(net("N" + std::to_string(i), round == 0 ? "wpa" : "open"));
    WiFiAutoJoinKnownIndex index(list.get());
    auto growing = Array::make();
    WiFiAutoJoinKnownIndex grown(growing.get());
    // Builds the same 300 members one at a time, again announcing each to the index before
    // appending it. `grown` must end up answering exactly as the index built from the whole list
    // does.
    for (size_t i = 0; i < list->size(); ++i) {
        grown.appended(WiFiNetworkFromValue(list->at(i).get()), growing->size());
        growing->append(list->at(i));
    }
    for (int i = 0; i < 160; ++i) {
        for (const char* security : {"open", "wpa"}) {
            auto probe = net("N" + std::to_string(i), security);
            // For N7 this gives 7 when secured and 157 when open. N150 to N159 were not added, so
            // both forms of them must answer -1.
            const long expected = i >= 150 ? -1 : std::string(security) == "wpa" ? i : 150 + i;
            EXPECT_EQ(index.find(probe.get()), __WiFiDeviceManagerSetMemberOf(list.get(), probe.get())) << i << security;
            EXPECT_EQ(index.position(probe.get()), expected) << i << security;
            EXPECT_EQ(grown.position(probe.get()), expected) << i << security;
        }
    }
}

// Drives the scan handlers directly: a test writes the scan results and the stage into the manager
// and then calls the handler, instead of running a scan. A handler may start real work on the
// simulated driver, so such a test has to end the attempt, by `abandon`, an abort or running the
// loop until the state is 0.
class AutoJoinCandidatesTest : public AutoJoinMachineTest {
protected:
    // Replaces the list with a new one but leaves the candidate index as it was. Tests that try
    // the candidates set the index themselves.
    void candidates(std::initializer_list<Ref<WiFiNetwork>> networks) {
        dm_->aj.scan.candidates.networks = Array::make();
        for (const auto& n : networks) dm_->aj.scan.candidates.networks->append(n);
    }
    std::vector<std::string> ordered() { return names(dm_->aj.scan.candidates.networks.get()); }
    // Hands a finished scan of `state` to `handler`; answers its next state.
    int32_t handOver(int32_t state, Ref<Array> results, int32_t (*handler)(WiFiDeviceManager*)) {
        // The results, a clear error and the stage must all be in place before the call, as they
        // would be after a finished scan. The answered state is not stored here: the caller has to
        // do that, usually through `abandon`.
        dm_->aj.scan.results = std::move(results);
        dm_->aj.scan.error = 0;
        dm_->autoJoinState = state;
        return handler(dm_.get());
    }
    // An open "Home" on channel 1, stronger, and a secured one on 44.
    int32_t handOverNamesakes(int32_t state, int32_t (*handler)(WiFiDeviceManager*)) {
        // The open one comes first and has the better signal, so matching by name alone, or
        // keeping the stronger of two, would pick the wrong record and the tests would see channel
        // 1 instead of 44.
        return handOver(state, prim::array({net("Home", "open", 0.9, -40, 1), net("Home", "wpa", 0.4, -50, 44)}),
                        handler);
    }
    // Ends the attempt a handler went on with.
    void abandon(int32_t next) {
        // The answered state is stored before the abort, so the abort meets the attempt in the
        // stage the handler moved it to. The loop then runs until the state is 0, so that nothing
        // in flight is left to reach the next steps.
        dm_->aj.scan.results = nullptr;
        dm_->autoJoinState = next;
        WiFiDeviceManagerAbortAutoJoin(dm_.get());
        ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s));
    }
};

// The manager's rules: known records stand for the scanned ones, location
// scores rank first in the location stage, networks of interest and the
// last update date on devices that rank by them.
TEST_F(AutoJoinCandidatesTest, ComparatorUsesKnownRecordsScoresAndNetworksOfInterest) {
    // Cafe is open and strong, Home is WPA and weak. Signal and security thus point in opposite
    // directions, and each check below shows which rule decided.
    auto cafe = net("Cafe", "open", 0.9), home = net("Home", "wpa", 0.2);
    // The known record marks Cafe a public hotspot; the scanned one does not.
    filtered({known("Cafe", prim::dict({{"IsHotspot", true}})), net("Home", "wpa")});
    // By the scanned records alone Cafe at 0.9 would lead Open at 0.1. The answer 1 can come just
    // from the known record's IsHotspot, which puts Cafe behind a private network.
    EXPECT_EQ(__WiFiDeviceManagerNetworkCompareAutoJoinPriority(cafe.get(), net("Open", "open", 0.1).get(), dm_.get()),
              1);
    dm_->autoJoinCandidates = Array::make();
    EXPECT_EQ(__WiFiDeviceManagerNetworkCompareAutoJoinPriority(cafe.get(), net("Open", "open", 0.1).get(), dm_.get()),
              -1)
        << "no known networks: the base order";

    filtered({net("Cafe"), net("Home", "wpa")});
    dm_->autoJoinState = kWiFiAutoJoinScanningLocationRemainingChannels;
    // A network's rank is its place in this list, and -1 when it is not on it. The log line shows
    // both: Cafe(0) and Home(-1).
    dm_->aj.scoreSortedNetworks = prim::array({net("Cafe")});
    EXPECT_EQ(__WiFiDeviceManagerNetworkCompareAutoJoinPriority(home.get(), cafe.get(), dm_.get()), 1)
        << "scored before unscored, whatever the security";
    EXPECT_TRUE(logHas("ranking: Home(-1), Cafe(0)"));
    // The score list is still set, yet outside the location stage it does not count. Security
    // decides again and the WPA Home goes ahead of the open Cafe.
    dm_->autoJoinState = kWiFiAutoJoinScanningRemainingChannels;
    EXPECT_EQ(__WiFiDeviceManagerNetworkCompareAutoJoinPriority(home.get(), cafe.get(), dm_.get()), -1);

    dm_->aj.rankByNetworksOfInterest = true;
    auto older = prim::Date::make(1000), newer = prim::Date::make(2000);
    filtered({known("A", prim::dict({{"lastUpdated", older}})), known("B", prim::dict({{"lastUpdated", newer}}))});
    auto a = net("A", "open", 0.9, -65), b = net("B", "open", 0.1, -65);
    // B wins by its newer date, 2000 against 1000, although its strength is 0.1 against 0.9. Both
    // signals are exactly -65, the weakest at which the dates still count.
    EXPECT_EQ(__WiFiDeviceManagerNetworkCompareAutoJoinPriority(a.get(), b.get(), dm_.get()), 1);
    EXPECT_TRUE(logHas("Preferred B(-65, "));
    auto weak = net("B", "open", 0.1, -66);
    EXPECT_EQ(__WiFiDeviceManagerNetworkCompareAutoJoinPriority(a.get(), weak.get(), dm_.get()), 0)
        << "below -65 dBm the dates do not count: the known records (no strength) decide";
    // A is the older record here, so the home mark has to outrank the date for A to come first.
    filtered({known("A", prim::dict({{"lastUpdated", older}, {"NetworkOfInterestHomeState", 1}})),
              known("B", prim::dict({{"lastUpdated", newer}}))});
    EXPECT_EQ(__WiFiDeviceManagerNetworkCompareAutoJoinPriority(a.get(), b.get(), dm_.get()), -1) << "home first";
    // No attempt is running behind the state set by hand, so nothing would move it on. TearDown
    // waits for the state to leave the scanning range, and it is put back here for that reason.
    dm_->aj.rankByNetworksOfInterest = false;
    dm_->aj.scoreSortedNetworks = nullptr;
    dm_->autoJoinState = 0;
}

TEST_F(AutoJoinCandidatesTest, ThresholdKeepsTheEdgeAndListsTheRemoved) {
    // The limit is inclusive: -80 stays and -81 goes. The network with an empty SSID is removed at
    // -90 and appears in the log by its BSSID, as it has no name to show.
    auto list = prim::array({net("Edge", "open", 0.5, -80), net("Below", "open", 0.5, -81), net("", "open", 0.5, -90),
                             net("Strong", "open", 0.5, -40)});
    __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm_.get(), list.get(), -80);
    EXPECT_EQ(names(list.get()), (std::vector<std::string>{"Edge", "Strong"}));
    EXPECT_TRUE(logHas("Filtering scan results due to AJ RSSI threshold: Below(-81), 00:00:00:00:00:01(-90), "));
    // A null list is accepted: the filter logs that there is nothing to do and returns.
    __WiFiDeviceManagerFilterCandidatesWithRssiThreshold(dm_.get(), nullptr, -80);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerFilterCandidatesWithRssiThreshold: no scan candidate network"));
}

TEST_F(AutoJoinCandidatesTest, KnownPublicHotspotsAreDeferredOnce) {
    // The hotspot mark is on the known record and not on the scanned Airport below, so deferring
    // depends on finding the known record for each candidate.
    filtered({known("Airport", prim::dict({{"IsHotspot", true}})), net("Home", "wpa")});
    candidates({net("Airport"), net("Home", "wpa")});
    __WiFiDeviceManagerPrepareDeferredNetworkList(dm_.get());
    EXPECT_EQ(ordered(), std::vector<std::string>{"Home"});
    EXPECT_EQ(names(dm_->aj.deferredNetworks.get()), std::vector<std::string>{"Airport"});
    EXPECT_TRUE(logHas("Deferring auto-join attempt for Airport "));
    // The deferred list outlives the candidate list. When a later scan finds Airport again it is
    // still taken out of the candidates, but it is not added a second time, so the deferred list
    // keeps one entry.
    candidates({net("Airport")});
    __WiFiDeviceManagerPrepareDeferredNetworkList(dm_.get());
    EXPECT_TRUE(logHas("__WiFiDeviceManagerPrepareDeferredNetworkList: duplicate network Airport found, skipping."));
    EXPECT_EQ(dm_->aj.deferredNetworks->size(), 1u);
    EXPECT_TRUE(ordered().empty());
    // A Hotspot 2.0 network is never a known public hotspot.
    filtered({known("Op", prim::dict({{"IsHotspot", true}, {"HOTSPOT20_IE", prim::Data::make("\x10", 1)}}))});
    EXPECT_FALSE(__WiFiDeviceManagerIsKnownPublicHotspot(dm_.get(), net("Op", "open", 0.5, -60, 6,
                                                                        prim::dict({{"HOTSPOT20_IE",
                                                                                     prim::Data::make("\x10", 1)}}))
                                                                        .get()));
}

TEST_F(AutoJoinCandidatesTest, RankingPutsThePreviousNetworkFirstExceptInTheLocationStage) {
    filtered({net("Open"), net("Wep", "wep"), net("Wpa", "wpa")});
    auto build = [&] {
        candidates({net("Open", "open", 0.9, -40, 1), net("Wep", "wep", 0.2, -70, 11), net("Wpa", "wpa", 0.1, -75, 36)});
    };
    build();
    ASSERT_TRUE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
    // The order is the reverse of the signal strengths: WPA at 0.1, WEP at 0.2, open at 0.9. The
    // log line then gives a security tag, none for an open network, and the channel.
    EXPECT_EQ(ordered(), (std::vector<std::string>{"Wpa", "Wep", "Open"}));
    EXPECT_TRUE(logHas("Attempting auto-join for networks in following order: Wpa(W, 36), Wep(WEP, 11), Open(1)"));
    WiFiDeviceManagerSetPreviousNetwork(dm_.get(), net("Open").get());
    build();
    // An index of 3 is what a used-up list of three leaves behind. Preparing a new list has to
    // reset it to 0, otherwise the new candidates would be passed over from the start.
    dm_->aj.scan.candidates.index = 3;
    ASSERT_TRUE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
    // The previous network moves to the front and the others keep their ranked order behind it, so
    // "Open" overtakes two networks of better security.
    EXPECT_EQ(ordered(), (std::vector<std::string>{"Open", "Wpa", "Wep"}));
    EXPECT_EQ(dm_->aj.scan.candidates.index, 0);
    dm_->autoJoinState = kWiFiAutoJoinScanningLocationRemainingChannels;
    build();
    ASSERT_TRUE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
    EXPECT_EQ(ordered(), (std::vector<std::string>{"Wpa", "Wep", "Open"}));
    dm_->autoJoinState = 0;
    WiFiDeviceManagerSetPreviousNetwork(dm_.get(), nullptr);
    // An empty list and a null one both answer false, which tells the caller that there is nothing
    // to try.
    candidates({});
    EXPECT_FALSE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
    dm_->aj.scan.candidates.networks = nullptr;
    EXPECT_FALSE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
}

// The ranking reads each candidate's known record, not the scanned one:
// a network its known record marks a public hotspot goes last however
// strong its signal.
TEST_F(AutoJoinCandidatesTest, RankingReadsTheKnownRecords) {
    filtered({known("Cafe", prim::dict({{"IsHotspot", true}})), net("Plain"), net("Wpa", "wpa")});
    candidates({net("Cafe", "open", 0.9, -40), net("Plain", "open", 0.1, -80), net("Wpa", "wpa", 0.1, -80)});
    ASSERT_TRUE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
    // Plain is open at 0.1 and still precedes Cafe at 0.9, because the known record turns Cafe
    // into a public hotspot. Wpa leads by its security.
    EXPECT_EQ(ordered(), (std::vector<std::string>{"Wpa", "Plain", "Cafe"}));
}

// In the location stage the networks the location scored lead, in the order
// of their scores, ahead of every other; out of it the previous network
// moves to the front from any place behind it, the second too.
TEST_F(AutoJoinCandidatesTest, ScoredNetworksLeadInScoreOrderAndThePreviousNetworkMovesUpFromSecond) {
    filtered({net("A"), net("B"), net("C"), net("D")});
    dm_->autoJoinState = kWiFiAutoJoinScanningLocationRemainingChannels;
    // All four networks are open with the same strength, so the scores alone can separate them: C
    // has rank 0 and A rank 1. B and D have no score, compare equal and must keep the order in
    // which they came.
    dm_->aj.scoreSortedNetworks = prim::array({net("C"), net("A")});
    candidates({net("A"), net("B"), net("C"), net("D")});
    ASSERT_TRUE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
    EXPECT_EQ(ordered(), (std::vector<std::string>{"C", "A", "B", "D"}));
    dm_->aj.scoreSortedNetworks = nullptr;
    dm_->autoJoinState = 0;

    filtered({net("Open"), net("Wpa", "wpa")});
    // Ranking alone would give Wpa, Open, so the previous network sits at the last place of a
    // two-member list. A move that started its search beyond the second place would leave it
    // there.
    WiFiDeviceManagerSetPreviousNetwork(dm_.get(), net("Open").get());
    candidates({net("Open", "open", 0.9, -40, 1), net("Wpa", "wpa", 0.1, -75, 36)});
    ASSERT_TRUE(__WiFiDeviceManagerPrepareCandidates(dm_.get()));
    EXPECT_EQ(ordered(), (std::vector<std::string>{"Open", "Wpa"}));
    WiFiDeviceManagerSetPreviousNetwork(dm_.get(), nullptr);
}

// A band scan's results: known visible networks become candidates with
// their known settings, matching hidden results count, results without a
// BSSID or channel and unmatched hidden ones are skipped.
TEST_F(AutoJoinCandidatesTest, BandScanResultsBecomeCandidates) {
    dm_->enable5GhzAutoJoinScan = 0;
    // "note" exists on this known record and not on any scan result. Finding it on the candidate
    // later proves that the known settings were copied over.
    dm_->suitableBroadcastNetworks = prim::array({known("Home", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}, {"note", "mine"}}))});
    dm_->suitableDirectedNetworks = prim::array({net("Secret", "wpa")});
    filtered({net("Home", "wpa"), net("Secret", "wpa")});
    // Each of these two copies of Home lacks one field that associating needs. They would
    // otherwise match the known Home, so the missing field is the sole reason for skipping them.
    auto noBssid = net("Home", "wpa");
    WiFiNetworkSetProperty(noBssid.get(), "BSSID", nullptr);
    auto noChannel = net("Home", "wpa");
    WiFiNetworkSetProperty(noChannel.get(), "CHANNEL", nullptr);
    // Of the six results two remain: Home on 44, and the hidden WPA network on 11, whose security
    // matches the directed "Secret". Stranger is not known, and the hidden WEP network on 1
    // matches no directed network.
    dm_->aj.scan.results = prim::array({noBssid, noChannel, net("Home", "wpa", 0.4, -50, 44), net("Stranger", "wpa"),
                                        net("", "wpa", 0.3, -55, 11), net("", "wep", 0.3, -55, 1)});
    dm_->aj.scan.error = 0;
    dm_->autoJoinState = kWiFiAutoJoinScanningBroadcast;
    const int32_t next = __WiFiDeviceManagerProcessBandScanResults(dm_.get());
    EXPECT_EQ(next, kWiFiAutoJoinAssociating);
    EXPECT_TRUE(logInOrder({"Skipping scan result without BSSID or channel", "Skipping scan result without BSSID or channel",
                            "Skipped the non-matching hidden networks - 00:00:00:00:00:01(WEP), ",
                            "Auto join scan found: Home, ", "Auto join scan found 1 hidden networks on channels 11",
                            "Attempting auto-join for networks in following order: Home(W, 44), 00:00:00:00:00:01(W, 11)",
                            "Autojoin is processing network 1 of 2 candidates",
                            "Attempting auto join association of Home"}));
    auto* first = WiFiNetworkFromValue(dm_->aj.scan.candidates.networks->at(0).get());
    ASSERT_TRUE(first);
    EXPECT_EQ(WiFiNetworkGetIntProperty(first, "CHANNEL"), 44);
    EXPECT_TRUE(WiFiNetworkGetProperty(first, "note")) << "the known record's settings are applied";
    ASSERT_TRUE(dm_->aj.scan.hiddenChannels);
    // Channels of matching hidden networks are kept under their number as text, here "11", which
    // is why the lookup uses a string key.
    EXPECT_TRUE(dm_->aj.scan.hiddenChannels->get("11"));
    EXPECT_EQ(dm_->aj.metrics.tallies[0], 1u);
    EXPECT_EQ(dm_->aj.metrics.tallies[3], 1u);
    // The handler has already begun associating with Home. Storing its answer lets the loop carry
    // that attempt to its end before the test finishes.
    dm_->aj.scan.results = nullptr;
    dm_->autoJoinState = next;
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s));
}

// An open namesake of a known secured network is another network: no
// candidate, none of the known record's settings, and no second band of the
// secured one found beside it.
TEST_F(AutoJoinCandidatesTest, AnOpenNamesakeOfAKnownSecuredNetworkIsNoCandidate) {
    dm_->enable5GhzAutoJoinScan = 0;
    dm_->suitableBroadcastNetworks = prim::array(
        {known("Home", prim::dict({{"RSN_IE", prim::dict({{"IE_KEY_RSN_AUTHSELS", prim::array({2})}})}, {"note", "mine"}}))});
    filtered({net("Home", "wpa")});
    const int32_t next = handOverNamesakes(kWiFiAutoJoinScanningBroadcast, __WiFiDeviceManagerProcessBandScanResults);
    ASSERT_TRUE(dm_->aj.scan.candidates.networks);
    // Two results go in and one candidate comes out: the open Home at 0.9 is dropped although it
    // is stronger, and the WPA one on 44 stays.
    ASSERT_EQ(dm_->aj.scan.candidates.networks->size(), 1u);
    auto* only = WiFiNetworkFromValue(dm_->aj.scan.candidates.networks->at(0).get());
    ASSERT_TRUE(only);
    EXPECT_TRUE(WiFiNetworkIsWPA(only));
    EXPECT_EQ(WiFiNetworkGetIntProperty(only, "CHANNEL"), 44);
    // The namesakes are on channels 1 and 44, one in each band. Pairing results by name alone
    // would mark this candidate as found on two bands.
    EXPECT_FALSE(WiFiNetworkGetProperty(only, "AJFoundOnDualBand"));
    EXPECT_FALSE(logHas("Network found on two bands"));
    abandon(next);
}

// In the stages of a multi-stage attempt too, an open and a secured network
// of one name are two candidates: neither takes the other's place.
TEST_F(AutoJoinCandidatesTest, AMultiStageScanKeepsNamesakesOfOtherSecurityApart) {
    // Both kinds of Home are known here, unlike in the test before, so both scan results are
    // entitled to become candidates.
    dm_->suitableBroadcastNetworks = prim::array({net("Home", "wpa"), net("Home")});
    filtered({net("Home", "wpa"), net("Home")});
    const int32_t next =
        handOverNamesakes(kWiFiAutoJoinScanningRemainingChannels, __WiFiDeviceManagerProcessMultiStageScanResults);
    ASSERT_TRUE(dm_->aj.scan.candidates.networks);
    ASSERT_EQ(dm_->aj.scan.candidates.networks->size(), 2u);
    int secured = 0;
    for (size_t i = 0; i < 2; ++i)
        secured += WiFiNetworkIsWPA(WiFiNetworkFromValue(dm_->aj.scan.candidates.networks->at(i).get())) ? 1 : 0;
    // The size alone would also be 2 if one record had been taken twice. Exactly one secured
    // member shows that one of each kind survived.
    EXPECT_EQ(secured, 1);
    abandon(next);
}

// One 2.4 GHz scan with the same network twice counts as found on two
// bands; a busy channel or any find starts the 5 GHz scan, whose known
// networks missing on 2.4 GHz are logged.
TEST_F(AutoJoinCandidatesTest, TwoBandScansKeepTheStrongerAndTheirStatistics) {
    dm_->enable5GhzAutoJoinScan = 0;
    dm_->optimizedAutoJoin = 1;
    dm_->userInteractionMode = 3;
    dm_->lastFullScanTime = prim::Date::now()->secondsSinceReferenceDate();
    dm_->suitableBroadcastNetworks = prim::array({net("Home", "wpa"), net("Five", "wpa")});
    filtered({net("Home", "wpa"), net("Five", "wpa")});
    // The same network on channels 1 and 6, at -70 and -55. They must merge into one candidate
    // that keeps the stronger record, so channel 6 is expected below.
    dm_->aj.scan.results = prim::array({net("Home", "wpa", 0.3, -70, 1), net("Home", "wpa", 0.6, -55, 6)});
    dm_->autoJoinState = kWiFiAutoJoinScanning2Ghz;
    // A copy of the counters before the scan. The increments are checked against it, so counts
    // from earlier steps do not matter.
    const auto before = dm_->aj.metrics;
    int32_t next = __WiFiDeviceManagerProcessBandScanResults(dm_.get());
    EXPECT_EQ(next, kWiFiAutoJoinScanning5Ghz);
    EXPECT_TRUE(logInOrder({"AJScan: Network found on two bands: {{ Home-00:00:00:00:00:01-( C:1, R:-70, A:0,, WPA ) }}, "
                            "{{ Home-00:00:00:00:00:01-( C:6, R:-55, A:0,, WPA ) }}",
                            "AJScan: Found {1 Nw, 0 hidden 0 HS, 0 HS20, busych 0, force 0} 2.4Ghz network, triggering "
                            "5Ghz scan"}));
    EXPECT_FALSE(logHas("triggering 5Ghz scan\n\n")) << "one line, no empty one after it";
    EXPECT_EQ(dm_->aj.metrics.numDualBand, before.numDualBand + 1);
    EXPECT_EQ(dm_->aj.metrics.band24Summary, 1u | (1u << 16));
    EXPECT_EQ(dm_->aj.metrics.trigger5Ghz[1], before.trigger5Ghz[1] + 1);
    auto* kept = WiFiNetworkFromValue(dm_->aj.scan.candidates.networks->at(0).get());
    EXPECT_EQ(WiFiNetworkGetIntProperty(kept, "CHANNEL"), 6);
    EXPECT_EQ(WiFiNetworkGetIntProperty(kept, "AJFoundOnDualBand"), 1);
    // The 5 GHz scan the handler started is withdrawn (its context block
    // goes with it, the manager stays) and answered here instead.
    // Aborted, the started scan is withdrawn or completes as an old request.
    auto drain = [&] {
        WiFiDeviceManagerAbortAutoJoin(dm_.get());
        // An empty command queue shows that the scan the handler started can no longer answer.
        // Going on earlier could let its completion mix with the results the test puts in by hand.
        EXPECT_TRUE(loop().runUntil(
            [&] { return WiFiCommandQueueGetCount(dm_->device->commandQueue.get()) == 0; }, 10s));
    };
    drain();
    dm_->aj.scan.results = prim::array({net("Five", "wpa", 0.5, -50, 36)});
    dm_->autoJoinState = kWiFiAutoJoinScanning5Ghz;
    WiFiLoggingResetBuffer();
    next = __WiFiDeviceManagerProcessBandScanResults(dm_.get());
    EXPECT_EQ(next, kWiFiAutoJoinAssociating);
    // Home comes from the 2.4 GHz step, so the candidates gathered there have to survive the abort
    // in between. The 5 GHz results are added to that list and the whole is ranked again.
    EXPECT_TRUE(logInOrder({"AJScan: Network found on 5Ghz only: {{ Five-", "AJScan: Used Network found on 5Ghz: {{ Five-",
                            "Attempting auto-join for networks in following order: Home(W, 6), Five(W, 36)"}));
    EXPECT_FALSE(logHas("Network found on 2Ghz only: {{ Home")) << "Home was seen twice";
    EXPECT_EQ(dm_->aj.metrics.num5GhzOnly, before.num5GhzOnly + 1);

    // Ten results on one channel mark the band busy.
    dm_->autoJoinState = kWiFiAutoJoinAssociating;
    // The handler went on to associate with a candidate. The loop has to finish that attempt
    // before the next scan result is set up.
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s));
    // Drops Home and Five, so that the next scan starts without candidates and its count of found
    // networks is 0.
    dm_->aj.scan.candidates.networks = nullptr;
    auto busy = Array::make();
    for (int i = 0; i < 10; ++i) busy->append(net("Other" + std::to_string(i), "open", 0.5, -60, 11));
    dm_->aj.scan.results = busy;
    dm_->autoJoinState = kWiFiAutoJoinScanning2Ghz;
    WiFiLoggingResetBuffer();
    // None of the ten networks is known, so nothing was found. The 5 GHz scan is started by the
    // busy channel alone, shown as "busych 1" beside "0 Nw".
    EXPECT_EQ(__WiFiDeviceManagerProcessBandScanResults(dm_.get()), kWiFiAutoJoinScanning5Ghz);
    EXPECT_TRUE(logHas("AJScan: Found {0 Nw, 0 hidden 0 HS, 0 HS20, busych 1, force 0}"));
    EXPECT_EQ(dm_->aj.metrics.band24Summary, 8u | (10u << 16));
    dm_->aj.scan.results = nullptr;
    drain();
}

// Trying the candidates: a hidden one of a single-stage attempt waits for
// its directed scan, in a multi-stage attempt it is associated with at
// once; used up, a single-stage attempt goes on to the deferred step and a
// stale association completion changes nothing.
TEST_F(AutoJoinCandidatesTest, CandidatesAreTriedInOrderAndHiddenOnesByAttemptKind) {
    // A single-stage attempt does not associate with the hidden candidate. With no other candidate
    // and nothing deferred, it runs through the Hotspot 2.0 step and ends with state 0.
    dm_->multiStageAutoJoin = 0;
    candidates({net("", "wpa", 0.5, -50, 11)});
    dm_->aj.scan.candidates.index = 0;
    dm_->autoJoinState = kWiFiAutoJoinScanningBroadcast;
    EXPECT_EQ(__WiFiDeviceManagerProcessCandidates(dm_.get()), 0);
    EXPECT_TRUE(logInOrder({"Autojoin is processing network 1 of 1 candidates", "Autojoin candidate contains hidden ssid",
                            "__WiFiDeviceManagerProcessCandidates: Done processing AJ candidates, 1",
                            "Preparing GAS queries for HS2.0 networks"}));
    EXPECT_FALSE(logHas("Attempting auto join association"));

    dm_->multiStageAutoJoin = 1; // the fixture's device scans in stages
    dm_->mStageAutoJoinAttempts = 0;
    // The two fields above do not make a multi-stage attempt by themselves, since the device has
    // to support it too. The rest of the test means nothing without it, so it stops here if the
    // check fails.
    ASSERT_TRUE(__WiFiDeviceManagerIsMultiStageAttempt(dm_.get()));
    candidates({net("", "wpa", 0.5, -50, 11)});
    dm_->aj.scan.candidates.index = 0;
    WiFiLoggingResetBuffer();
    EXPECT_EQ(__WiFiDeviceManagerProcessCandidates(dm_.get()), kWiFiAutoJoinAssociating);
    EXPECT_TRUE(logHas("Attempting auto join association of "));
    EXPECT_EQ(statuses_.back(), "autoJoinAssociating");
    // The index moves past a candidate as soon as its association starts, so the next call goes on
    // to the following one and does not repeat it.
    EXPECT_EQ(dm_->aj.scan.candidates.index, 1);
    // A completion of another command: logged, the state stays.
    const uint64_t awaited = dm_->aj.pendingCommandId;
    // Shifts the awaited id by 1000, so that the completion delivered by hand cannot match it. The
    // real id is put back afterwards, because the association still under way must be recognised
    // for the attempt to end.
    dm_->aj.pendingCommandId = awaited + 1000;
    dm_->autoJoinState = kWiFiAutoJoinAssociating;
    __WiFiDeviceManagerAutoJoinAssociationCallback(dm_->device.get(), nullptr, nullptr, nullptr, 0, dm_.get());
    EXPECT_TRUE(logHas("PendingCommand=" + std::to_string(awaited + 1000)));
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinAssociating);
    dm_->aj.pendingCommandId = awaited;
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s)) << WiFiLoggingCopyBufferText();
}

// The GAS answer: a stale one changes nothing; unprovisioned answers leave
// only the deferred hotspots.
TEST_F(AutoJoinCandidatesTest, GasAnswersOfOtherCommandsAndUnprovisionedNetworks) {
    // No command with this id is running. The callback sees a current command of 0, finds that it
    // differs, and must leave both the state and the stored responses untouched.
    dm_->aj.pendingCommandId = 987654;
    dm_->autoJoinState = kWiFiAutoJoinWaitingForGAS;
    __WiFiDeviceManagerAutoJoinGasQueryCallback(dm_.get(), nullptr, prim::array({net("X")}).get(), 0, nullptr);
    EXPECT_TRUE(logHas("Ignorning old request.  CurrentCommand=0 PendingCommand=987654"));
    EXPECT_EQ(dm_->autoJoinState, kWiFiAutoJoinWaitingForGAS);
    EXPECT_FALSE(dm_->aj.gas.responses);

    dm_->hs20EnabledAccounts = prim::array({known("Op", prim::dict({{"DomainName", "example.com"}}))});
    // Neither answer may be used: Off is disabled, and Plain is an ordinary network that does not
    // belong to the enabled account "Op". That leaves the step without a Hotspot 2.0 candidate.
    auto off = net("Off");
    WiFiNetworkSetEnabled(off.get(), false);
    dm_->aj.gas.responses = prim::array({off, net("Plain")});
    dm_->aj.gas.error = 0;
    filtered({known("Airport", prim::dict({{"IsHotspot", true}}))});
    dm_->aj.deferredNetworks = prim::array({net("Airport")});
    // With no candidate list at all, the step has to create one before it can append the deferred
    // Airport.
    dm_->aj.scan.candidates.networks = nullptr;
    WiFiLoggingResetBuffer();
    EXPECT_EQ(__WiFiDeviceManagerProcessGasResponses(dm_.get()), kWiFiAutoJoinAssociating);
    EXPECT_TRUE(logInOrder({"__WiFiDeviceManagerFilterProvisionedHS20Networks: network is disabled Off",
                            "No provisioned HS2.0 networks found", "No suitable HS2.0 networks found",
                            "__WiFiDeviceManagerProcessGasResponses: Appending deffered networks to candidates list",
                            "Attempting auto join association of Airport"}));
    // The deferred hotspots are moved, not copied. With the list emptied, a later pass through
    // this step does not try Airport again.
    EXPECT_TRUE(dm_->aj.deferredNetworks->empty());
    dm_->autoJoinState = kWiFiAutoJoinAssociating; // the fixture has no such network: the attempt ends
    ASSERT_TRUE(loop().runUntil([&] { return dm_->autoJoinState == 0; }, 20s));
}

} // namespace
