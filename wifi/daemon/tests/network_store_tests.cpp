// The network-history store: its entities' methods and the controller,
// over a real store file in the test's root.
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <atomic>
#include <thread>

#include "wifi/daemon/manager/wifi_context.h"
#include "wifi/daemon/tests/network_store_support.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_network_store_model.h"
#include "wifi/daemon/wifi_process_transactions.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

// Tests the store's entities (Score, RootNetwork, BlacklistedNetwork, GeoTag) directly on the
// child context, then the controller that drives them, including how it opens, fails to open and
// reopens. Entity tests run inside onChild and mostly look at unsaved objects; controller tests
// issue calls, drain both contexts and then inspect the rows. The gate tests skip the fixture
// because they need a controller that is unloaded, loaded twice or unable to load. The model and
// the store file are shared paths, so a test that damages one puts it right before it ends.
Ref<WiFiNetwork> network(const char* ssid, int channel = 36, const char* bssid = "0:1:2:3:4:5", int flags = 0) {
    auto d = prim::dict({{"SSID_STR", ssid}, {"CHANNEL", channel}, {"BSSID", bssid}});
    auto n = Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, d.get()));
    if (flags & 2) WiFiNetworkSetWPA(n.get(), true);
    return n;
}

// Matches anywhere in the buffer since its last reset; without a reset, an earlier test's message
// could satisfy the check.
bool logHas(const std::string& text) { return WiFiLoggingCopyBufferText().find(text) != std::string::npos; }

// A point `metres` north of (48, 11), with a time stamp `age` seconds old.
Ref<WiFiLocation> placeNorth(double metres, double age = 0) {
    const double lat = 48.0 + metres / 111194.9266; // metres per degree of latitude on the mean sphere
    // The age is subtracted from the current time, so 50 * 86400 gives a fix 50 days old.
    return Ref<WiFiLocation>::adopt(
        WiFiLocationCreate(lat, 11.0, 10, prim::Date::make(prim::Date::now()->secondsSinceReferenceDate() - age).get()));
}

class NetworkStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to happen before the controller is made and loaded, or rows left by an earlier test
        // would be read in.
        std::filesystem::remove_all(WiFiNetworkStoreController::storePath().parent_path());
        store_ = makeLoadedNetworkStore();
        ASSERT_TRUE(store_->isReady());
    }
    // Every posted work item has run and the file is written.
    void drain() {
        // Child first and root second, so that work the child's items pass on to the root context
        // is waited for too.
        store_->childMOC->performAndWait([] {});
        store_->rootMOC->performAndWait([] {});
    }
    template <class F>
    void onChild(F&& f) {
        // The caller is blocked until `f` returns, so it may capture locals by reference. An
        // ASSERT inside `f` leaves just the lambda; the test carries on after onChild.
        store_->childMOC->performAndWait([&] { f(store_->childMOC.get()); });
    }
    Ref<WiFiNetworkStoreController> store_;
};

TEST_F(NetworkStoreTest, TotalScoreTermsAndLimits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        // Switch counts, worth 50 for each switch to the network and -15 for each switch away.
        int64_t to, away;
        bool omni, secured, moving, tcp, longTerm;
        int64_t total;
    };
    // The first case adds up as 3 * 50 - 2 * 15 + 30 + 5 + 10 = 165, so the omnipresent and moving
    // marks together leave the sum as it was. In the last two, kMin / 50 * 50 is kMin + 8; taking
    // off 10 would pass the bottom, so the deduction is skipped. One switch more gives kMin + 58,
    // and there the 10 comes off.
    const Case cases[] = {
        {"every term", 3, 2, true, true, true, true, true, 165},
        {"fresh open", 0, 0, false, false, false, false, false, 0},
        {"fresh secured", 0, 0, false, true, false, false, false, 30},
        {"away term would overflow", 0, kMax, false, false, false, false, false, 0},
        {"away term at the bottom", 0, kMin / 15, false, false, false, false, false, (kMin / 15) * -15},
        {"omnipresent at the bottom is not lowered", kMin / 50, 0, true, false, false, false, false, kMin + 8},
        {"omnipresent just above it", kMin / 50 + 1, 0, true, false, false, false, false, kMin + 58 - 10},
    };
    onChild([&](GndManagedObjectContext* moc) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Security is not set on the score like the other marks: it comes from the record the
            // root network is generated from.
            auto n = network(c.secured ? "Secured" : "Open", 36, "0:1:2:3:4:5", c.secured ? 2 : 0);
            // Generating always adds a row, even for an SSID already stored, so cases that share a
            // name still start with a score of their own.
            GndManagedObject* root = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(n.get(), moc);
            ASSERT_TRUE(root);
            GndManagedObject* score = root->toOne("score");
            ASSERT_TRUE(score);
            // The relationship is kept from both ends: setting the root's score also makes the
            // score point back to its root.
            EXPECT_EQ(score->toOne("network"), root);
            score->setValue("switchedToCount", prim::Number::fromInt(c.to));
            score->setValue("switchedAwayFromCount", prim::Number::fromInt(c.away));
            score->setValue("isOmniPresent", prim::Boolean::get(c.omni));
            score->setValue("isMoving", prim::Boolean::get(c.moving));
            score->setValue("isTCPGood", prim::Boolean::get(c.tcp));
            score->setValue("isLongTermNetwork", prim::Boolean::get(c.longTerm));
            // Computed from the values just set in memory; nothing has been saved at this point.
            EXPECT_EQ(Score::getTotalScore(score), c.total);
        }
    });
}

TEST_F(NetworkStoreTest, ScoreLogAndSwitchCounts) {
    onChild([&](GndManagedObjectContext* moc) {
        auto n = network("Cafe", 36, "0:1:2:3:4:5", 2);
        GndManagedObject* score = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(n.get(), moc)->toOne("score");
        // True counts a switch to the network, false one away from it. The two counters move
        // independently.
        Score::updateScoreForSwitch(score, true);
        Score::updateScoreForSwitch(score, true);
        Score::updateScoreForSwitch(score, false);
        EXPECT_EQ(score->int64Value("switchedToCount"), 2);
        EXPECT_EQ(score->int64Value("switchedAwayFromCount"), 1);
        // The log gives each count with its weight, not the total, which here would be 100 - 15 +
        // 30 = 115. The text is compared whole, so a changed weight or word shows up.
        EXPECT_EQ(Score::copyScoreLog(score), "Cafe: switchedToCount 2*50, switchedAwayFromCount 1*-15, secured 1*30, "
                                              "tcpGood 0*5, longTerm 0*10");
    });
}

// Counting waits on the store's queue; the daemon stays busy towards the
// launcher until the count is back.
TEST_F(NetworkStoreTest, CountingHoldsATransactionWhileItWaits) {
    // Atomic because the test thread sets it while the store's queue is polling it.
    std::atomic<bool> release{false};
    // Occupies the child context's queue without blocking this thread. The 20 second limit frees
    // the queue even if the test never releases it.
    store_->childMOC->perform([&] { tessel::testing::waitFor([&] { return release.load(); }, std::chrono::seconds(20)); });
    const int64_t before = WiFiProcessTransactionCount();
    // Starts at a value no count will have, so an expected 0 cannot be mistaken for a count that
    // never arrived.
    std::atomic<uint64_t> counted{~0ull};
    // Needs its own thread: the count waits for the blocked queue, and this thread has to stay
    // free to watch the transactions and then release it.
    std::thread counter([&] { counted = RootNetwork::getAllRootNetworksCountFromMOC(store_->childMOC.get()); });
    // Gives up after 10 seconds, well before the blocking item's 20, so the count is still waiting
    // while the transaction is looked for.
    const bool held = tessel::testing::waitFor([&] { return WiFiProcessTransactionCount() > before; },
                                               std::chrono::seconds(10));
    // Must come before the join, or the join would sit out the blocking item's whole time limit.
    release = true;
    counter.join();
    EXPECT_TRUE(held);
    EXPECT_EQ(counted.load(), 0u);
    // Polled rather than read once, because the transaction may end slightly after the count is
    // delivered.
    EXPECT_TRUE(tessel::testing::waitFor([&] { return WiFiProcessTransactionCount() == before; },
                                         std::chrono::seconds(10)));
}

TEST_F(NetworkStoreTest, LookupsByRecord) {
    onChild([&](GndManagedObjectContext* moc) {
        // Same SSID, different security: enough to tell apart a lookup that goes by name from one
        // that also compares the security.
        auto open = network("Home"), secured = network("Home", 36, "0:1:2:3:4:5", 2);
        GndManagedObject* first = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(open.get(), moc);
        GndManagedObject* second = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(secured.get(), moc);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(secured.get(), moc), first)
            << "by SSID alone, the first in the store's order";
        // Asked with the secured record, yet it removes the row generated from the open one, since
        // removal takes the same first match by SSID. The next line shows that the secured row is
        // what remains.
        EXPECT_TRUE(RootNetwork::removeRootNetworkMatchingWiFiNetworkFromChildMOC(secured.get(), moc));
        EXPECT_EQ(RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(open.get(), moc), second);
        EXPECT_EQ(RootNetwork::getAllRootNetworksCountFromMOC(moc), 1u);

        GndManagedObject* event = BlacklistedNetwork::generateNewBlacklistedNetworkObjectFromMOC(moc);
        event->setValue("ssid", prim::String::make("Home"));
        event->setValue("authFlag", prim::Number::fromInt(2));
        event->setValue("bssid", prim::String::make("a:b:c:d:e:f"));
        // Unlike root networks, these events are matched on security as well: the event's flag is
        // 2 and the open record has none, so the shared SSID is not enough.
        EXPECT_FALSE(BlacklistedNetwork::getBlacklistedNetworkMatchingWiFiNetworkFromChildMoc(open.get(), moc));
        EXPECT_EQ(BlacklistedNetwork::getBlacklistedNetworkMatchingWiFiNetworkFromChildMoc(secured.get(), moc), event);
        // The record is rebuilt from the event's SSID, flag and BSSID, and belongs to the caller.
        auto rebuilt = Ref<WiFiNetwork>::adopt(BlacklistedNetwork::createEquivalentWiFiNetwork(event));
        ASSERT_TRUE(rebuilt);
        EXPECT_EQ(WiFiNetworkGetSSID(rebuilt.get())->value(), "Home");
        EXPECT_EQ(WiFiNetworkGetSecurityFlags(rebuilt.get()), 2);
        EXPECT_TRUE(WiFiNetworkGetProperty(rebuilt.get(), "BSSID"));

        WiFiLoggingResetBuffer();
        // The first removal has an event to delete and stays quiet; the second, with nothing left,
        // logs. Both halves need the buffer reset above.
        BlacklistedNetwork::removeAllBlacklistedNetworksFromMOC(moc);
        EXPECT_FALSE(logHas("no blacklisted networks in MOC"));
        // With no events left the result is an empty array, not null, so its size can be read
        // directly.
        EXPECT_FALSE(BlacklistedNetwork::getAllBlacklistedNetworksFromMOC(moc)->size());
        BlacklistedNetwork::removeAllBlacklistedNetworksFromMOC(moc);
        EXPECT_TRUE(logHas("no blacklisted networks in MOC"));

        EXPECT_FALSE(RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(nullptr, moc));
        EXPECT_TRUE(logHas("null network"));
        EXPECT_FALSE(RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(open.get(), nullptr));
        EXPECT_TRUE(logHas("null moc"));
        // A missing location counts as being as far away as possible, so a nearest-place or radius
        // comparison does not match it by accident.
        EXPECT_EQ(GeoTag::getDistanceFromLocation(nullptr, nullptr), std::numeric_limits<double>::max());
    });
}

TEST_F(NetworkStoreTest, LatestGeoTagDateOverBothBands) {
    onChild([&](GndManagedObjectContext* moc) {
        auto n = network("Tagged");
        GndManagedObject* root = RootNetwork::generateNewRootNetworkObjectForWiFiNetworkFromMOC(n.get(), moc);
        // No geotags means no date at all, not some earliest date, so callers have to handle null.
        EXPECT_FALSE(RootNetwork::getLatestGeoTagDate(root));
        // The latest date, 300, is neither first nor last in the list and sits in the other band
        // from its neighbours, so taking the last tag or a single band would give a wrong answer.
        const std::pair<const char*, double> tags[] = {{"lowerBandGeoTags", 100}, {"higherBandGeoTags", 300},
                                                       {"lowerBandGeoTags", 200}};
        for (const auto& [band, when] : tags) {
            GndManagedObject* tag = moc->insertNewObject("GeoTag");
            tag->setValue("date", prim::Date::make(when));
            root->addToMany(band, tag);
        }
        root->addToMany("lowerBandGeoTags", moc->insertNewObject("GeoTag")); // undated: passed over
        EXPECT_EQ(RootNetwork::getLatestGeoTagDate(root)->secondsSinceReferenceDate(), 300);
    });
}

TEST(NetworkStoreGateTest, OperationsBeforeTheStoreOpensLogAndDoNothing) {
    // Made but never loaded, so there is no context to post work to.
    auto store = prim::make<WiFiNetworkStoreController>();
    WiFiLoggingResetBuffer();
    auto n = network("Early");
    store->setGeoTagForNetwork(placeNorth(0).get(), n.get());
    store->removeUnusedGeotags(4233600);
    store->removeNetwork(n.get());
    EXPECT_TRUE(logHas("setGeoTagForNetwork: DB not available yet"));
    EXPECT_TRUE(logHas("removeUnusedGeotags: DB not available yet"));
    EXPECT_TRUE(logHas("removeNetwork: DB not available yet"));
    // The refused calls must not open the store as a side effect either.
    EXPECT_FALSE(store->childMOC);
}

TEST(NetworkStoreGateTest, TheStackIsBuiltOnceAndALoadedStoreSaysSo) {
    auto store = makeLoadedNetworkStore();
    ASSERT_TRUE(store->isReady());
    // Held so that it can be compared with the context after the second load; a rebuilt stack
    // would have a different one.
    auto child = store->childMOC;
    WiFiLoggingResetBuffer();
    store->loadNetworksFromObjectGraphStore();
    EXPECT_TRUE(logHas("DB is already loaded into memory"));
    EXPECT_EQ(store->childMOC, child);
}

TEST(NetworkStoreGateTest, MissingModelLeavesTheStoreClosedForGood) {
    // Earlier tests install the model at this path, so it has to be taken away for the load to
    // fail.
    std::filesystem::remove(WiFiNetworkStoreController::modelPath());
    auto store = prim::make<WiFiNetworkStoreController>();
    WiFiLoggingResetBuffer();
    store->loadNetworksFromObjectGraphStore();
    // Loading runs in the background, so the failure is waited for through its log line.
    ASSERT_TRUE(tessel::testing::waitFor([] { return logHas("Error initializing Managed Object Model"); }));
    // With the model back in place, nothing but the remembered failure can keep the store closed.
    // It also leaves the path in order for later tests.
    installNetworkStoreModel();
    store->loadNetworksFromObjectGraphStore(); // no retry in this process
    tessel::dispatch::Queue::global(tessel::dispatch::QoS::UserInteractive)->sync([] {});
    EXPECT_FALSE(store->isReady());
    EXPECT_FALSE(store->childMOC);
}

TEST(NetworkStoreGateTest, DamagedStoreFileIsKeptAndTheStoreStaysClosed) {
    // A good model makes sure that the load gets as far as the store file and fails there.
    installNetworkStoreModel();
    auto file = WiFiNetworkStoreController::storePath();
    std::filesystem::remove_all(file.parent_path());
    std::filesystem::create_directories(file.parent_path());
    // Not a store file. The bytes are kept so they can be compared with what is on disk after the
    // failed load.
    const std::string junk(4096, '\x5a');
    std::ofstream(file, std::fstream::binary) << junk;
    auto store = prim::make<WiFiNetworkStoreController>();
    WiFiLoggingResetBuffer();
    store->loadNetworksFromObjectGraphStore();
    ASSERT_TRUE(tessel::testing::waitFor([] { return logHas("Error initializing PSC"); }));
    EXPECT_FALSE(store->isReady());
    // A store that failed to open gives the same answer as one that was never loaded.
    store->removeUnusedGeotags(1);
    EXPECT_TRUE(logHas("removeUnusedGeotags: DB not available yet"));
    std::ifstream in(file, std::fstream::binary);
    // The whole content is compared, so a file that was truncated, rewritten or replaced with a
    // new store would be noticed.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), junk);
    // Left behind, the junk would stop the next store from opening at this path if that test does
    // not clear it first.
    std::filesystem::remove_all(file.parent_path());
}

// The places of one network on one band after each location, and its marks.
TEST_F(NetworkStoreTest, GeotagsPerBandMatchReplaceAndMark) {
    // One location reported for the network, given to the controller in list order.
    struct Step {
        double metres;     // north of the first place
        const char* bssid;
        double age;        // seconds
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Geotags left in the 5 GHz band after the last step.
        size_t places;
        bool omni, moving;
    };
    // A location 100 m from a known place updates that place; one 1000 m away adds a new one.
    // Three places make the network omnipresent, and if they all share a BSSID it is also moving,
    // as with one access point being carried about. A band keeps at most five places: in the last
    // case the sixth takes over the one aged 50 seconds, leaving those from 1000 to 5000 m.
    const Case cases[] = {
        {"first on 5 GHz", {{0, "a", 0}}, 1, false, false},
        {"100 m away updates", {{0, "a", 0}, {100, "b", 0}}, 1, false, false},
        {"three places, one BSSID", {{0, "a", 0}, {1000, "a", 0}, {2000, "a", 0}}, 3, true, true},
        {"three places, two BSSIDs", {{0, "a", 0}, {1000, "b", 0}, {2000, "a", 0}}, 3, true, false},
        {"a sixth place replaces the oldest",
         {{0, "a", 50}, {1000, "a", 40}, {2000, "b", 30}, {3000, "a", 20}, {4000, "a", 10}, {5000, "a", 0}}, 5, true, false},
    };
    // Numbers the SSIDs in case order. Net2 and Net5 are looked up again after the loop, so
    // inserting a case before them means changing those names.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = network(("Net" + std::to_string(++n)).c_str(), 36);
        for (const auto& s : c.steps) {
            // The BSSID is set on the record before each call because the store takes a place's
            // BSSID from there.
            WiFiNetworkSetProperty(record.get(), "BSSID", prim::String::make(s.bssid).get());
            store_->setGeoTagForNetwork(placeNorth(s.metres, s.age).get(), record.get());
        }
        drain();
        onChild([&](GndManagedObjectContext* moc) {
            GndManagedObject* root = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(record.get(), moc);
            ASSERT_TRUE(root);
            EXPECT_EQ(root->toMany("higherBandGeoTags").size(), c.places);
            // Channel 36 must not leave anything in the lower band.
            EXPECT_TRUE(root->toMany("lowerBandGeoTags").empty());
            EXPECT_EQ(root->toOne("score")->boolValue("isOmniPresent"), c.omni);
            EXPECT_EQ(root->toOne("score")->boolValue("isMoving"), c.moving);
        });
    }
    // The match took the new coordinates and BSSID; the oldest place went.
    onChild([&](GndManagedObjectContext* moc) {
        // Net2 is the case with the 100 m step.
        auto updated = network("Net2");
        auto tags = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(updated.get(), moc)->toMany("higherBandGeoTags");
        EXPECT_EQ(tags[0]->stringValue("bssid")->value(), "b");
        EXPECT_NEAR(GeoTag::getDistanceFromLocation(tags[0], placeNorth(100).get()), 0, 0.01);
        auto replaced = network("Net5");
        // The surviving places are at least 1000 m from the first one, so anything within 500 m
        // would be the place that should have been replaced.
        for (auto* tag : RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(replaced.get(), moc)->toMany("higherBandGeoTags"))
            EXPECT_GT(GeoTag::getDistanceFromLocation(tag, placeNorth(0).get()), 500) << "the first place was reused";
    });
}

TEST_F(NetworkStoreTest, RetentionAndRemovalSurviveARestart) {
    // Stale gets one old place in the lower band, Fresh an old one there and a recent one at 5
    // GHz, and Gone a recent one before it is removed by name.
    auto stale = network("Stale", 6), fresh = network("Fresh", 6), gone = network("Gone", 36);
    store_->setGeoTagForNetwork(placeNorth(0, 50 * 86400).get(), stale.get());
    store_->setGeoTagForNetwork(placeNorth(0, 50 * 86400).get(), fresh.get());
    auto freshHigh = network("Fresh", 36);
    store_->setGeoTagForNetwork(placeNorth(0, 0).get(), freshHigh.get());
    store_->setGeoTagForNetwork(placeNorth(0).get(), gone.get());
    // The limit is in seconds: 4233600 is 49 * 86400, so places 50 days old are just past it.
    store_->removeUnusedGeotags(4233600);
    store_->removeNetwork(gone.get());
    // Reset ahead of the unknown network's removal, whose message is checked after the drain.
    WiFiLoggingResetBuffer();
    auto stranger = network("Stranger");
    store_->removeNetwork(stranger.get());
    // Removals run as posted work, so both the log line and the file can be relied on only after
    // this.
    drain();
    EXPECT_TRUE(logHas("did not find network to remove"));

    // A second controller reads the same file, so what follows is what was saved, not what store_
    // holds in memory.
    auto reopened = makeLoadedNetworkStore();
    ASSERT_TRUE(reopened->isReady());
    reopened->childMOC->performAndWait([&] {
        auto* moc = reopened->childMOC.get();
        EXPECT_FALSE(RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(gone.get(), moc));
        GndManagedObject* s = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(stale.get(), moc);
        GndManagedObject* f = RootNetwork::getRootNetworkMatchingWiFiNetworkFromMOC(fresh.get(), moc);
        // Stale must still exist: retention takes away its geotags but leaves the root network.
        ASSERT_TRUE(s && f);
        EXPECT_TRUE(s->toMany("lowerBandGeoTags").empty()) << "unused for 50 days";
        // Age is judged for the network as a whole: the recent 5 GHz place also keeps the
        // 50-day-old one in the other band.
        EXPECT_EQ(f->toMany("lowerBandGeoTags").size(), 1u) << "its 5 GHz place is recent";
        EXPECT_EQ(f->toMany("higherBandGeoTags").size(), 1u);
    });
}

} // namespace
