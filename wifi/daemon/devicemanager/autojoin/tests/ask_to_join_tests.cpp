// The ask-to-join history of places on a clock the tests move: when a
// place is learned, how long the device stays there, when an unknown
// network may be offered (once), the bounded table and its purge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/primlib/values.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_ask_to_join_manager.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace {

using namespace tessel;
using prim::Array;
using prim::Ref;

// Drives one ask-to-join manager by hand: a test moves the clock, hands in a scan list, and reads
// back the answer, the manager's fields, its history table or the log. An update credits the time
// since the previous one to the place the device is still at. Only an update at a different place
// ends a stay and may store it, so tests that want a stored place scan a second one. Switching the
// automatic mode on and off empties the manager between cases. The log buffer is cleared in the
// set-up alone, so a log check covers the whole test so far.
constexpr double kStart = 800000000; // seconds since the reference date
constexpr double kDay = 86400;

// Adopts the reference that the Create call hands over; retaining it as well would leave one
// reference too many.
Ref<WiFiNetwork> network(const std::string& ssid, const std::string& bssid, double strength) {
    return Ref<WiFiNetwork>::adopt(
        WiFiNetworkCreate(nullptr, prim::dict({{"SSID_STR", ssid}, {"BSSID", bssid}, {"Strength", strength}}).get()));
}

// A place: networks whose BSSIDs begin with `prefix`.
Ref<Array> place(const std::string& prefix, int count = 2) {
    // With the default count, prefix "aa" gives aa:00:00:00 and aa:00:00:01, both at strength 0.5.
    // The index follows a fixed zero, so a count above ten would make the last group three
    // characters long.
    auto scan = Array::make();
    for (int i = 0; i < count; ++i)
        scan->append(network("Net" + std::to_string(i), prefix + ":00:00:0" + std::to_string(i), 0.5));
    return scan;
}

// Builds a history record directly, so a test can start with a past that would take days of
// updates to gather. The two moments are stored as dates, while the time in range is a plain
// number of seconds. The prompt is pending by default, which means the offer has not been shown
// yet.
Ref<prim::Dictionary> entry(const std::vector<std::string>& bssids, double created, double inRange, double lastSeen,
                            bool pending = true) {
    auto list = Array::make();
    for (const auto& b : bssids) list->append(b);
    return prim::dict({{kATJHistCreationTimeKey, prim::date(created)},
                       {kATJHistLastSeenTimeKey, prim::date(lastSeen)},
                       {kATJHistInRangeTimeKey, inRange},
                       {kATJHistUserPromptPendingKey, pending},
                       {kATJHistBSSIDListKey, list}});
}

bool logHas(const std::string& line) { return WiFiLoggingCopyBufferText().find(line) != std::string::npos; }

class AskToJoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        atj_ = Ref<WiFiATJMgr>::adopt(WiFiATJMgrCreate(nullptr));
        ASSERT_TRUE(atj_);
        // The manager reads the time through this hook, so a dwell of hours costs nothing and the
        // accumulated times come out exact.
        atj_->clock = [this] { return now_; };
        // The mode is set before the buffer is cleared, so the log line of this change cannot
        // satisfy a later check.
        WiFiATJMgrSetUserInteractionMode(atj_.get(), 1);
        WiFiLoggingResetBuffer();
    }
    // The scan is passed as it is, not copied, and the manager sorts it by strength in place.
    // Without a known list, no network counts as known.
    bool update(const Ref<Array>& scan, const Array* known = nullptr) {
        return WiFiATJMgrATJHistTblAddEntry(atj_.get(), scan.get(), known);
    }
    // Stays `seconds` at `scan`: one update on arrival, one at the end.
    void stay(const Ref<Array>& scan, double seconds) {
        // Afterwards the device is still at the place, so nothing is stored until another place is
        // scanned. One interval counts for at most 1800 s, so a longer stay needs updates in
        // between.
        update(scan);
        now_ += seconds;
        update(scan);
    }
    // Declared before the manager, so it is destroyed after it: the clock hook refers to this
    // member.
    double now_ = kStart;
    Ref<WiFiATJMgr> atj_;
};

// The automatic mode answers before any measurement: the last update time stays 0 and no current
// entry appears, however often a place is scanned.
TEST_F(AskToJoinTest, AutomaticJoinModeAsksAtEveryUpdateAndLearnsNothing) {
    WiFiATJMgrSetEnabled(atj_.get(), true);
    EXPECT_TRUE(WiFiATJMgrIsEnabled(atj_.get()));
    for (int i = 0; i < 3; ++i) {
        now_ += 600;
        EXPECT_TRUE(update(place("aa")));
    }
    EXPECT_TRUE(logHas("ATJManager: atj is enabled, prompt user"));
    EXPECT_EQ(atj_->lastUpdateTime, 0);
    EXPECT_FALSE(atj_->currentEntry);
    // A null manager gives a plain false for both calls.
    EXPECT_FALSE(WiFiATJMgrATJHistTblAddEntry(nullptr, place("aa").get(), nullptr));
    EXPECT_FALSE(WiFiATJMgrPurgeHistoryTable(nullptr));
}

// Nothing is learned away from the interactive mode, without results, or
// while a known network is in range; the time is still taken.
TEST_F(AskToJoinTest, NoPlaceIsLearnedOutsideTheInteractiveModeOrBesideAKnownNetwork) {
    auto scan = place("aa");
    // The known list holds the second scanned network itself, so one match among the two results
    // is enough to keep the place from being learned.
    auto known = prim::array({scan->at(1)});
    struct Case {
        const char* name;
        int32_t mode;
        Ref<Array> scan;
        const Array* known;
    } cases[] = {
        {"non-interactive", 0, scan, nullptr},
        {"no results", 1, Array::make(), nullptr},
        {"known network in range", 1, scan, known.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiATJMgrSetUserInteractionMode(atj_.get(), c.mode);
        now_ += 600;
        EXPECT_FALSE(update(c.scan, c.known));
        EXPECT_FALSE(atj_->currentEntry);
        // Taking the time even here keeps a later update from counting this stretch as time spent
        // at a place.
        EXPECT_EQ(atj_->lastUpdateTime, now_);
    }
    EXPECT_TRUE(logHas("ATJManager: setting ask-to-join interaction mode to NonInteractive"));
    // Only the last case can write this line: it alone combines interactive mode with two scanned
    // networks.
    EXPECT_TRUE(logHas("ATJManager: atjEnabled=0 userInteractionMode=Interactive discovered 2 networks"));
}

// Dwell times: each step moves the clock and scans a place; the expected
// accumulated time and table size follow.
TEST_F(AskToJoinTest, DwellTimeGrowsPerUpdateAndAStayIsStoredOnlyWhenLongEnough) {
    // The place is scanned after the clock has advanced, so the advance is the interval that ends
    // at this step's update. Both expected values are read after that update.
    struct Step {
        double advance;
        const char* place;
        double accumulated;
        size_t table;
    };
    struct Case {
        const char* name;
        bool testMode;
        std::vector<Step> steps;
    } cases[] = {
        {"updates every 600 s", false, {{0, "aa", 0, 0}, {600, "aa", 600, 0}, {600, "aa", 1200, 0}, {600, "aa", 1800, 0}}},
        {"a two-hour gap adds 1800 s", false, {{0, "aa", 0, 0}, {600, "aa", 600, 0}, {7200, "aa", 2400, 0}}},
        {"left after 299 s", false, {{0, "aa", 0, 0}, {299, "aa", 299, 0}, {10, "bb", 0, 0}}},
        {"left after 301 s", false, {{0, "aa", 0, 0}, {301, "aa", 301, 0}, {10, "bb", 0, 1}}},
        {"test mode: left after 61 s", true, {{0, "aa", 0, 0}, {61, "aa", 61, 0}, {1, "bb", 0, 1}}},
        {"test mode: left after 59 s", true, {{0, "aa", 0, 0}, {59, "aa", 59, 0}, {1, "bb", 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the off switch after an on switch clears the state. Without it the last place and
        // time of the previous case would carry over, and the first step could not expect 0.
        WiFiATJMgrSetEnabled(atj_.get(), true);
        WiFiATJMgrSetEnabled(atj_.get(), false); // forgets every place
        WiFiATJMgrSetTestMode(atj_.get(), c.testMode);
        for (const auto& s : c.steps) {
            now_ += s.advance;
            EXPECT_FALSE(update(place(s.place)));
            // The gap row gives 600 + 1800 = 2400, not 7800, because a single interval is capped.
            // On a move the count restarts at 0, and the interval of the move belongs to neither
            // place.
            EXPECT_DOUBLE_EQ(atj_->accumulatedTime, s.accumulated) << "after " << s.advance << " s at " << s.place;
            // The rows bracket the least stay that is stored: 299 s is dropped and 301 s kept
            // normally, 59 s dropped and 61 s kept in test mode. The table grows at the scan of
            // the next place, not while the device stays.
            EXPECT_EQ(atj_->historyTable->size(), s.table) << "after " << s.advance << " s at " << s.place;
        }
    }
    EXPECT_TRUE(logHas("ATJManager: device still at unmonitored atj point for 600.000000 seconds"));
    EXPECT_TRUE(logHas("ATJManager: device moved from unmonitored atj point after 301.000000 seconds"));
}

TEST_F(AskToJoinTest, ReturningToAStoredPlaceAddsTheStayToItsInRangeTime) {
    stay(place("aa"), 400);
    now_ += 10;
    update(place("bb"));
    ASSERT_EQ(atj_->historyTable->size(), 1u);
    auto stored = atj_->historyTable->get<prim::Dictionary>(0);
    // 400, not 410: the 10 s between the last sighting of the place and the first scan of the next
    // one are not credited.
    EXPECT_DOUBLE_EQ(WiFiATJMgrATJHistTblEntGetInRangeTime(stored.get()), 400);
    now_ += 10;
    // One BSSID of the place is enough to recognise it.
    auto partly = prim::array({network("Other", "aa:00:00:01", 0.2), network("New", "cc:00:00:00", 0.9)});
    update(partly);
    EXPECT_TRUE(atj_->monitored);
    // The current entry is the stored record itself, not a copy, which is how the later stay
    // reaches the table without a second record.
    EXPECT_EQ(atj_->currentEntry.get(), stored.get());
    EXPECT_TRUE(logHas("ATJManager: device detected at a previously monitored atj point"));
    now_ += 500;
    update(partly);
    now_ += 10;
    update(place("bb"));
    EXPECT_EQ(atj_->historyTable->size(), 1u) << "a monitored place is not added twice";
    // 400 from the first stay plus 500 from the second; the 10 s of leaving are again left out.
    EXPECT_DOUBLE_EQ(WiFiATJMgrATJHistTblEntGetInRangeTime(stored.get()), 900);
}

// In order of strength the BSSIDs end in 02, 02, 04, 06, 03, 05, 01. The repeated 02 takes no
// slot, so 05 still fits as the fifth and 01 falls out. Counting the repeat would lose 05.
TEST_F(AskToJoinTest, APlaceIsTheFiveStrongestDistinctBSSIDs) {
    auto scan = prim::array({network("A", "00:00:00:00:00:01", 0.1), network("B", "00:00:00:00:00:02", 0.9),
                             network("C", "00:00:00:00:00:03", 0.5), network("B2", "00:00:00:00:00:02", 0.8),
                             network("D", "00:00:00:00:00:04", 0.7), network("E", "00:00:00:00:00:05", 0.3),
                             network("F", "00:00:00:00:00:06", 0.6)});
    scan->append(prim::dict({{"SSID_STR", "record"}}));   // no BSSID
    update(scan);
    ASSERT_TRUE(atj_->currentEntry);
    auto list = atj_->currentEntry->getArray(kATJHistBSSIDListKey);
    ASSERT_TRUE(list);
    std::vector<std::string> got;
    for (const auto& b : *list) got.push_back(prim::cast<prim::String>(b)->value());
    EXPECT_EQ(got, (std::vector<std::string>{"00:00:00:00:00:02", "00:00:00:00:00:04", "00:00:00:00:00:06",
                                             "00:00:00:00:00:03", "00:00:00:00:00:05"}));
    // The caller's list is left sorted, strongest first.
    EXPECT_EQ(WiFiNetworkGetDoubleProperty(WiFiNetworkFromValue(scan->at(0).get()), "Strength"), 0.9);
    EXPECT_FALSE(WiFiNetworkFromValue(scan->at(scan->size() - 1).get())) << "the record without strength is last";

    // Networks without any BSSID make no place.
    WiFiATJMgrSetEnabled(atj_.get(), true);
    WiFiATJMgrSetEnabled(atj_.get(), false);
    // Without a BSSID there is nothing to recognise a place by later, so no current entry is
    // started, although the scan is not empty.
    EXPECT_FALSE(update(prim::array({prim::dict({{"SSID_STR", "x"}})})));
    EXPECT_FALSE(atj_->currentEntry);
}

// Five hours in total, counting the current stay: the offer is made, and
// once it has been shown it is never made at that place again.
TEST_F(AskToJoinTest, ALearnedPlaceOffersAfterFiveHoursAndOnlyUntilTheOfferIsShown) {
    // The stored 17000 s leave 1000 s to reach five hours, which is 18000 s. The record names one
    // of the two BSSIDs that the scan holds.
    atj_->historyTable->append(entry({"aa:00:00:00"}, kStart - kDay, 17000, kStart - 60));
    update(place("aa"));
    EXPECT_TRUE(atj_->monitored);
    now_ += 1000;
    // The stored 17000 s and the current 1000 s make exactly 18000 s. The total has to exceed the
    // limit, so one more second brings the offer.
    EXPECT_FALSE(update(place("aa"))) << "exactly five hours";
    now_ += 1;
    EXPECT_TRUE(update(place("aa"))) << "five hours and one second";
    EXPECT_TRUE(logHas("ATJManager: prompt user"));
    // Reports the offer as shown. The flag is cleared on the stored record, so it outlasts leaving
    // the place and coming back.
    WiFiATJMgrClearUserPromptPending(atj_.get());
    now_ += 600;
    EXPECT_FALSE(update(place("aa")));
    now_ += 10;
    update(place("bb"));
    now_ += 10;
    EXPECT_FALSE(update(place("aa"))) << "back at the place";
    EXPECT_EQ(atj_->historyTable->get<prim::Dictionary>(0)->getBool(kATJHistUserPromptPendingKey), false);
    WiFiATJMgrClearUserPromptPending(nullptr);
}

TEST_F(AskToJoinTest, AFullTableKeepsTheMostRecentlySeenAndTakesTheNewPlace) {
    for (bool testMode : {false, true}) {
        SCOPED_TRACE(testMode ? "test mode" : "normal");
        WiFiATJMgrSetEnabled(atj_.get(), true);
        WiFiATJMgrSetEnabled(atj_.get(), false);
        WiFiATJMgrSetTestMode(atj_.get(), testMode);
        const size_t capacity = WiFiATJMgrGetThresholds(testMode).capacity;
        // Seen i seconds ago, in a shuffled order; each visited enough.
        for (size_t k = 0; k < capacity; ++k) {
            // Stepping by 7 gives every age from 1 to the capacity once, as long as the capacity
            // is not a multiple of 7. With a capacity of 10 the ages would run 1, 8, 5, 2 and so
            // on. The order in the table therefore says nothing about age.
            const size_t i = (k * 7) % capacity + 1;
            atj_->historyTable->append(
                entry({"ff:" + std::to_string(i)}, now_ - kDay, kDay, now_ - double(i)));
        }
        stay(place("aa"), 400);
        now_ += 1;
        update(place("bb"));
        ASSERT_EQ(atj_->historyTable->size(), capacity);
        auto last = atj_->historyTable->get<prim::Dictionary>(capacity - 1);
        // The new place is appended at the end, after room has been made.
        EXPECT_EQ(last->getArray(kATJHistBSSIDListKey)->get<prim::String>(0)->value(), "aa:00:00:00");
        for (size_t k = 0; k + 1 < capacity; ++k)
            EXPECT_NE(atj_->historyTable->get<prim::Dictionary>(k)->getArray(kATJHistBSSIDListKey)
                          ->get<prim::String>(0)->value(),
                      "ff:" + std::to_string(capacity))
                << "the least recently seen place is dropped";
    }
}

// The purge by visits per day and time since last seen, in both modes;
// entries of the wrong shape are passed over or dropped one by one.
TEST_F(AskToJoinTest, PurgeDropsRarePlacesAndOnesNotSeenForLong) {
    struct Case {
        const char* name;
        bool testMode;
        Ref<prim::Value> item;
        bool kept;
    };
    const double t = kStart;
    // The next records start out valid and lose or spoil one field, so the outcome of a case
    // depends on that field alone.
    auto noCreation = entry({"01"}, t - kDay, kDay, t);
    noCreation->remove(kATJHistCreationTimeKey);
    auto noLastSeen = entry({"02"}, t - kDay, kDay, t);
    noLastSeen->remove(kATJHistLastSeenTimeKey);
    auto noInRange = entry({"03"}, t - kDay, 0, t - 10);
    noInRange->remove(kATJHistInRangeTimeKey);
    auto badCreation = entry({"04"}, t, kDay, t);
    badCreation->set(kATJHistCreationTimeKey, "yesterday");
    // The average is time in range over days since creation: 3000 s in two days is 1500 s a day,
    // too little normally but enough in test mode. Time since last seen is a separate test: ten
    // full days of presence do not save a place unseen for three days.
    const std::vector<Case> cases = {
        {"1500 s a day, normal", false, entry({"05"}, t - 2 * kDay, 3000, t - 60), false},
        {"1500 s a day, test mode, seen lately", true, entry({"06"}, t - 2 * kDay, 3000, t - 60), true},
        {"1500 s a day, test mode, seen 31 min ago", true, entry({"07"}, t - 2 * kDay, 3000, t - 1860), false},
        {"often here, seen 3 days ago", false, entry({"08"}, t - 10 * kDay, 10 * kDay, t - 3 * kDay), false},
        {"often here, seen yesterday", false, entry({"09"}, t - 10 * kDay, 10 * kDay, t - kDay), true},
        {"created in the future", false, entry({"10"}, t + 5, kDay, t), false},
        {"created at time 0", false, entry({"11"}, 0, kDay, t), false},
        {"seen in the future", false, entry({"12"}, t - kDay, kDay, t + 60), true},
        {"no creation time", false, noCreation, false},
        {"creation time not a date", false, badCreation, false},
        {"no last-seen time", false, noLastSeen, true},
        {"no in-range time", false, noInRange, false},
        {"not an entry", false, prim::str("garbage"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WiFiATJMgrSetTestMode(atj_.get(), c.testMode);
        // One record at a time, so the size afterwards tells the fate of that record and the log
        // counts stay at 1 and 0.
        atj_->historyTable->clear();
        atj_->historyTable->append(c.item);
        EXPECT_TRUE(WiFiATJMgrPurgeHistoryTable(atj_.get()));
        EXPECT_EQ(atj_->historyTable->size(), c.kept ? 1u : 0u);
    }
    EXPECT_TRUE(logHas("WiFiATJMgrATJHistTblEntGetAverageInRangeTime: current time is less than creation time"));
    EXPECT_TRUE(logHas("WiFiATJMgrATJHistTblEntGetTimeElapsedSinceLastSeen: current time is less than last seen time"));
    EXPECT_TRUE(logHas("atjTableEntry does not have in range time"));
    EXPECT_TRUE(logHas("ATJManager: entries before cleanup 1, entries after cleanup 0"));

    atj_->historyTable->clear();
    // Having nothing to purge still counts as success; only the null manager gets false.
    EXPECT_TRUE(WiFiATJMgrPurgeHistoryTable(atj_.get()));
    EXPECT_TRUE(logHas("ATJManager: no entries to purge"));
}

TEST_F(AskToJoinTest, TheCurrentPlaceIsNeverPurgedAndDisablingForgetsEverything) {
    // 10 s in ten days is far too rare to keep, so the record survives only through being the
    // current place.
    atj_->historyTable->append(entry({"aa:00:00:00"}, kStart - 10 * kDay, 10, kStart - 60));
    update(place("aa"));
    ASSERT_TRUE(atj_->monitored);
    EXPECT_EQ(atj_->historyTable->size(), 1u) << "a rare place stays while the device is there";
    now_ += 10;
    update(place("bb"));
    // No purge is called here: the update that notices the move runs it.
    EXPECT_EQ(atj_->historyTable->size(), 0u) << "and goes once it left";

    stay(place("cc"), 400);
    update(place("dd"));
    EXPECT_EQ(atj_->historyTable->size(), 1u);
    WiFiATJMgrSetEnabled(atj_.get(), true);
    WiFiATJMgrSetEnabled(atj_.get(), false);
    EXPECT_TRUE(atj_->historyTable->empty());
    EXPECT_FALSE(atj_->currentEntry);
    EXPECT_EQ(atj_->lastUpdateTime, 0);
    EXPECT_EQ(atj_->accumulatedTime, 0);
}

// A change of interaction mode restarts the measurement: the interval
// before it is not counted.
TEST_F(AskToJoinTest, AModeChangeRestartsTheTimeMeasurement) {
    update(place("aa"));
    now_ += 600;
    update(place("aa"));
    EXPECT_EQ(atj_->accumulatedTime, 600);
    WiFiATJMgrSetUserInteractionMode(atj_.get(), 2);
    WiFiATJMgrSetUserInteractionMode(atj_.get(), 1);
    EXPECT_EQ(atj_->lastUpdateTime, 0);
    now_ += 600;
    update(place("aa"));
    // Counting the interval across the change would give 1200. With the last update time at 0 the
    // next update only sets a new starting point.
    EXPECT_EQ(atj_->accumulatedTime, 600);
    EXPECT_EQ(WiFiATJMgrGetUserInteractionMode(atj_.get()), 1);
    EXPECT_EQ(WiFiATJMgrGetUserInteractionMode(nullptr), 0);
}

} // namespace
