// The bounds and ageing of a network's problematic state and of its
// background-scan blacklisting records, the tests over them, and stored
// histories that hold entries of any type.
#include "wifi/daemon/devicemanager/autojoin/tests/histories_support.h"

namespace {

using namespace histtest;

// An update keeps at most the 15 newest stored entries and then appends the new one, so a history
// never ends up longer than 16.
TEST(ProblematicHistory, AppendingKeepsTheFifteenNewestAndTheNewEntry) {
    struct Case {
        const char* name;
        int stored;
        size_t kept;
    } cases[] = {{"empty", 0, 1}, {"fifteen", 15, 16}, {"sixteen", 16, 16}, {"twenty", 20, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto old = Array::make();
        // Entries go in oldest first, and each carries its index as data, so the data of a
        // surviving entry tells which one it was.
        for (int i = 0; i < c.stored; ++i) old->append(entry(5, 1000 - i, i));
        auto n = network("N", old);
        __WiFiDeviceManagerUpdateNetworkProblematicState(n.get(), 4, 99, prim::str("00:1a:2b:00:00:09").get());
        auto* list = arrayOf(n.get(), "problematicState");
        // Stops the test here, because the reads below would dereference a null list.
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), c.kept);
        auto first = prim::cast<Dictionary>(list->at(0));
        auto last = prim::cast<Dictionary>(list->at(list->size() - 1));
        // With 20 stored, entries 0 to 4 are dropped and the first one left carries 5; with 16 it
        // carries 1, with 15 it carries 0. The empty case is left out because its first entry is
        // the new one, carrying 99.
        if (c.stored) EXPECT_EQ(first->getInt("problematicStateEntryReasonData"), std::max(0, c.stored - 15));
        EXPECT_EQ(last->getInt("problematicStateEntryReason"), 4);
        EXPECT_EQ(last->getInt("problematicStateEntryReasonData"), 99);
        EXPECT_EQ(last->getString("problematicStateBssid"), "00:1a:2b:00:00:09");
        // The update stamps the entry with its own clock reading, so the check allows five seconds
        // instead of asking for an exact time.
        EXPECT_GT(*last->getDouble("problematicStateEntryTimestamp"), now() - 5);
    }
    // A stored value that is not an array starts a new history; without a
    // BSSID the entry has none.
    auto n = network("N");
    // The string must be replaced, not appended to, which is why exactly one entry is expected
    // after the update.
    WiFiNetworkSetProperty(n.get(), "problematicState", prim::str("junk").get());
    __WiFiDeviceManagerUpdateNetworkProblematicState(n.get(), 0, 0, nullptr);
    ASSERT_EQ(arrayOf(n.get(), "problematicState")->size(), 1u);
    EXPECT_FALSE(prim::cast<Dictionary>(arrayOf(n.get(), "problematicState")->at(0))->get("problematicStateBssid"));
    EXPECT_TRUE(logHas("WiFiDeviceManagerUpdateNetworkProblematicState: ProbState Entries :"));
}

// Only a reason-0 entry less than an hour old disables, and one such entry is enough whatever its
// position. The cases stay a minute clear of the limit on both sides: 3540 s still disables, 3660
// s no longer does.
TEST(ProblematicHistory, TemporaryDisablingLastsAnHourAndSkipsBadEntries) {
    struct Case {
        const char* name;
        Ref<Array> entries;
        bool inSet;
        bool disabled;
    } cases[] = {
        {"disabled 59 minutes ago", prim::array({entry(0, 3540)}), true, true},
        {"disabled 61 minutes ago", prim::array({entry(0, 3660)}), true, false},
        {"an old and a recent disabling", prim::array({entry(0, 9000), entry(0, 10)}), true, true},
        {"other reasons do not disable", prim::array({entry(5, 10), entry(7, 10)}), true, false},
        {"not in the problematic set", prim::array({entry(0, 10)}), false, false},
        {"entries of any type are skipped", prim::array({"x", prim::num(3), prim::dict({{"problematicStateEntryReason", 0}}),
                                                         entry(0, 10)}),
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Manager dm;
        auto n = network("N", c.entries);
        if (c.inSet) dm->problematicNetworks->append(n);
        // The query passes a new network object with the same SSID and no entries. A true answer
        // can therefore only come from the history held by the matching member of the problematic
        // set.
        EXPECT_EQ(__WiFiDeviceManagerIsNetworkTemporarilyDisabled(dm.get(), network("N").get()), c.disabled);
    }
    // A reason-0 entry with no timestamp, standing alone, must not count as a disabling. In the
    // table above it sits beside a valid entry, which would hide a wrong answer.
    Manager dm;
    dm->problematicNetworks->append(network("N", prim::array({prim::dict({{"problematicStateEntryReason", 0}})})));
    EXPECT_FALSE(__WiFiDeviceManagerIsNetworkTemporarilyDisabled(dm.get(), network("N").get()));
    EXPECT_TRUE(logHas("__WiFiDeviceManagerIsNetworkTemporarilyDisabled: timestampRef is NULL"));
    // A null manager gives false instead of a crash.
    EXPECT_FALSE(__WiFiDeviceManagerIsNetworkTemporarilyDisabled(nullptr, network("N").get()));
}

// Each pass removes at most one reason-0 entry older than an hour from a network, and drops the
// network from the set once its history is empty.
TEST(ProblematicHistory, HourlyExpiryRemovesOneExpiredDisablingPerPass) {
    Manager dm;
    // Both reason-0 entries, 4000 s and 5000 s old, are past the hour. The first pass takes the
    // history from three entries to two, the second from two to one, and the reason-5 entry stays.
    auto twice = network("Twice", prim::array({entry(0, 4000), entry(5, 10), entry(0, 5000)}));
    auto only = network("Only", prim::array({entry(0, 3700)}));
    auto recent = network("Recent", prim::array({entry(0, 3500)}));
    // The set holds these same objects, so the effect of a pass is visible through the local
    // variables.
    for (const auto& n : {twice, only, recent}) dm->problematicNetworks->append(n);

    __WiFiDeviceManagerResetTemporarilyDisabledNetworks(dm.get());
    EXPECT_EQ(arrayOf(twice.get(), "problematicState")->size(), 2u);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerResetTemporarilyDisabledNetworks: unblacklisting Only"));
    // Twice and Recent remain: the first still has entries, and the second's only entry, at 3500
    // s, has not expired.
    ASSERT_EQ(dm->problematicNetworks->size(), 2u) << "the network whose only entry expired leaves the set";
    EXPECT_EQ(arrayOf(recent.get(), "problematicState")->size(), 1u);

    __WiFiDeviceManagerResetTemporarilyDisabledNetworks(dm.get());
    ASSERT_EQ(arrayOf(twice.get(), "problematicState")->size(), 1u) << "the second expired entry needs a second pass";
    EXPECT_EQ(prim::cast<Dictionary>(arrayOf(twice.get(), "problematicState")->at(0))->getInt("problematicStateEntryReason"),
              5);
    EXPECT_EQ(dm->problematicNetworks->size(), 2u) << "an entry of another reason keeps it in the set";

    // A reason-0 entry without a time is never expired; one without a
    // reason is not a disabling.
    auto odd = network("Odd", prim::array({prim::dict({{"problematicStateEntryReason", 0}}),
                                           prim::dict({{"problematicStateEntryTimestamp", now() - 9000}})}));
    // Called directly, without a set: false goes with a history left untouched, here both
    // malformed entries.
    EXPECT_FALSE(__WiFiDeviceManagerResetDisabledNetworkApplier(odd.get()));
    EXPECT_EQ(arrayOf(odd.get(), "problematicState")->size(), 2u);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerResetDisabledNetworkApplier: timestampRef is NULL"));
}

// Returns the network it was given, so that it can wrap an expression in the case table.
Ref<WiFiNetwork> captive(Ref<WiFiNetwork> n) {
    WiFiNetworkSetProperty(n.get(), kWiFiNetworkWasCaptiveKey, prim::Boolean::get(true).get()); // the true object, as the captive framework stores it
    return n;
}

// Mode 0 releases whatever the reason, mode 1 holds back a reason-7 entry, and mode 2 goes by
// time. A temporary disabling overrides mode 0, but only when the device has RSSI gating or the
// network was captive. In mode 2 the newest entry decides: the 900 s one would be due by itself,
// yet the 290 s one beside it still blocks the release, while 310 s is old enough.
TEST(ProblematicHistory, UnblacklistingByMode) {
    struct Case {
        const char* name;
        std::initializer_list<int> capabilities;
        Ref<WiFiNetwork> network;
        int32_t mode;
        bool released;
        // Null where no particular log line is expected; the check is then skipped.
        const char* line;
    } cases[] = {
        {"mode 0 releases anything", {}, network("N", prim::array({entry(7, 10, -80)})), 0, true, nullptr},
        {"mode 1 keeps a triggered disconnect", {}, network("N", prim::array({entry(7, 10, -80)})), 1, false,
         "__WiFiDeviceManagerUnblacklistApplier: Skip unblacklisting network N\n"},
        {"mode 1 releases an association failure", {}, network("N", prim::array({entry(5, 10)})), 1, true, nullptr},
        {"mode 2, newest entry 290 s old", {}, network("N", prim::array({entry(5, 900), entry(5, 290)})), 2, false,
         "Skip unblacklisting network N - not due."},
        {"mode 2, newest entry 310 s old", {}, network("N", prim::array({entry(5, 900), entry(5, 310)})), 2, true,
         "Network N is due for unblacklisting"},
        {"mode 2 without any time", {}, network("N", prim::array({"x", prim::dict({{"problematicStateEntryReason", 5}})})),
         2, false, "invalid timestamp for N"},
        {"RSSI gating keeps a temporarily disabled network", {68}, network("N", prim::array({entry(0, 10)})), 0, false,
         "Skip unblacklisting network N - temporarily disabled."},
        {"so does a captive one", {}, captive(network("N", prim::array({entry(0, 10)}))), 0, false,
         "Skip unblacklisting network N - temporarily disabled."},
        {"without gating or captivity it goes", {}, network("N", prim::array({entry(0, 10)})), 0, true, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case brings its own capabilities and an empty log, so an expected
        // line must come from this case.
        Manager dm(c.capabilities);
        dm->problematicNetworks->append(c.network);
        // Checks the applier's verdict alone; the contents of the set are not examined afterwards.
        EXPECT_EQ(__WiFiDeviceManagerUnblacklistApplier(dm.get(), c.network.get(), c.mode), c.released);
        if (c.line) EXPECT_TRUE(logHas(c.line)) << WiFiLoggingCopyBufferText();
    }
}

// A threshold is crossed when the count reaches it, not only when it is exceeded. Reason 3 needs 3
// events for kind 1 but 5 for kind 0, so a count of 4 with kind 0 is still below. Reason 6 has a
// threshold of zero and is crossed even at count 0. A kind other than 0 or 1 is never crossed
// here, however high the count, and neither is the invalid reason 8.
TEST(BGScanBlacklistHistory, ThresholdsPerReasonAndKind) {
    Manager dm;
    struct Case {
        uint32_t reason, count;
        int32_t kind;
        bool crossed;
    } cases[] = {
        {0, 1, 1, true},  {0, 0, 1, false}, {3, 2, 1, false}, {3, 3, 1, true}, {3, 4, 0, false},
        {3, 5, 0, true},  {6, 0, 1, true},  {6, 0, 0, true},  {7, 1, 0, true}, {5, 9, 2, false},
        {8, 99, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "reason " << c.reason << " count " << c.count << " kind " << c.kind);
        EXPECT_EQ(__WiFiDeviceManagerIsBGScanBlacklistingThresholdCrossed(dm.get(), c.reason, c.count, c.kind), c.crossed);
    }
    // One manager serves the whole table, so the log still holds the line from the reason-8 case.
    EXPECT_TRUE(logHas("__WiFiDeviceManagerIsBGScanBlacklistingThresholdCrossed:TriggerReason(8) is invalid"));
    EXPECT_FALSE(__WiFiDeviceManagerIsBGScanBlacklistingThresholdCrossed(nullptr, 0, 9, 1));
}

// The new record always finds room: a history of five or more is cut to its four newest, without
// regard to age. A shorter one loses only the records older than 86400 s, so 90000 s goes and
// 86000 s stays.
TEST(BGScanBlacklistHistory, FiveRecordsAtMostAndADayOfAgeing) {
    // One base time serves both the stored records and the new one, which makes the exact
    // comparisons below possible.
    const double at = now();
    struct Case {
        const char* name;
        Ref<Array> stored;
        std::vector<double> keptAges; // of the stored records kept, in order
    } cases[] = {
        {"none", nullptr, {}},
        {"a full history drops its oldest, however recent", prim::array({record(4, at, 50), record(4, at, 40),
                                                                         record(4, at, 30), record(4, at, 20),
                                                                         record(4, at, 10)}),
         {40, 30, 20, 10}},
        {"a shorter one drops records over a day old",
         prim::array({record(5, at, 90000), record(5, at, 86000), record(5, at, 100)}), {86000, 100}},
        {"a stored history over the bound keeps four", prim::array({record(4, at, 70), record(4, at, 60),
                                                                    record(4, at, 50), record(4, at, 40),
                                                                    record(4, at, 30), record(4, at, 20),
                                                                    record(4, at, 10)}),
         {40, 30, 20, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = network("N");
        // The first case leaves the property unset, so the call has to create the history itself.
        if (c.stored) WiFiNetworkSetProperty(n.get(), "bgScanBlackListingHistory", c.stored.get());
        __WiFiDeviceManagerRecordBGScanBlacklistingInstance(n.get(), 2, at);
        auto* list = arrayOf(n.get(), "bgScanBlackListingHistory");
        ASSERT_TRUE(list);
        // The extra one is the new record, which keptAges leaves out.
        ASSERT_EQ(list->size(), c.keptAges.size() + 1);
        for (size_t i = 0; i < c.keptAges.size(); ++i)
            EXPECT_DOUBLE_EQ(*prim::cast<Dictionary>(list->at(i))->getDouble("bgScanBlacklistingTimeStamp"),
                             at - c.keptAges[i]);
        auto last = prim::cast<Dictionary>(list->at(list->size() - 1));
        // The text is the name belonging to reason 2, the reason passed in the call above; the
        // record stores both the name and the number.
        EXPECT_EQ(last->getString("bgScanBlacklistingReason"), "Excess Power Consumption");
        EXPECT_EQ(last->getInt("bgScanBlacklistingReasonNum"), 2);
        // Exact equality holds because the time passed in is stored as it is and read back from
        // the newest record.
        EXPECT_EQ(__WiFiDeviceManagerNetworksLastBGScanBlacklistingTime(n.get()), at);
    }
    // Records of other types, or without a time, are not aged away; time 0
    // records nothing.
    auto n = network("N");
    // Two records are below the bound, so this history takes the ageing path. Neither has a time
    // to compare, both stay, and the new record makes three.
    WiFiNetworkSetProperty(n.get(), "bgScanBlackListingHistory", prim::array({"x", prim::dict({{"a", 1}})}).get());
    __WiFiDeviceManagerRecordBGScanBlacklistingInstance(n.get(), 4, at);
    EXPECT_EQ(arrayOf(n.get(), "bgScanBlackListingHistory")->size(), 3u);
    // A time of 0 is rejected before anything is changed, so the count stays at three.
    __WiFiDeviceManagerRecordBGScanBlacklistingInstance(n.get(), 4, 0);
    EXPECT_EQ(arrayOf(n.get(), "bgScanBlackListingHistory")->size(), 3u);
    EXPECT_TRUE(logHas("__WiFiDeviceManagerRecordBGScanBlacklistingInstance: currTime is Invalid"));
}

// The last record alone sets the waiting time: one 500 s old blocks the release even beside one
// 3000 s old, and 700 s is long enough. A history that yields no usable time counts as due. A
// reason-2 entry in the problematic state less than an hour old vetoes the release, even when the
// last blacklisting is 90000 s old.
TEST(BGScanBlacklistHistory, DueForUnblacklistingAfterTheIntervalWithoutRecentPowerAlerts) {
    const double at = now();
    struct Case {
        const char* name;
        Ref<Array> entries;
        // Held as a general value so that a case can leave it null, which means no history
        // property, as distinct from an empty array.
        Ref<prim::Value> history;
        bool due;
        const char* line;
    } cases[] = {
        {"blacklisted 700 s ago", nullptr, prim::array({record(4, at, 700)}), true, nullptr},
        {"blacklisted 500 s ago", nullptr, prim::array({record(4, at, 3000), record(4, at, 500)}), false, nullptr},
        {"no history is always due", nullptr, nullptr, true, "blacklistingHistoryRecord is NULL"},
        {"an empty history", nullptr, Array::make(), true, "No blacklistingRecords found!"},
        {"a last record of another type", nullptr, prim::array({record(4, at, 10), "x"}), true,
         "lastBlacklistingRecordDict is NULL"},
        {"a last record without time", nullptr, prim::array({prim::dict({{"bgScanBlacklistingReasonNum", 4}})}), true,
         "timeStamp key is Null"},
        {"a power alert 59 minutes ago", prim::array({entry(2, 3540)}), prim::array({record(2, at, 90000)}), false,
         "PowerAlert in recent past. Not a candidate for bgScan Unblacklisting!"},
        {"a power alert 61 minutes ago", prim::array({entry(2, 3660)}), prim::array({record(2, at, 90000)}), true,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Manager dm;
        // Power alerts are looked up in the problematic state, not in the blacklisting history, so
        // the two are set separately.
        auto n = network("N", c.entries);
        if (c.history) WiFiNetworkSetProperty(n.get(), "bgScanBlackListingHistory", c.history.get());
        dm->bgScanBlacklist->append(n);
        // Asked before the expiry step below, while the network is still in the blacklist.
        EXPECT_EQ(__WiFiDeviceManagerIsNetworkDueForBGScanUnBlacklistingApplier(dm.get(), n.get()), c.due);
        if (c.line) EXPECT_TRUE(logHas(c.line));
        // The expiry step drops exactly the due ones.
        __WiFiDeviceManagerBGScanUnblacklistNetworkOnExpiry(dm.get());
        // The blacklist holds just this one network, so being empty means that it was released.
        EXPECT_EQ(dm->bgScanBlacklist->empty(), c.due);
    }
}

} // namespace
