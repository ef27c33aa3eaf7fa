// The network-history store's location queries, scores, switches and user
// auto-join events, over real rows in a store file of the test's root.
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

#include "platform/geoposition/geoposition.h"
#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/tests/network_store_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_model.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// Checks what the store controller answers about places, scores, switches and user auto-join
// events, over rows that really went through a store file. The fixture opens a controller on an
// empty file; a test fills it with the support helpers or the controller's own calls and reads it
// back through the query methods. Direct edits of managed objects run inside the child context's
// performAndWait and end in saveChangesToStore. To check that a result survives a restart,
// reopen() loads a second controller from the same file. Places lie along one meridian, metres
// turned into degrees of latitude, so distances can be added and subtracted by hand.
constexpr double kMetresPerDegree = tessel::geoposition::kMeanEarthRadius * std::numbers::pi / 180;
// The two ends of the 64-bit range, fed in as switch counts to show which score terms wrap and
// which are dropped.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();

// Searches everything logged since the last WiFiLoggingResetBuffer, so a test resets the buffer
// first when an earlier call could have logged the same text.
bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

// `metres` north of 0,0, a fix `age` seconds old (no time stamp when age < 0).
Ref<WiFiLocation> north(double metres, double age = 0) {
    // A negative age means "no time stamp", so this helper cannot make a fix from the future; a
    // test that needs one builds its location directly.
    auto when = age < 0 ? nullptr : prim::Date::make(now() - age);
    return Ref<WiFiLocation>::adopt(WiFiLocationCreate(metres / kMetresPerDegree, 0, 10, when.get()));
}

// Only bit 2 of `flags` has an effect: it marks the record as WPA. Channel 36 puts the record in
// the 5 GHz band and channel 6 in the lower one, which decides where a geotag is filed.
Ref<WiFiNetwork> record(const char* ssid, int channel = 36, int flags = 0) {
    auto n = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(
        nullptr, prim::dict({{"SSID_STR", ssid}, {"CHANNEL", channel}, {"BSSID", "0:1:2:3:4:5"}}).get()));
    if (flags & 2) WiFiNetworkSetWPA(n.get(), true);
    return n;
}

// A null array gives an empty list, so a caller cannot tell "no array" from "an empty array" by
// this result. Order is kept, which the ranking tests rely on.
std::vector<std::string> ssids(prim::Array* networks) {
    std::vector<std::string> names;
    if (networks)
        for (const auto& item : *networks)
            if (auto* n = dynamic_cast<WiFiNetwork*>(item.get())) names.push_back(WiFiNetworkGetSSID(n)->value());
    return names;
}

class NetworkStoreQueries : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use childMOC without
    // checking it again.
    void SetUp() override {
        store_ = makeEmptyNetworkStore();
        ASSERT_TRUE(store_->isReady());
    }
    // The drain comes first so that pending work has run and the file is written before the second
    // controller reads it. Pointers to managed objects taken from the old controller must not be
    // used afterwards.
    void reopen() {
        drainNetworkStore(store_.get());
        store_ = makeLoadedNetworkStore();
        ASSERT_TRUE(store_->isReady());
    }
    // Overwrites one number in the score row. The network must already be stored and have a score,
    // because the lookup's result is used unchecked; call storeNetworks for the SSID first.
    void setScore(const char* ssid, const char* key, int64_t value) {
        store_->childMOC->performAndWait([&] {
            auto n = record(ssid);
            RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(n.get(), store_->childMOC.get())
                ->toOne("score")
                ->setValue(key, prim::Number::fromInt(value));
            store_->saveChangesToStore();
        });
        drainNetworkStore(store_.get());
    }
    // The SSIDs in ranking order at a point `metres` north of 0,0. The copied array belongs to the
    // caller, hence the adopt.
    std::vector<std::string> ranked(double metres) {
        auto found = Ref<prim::Array>::adopt(store_->copyScoreSortedNetworksAvailableAtLocation(north(metres).get()));
        return ssids(found.get());
    }
    Ref<WiFiNetworkStoreController> store_;
};

TEST_F(NetworkStoreQueries, ScoreSortedNetworksNearAPlace) {
    // Read once, so Earlier and Later stay exactly 90 seconds apart however long the set-up takes.
    const double t = now();
    // Totals: Top 100; Secured and Open 30 each (flags break the tie); Later
    // and Earlier 0 (the latest geotag breaks it); Unscored has no score.
    storeNetworks(store_.get(), {{"Earlier", 0, 0, 2, 0, false, 0, t - 100},
                                 {"Unscored", 0, 0, 1},
                                 {"Open", 0, 0, 1, 3},
                                 {"Later", 0, 0, 2, 0, false, 0, t - 10},
                                 {"Secured", 0, 0, 2, 0, false, 2},
                                 {"Top", 0, 0, 2, 2},
                                 {"Far", 161 / kMetresPerDegree, 0, 2, 50}});
    setScore("Open", "switchedAwayFromCount", 8); // 150 - 120
    // storeNetworks gives a score to the networks it creates, so Unscored's is deleted by hand. A
    // root network without a score must still be found, and is expected to rank behind those whose
    // total is 0.
    store_->childMOC->performAndWait([&] {
        auto n = record("Unscored");
        auto* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(n.get(), store_->childMOC.get());
        store_->childMOC->deleteObject(root->toOne("score"));
        store_->saveChangesToStore();
    });
    // Set-up messages are dropped, so the tie-breaker texts checked below must come from the
    // ranking.
    WiFiLoggingResetBuffer();
    EXPECT_EQ(ranked(0), (std::vector<std::string>{"Top", "Secured", "Open", "Later", "Earlier", "Unscored"}));
    EXPECT_TRUE(logHas("using security type as tie breaker"));
    EXPECT_TRUE(logHas("using last joined date as tie breaker"));
    // The unsorted query finds the same networks.
    auto all = Ref<prim::Array>::adopt(store_->copyNetworksAvailableAtLocation(north(0).get()));
    EXPECT_EQ(all->size(), 6u);
    // The records carry the stored security and "AP_MODE" 2.
    auto top = Ref<prim::Array>::adopt(store_->copyScoreSortedNetworksAvailableAtLocation(north(0).get()));
    // Index 1 is Secured and index 0 is Top in the order just checked, so these two lines depend
    // on that ranking.
    EXPECT_EQ(WiFiNetworkGetSecurityFlags(top->get<WiFiNetwork>(1).get()), 2);
    EXPECT_EQ(prim::cast<prim::Number>(Ref<prim::Value>::retain(WiFiNetworkGetProperty(top->get<WiFiNetwork>(0).get(), "AP_MODE")))->int64Value(), 2);

    // The radius is 160 m; Far is 161 m north of the others.
    struct Case {
        // Where the query stands, in metres north of 0,0. Far is the northernmost network, so a
        // query beyond it is nearer to Far than to the others.
        double metres;
        std::vector<std::string> found;
    } radii[] = {{321.5, {}},
                 {320.99, {"Far"}},
                 {1, {"Far", "Top", "Secured", "Open", "Later", "Earlier", "Unscored"}}};
    // From 321.5 m Far is 160.5 m away and missed; from 320.99 m it is 159.99 m away and found,
    // while the rest are over 300 m off. From 1 m Far is 161 - 1 = 160 m away, right on the radius
    // and still expected, and its 50 switches (50 * 50 = 2500) put it ahead of Top's 100.
    for (const auto& c : radii) EXPECT_EQ(ranked(c.metres), c.found) << c.metres;
    EXPECT_TRUE(logHas("no networks found"));
    // The same ranking from a fresh controller shows that the order, tie-breakers included, comes
    // from saved rows and not from state in memory.
    reopen();
    EXPECT_EQ(ranked(0), (std::vector<std::string>{"Top", "Secured", "Open", "Later", "Earlier", "Unscored"}));
}

TEST_F(NetworkStoreQueries, SwitchesMoveScoresAndTheRanking) {
    // Home starts with one switch, worth 50, and Cafe with none, so the switches below have an
    // order to turn round.
    storeNetworks(store_.get(), {{"Home", 0, 0, 2, 1}, {"Cafe", 0, 0, 2, 0}});
    EXPECT_EQ(ranked(0), (std::vector<std::string>{"Home", "Cafe"}));
    // These records are new objects, not the ones the rows were made from; the store finds the
    // rows by SSID.
    auto home = record("Home"), cafe = record("Cafe");
    // Twice from Home to Cafe: Cafe 100, Home 50 - 30.
    store_->userSwitchedToNetworkLeavingNetwork(cafe.get(), home.get());
    store_->userSwitchedToNetworkLeavingNetwork(cafe.get(), home.get());
    // No drain stands between the switches and this read: the totals must already include both
    // calls.
    EXPECT_EQ(store_->getTotalScoreForNetwork(cafe.get()), 100);
    EXPECT_EQ(store_->getTotalScoreForNetwork(home.get()), 20);
    EXPECT_EQ(ranked(0), (std::vector<std::string>{"Cafe", "Home"}));

    // Networks the store never saw get root networks and scores; a captive
    // joined network becomes omnipresent; one network both ways counts both.
    auto portal = record("Portal", 6), left = record("Left", 6, 2);
    WiFiNetworkSetProperty(portal.get(), "CaptiveNetwork", prim::Boolean::get(true).get());
    store_->userSwitchedToNetworkLeavingNetwork(portal.get(), left.get());
    store_->userSwitchedToNetworkLeavingNetwork(cafe.get(), cafe.get());
    auto p = store_->copyPreferenceScoreForNetwork(portal.get());
    // The fields below are read through this result, so the test stops here if the network got no
    // score.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->switchedToCount, 1);
    EXPECT_TRUE(p->isOmniPresent);
    // One switch to it is worth 50, and being omnipresent takes off 10.
    EXPECT_EQ(p->totalScore, 40);
    auto l = store_->copyPreferenceScoreForNetwork(left.get());
    ASSERT_TRUE(l);
    EXPECT_EQ(l->switchedAwayFromCount, 1);
    EXPECT_EQ(l->totalScore, 15) << "-15 and 30 for its security";
    // Cafe was joined twice from Home and once from itself, which makes 3, and was left once, in
    // the call that names it on both sides.
    auto c = store_->copyPreferenceScoreForNetwork(cafe.get());
    EXPECT_EQ(c->switchedToCount, 3);
    EXPECT_EQ(c->switchedAwayFromCount, 1);

    reopen();
    auto d = Ref<prim::Dictionary>::adopt(store_->copyPreferenceScoreDictionaryForNetwork(left.get()));
    ASSERT_TRUE(d);
    // The size check catches a key added or lost, since five of the eight are read by name here.
    EXPECT_EQ(d->keys().size(), 8u);
    EXPECT_EQ(d->getInt("TotalScore"), 15);
    EXPECT_EQ(d->getInt("switchedAwayFromCount"), 1);
    EXPECT_EQ(d->getInt("switchedToCount"), 0);
    EXPECT_EQ(d->getBool("isSecured"), true);
    EXPECT_EQ(d->getBool("isOmniPresent"), false);
    auto open = Ref<prim::Dictionary>::adopt(store_->copyPreferenceScoreDictionaryForNetwork(portal.get()));
    EXPECT_EQ(open->getBool("isSecured"), false);
    EXPECT_EQ(open->getBool("isOmniPresent"), true);
    // Three switches to it at 50, less one away at 15. Read after the restart, so the counts
    // behind it were saved.
    EXPECT_EQ(store_->getTotalScoreForNetwork(cafe.get()), 150 - 15);

    // Unknown networks: neutral answers and nothing created; null input.
    auto stranger = record("Stranger");
    // 0 is also the total of a known but unused network, so this answer alone does not tell the
    // two apart; the null copies below do.
    EXPECT_EQ(store_->getTotalScoreForNetwork(stranger.get()), 0);
    EXPECT_FALSE(store_->isMovingNetwork(stranger.get()));
    EXPECT_FALSE(store_->copyPreferenceScoreForNetwork(stranger.get()));
    EXPECT_FALSE(store_->copyPreferenceScoreDictionaryForNetwork(stranger.get()));
    store_->updateScoreForNetwork(cafe.get());
    // Home, Cafe, Portal and Left. A fifth would mean that one of the questions about Stranger had
    // created a row.
    EXPECT_EQ(RootNetwork::getAllRootNetworksCountFromMOC(store_->childMOC.get()), 4u);
    WiFiLoggingResetBuffer();
    // One missing side is enough to have the whole switch refused and logged, even though the
    // network being left is known.
    store_->userSwitchedToNetworkLeavingNetwork(nullptr, cafe.get());
    EXPECT_TRUE(logHas("userSwitchedToNetwork: invalid input"));
    EXPECT_EQ(store_->getTotalScoreForNetwork(nullptr), 0);
    EXPECT_TRUE(logHas("getTotalScoreForNetwork: invalid input"));
}

// The formula's 64-bit arithmetic read through the controller, and the
// dictionary's counts as their low 32 bits.
TEST_F(NetworkStoreQueries, ScoreFormulaAtThe64BitLimits) {
    struct Case {
        const char* name;
        // Written straight into the score row, since reaching such counts by real switches is
        // impossible.
        int64_t to, away;
        // The "to" term wraps modulo 2^64: kMax * 50 is 25 * 2^64 - 50, which leaves -50, and kMin
        // * 50 leaves 0. The "away" term is dropped when count * -15 would not fit. kMin / 15 is
        // the lowest count that does, giving 9223372036854775800, 7 below kMax.
        int64_t total;
        // The signed value of the low 32 bits. kMax has all of them set and reads as -1, kMin has
        // none set and reads as 0, and 2^32 + 5 keeps just the 5.
        int32_t to32, away32;
    } cases[] = {
        {"to at the top wraps", kMax, 0, -50, -1, 0},
        {"to at the bottom wraps to 0", kMin, 0, 0, 0, 0},
        {"away at the bottom: the term is left out", 0, kMin, 0, 0, 0},
        {"away at the top: the term is left out", 0, kMax, 0, 0, -1},
        {"away that just fits", 0, kMin / 15, (kMin / 15) * -15, 0, static_cast<int32_t>(static_cast<uint32_t>(kMin / 15))},
        {"to above 32 bits", (int64_t(1) << 32) + 5, 0, 50 * ((int64_t(1) << 32) + 5), 5, 0},
        {"away beside to", 4, (int64_t(1) << 33) - 1, 200 - 15 * ((int64_t(1) << 33) - 1), 4, -1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new SSID per case gives it a row of its own, so no count carries over from the case
        // before.
        const std::string ssid = "Limit" + std::to_string(++n);
        storeNetworks(store_.get(), {{ssid.c_str()}});
        setScore(ssid.c_str(), "switchedToCount", c.to);
        setScore(ssid.c_str(), "switchedAwayFromCount", c.away);
        auto r = record(ssid.c_str());
        EXPECT_EQ(store_->getTotalScoreForNetwork(r.get()), c.total);
        auto d = Ref<prim::Dictionary>::adopt(store_->copyPreferenceScoreDictionaryForNetwork(r.get()));
        ASSERT_TRUE(d);
        // The total keeps its 64 bits in the dictionary while the two counts beside it are cut
        // down, so a reader cannot recompute the total from them.
        EXPECT_EQ(d->getInt("TotalScore"), c.total);
        EXPECT_EQ(d->getInt("switchedToCount"), c.to32);
        EXPECT_EQ(d->getInt("switchedAwayFromCount"), c.away32);
    }
    // No bound on the counts: a switch at the top wraps to the bottom.
    storeNetworks(store_.get(), {{"Top"}, {"Bottom"}});
    setScore("Top", "switchedToCount", kMax);
    setScore("Bottom", "switchedAwayFromCount", kMax);
    auto top = record("Top"), bottom = record("Bottom");
    store_->userSwitchedToNetworkLeavingNetwork(top.get(), bottom.get());
    // The wrapped counts are read back from the file, so the wrap must survive saving as well.
    reopen();
    EXPECT_EQ(store_->copyPreferenceScoreForNetwork(top.get())->switchedToCount, kMin);
    EXPECT_EQ(store_->copyPreferenceScoreForNetwork(bottom.get())->switchedAwayFromCount, kMin);
}

TEST_F(NetworkStoreQueries, UserAutoJoinEventsAreKeptAcrossARestart) {
    // The event's identifier may be a UUID or a plain name such as "Office"; both end up under the
    // "ssid" key.
    auto uuid = prim::String::make("5E3B7C1A-0000-4000-8000-000000000001");
    store_->saveUserAutoJoinEventWithUUIDAuthFlagsLocation(prim::String::make("Office").get(), 2, north(0).get());
    store_->saveUserAutoJoinEventWithUUIDAuthFlagsLocation(uuid.get(), -1, nullptr);
    WiFiLoggingResetBuffer();
    // Refused with a log line. The size of 2 checked after the restart shows that no third event
    // was stored.
    store_->saveUserAutoJoinEventWithUUIDAuthFlagsLocation(nullptr, 0, nullptr);
    EXPECT_TRUE(logHas("missing uuid"));
    reopen();
    auto events = Ref<prim::Array>::adopt(store_->copyUserAutoJoinEvents());
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    // The events are expected in the order they were saved; the checks below depend on it.
    auto first = events->get<prim::Dictionary>(0), second = events->get<prim::Dictionary>(1);
    EXPECT_EQ(first->getString("ssid"), "Office");
    EXPECT_EQ(first->getInt("authFlag"), 2);
    // The caller passes no date: the store stamps the event itself. The 60 seconds allow for the
    // time the test and the restart take.
    EXPECT_NEAR(first->getDate("blacklistDate")->secondsSinceReferenceDate(), now(), 60);
    // The dictionary holds the location as an archive, which has to be turned back into a location
    // before its coordinates can be read.
    auto place = Ref<WiFiLocation>::adopt(WiFiLocationCreateFromArchive(first->get("location").get()));
    ASSERT_TRUE(place);
    EXPECT_DOUBLE_EQ(place->latitude(), 0);
    EXPECT_EQ(second->getString("ssid"), uuid->value());
    EXPECT_EQ(second->getInt("authFlag"), -1);
    // An event saved without a location has no entry at all, rather than an empty archive.
    EXPECT_FALSE(second->get("location"));

    // Removal is not saved by itself: a restart before another save brings
    // the events back; a later save of anything writes it.
    store_->removeAllUserAutoJoinEvents();
    // The helper counts a null array as 0 too, so the next line separately checks that an array
    // came back.
    EXPECT_EQ(storedUserAutoJoinEvents(store_.get()), 0u);
    EXPECT_TRUE(Ref<prim::Array>::adopt(store_->copyUserAutoJoinEvents())) << "empty, not null";
    reopen();
    // reopen() drains the contexts but does not save, so the pending removal is lost and both
    // events are read from the file again.
    EXPECT_EQ(storedUserAutoJoinEvents(store_.get()), 2u);
    store_->removeAllUserAutoJoinEvents();
    auto a = record("A"), b = record("B");
    // A switch between two networks that have nothing to do with the events. It saves the context,
    // and the pending removal is written along with it.
    store_->userSwitchedToNetworkLeavingNetwork(a.get(), b.get());
    reopen();
    EXPECT_EQ(storedUserAutoJoinEvents(store_.get()), 0u);
}

TEST_F(NetworkStoreQueries, GeotagsOfOneNetwork) {
    // Same SSID on channel 6 and channel 36: one root network with a geotag in each band.
    auto net = record("Dual", 6);
    store_->setGeoTagForNetwork(north(0).get(), net.get());
    auto high = record("Dual", 36);
    store_->setGeoTagForNetwork(north(1000).get(), high.get());
    drainNetworkStore(store_.get());

    // Asked from 100 m north, the lower-band tag at 0 m is 100 m away and the other, at 1000 m, is
    // 900 m away.
    auto tags = Ref<prim::Array>::adopt(store_->copyGeoTagsForNetworkCurrentLocation(net.get(), north(100).get()));
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 2u);
    const std::vector<std::string> keys = {"bssid", "is5Ghz", "date", "latitude", "longitude", "distance"};
    // Lower-band tags come first, so the index doubles as the expected "is5Ghz" value.
    for (size_t i = 0; i < 2; ++i) {
        auto d = tags->get<prim::Dictionary>(i);
        std::vector<std::string> got;
        for (const auto& k : d->keys()) got.push_back(prim::cast<prim::String>(k)->value());
        // Compares the order of the keys as well as their names.
        EXPECT_EQ(got, keys);
        EXPECT_EQ(d->getInt("is5Ghz"), int64_t(i));
        EXPECT_NEAR(double(*d->getInt("distance")), i == 0 ? 100 : 900, 1);
    }
    // With no current location there is nothing to measure from, so both distances take the
    // largest 32-bit value instead of the query failing.
    auto far = Ref<prim::Array>::adopt(store_->copyGeoTagsForNetworkCurrentLocation(net.get(), nullptr));
    EXPECT_EQ(far->get<prim::Dictionary>(0)->getInt("distance"), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(far->get<prim::Dictionary>(1)->getInt("distance"), std::numeric_limits<int32_t>::max());

    auto locations = Ref<prim::Array>::adopt(store_->copyLocationsForNetwork(net.get()));
    ASSERT_EQ(locations->size(), 2u);
    // The locations follow the same band order, so index 1 is the place at 1000 m.
    EXPECT_NEAR(WiFiLocationGetDistanceFromLocation(locations->get<WiFiLocation>(1).get(), north(1000).get()), 0, 1e-3);
    auto lower = Ref<prim::Set>::adopt(store_->copyLowerBandGeoTagsForNetwork(net.get()));
    auto higher = Ref<prim::Set>::adopt(store_->copyHigherBandGeoTagsForNetwork(net.get()));
    ASSERT_TRUE(lower && higher);
    EXPECT_EQ(lower->size(), 1u);
    EXPECT_EQ(higher->size(), 1u);

    WiFiLoggingResetBuffer();
    auto stranger = record("Stranger");
    EXPECT_FALSE(store_->copyLocationsForNetwork(stranger.get()));
    EXPECT_TRUE(logHas("did not find any matching root network"));
    storeNetworks(store_.get(), {{"Bare"}});
    auto bare = record("Bare");
    // Bare has one geotag, in the higher band by the helper's default. An empty band gives null
    // and a log line, not an empty set.
    EXPECT_FALSE(store_->copyLowerBandGeoTagsForNetwork(bare.get()));
    EXPECT_TRUE(logHas("no geotags"));
    EXPECT_FALSE(store_->copyGeoTagsForNetworkCurrentLocation(nullptr, nullptr));
    EXPECT_TRUE(logHas("copyGeoTagsForNetwork: invalid input"));
}

TEST_F(NetworkStoreQueries, HigherBandNetworksByTheAgeOfTheFix) {
    // Lower stands exactly at the query point but has no 5 GHz geotag, so it must stay out of
    // every result below.
    storeNetworks(store_.get(), {{"Near", 250 / kMetresPerDegree}, {"Farther", 450 / kMetresPerDegree},
                                 {"Lower", 0, 0, 1}});
    struct Case {
        const char* name;
        // Seconds before now; negative puts the fix in the future.
        double age;
        // True also when there is nothing to return: it says the question was accepted, not that
        // networks were found.
        bool result;
        // Whether an array is handed back. No match gives null, not an empty array.
        bool array;
        std::vector<std::string> found;
    } cases[] = {
        {"20 s: 160 m", 20, true, false, {}},
        {"45 s: 300 m", 45, true, true, {"Near"}},
        {"119 s: 500 m", 119, true, true, {"Near", "Farther"}},
        {"a fix from the future counts as fresh", -30, true, false, {}},
        {"120 s: no answer", 120, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fix = Ref<WiFiLocation>::adopt(
            WiFiLocationCreate(0, 0, 10, prim::Date::make(now() - c.age).get()));
        // A marker that is neither null nor a real array: a call that finds nothing must overwrite
        // it with null, or the check on `found` fails.
        prim::Array* found = reinterpret_cast<prim::Array*>(1);
        EXPECT_EQ(store_->copyHigherBandNetworksAvailableAtLocation(fix.get(), &found), c.result);
        ASSERT_EQ(found != nullptr, c.array);
        auto owned = Ref<prim::Array>::adopt(found);
        auto names = ssids(owned.get());
        // Both sides are sorted because this query is not held to any order.
        std::sort(names.begin(), names.end());
        auto expected = c.found;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
    // Without a time stamp: false, the place untouched.
    prim::Array* untouched = reinterpret_cast<prim::Array*>(1);
    // Unlike a fix that is too old, which gives true and clears the pointer, an undated one is
    // refused before the pointer is written.
    EXPECT_FALSE(store_->copyHigherBandNetworksAvailableAtLocation(north(0, -1).get(), &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<prim::Array*>(1));
    EXPECT_FALSE(store_->copyHigherBandNetworksAvailableAtLocation(north(0).get(), nullptr));
}

TEST_F(NetworkStoreQueries, AnyFiveGigahertzNetworkIgnoresMovingOnes) {
    // Bus has a 5 GHz geotag right here but is marked as moving, and Lower has none in that band,
    // so neither may count.
    storeNetworks(store_.get(), {{"Bus", 0, 0, 2, 0, true}, {"Lower", 0, 0, 1}});
    EXPECT_FALSE(store_->is5GNetworkAvailableAtLocation(north(0).get()));
    EXPECT_TRUE(logHas("ignore moving network Bus"));
    storeNetworks(store_.get(), {{"Office", 100 / kMetresPerDegree}});
    EXPECT_TRUE(store_->is5GNetworkAvailableAtLocation(north(0).get()));
    // Office is 261 - 100 = 161 m away, just outside the 160 m radius.
    EXPECT_FALSE(store_->is5GNetworkAvailableAtLocation(north(261).get()));
    EXPECT_FALSE(store_->is5GNetworkAvailableAtLocation(nullptr));
}

TEST_F(NetworkStoreQueries, OrphanedGeotagsAndRepeatedPlaces) {
    store_->childMOC->performAndWait([&] {
        // This geotag is never added to a root network, so a query that finds it by place has no
        // network to return for it.
        auto* tag = store_->childMOC->insertNewObject("GeoTag");
        GeoTag::updateWithLocationBssid(tag, north(0).get(), prim::String::make("a").get());
        store_->saveChangesToStore();
    });
    // All three entries go to one root network, since the helper reuses the row it finds: two
    // geotags at 5 GHz and one at 2.4 GHz.
    storeNetworks(store_.get(), {{"Home"}, {"Home", 50 / kMetresPerDegree}, {"Home", 0, 0, 1}});
    WiFiLoggingResetBuffer();
    // Three of Home's geotags lie within the radius, yet it is listed once, and the orphan is
    // passed over without ending the query.
    EXPECT_EQ(ranked(0), (std::vector<std::string>{"Home"}));
    EXPECT_TRUE(logHas("both higher and lower band networks are null."));
    auto all = Ref<prim::Array>::adopt(store_->copyNetworksAvailableAtLocation(north(0).get()));
    EXPECT_EQ(ssids(all.get()), (std::vector<std::string>{"Home"}));
}

TEST(NetworkStoreQueriesGate, BeforeTheStoreOpensEveryQueryIsNeutral) {
    // Never loaded, so it has no contexts; each call below has to stop at the readiness check
    // before touching them.
    auto closed = prim::make<WiFiNetworkStoreController>();
    auto n = record("Home");
    auto here = north(0);
    WiFiLoggingResetBuffer();
    EXPECT_FALSE(closed->copyScoreSortedNetworksAvailableAtLocation(here.get()));
    EXPECT_FALSE(closed->copyNetworksAvailableAtLocation(here.get()));
    EXPECT_FALSE(closed->is5GNetworkAvailableAtLocation(here.get()));
    prim::Array* found = nullptr;
    EXPECT_FALSE(closed->copyHigherBandNetworksAvailableAtLocation(here.get(), &found));
    EXPECT_FALSE(closed->copyLocationsForNetwork(n.get()));
    EXPECT_EQ(closed->getTotalScoreForNetwork(n.get()), 0);
    EXPECT_FALSE(closed->isMovingNetwork(n.get()));
    EXPECT_FALSE(closed->copyUserAutoJoinEvents());
    // These three return nothing, so the log and the absence of a crash are what can be checked.
    closed->userSwitchedToNetworkLeavingNetwork(n.get(), n.get());
    closed->saveUserAutoJoinEventWithUUIDAuthFlagsLocation(prim::String::make("x").get(), 0, nullptr);
    closed->removeAllUserAutoJoinEvents();
    EXPECT_TRUE(logHas("copyScoreSortedNetworksAvailableAtLocation: DB not available yet"));
    EXPECT_TRUE(logHas("userSwitchedToNetwork: DB not available yet"));
    EXPECT_TRUE(logHas("saveUserAutoJoinEventWithUUID: DB not available yet"));
}

} // namespace
