// The expanded-rows map: translation between list and table rows, opening,
// resizing and closing roots, following batches of list changes, and the
// fixed texts with which broken bookkeeping stops.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mail/app/conversation/gnd_index_path_additions.h"
#include "mail/app/conversation/mf_expanded_rows_map.h"
#include "mail/app/conversation/mf_index_map.h"
#include "platform/letteraid/letteraid.h"
#include "platform/prefs/prefs.h"

namespace tessel::quillon {
namespace {

using Rows = std::vector<int64_t>;

tv::TVIndexPath row(int64_t r) { return tv::TVIndexPath::indexPathForRowInSection(r, 0); }

// Going through a set sorts the rows and drops duplicates, so a batch cannot say which removed or
// moved row belongs to which destination.
std::set<tv::TVIndexPath> paths(const Rows& rows) {
    std::set<tv::TVIndexPath> out;
    for (auto r : rows) out.insert(row(r));
    return out;
}

// Only the row survives; the section is dropped, so a wrong section would not show in comparisons
// made through this helper. The rows come out in the set's order, which is why expected lists are
// written ascending.
Rows rowsOf(const std::set<tv::TVIndexPath>& set) {
    Rows out;
    for (const auto& p : set) out.push_back(p.row());
    return out;
}

Rows rowsOf(const std::vector<tv::TVIndexPath>& list) {
    Rows out;
    for (const auto& p : list) out.push_back(p.row());
    return out;
}

// One opened thread as the tests write and compare it. The row is a table row, so it already
// counts the entries of the threads above it.
struct Root {
    uint64_t row;
    int64_t key;
    uint64_t entries; // 0: pending
    bool operator==(const Root&) const = default;
};

// Roots are opened in the order given, each at its table row under the map as it stands by then.
// With {2, 100, 3} open first, a thread two rows below its last entry is written at row 7, not at
// its list row 4.
void open(MFExpandedRowsMap& map, const std::vector<Root>& roots) {
    for (const auto& r : roots) {
        // A pending root needs its own call, because expanding a root with zero entries stops the
        // program, as the death cases below show.
        if (r.entries == 0) {
            map.addEmptyRootRow(r.row, r.key);
        } else {
            map.expandFromRootRowKeyNumEntries(r.row, r.key, r.entries);
        }
    }
}

// Reads the map back in the form the expectations use. Roots come by ascending row and not by key:
// after two threads swap places, key 200 at row 0 is listed before key 100 at row 3.
std::vector<Root> rootsOf(const MFExpandedRowsMap& map) {
    std::vector<Root> out;
    for (auto [key, rootRow] : map.keysAndRootRows()) out.push_back({rootRow, key, map.numberOfExpandedRowsForKey(key)});
    return out;
}

std::string describe(const std::vector<Root>& roots) {
    std::string out;
    for (const auto& r : roots)
        out += "(" + std::to_string(r.row) + " key " + std::to_string(r.key) + " x" + std::to_string(r.entries) + ")";
    return out;
}

TEST(ExpandedRowsMap, EmptyMapTranslatesEveryRowToItself) {
    MFExpandedRowsMap map;
    for (int64_t r : {0, 1, 7, 1000}) {
        EXPECT_EQ(map.offsetIndexPath(row(r)), row(r));
        EXPECT_EQ(map.unOffsetIndexPath(row(r)), row(r));
        EXPECT_FALSE(map.isExpandedRow(static_cast<uint64_t>(r)));
        EXPECT_FALSE(map.isRootRow(static_cast<uint64_t>(r)));
    }
    EXPECT_FALSE(map.isExpandedIndexPath(std::nullopt));
    EXPECT_FALSE(map.hasExpandedRows());
}

// With three entries under row 2, rows up to the root keep their numbers and rows after it move
// down by three: list row 3 becomes table row 6, and 6 goes back to 3. Table rows 3 to 5 belong to
// no list row of their own, so the table of pairs leaves them out.
TEST(ExpandedRowsMap, OneRootTranslatesAroundItsEntries) {
    MFExpandedRowsMap map;
    EXPECT_EQ(rowsOf(map.expandFromRootRowKeyNumEntries(2, 100, 3)), (Rows{3, 4, 5}));
    // List row → table row, and back for rows that are not entries.
    const std::vector<std::pair<int64_t, int64_t>> table = {{0, 0}, {1, 1}, {2, 2}, {3, 6}, {4, 7}, {9, 12}};
    for (auto [list, tableRow] : table) {
        EXPECT_EQ(map.offsetIndexPath(row(list)).row(), tableRow) << "list row " << list;
        EXPECT_EQ(map.unOffsetIndexPath(row(tableRow)).row(), list) << "table row " << tableRow;
    }
    EXPECT_EQ(map.offsetIndexPath(tv::TVIndexPath::indexPathForRowInSection(3, 4)).section(), 4) << "the section is kept";
    EXPECT_TRUE(map.isRootRow(2));
    EXPECT_FALSE(map.isRootRow(3));
    EXPECT_TRUE(map.isExpandedRow(5));
    EXPECT_FALSE(map.isExpandedRow(6));
    EXPECT_EQ(map.rootIndexPathForExpandedRow(4), row(2));
    EXPECT_EQ(map.rootIndexPathForExpandedRow(1), std::nullopt);
    EXPECT_EQ(rowsOf(map.indexPathsForEntriesFromRootRow(2)), (Rows{3, 4, 5}));
    EXPECT_EQ(map.numberOfExpandedRows(), 3u);
    EXPECT_EQ(map.numberOfRootRows(), 1u);
}

TEST(ExpandedRowsMap, PendingRootOpensFromItsKey) {
    MFExpandedRowsMap map;
    map.addEmptyRootRow(1, 100);
    EXPECT_EQ(map.numberOfRootRows(), 1u);
    EXPECT_EQ(map.emptyRangeCount(), 1);
    EXPECT_FALSE(map.isRootRow(1)) << "a pending root has no entries yet";
    // A pending root takes up no extra rows, so translation is still the identity here. After two
    // entries arrive under row 1, list row 2 is found at table row 4.
    EXPECT_EQ(map.offsetIndexPath(row(4)).row(), 4);
    EXPECT_EQ(rowsOf(map.expandFromKeyNumEntries(100, 2)), (Rows{2, 3}));
    EXPECT_EQ(map.emptyRangeCount(), 0);
    EXPECT_EQ(map.numberOfExpandedRowsForKey(100), 2u);
    EXPECT_EQ(map.offsetIndexPath(row(2)).row(), 4);
}

TEST(ExpandedRowsMap, ResizingMovesLaterRootsAndEntries) {
    struct Case {
        uint64_t from, to;
        std::vector<Root> after;
        Rows expanded;
    };
    // Root 200 starts at 2 + from + 2 and must move by to - from. In the first case it starts at 9
    // and moves by -3 to 6, with its entries at 7 and 8. Resizing to 0 drops root 100 altogether,
    // and root 200 goes from 7 to 4.
    const std::vector<Case> cases = {
        {5, 2, {{2, 100, 2}, {6, 200, 2}}, {3, 4, 7, 8}},
        {2, 5, {{2, 100, 5}, {9, 200, 2}}, {3, 4, 5, 6, 7, 10, 11}},
        {3, 0, {{4, 200, 2}}, {5, 6}},
    };
    for (const auto& c : cases) {
        MFExpandedRowsMap map;
        // Root 100 at 2 with `from` entries, root 200 two list rows below it.
        open(map, {{2, 100, c.from}, {2 + c.from + 2, 200, 2}});
        // The new number of entries comes first and the root's row second; both are integers, so
        // swapping them would still compile.
        map.setNumEntriesForRootRow(c.to, 2);
        EXPECT_EQ(rootsOf(map), c.after) << c.from << " → " << c.to << ": " << describe(rootsOf(map));
        EXPECT_EQ(rowsOf(map.indexPathsForAllEntries()), c.expanded) << c.from << " → " << c.to;
    }
}

TEST(ExpandedRowsMap, ClosingKeepsTheRootRowAsAPlainRow) {
    MFExpandedRowsMap map;
    open(map, {{2, 100, 3}, {0, 50, 0}});
    // The same call closes a pending root, which has no entries to take away but is still counted
    // as an empty range until then.
    map.removeExpandedRowsFromRootRow(0);
    EXPECT_EQ(map.emptyRangeCount(), 0);
    map.removeExpandedRowsFromRootRow(2);
    EXPECT_FALSE(map.hasExpandedRows());
    EXPECT_EQ(map.numberOfRootRows(), 0u);
    EXPECT_EQ(map.offsetIndexPath(row(3)).row(), 3);
}

// One batch of list changes over an opened map: its paths as the list model
// reports them (table paths under the map before the batch), the thread key
// at each destination, and what the map and the table's batch become.
struct Batch {
    const char* name;
    std::vector<Root> before;
    Rows removed, inserted, relocated, destination;
    // The relocated and destination sets cannot pair a moved row with its new place. In the swap
    // case both are {0, 3}, and only this map tells that key 200 goes to 0 and key 100 to 3. Moved
    // rows that are not open threads are listed as well.
    std::map<int64_t, int64_t> destinationOfKey;
    std::vector<Root> after;
    // What the table must be told, with entries spelled out. Moving an open thread from 2 to 0
    // relocates only its root; entries 3 to 5 are removed and 1 to 3 inserted. A thread moved onto
    // its own row turns into a plain update.
    Rows tableRemoved, tableInserted, tableRelocated, tableDestination, tableUpdated;
    // Keys whose root row was removed for good, pending roots included. A moved thread keeps its
    // key and must not appear here.
    std::vector<int64_t> removedKeys;
};

TEST(ExpandedRowsMap, FollowsBatchesOfListChanges) {
    const std::vector<Root> one = {{2, 100, 3}};
    // Removed rows count in the table before the batch and inserted ones in the table after it.
    // Take the thread moved from 6 to 0: entries 7 and 8 go, 1 and 2 come, and thread 100 lands on
    // 5, because the moved root, its two entries and the two plain rows now stand above it.
    const std::vector<Batch> batches = {
        {"insert above the thread", one, {}, {0}, {}, {}, {}, {{3, 100, 3}}, {}, {0}, {}, {}, {}, {}},
        {"remove above the thread", one, {0}, {}, {}, {}, {}, {{1, 100, 3}}, {0}, {}, {}, {}, {}, {}},
        {"insert at the root's place", one, {}, {2}, {}, {}, {}, {{3, 100, 3}}, {}, {2}, {}, {}, {}, {}},
        {"insert right below the thread", one, {}, {6}, {}, {}, {}, {{2, 100, 3}}, {}, {6}, {}, {}, {}, {}},
        {"remove below the thread", one, {7}, {}, {}, {}, {}, {{2, 100, 3}}, {7}, {}, {}, {}, {}, {}},
        {"remove the thread's row", one, {2}, {}, {}, {}, {}, {}, {2, 3, 4, 5}, {}, {}, {}, {}, {100}},
        {"move the thread to the top", one, {}, {}, {2}, {0}, {{100, 0}},
         {{0, 100, 3}}, {3, 4, 5}, {1, 2, 3}, {2}, {0}, {}, {}},
        {"move the thread to its own place", one, {}, {}, {2}, {2}, {{100, 2}},
         {{2, 100, 3}}, {}, {}, {}, {}, {2}, {}},
        {"move a row from below to above the thread", one, {}, {}, {7}, {0}, {{200, 0}},
         {{3, 100, 3}}, {}, {}, {7}, {0}, {}, {}},
        {"move a row from above to below the thread", one, {}, {}, {0}, {6}, {{300, 6}},
         {{1, 100, 3}}, {}, {}, {0}, {6}, {}, {}},
        {"remove one thread, keep the next", {{2, 100, 3}, {7, 200, 2}}, {2}, {}, {}, {}, {},
         {{3, 200, 2}}, {2, 3, 4, 5}, {}, {}, {}, {}, {100}},
        {"swap two threads", {{0, 100, 2}, {3, 200, 2}}, {}, {}, {0, 3}, {0, 3}, {{200, 0}, {100, 3}},
         {{0, 200, 2}, {3, 100, 2}}, {1, 2, 4, 5}, {1, 2, 4, 5}, {0, 3}, {0, 3}, {}, {}},
        // A root right under another thread's last entry: while its row
        // goes, the two runs touch.
        {"remove a thread right under another", {{2, 100, 3}, {6, 200, 2}}, {6}, {}, {}, {}, {},
         {{2, 100, 3}}, {6, 7, 8}, {}, {}, {}, {}, {200}},
        {"move a thread right under another to the top", {{2, 100, 3}, {6, 200, 2}}, {}, {}, {6}, {0}, {{200, 0}},
         {{0, 200, 2}, {5, 100, 3}}, {7, 8}, {1, 2}, {6}, {0}, {}, {}},
        {"remove a thread still loading", {{2, 100, 0}}, {2}, {}, {}, {}, {}, {}, {2}, {}, {}, {}, {}, {100}},
        {"insert above a thread still loading", {{2, 100, 0}}, {}, {0}, {}, {}, {}, {{3, 100, 0}}, {}, {0}, {}, {}, {}, {}},
    };
    for (const auto& b : batches) {
        MFExpandedRowsMap map;
        open(map, b.before);
        MMRowsChangedContext context;
        context.removedIndexPaths = paths(b.removed);
        context.insertedIndexPaths = paths(b.inserted);
        context.relocatedIndexPaths = paths(b.relocated);
        context.destinationIndexPaths = paths(b.destination);
        std::map<int64_t, tv::TVIndexPath> destinations;
        for (auto [key, r] : b.destinationOfKey) destinations[key] = row(r);
        std::shared_ptr<MMRowsChangedContext> cascaded;
        std::vector<int64_t> removedKeys;
        // The map is changed in place, and the last two arguments receive the table's batch and
        // the dropped keys. The map must still describe the table before the batch when this is
        // called, since the incoming paths are read against it.
        map.updateRowsForContext(context, destinations, &cascaded, &removedKeys);
        // Stops the test when no batch came back, as the checks below dereference it.
        ASSERT_TRUE(cascaded) << b.name;
        EXPECT_EQ(rootsOf(map), b.after) << b.name << ": " << describe(rootsOf(map));
        EXPECT_EQ(rowsOf(cascaded->removedIndexPaths), b.tableRemoved) << b.name;
        EXPECT_EQ(rowsOf(cascaded->insertedIndexPaths), b.tableInserted) << b.name;
        EXPECT_EQ(rowsOf(cascaded->relocatedIndexPaths), b.tableRelocated) << b.name;
        EXPECT_EQ(rowsOf(cascaded->destinationIndexPaths), b.tableDestination) << b.name;
        EXPECT_EQ(rowsOf(cascaded->updatedIndexPaths), b.tableUpdated) << b.name;
        EXPECT_EQ(removedKeys, b.removedKeys) << b.name;
    }
}

TEST(ExpandedRowsMap, WalksRowsWithEntriesBeforeTheirRoot) {
    MFExpandedRowsMap map;
    map.expandFromRootRowKeyNumEntries(1, 100, 2);
    std::vector<std::string> walked;
    // Each visit is noted as list row, table row, entry number and kind. List row 1 is visited
    // three times: its entries at table rows 2 and 3 with kind 1, then the root at table row 1
    // with kind 2. Plain rows have kind 0, and only entries carry an entry number.
    map.enumerateRowsInRange(0, 3, [&](uint64_t list, uint64_t table, uint64_t entry, MFExpandedRowsMap::RowKind kind, bool*) {
        walked.push_back(std::to_string(list) + "/" + std::to_string(table) + "/" +
                         (entry == MFExpandedRowsMap::kNotFound ? "-" : std::to_string(entry)) + "/" + std::to_string(kind));
    });
    EXPECT_EQ(walked, (std::vector<std::string>{"0/0/-/0", "1/2/0/1", "1/3/1/1", "1/1/-/2", "2/4/-/0"}));
}

TEST(ExpandedRowsMap, DescribesRowsAndRoots) {
    MFExpandedRowsMap map;
    map.expandFromRootRowKeyNumEntries(2, 100, 3);
    const std::string text = map.debugDescription();
    EXPECT_NE(text.find("[3-5]"), std::string::npos) << text;
    EXPECT_NE(text.find("(i=2, key=100, object=0)"), std::string::npos) << text;
}

using ExpandedRowsMapDeathTest = ::testing::Test;

TEST_F(ExpandedRowsMapDeathTest, BrokenBookkeepingStopsWithItsText) {
    struct Case {
        const char* name;
        // One misuse, applied to a map where key 100 is open at row 2 with entries 3 to 5. The
        // rows and keys in the steps are chosen against that state: 4 is an entry, 7 and 9 are
        // plain rows, and 100 is already filed.
        std::function<void(MFExpandedRowsMap&)> step;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"an entry mapped to the list", [](MFExpandedRowsMap& m) { m.unOffsetIndexPath(row(4)); },
         "Cannot map expanded rows to mall"},
        {"a root opened without entries", [](MFExpandedRowsMap& m) { m.expandFromRootRowKeyNumEntries(8, 300, 0); },
         "We just added one range"},
        {"a second run under an open root", [](MFExpandedRowsMap& m) { m.expandFromRootRowKeyNumEntries(2, 300, 2); },
         "We just added one range"},
        {"an open root expanded again", [](MFExpandedRowsMap& m) { m.expandFromKeyNumEntries(100, 2); },
         "Can only expand empty sections"},
        {"a key filed twice", [](MFExpandedRowsMap& m) { m.addEmptyRootRow(9, 100); }, "This key already exists"},
        {"a row without a key", [](MFExpandedRowsMap& m) { m.keyForRootRow(7); },
         "No key found at index 7, check before with hasKeyAtIndex"},
        {"a resize of a row that is no root", [](MFExpandedRowsMap& m) { m.setNumEntriesForRootRow(2, 7); },
         "We don't have a key for that rootRow"},
        {"a moved thread that never arrives",
         [](MFExpandedRowsMap& m) {
             MMRowsChangedContext context;
             // Row 2 is reported as leaving, but the context's destination set stays empty even
             // though the key map sends thread 100 to row 0. The two must agree, or the thread's
             // run is taken out and never put back.
             context.relocatedIndexPaths = {row(2)};
             m.updateRowsForContext(context, {{100, row(0)}}, nullptr, nullptr);
         },
         // Its entries are still counted, but no run holds them.
         "index set count is off"},
    };
    for (const auto& c : cases) {
        // The map is built inside the statement because a death test runs it in a child process,
        // so the stop leaves this process and the next case untouched. The text is matched as a
        // pattern against what the child writes to standard error.
        EXPECT_DEATH(
            {
                MFExpandedRowsMap map;
                map.expandFromRootRowKeyNumEntries(2, 100, 3);
                c.step(map);
            },
            c.text)
            << c.name;
    }
}

// The walk of runs against their roots is made on development devices
// only: elsewhere a one-row run is left as it is.
TEST_F(ExpandedRowsMapDeathTest, RunsAreCheckedAgainstTheirRootsOnDevelopmentDevicesOnly) {
    auto domain = prefs::Domain::open(letteraid::kLetterAidDomain);
    ASSERT_TRUE(domain.ok());
    // Puts the setting back when the test is left, also when an ASSERT returns early. Without it
    // the stored value would stay behind and could change how later tests' maps behave.
    struct Reset {
        prefs::DomainPtr domain;
        ~Reset() {
            (void)domain->removeValue(letteraid::kLetterAidInternalDeviceKey);
            (void)domain->synchronize();
        }
    } reset{*domain};
    // The value false goes first, so the second pass would fail if the setting were read once and
    // then kept for the whole process.
    for (const bool internal : {false, true}) {
        ASSERT_TRUE((*domain)->setValue(letteraid::kLetterAidInternalDeviceKey, prim::Boolean::get(internal)).ok());
        ASSERT_TRUE((*domain)->synchronize().ok());
        // Wrapped in a lambda so that the same steps can run either inside the death test's child
        // or directly here. A run of one entry is the shortest possible and falls just under the
        // checked length of 2.
        auto oneRowRun = [] {
            MFExpandedRowsMap map;
            map.expandFromRootRowKeyNumEntries(2, 100, 1);
            return map.numberOfExpandedRowsForKey(100);
        };
        if (internal) {
            EXPECT_DEATH(oneRowRun(), "range.length should be >= 2");
        } else {
            EXPECT_EQ(oneRowRun(), 1u);
        }
    }
}

TEST(IndexMap, FilesReusesShiftsAndDescribes) {
    auto map = MFIndexMap::indexMap();
    map->addKeyAtIndex(10, 1);
    map->addKeyAtIndexObject(20, 4, true);
    map->addKeyAtIndex(30, 6);
    map->addKeyAtIndex(11, 1); // the tuple at 1 takes the new key
    // The earlier key at index 1 is forgotten rather than moved, so four additions leave three
    // tuples.
    EXPECT_FALSE(map->hasKey(10));
    EXPECT_EQ(map->keyAtIndex(1), 11);
    EXPECT_EQ(map->count(), 3u);
    // Tuples at index 4 and above move, the start included: key 20 goes from 4 to 6 and key 30
    // from 6 to 8, while key 11 at 1 stays.
    map->shiftKeysStartingAtIndexBy(4, 2);
    EXPECT_EQ(map->indexOfKey(20), 6u);
    EXPECT_EQ(map->indexOfKey(30), 8u);
    // The cast throws unless the stored object is a bool, so this checks its type as well as that
    // it travelled with its key through the shift.
    EXPECT_EQ(std::any_cast<bool>(map->objectForKey(20)), true);
    EXPECT_TRUE(map->removeKeyAtIndex(8));
    EXPECT_FALSE(map->removeKeyAtIndex(8));
    const std::string text = map->description();
    EXPECT_NE(text.find(" (i=1, key=11, object=(null)) (i=6, key=20, object=1)>"), std::string::npos) << text;
}

TEST(IndexMap, NegativeShiftVacatesAWindowOfItsLength) {
    // Start 2, delta -3: the window would begin below 0, so it is 0 … 2.
    auto map = MFIndexMap::indexMap();
    for (int64_t i = 0; i < 6; ++i) map->addKeyAtIndex(100 + i, static_cast<uint64_t>(i));
    // Keys 100 to 102 sit in the vacated window and are dropped. Keys 103 to 105 then move down by
    // three to 0 to 2, so no two keys end up on one index.
    map->shiftKeysStartingAtIndexBy(2, -3);
    std::vector<std::pair<int64_t, uint64_t>> left;
    map->enumerateKeysAndIndexesUsingBlock([&](int64_t key, uint64_t index, bool*) { left.emplace_back(key, index); });
    EXPECT_EQ(left, (std::vector<std::pair<int64_t, uint64_t>>{{103, 0}, {104, 1}, {105, 2}}));
}

TEST(IndexPathAdditions, DistancesAndPlacesAfterABatch) {
    EXPECT_EQ(mf_distanceTo(row(3), row(7)), 4);
    EXPECT_EQ(mf_distanceTo(row(7), row(3)), -4);
    // Rows in different sections have no countable distance, so the result is an extreme value
    // whose sign still tells the direction.
    EXPECT_EQ(mf_distanceTo(row(3), tv::TVIndexPath::indexPathForRowInSection(0, 1)), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(mf_distanceTo(tv::TVIndexPath::indexPathForRowInSection(0, 1), row(3)), std::numeric_limits<int64_t>::min());

    struct Case {
        int64_t path;
        Rows inserted, removed;
        std::optional<int64_t> after;
    };
    // An inserted path counts in the list after the batch. With {3, 4} inserted, row 3 is pushed
    // to 4 and then to 5; an insertion at 4 alone leaves it at 3. Removing 2 and inserting 1
    // cancel out for row 5, and a row that is itself removed has no place afterwards.
    const std::vector<Case> cases = {
        {3, {}, {3}, std::nullopt}, {3, {}, {0, 1}, 1}, {3, {0}, {}, 4}, {3, {3, 4}, {}, 5},
        {3, {4}, {}, 3},            {0, {0, 1}, {}, 2}, {5, {1}, {2}, 5},
        // A block above the row moves it by the block's whole length.
        {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, {}, 42},
    };
    for (const auto& c : cases) {
        auto adjusted = mf_indexPathByAdjustingForInsertionsRemovals(row(c.path), paths(c.inserted), paths(c.removed));
        EXPECT_EQ(adjusted ? std::optional<int64_t>(adjusted->row()) : std::nullopt, c.after) << "row " << c.path;
    }

    std::vector<tv::TVIndexPath> deleted, inserted;
    // The objects start at row 10. Object 1 is missing from the new list, so its old row 10 is
    // deleted; 4 and 5 are new at offsets 2 and 3, giving rows 12 and 13 counted in the new list.
    mf_computeChangesWhenReplacingContiguousObjects<int>({1, 2, 3}, {2, 3, 4, 5}, 0, 10, &deleted, &inserted);
    EXPECT_EQ(rowsOf(deleted), (Rows{10}));
    EXPECT_EQ(rowsOf(inserted), (Rows{12, 13}));
}

} // namespace
} // namespace tessel::quillon
