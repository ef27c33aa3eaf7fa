/*
 * Keeps two structures in step: the runs of expanded table rows, and an index map from thread key
 * to root row whose stored flag says whether the root is still pending. Opening, resizing and
 * closing a root change both, move what lies below by the change in entries, and end in
 * _assertConsistency. expandedCount_ and emptyRangeCount_ are maintained separately, which gives
 * those checks an independent total to compare with. A batch is followed in two passes over list
 * rows, removals from the bottom up and then insertions from the top down, so that each row is
 * translated with a map that is already right for it.
 */
#include "mail/app/conversation/mf_expanded_rows_map.h"

#include <algorithm>
#include <iterator>

#include "mail/app/model/mf_programming_error.h"
#include "platform/letteraid/letteraid.h"

namespace tessel::quillon {

namespace {

tv::TVIndexPath rowPath(uint64_t row, int64_t section = 0) {
    return tv::TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(row), section);
}

// An ordinary function, so the condition is evaluated on each call, whatever the build;
// _removeRootRow relies on this and does real work inside the argument.
void check(bool condition, const char* text) {
    if (!condition) MFProgrammingError(text);
}

// Adds table rows first … first + n - 1: ascending, so each goes in just
// after the one before and the set is not searched again for it.
void insertRows(MMIndexPathSet& paths, uint64_t first, uint64_t n) {
    auto hint = paths.lower_bound(rowPath(first));
    for (uint64_t i = 0; i < n; ++i) hint = std::next(paths.insert(hint, rowPath(first + i)));
}

// The first of ascending runs (first row, length) that ends after `row`.
template <typename Runs>
auto firstEndingAfter(Runs& runs, uint64_t row) {
    // Ends are one past the last row: with runs (3,2) and (8,4), row 4 finds the first run, but
    // row 5 finds the second, because 5 < 3 + 2 is false.
    return std::upper_bound(runs.begin(), runs.end(), row, [](uint64_t value, const std::pair<uint64_t, uint64_t>& r) {
        return value < r.first + r.second;
    });
}

} // namespace

// ---- Runs of expanded rows ---------------------------------------------------

// The runs stay maximal (no two touch), so they are ordered by their ends
// too, and each change edits the few runs it meets in place.

bool MFExpandedRowsMap::RowRuns::contains(uint64_t row) const {
    // Finds the first run that starts after the row; the one before it is the only run that can
    // hold the row.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), row,
                               [](uint64_t value, const std::pair<uint64_t, uint64_t>& r) { return value < r.first; });
    if (it == runs_.begin()) return false;
    --it;
    // The run found starts at or before the row, so the unsigned subtraction cannot wrap.
    return row - it->first < it->second;
}

// Adds the rows whether or not some are present already. With the run (3,2), add(5,3) meets it
// because it ends exactly at 5, and leaves the single run (3,5) with count_ going from 2 to 5.
void MFExpandedRowsMap::RowRuns::add(uint64_t first, uint64_t length) {
    if (length == 0) return;
    uint64_t last = first + length; // one past
    // Runs that overlap or touch the new rows merge with them.
    auto begin = firstEndingAfter(runs_, first == 0 ? 0 : first - 1);
    // A run that starts exactly at `last` is still met, because only a start beyond it ends the
    // range; stopping earlier would leave two touching runs.
    auto end = std::upper_bound(begin, runs_.end(), last,
                                [](uint64_t value, const std::pair<uint64_t, uint64_t>& r) { return value < r.first; });
    if (begin == end) {
        runs_.insert(begin, {first, length});
        count_ += length;
        return;
    }
    // Widens the new rows to cover the first and last run met; those between lie inside already.
    first = std::min(first, begin->first);
    last = std::max(last, (end - 1)->first + (end - 1)->second);
    // Takes the old lengths off before the merged one is added, so rows present before are not
    // counted twice.
    for (auto it = begin; it != end; ++it) count_ -= it->second;
    *begin = {first, last - first};
    count_ += last - first;
    runs_.erase(begin + 1, end);
}

// Takes the rows out without moving the ones below; closing the gap is the work of shift. With the
// run (3,5), remove(4,2) leaves (3,1) and (6,2), and count_ goes from 5 to 3. Rows that were not
// in a run are ignored.
void MFExpandedRowsMap::RowRuns::remove(uint64_t first, uint64_t length) {
    if (length == 0) return;
    uint64_t last = first + length;
    auto begin = firstEndingAfter(runs_, first);
    // Unlike in add, a run that merely touches the removed rows is not met: it must end after
    // `first` and start before `last`.
    auto end = std::lower_bound(begin, runs_.end(), last,
                                [](const std::pair<uint64_t, uint64_t>& r, uint64_t value) { return r.first < value; });
    if (begin == end) return;
    // What is left of the first and the last run met.
    const std::pair<uint64_t, uint64_t> head{begin->first, first > begin->first ? first - begin->first : 0};
    const uint64_t tailEnd = (end - 1)->first + (end - 1)->second;
    const std::pair<uint64_t, uint64_t> tail{last, tailEnd > last ? tailEnd - last : 0};
    for (auto it = begin; it != end; ++it) count_ -= it->second;
    std::pair<uint64_t, uint64_t> keep[2];
    size_t kept = 0;
    if (head.second != 0) keep[kept++] = head;
    if (tail.second != 0) keep[kept++] = tail;
    for (size_t i = 0; i < kept; ++i) count_ += keep[i].second;
    const auto met = static_cast<size_t>(end - begin);
    // Two pieces from one run need an extra slot, which the copy and erase below could not
    // provide.
    if (kept > met) { // one run split in two
        *begin = keep[0];
        runs_.insert(begin + 1, keep[1]);
        return;
    }
    // The pieces overwrite the first runs met and the rest are erased; with no piece left, all the
    // runs met go.
    std::copy(keep, keep + kept, begin);
    runs_.erase(begin + static_cast<std::ptrdiff_t>(kept), end);
}

// Opens a gap at `start` for a positive delta and closes one for a negative. With runs (3,2) and
// (8,4), shift(8, -3) finds rows 5 to 7 empty, moves the second run to 5 and joins both into
// (3,6).
void MFExpandedRowsMap::RowRuns::shift(uint64_t start, int64_t delta) {
    if (delta == 0 || runs_.empty()) return;
    if (delta < 0) {
        uint64_t length = static_cast<uint64_t>(-delta);
        uint64_t begin = start >= length ? start - length : 0;
        // Clears the window first, so that moved rows cannot land on runs still there. It also
        // cuts any run that crosses `start`, which is why the split below is not needed for a
        // negative delta.
        remove(begin, start - begin);
    }
    auto it = firstEndingAfter(runs_, start);
    if (it == runs_.end()) return;
    if (it->first < start) { // split at start (only a positive shift finds one)
        const uint64_t end = it->first + it->second;
        // Cuts one run into two of the same total length, so count_ stays as it is.
        it->second = start - it->first;
        it = runs_.insert(it + 1, {start, end - start});
    }
    // The moved runs keep their distances from one another, so only the first of them can come to
    // touch a run that stayed.
    for (auto r = it; r != runs_.end(); ++r) r->first = static_cast<uint64_t>(static_cast<int64_t>(r->first) + delta);
    // Shifted down onto the rows just before the vacated window, the first
    // moved run joins the run that ends there.
    if (delta < 0 && it != runs_.begin()) {
        auto before = it - 1;
        if (before->first + before->second == it->first) {
            before->second += it->second;
            runs_.erase(it);
        }
    }
}

// With the run (8,4), row 5 gives (8,4) and row 10 gives (10,2). A result that starts at `row`
// therefore means the row is expanded, not that a run begins there.
std::optional<std::pair<uint64_t, uint64_t>> MFExpandedRowsMap::RowRuns::runAtOrAfter(uint64_t row) const {
    auto it = firstEndingAfter(runs_, row);
    if (it == runs_.end()) return std::nullopt;
    if (it->first >= row) return *it;
    return std::make_pair(row, it->first + it->second - row);
}

// Writes rows, not lengths: runs (2,2) and (8,1) give "[2-3, 8]".
std::string MFExpandedRowsMap::RowRuns::description() const {
    std::string out = "[";
    for (const auto& r : runs_) {
        if (out.size() > 1) out += ", ";
        out += std::to_string(r.first);
        if (r.second > 1) out += "-" + std::to_string(r.first + r.second - 1);
    }
    return out + "]";
}

// ---- Roots -----------------------------------------------------------------------

void MFExpandedRowsMap::removeAllExpandedRows() {
    expandedTableRows_.clear();
    indexMap_->removeAllKeys();
    expandedCount_ = 0;
    emptyRangeCount_ = 0;
}

// The object stored with a key is a bool set by _insertRootRow; the pointer form of any_cast
// yields null instead of throwing if it holds something else, which counts as not pending.
bool MFExpandedRowsMap::isPendingKey(int64_t key) const {
    const bool* pending = std::any_cast<bool>(&indexMap_->objectForKey(key));
    return pending && *pending;
}

// Opens the gap before filling it, as the rows below would otherwise be taken for the new entries.
// For root 4 with 3 entries, rows and keys from 5 on move to 8 on, and rows 5 to 7 become
// expanded. With 0 entries nothing moves and the key is marked pending. The two counters are left
// to the caller.
void MFExpandedRowsMap::_insertRootRow(uint64_t rootRow, int64_t key, uint64_t numEntries) {
    expandedTableRows_.shift(rootRow + 1, static_cast<int64_t>(numEntries));
    expandedTableRows_.add(rootRow + 1, numEntries);
    indexMap_->shiftKeysStartingAtIndexBy(rootRow + 1, static_cast<int64_t>(numEntries));
    indexMap_->addKeyAtIndexObject(key, rootRow, std::any(numEntries == 0));
}

// Undoes _insertRootRow for the entries, while the root row itself stays in the table. For the run
// (5,3), row 8 and those below move up to 5. expandedCount_ is left to the caller, since a moved
// root in a batch keeps its share of it.
void MFExpandedRowsMap::_removeRootRow(uint64_t rootRow, std::pair<uint64_t, uint64_t> run) {
    const uint64_t end = run.first + run.second;
    expandedTableRows_.remove(run.first, run.second);
    expandedTableRows_.shift(end, -static_cast<int64_t>(run.second));
    // The key is removed by the call inside this check, so the line cannot be dropped as a mere
    // assertion.
    check(indexMap_->removeKeyAtIndex(rootRow), "This key must have existed");
    check(!indexMap_->hasKeyAtIndex(rootRow), "was not deleted");
    indexMap_->shiftKeysStartingAtIndexBy(end, -static_cast<int64_t>(run.second));
}

void MFExpandedRowsMap::addEmptyRootRow(uint64_t rootRow, int64_t key) {
    _insertRootRow(rootRow, key, 0);
    ++emptyRangeCount_;
    _assertConsistency();
}

// Returns the table rows the entries take, rootRow + 1 to rootRow + numEntries. At least one entry
// is required: with 0 no run appears and the range check below stops the program.
MFExpandedRowsMap::IndexPaths MFExpandedRowsMap::expandFromRootRowKeyNumEntries(uint64_t rootRow, int64_t key,
                                                                               uint64_t numEntries) {
    IndexPaths paths;
    paths.reserve(numEntries);
    for (uint64_t i = 1; i <= numEntries; ++i) paths.push_back(rowPath(rootRow + i));
    const uint64_t rowsBefore = expandedTableRows_.count();
    const size_t runsBefore = expandedTableRows_.runCount();
    expandedCount_ += numEntries;
    _insertRootRow(rootRow, key, numEntries);
    check(expandedTableRows_.count() == rowsBefore + numEntries, "We just added entries");
    // Fails too when the root was already open, because its old rows, pushed down, would touch the
    // new ones and merge with them into one run.
    check(expandedTableRows_.runCount() == runsBefore + 1, "We just added one range");
    check(indexMap_->hasKeyAtIndex(rootRow) && indexMap_->keyAtIndex(rootRow) == key, "insert to index map failed");
    _assertConsistency();
    return paths;
}

// The key is stored again at the same row, now with its pending flag false. The counter must drop
// first, because the call ends in _assertConsistency, which compares it with the flags.
MFExpandedRowsMap::IndexPaths MFExpandedRowsMap::expandFromKeyNumEntries(int64_t key, uint64_t numEntries) {
    const uint64_t rootRow = indexMap_->indexOfKey(key);
    check(isPendingKey(key), "Can only expand empty sections");
    --emptyRangeCount_;
    return expandFromRootRowKeyNumEntries(rootRow, key, numEntries);
}

// The run may be the clipped end of a longer one. updateRowsForContext depends on that when two
// threads' runs have briefly merged.
std::pair<uint64_t, uint64_t> MFExpandedRowsMap::_rangeStartingAt(uint64_t row) const {
    auto run = expandedTableRows_.runAtOrAfter(row);
    check(run.has_value(), "No range found");
    check(run->first == row, "This was not the range we were looking for");
    return *run;
}

// A pending root has no rows, so dropping its key is enough and nothing below it moves.
void MFExpandedRowsMap::removeExpandedRowsFromRootRow(uint64_t rootRow) {
    const int64_t key = indexMap_->keyAtIndex(rootRow);
    if (isPendingKey(key)) {
        indexMap_->removeKeyAtIndex(rootRow);
        --emptyRangeCount_;
    } else {
        auto run = expandedTableRows_.runAtOrAfter(rootRow + 1);
        check(run && run->first == rootRow + 1, "This doesn't make sense...");
        expandedCount_ -= run->second;
        _removeRootRow(rootRow, *run);
    }
    _assertConsistency();
}

// Entries are added or dropped at the end of the root's run. For root 4 with the run (5,3), a new
// count of 5 moves rows from 8 on down by 2 and add fills (5,5); a count of 2 drops row 7 and
// moves the rest up by 1. A pending root has no run, so a count other than 0 stops the program
// here; it is opened with expandFromKeyNumEntries.
void MFExpandedRowsMap::setNumEntriesForRootRow(uint64_t numEntries, uint64_t rootRow) {
    if (numEntries == 0) {
        removeExpandedRowsFromRootRow(rootRow);
        return;
    }
    check(indexMap_->hasKeyAtIndex(rootRow), "We don't have a key for that rootRow");
    const auto run = _rangeStartingAt(rootRow + 1);
    const uint64_t current = run.second;
    const int64_t delta = static_cast<int64_t>(numEntries) - static_cast<int64_t>(current);
    expandedCount_ = static_cast<uint64_t>(static_cast<int64_t>(expandedCount_) + delta);
    expandedTableRows_.shift(rootRow + current + 1, delta);
    expandedTableRows_.add(rootRow + 1, numEntries);
    indexMap_->shiftKeysStartingAtIndexBy(rootRow + current + 1, delta);
    _assertConsistency();
}

// ---- Queries ---------------------------------------------------------------------

uint64_t MFExpandedRowsMap::numberOfExpandedRowsForRootRow(uint64_t rootRow) const {
    // The second test turns away a row that is itself an entry, for which the clipped run would
    // give the number of entries left below it.
    if (!expandedTableRows_.contains(rootRow + 1) || expandedTableRows_.contains(rootRow)) return 0;
    auto run = expandedTableRows_.runAtOrAfter(rootRow + 1);
    return run ? run->second : 0;
}

uint64_t MFExpandedRowsMap::numberOfExpandedRowsForKey(int64_t key) const {
    if (isPendingKey(key)) return 0;
    return numberOfExpandedRowsForRootRow(indexMap_->indexOfKey(key));
}

MFExpandedRowsMap::IndexPaths MFExpandedRowsMap::indexPathsForEntriesFromRootRow(uint64_t rootRow) const {
    check(indexMap_->hasKeyAtIndex(rootRow), "indexMap has no key for this root row");
    const uint64_t n = numberOfExpandedRowsForRootRow(rootRow);
    IndexPaths paths;
    for (uint64_t r = rootRow + 1; r <= rootRow + n && expandedTableRows_.contains(r); ++r) paths.push_back(rowPath(r));
    check(paths.size() == n, "off by x");
    return paths;
}

MFExpandedRowsMap::IndexPaths MFExpandedRowsMap::indexPathsForAllEntries() const {
    IndexPaths paths;
    for (const auto& run : expandedTableRows_.runs())
        for (uint64_t i = 0; i < run.second; ++i) paths.push_back(rowPath(run.first + i));
    return paths;
}

// Searches from the bottom for the nearest run that starts at or above the row. The row must be an
// expanded one: a plain row further down would get that run's root as well.
std::optional<tv::TVIndexPath> MFExpandedRowsMap::rootIndexPathForExpandedRow(uint64_t row) const {
    const auto& runs = expandedTableRows_.runs();
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        if (it->first > row) continue;
        if (it->first == 0) return std::nullopt;
        return rowPath(it->first - 1);
    }
    return std::nullopt;
}

std::vector<std::pair<int64_t, uint64_t>> MFExpandedRowsMap::keysAndRootRows() const {
    std::vector<std::pair<int64_t, uint64_t>> out;
    out.reserve(indexMap_->count());
    indexMap_->forEachKeyIndexAndObject([&](int64_t key, uint64_t index, const std::any&) { out.emplace_back(key, index); });
    return out;
}

// Adds up the entries of the roots above the list row. With runs (2,2) and (6,3), list row 3
// passes the first run and stops at the second, whose root is table row 5 = 3 + 2; list row 4
// passes both and gives 9. A negative row comes back unchanged.
tv::TVIndexPath MFExpandedRowsMap::offsetIndexPath(const IndexPath& listIndexPath) const {
    if (listIndexPath.row() < 0) return listIndexPath;
    const uint64_t list = static_cast<uint64_t>(listIndexPath.row());
    uint64_t offset = 0;
    for (const auto& run : expandedTableRows_.runs()) {
        if (run.first != 0 && run.first - 1 >= list + offset) break;
        offset += run.second;
    }
    const uint64_t table = list + offset;
    if (expandedTableRows_.contains(table)) {
        MFProgrammingError("A index path from the mall should not be in a expanded range, mallIndexPath=" +
                           listIndexPath.description() + " result=" + rowPath(table, listIndexPath.section()).description() +
                           " expanded=" + expandedTableRows_.description());
    }
    return rowPath(table, listIndexPath.section());
}

// The reverse of offsetIndexPath: with runs (2,2) and (6,3), table row 9 has 5 entries above it
// and gives list row 4. An expanded row has no list row and stops the program.
tv::TVIndexPath MFExpandedRowsMap::unOffsetIndexPath(const IndexPath& tableIndexPath) const {
    if (tableIndexPath.row() < 0 || expandedTableRows_.count() == 0) return tableIndexPath;
    const uint64_t table = static_cast<uint64_t>(tableIndexPath.row());
    check(!expandedTableRows_.contains(table), "Cannot map expanded rows to mall");
    uint64_t below = 0;
    for (const auto& run : expandedTableRows_.runs()) {
        if (run.first >= table) break;
        below += std::min(run.second, table - run.first);
    }
    return rowPath(table - below, tableIndexPath.section());
}

bool MFExpandedRowsMap::isExpandedRow(uint64_t row) const {
    return expandedCount_ != 0 && expandedTableRows_.contains(row);
}

// Negative rows are turned away before the cast, which would make them huge row numbers.
bool MFExpandedRowsMap::isExpandedIndexPath(const std::optional<IndexPath>& indexPath) const {
    return indexPath && indexPath->row() >= 0 && isExpandedRow(static_cast<uint64_t>(indexPath->row()));
}

bool MFExpandedRowsMap::isRootRow(uint64_t row) const {
    if (expandedCount_ == 0) return false;
    return !expandedTableRows_.contains(row) && expandedTableRows_.contains(row + 1);
}

bool MFExpandedRowsMap::isRootIndexPath(const std::optional<IndexPath>& indexPath) const {
    return indexPath && indexPath->row() >= 0 && isRootRow(static_cast<uint64_t>(indexPath->row()));
}

// ---- Following a batch -------------------------------------------------------------

void MFExpandedRowsMap::updateRowsForContext(const MMRowsChangedContext& context,
                                             const std::map<int64_t, IndexPath>& destinations,
                                             std::shared_ptr<MMRowsChangedContext>* cascadedContext,
                                             std::vector<int64_t>* removedKeys) {
    std::vector<int64_t> removedKeysLocal;
    std::vector<int64_t>& removed = removedKeys ? *removedKeys : removedKeysLocal;
    removed.clear();
    // Removed and relocated paths are numbered before the batch and can be kept. Inserted and
    // destination paths depend on where the entries end up, so they are rebuilt in the second
    // pass.
    auto cascaded = context.copy();
    cascaded->insertedIndexPaths.clear();
    cascaded->destinationIndexPaths.clear();
    if (cascadedContext) *cascadedContext = cascaded;

    const uint64_t rowsBefore = expandedTableRows_.count();
    const size_t runsBefore = expandedTableRows_.runCount();

    // Reads the map as it is at the moment of the call, so every path has to be converted before
    // the first change below.
    auto listRow = [&](const IndexPath& p) { return static_cast<uint64_t>(unOffsetIndexPath(p).row()); };
    std::set<uint64_t> oldRows;
    for (const auto& p : context.removedIndexPaths) oldRows.insert(listRow(p));
    for (const auto& p : context.relocatedIndexPaths) oldRows.insert(listRow(p));
    std::map<uint64_t, int64_t> keyOfDestinationRow;
    for (const auto& [key, path] : destinations) keyOfDestinationRow[listRow(path)] = key;
    std::set<uint64_t> newRows;
    std::set<uint64_t> destinationRows;
    for (const auto& p : context.insertedIndexPaths) newRows.insert(listRow(p));
    for (const auto& p : context.destinationIndexPaths) {
        newRows.insert(listRow(p));
        destinationRows.insert(listRow(p));
    }

    std::set<int64_t> unmovedKeys;
    // Entry counts of open roots taken out in the first pass, waiting for their destination in the
    // second.
    std::map<int64_t, uint64_t> movedRoots;
    uint64_t removedRuns = 0;
    uint64_t removedRows = 0;

    // Bottom up, so that the rows above are still where they were and each t is a table row from
    // before the batch. Taken from the top, removing list row 1 would make list row 3 name a
    // different row.
    for (auto it = oldRows.rbegin(); it != oldRows.rend(); ++it) {
        const uint64_t t = static_cast<uint64_t>(offsetIndexPath(rowPath(*it)).row());
        check(!expandedTableRows_.contains(t), "Can't remove a expanded index path");
        if (indexMap_->hasKeyAtIndex(t)) {
            const int64_t key = indexMap_->keyAtIndex(t);
            auto dest = destinations.find(key);
            // The root's destination is the row it already has, so it keeps its entries and its
            // key, and the second pass turns the move into an update.
            if (dest != destinations.end() && dest->second.row() == static_cast<int64_t>(t)) {
                unmovedKeys.insert(key);
                continue;
            }
            if (isPendingKey(key)) {
                // A thread still loading whose row left or moved: it can no
                // longer open where it was, so it closes without rows.
                indexMap_->removeKeyAtIndex(t);
                --emptyRangeCount_;
                removed.push_back(key);
            }
        }
        expandedTableRows_.shift(t + 1, -1);
        // The shift has pulled the rows below onto t, so t is expanded exactly when the removed
        // row was an open root. Its run may now touch that of the thread above: roots 0 and 3 with
        // rows 1-2 and 4-5 give rows 1-4 as one run, from which _rangeStartingAt(3) still cuts the
        // right (3,2).
        if (expandedTableRows_.contains(t)) {
            const auto run = _rangeStartingAt(t);
            check(indexMap_->hasKeyAtIndex(t), "This key must have existed");
            const int64_t key = indexMap_->keyAtIndex(t);
            if (destinations.count(key)) {
                // expandedCount_ is not lowered here, since the entries come back at the
                // destination.
                movedRoots[key] = run.second;
            } else {
                expandedCount_ -= run.second;
                removed.push_back(key);
            }
            ++removedRuns;
            removedRows += run.second;
            // The keys have not yet made the shift by one that the runs have. This does no harm,
            // as no key lies on an entry row, and the line after the block catches up.
            _removeRootRow(t, run);
            insertRows(cascaded->removedIndexPaths, t + 1, run.second);
        }
        indexMap_->shiftKeysStartingAtIndexBy(t + 1, -1);
    }

    // Top down, so that everything above a list row is already in its final place when the row is
    // translated.
    for (uint64_t l : newRows) {
        const uint64_t t = static_cast<uint64_t>(offsetIndexPath(rowPath(l)).row());
        check(!expandedTableRows_.contains(t), "Can't insert into a expanded range");
        auto keyIt = keyOfDestinationRow.find(l);
        const int64_t key = keyIt == keyOfDestinationRow.end() ? 0 : keyIt->second;
        const bool fromDestination = destinationRows.count(l) != 0;
        // A root that stayed put is still in the map, so no row is opened for it; it is reported
        // as updated instead of moved.
        if (unmovedKeys.count(key) && cascaded->relocatedIndexPaths.count(rowPath(t))) {
            check(fromDestination, "This only makes sense if it was a destionation");
            cascaded->relocatedIndexPaths.erase(rowPath(t));
            cascaded->updatedIndexPaths.insert(rowPath(t));
            continue;
        }
        // Opens one row for the list row itself; the entries of a moved root get their own gap
        // from _insertRootRow.
        expandedTableRows_.shift(t, 1);
        indexMap_->shiftKeysStartingAtIndexBy(t, 1);
        if (!fromDestination) {
            cascaded->insertedIndexPaths.insert(rowPath(t));
            continue;
        }
        // A moved row outside any thread has no key; only a moved root
        // carries its entries along.
        auto moved = key != 0 ? movedRoots.find(key) : movedRoots.end();
        if (moved != movedRoots.end()) {
            const uint64_t n = moved->second;
            check(n != 0, "This row range must have existed and be non-0 length");
            --removedRuns;
            removedRows -= n;
            _insertRootRow(t, key, n);
            // The entries of a moved root are reported as removed and inserted, while the root row
            // alone is reported as moved.
            insertRows(cascaded->insertedIndexPaths, t + 1, n);
            movedRoots.erase(moved);
        }
        cascaded->destinationIndexPaths.insert(rowPath(t));
    }

    // Both totals cover closed roots only, as a reopened one has been taken off again. A moved
    // root that found no destination would leave expandedCount_ too high and fail in
    // _assertConsistency.
    check(expandedTableRows_.count() == rowsBefore - removedRows, "Before != after count of expanded rows");
    check(expandedTableRows_.runCount() == runsBefore - removedRuns, "Before != after count of expanded ranges");
    _assertConsistency();
}

// ---- Walking and checks ------------------------------------------------------------

void MFExpandedRowsMap::enumerateRowsInRange(
    uint64_t location, uint64_t length,
    const std::function<void(uint64_t, uint64_t, uint64_t, RowKind, bool*)>& block) const {
    // The walk counts table rows from the top and so cannot start in the middle. The map does not
    // know how long the list is, so `length` must not exceed it. With a root at row 1 and 2
    // entries, the table rows come as 0, 2, 3, 1, 4, and a pending root comes as a plain row.
    check(location == 0, "This method only supports 0-based ranges for now");
    bool stop = false;
    uint64_t list = 0;
    uint64_t table = 0;
    while (!stop && list < length) {
        if (isRootRow(table)) {
            const uint64_t root = table;
            const uint64_t n = numberOfExpandedRowsForRootRow(root);
            for (uint64_t i = 0; i < n && !stop; ++i) block(list, root + 1 + i, i, kRowEntry, &stop);
            if (stop) break;
            block(list, root, kNotFound, kRowRoot, &stop);
            table = root + n + 1;
        } else {
            block(list, table, kNotFound, kRowPlain, &stop);
            ++table;
        }
        ++list;
    }
}

std::string MFExpandedRowsMap::debugDescription() const {
    return "<MFExpandedRowsMap " + expandedTableRows_.description() + " " + indexMap_->description() + ">";
}

void MFExpandedRowsMap::_assertConsistency() const {
    check(emptyRangeCount_ >= 0, "Cannot have negative empty ranges, probably double call to expandFromKey:numEntries:");
    check(expandedCount_ == expandedTableRows_.count(), "index set count is off");
    // Each key that is not pending owns exactly one run.
    check(static_cast<int64_t>(indexMap_->count()) - emptyRangeCount_ == static_cast<int64_t>(expandedTableRows_.runCount()),
          "Key count is off");
    check(!expandedTableRows_.contains(0), "Can't contain index 0, that would be the root row for the first expansion");
    // Runs against their roots stop the program on the maker's development
    // devices only. The walk is cheap; reading the device's setting is not,
    // so it is read only when the walk finds a fault.
    if (const char* fault = _runsAgainstRootsFault(); fault && letteraid::MFIsInternalDevice()) MFProgrammingError(fault);
}

const char* MFExpandedRowsMap::_runsAgainstRootsFault() const {
    const auto& runs = expandedTableRows_.runs();
    for (const auto& run : runs)
        if (run.second < 2) return "range.length should be >= 2";
    // Both ascending: the rows of the keys with entries, and the row above
    // each run (no run starts at row 0, checked before).
    int64_t pending = 0;
    // Walks keys and runs side by side: a pending key leaves the run where it is, any other key
    // uses one up. The walk goes on after a mismatch, so the number of pending keys is still
    // complete for the test after it.
    bool inSync = true;
    auto run = runs.begin();
    indexMap_->forEachKeyIndexAndObject([&](int64_t, uint64_t index, const std::any& object) {
        const bool* isPending = std::any_cast<bool>(&object);
        if (isPending && *isPending) {
            ++pending;
        } else if (run == runs.end() || run++->first - 1 != index) {
            inSync = false;
        }
    });
    if (pending != emptyRangeCount_) return "Empty ranges are out of sync";
    // Runs left over here have no key above them.
    if (!inSync || run != runs.end()) return "These two should be exactly in sync";
    return nullptr;
}

} // namespace tessel::quillon
