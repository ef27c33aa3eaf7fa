#include "mail/app/conversation/mf_expanded_rows_map.h"

#include <algorithm>

#include "mail/app/model/mf_programming_error.h"
#include "platform/letteraid/letteraid.h"

namespace tessel::quillon {

namespace {

tv::TVIndexPath rowPath(uint64_t row, int64_t section = 0) {
    return tv::TVIndexPath::indexPathForRowInSection(static_cast<int64_t>(row), section);
}

void check(bool condition, const char* text) {
    if (!condition) MFProgrammingError(text);
}

} // namespace

// ---- Runs of expanded rows ---------------------------------------------------

bool MFExpandedRowsMap::RowRuns::contains(uint64_t row) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), row,
                               [](uint64_t value, const std::pair<uint64_t, uint64_t>& r) { return value < r.first; });
    if (it == runs_.begin()) return false;
    --it;
    return row - it->first < it->second;
}

void MFExpandedRowsMap::RowRuns::add(uint64_t first, uint64_t length) {
    if (length == 0) return;
    uint64_t last = first + length; // one past
    std::vector<std::pair<uint64_t, uint64_t>> out;
    out.reserve(runs_.size() + 1);
    bool placed = false;
    for (const auto& r : runs_) {
        uint64_t rEnd = r.first + r.second;
        if (rEnd < first) {
            out.push_back(r);
        } else if (r.first > last) {
            if (!placed) {
                out.emplace_back(first, last - first);
                placed = true;
            }
            out.push_back(r);
        } else { // touching or overlapping: merge
            first = std::min(first, r.first);
            last = std::max(last, rEnd);
        }
    }
    if (!placed) out.emplace_back(first, last - first);
    runs_ = std::move(out);
    count_ = 0;
    for (const auto& r : runs_) count_ += r.second;
}

void MFExpandedRowsMap::RowRuns::remove(uint64_t first, uint64_t length) {
    if (length == 0) return;
    uint64_t last = first + length;
    std::vector<std::pair<uint64_t, uint64_t>> out;
    out.reserve(runs_.size() + 1);
    count_ = 0;
    for (const auto& r : runs_) {
        uint64_t rEnd = r.first + r.second;
        if (rEnd <= first || r.first >= last) {
            out.push_back(r);
        } else {
            if (r.first < first) out.emplace_back(r.first, first - r.first);
            if (rEnd > last) out.emplace_back(last, rEnd - last);
        }
    }
    runs_ = std::move(out);
    for (const auto& r : runs_) count_ += r.second;
}

void MFExpandedRowsMap::RowRuns::shift(uint64_t start, int64_t delta) {
    if (delta == 0 || runs_.empty()) return;
    if (delta < 0) {
        uint64_t length = static_cast<uint64_t>(-delta);
        uint64_t begin = start >= length ? start - length : 0;
        remove(begin, start - begin);
    }
    std::vector<std::pair<uint64_t, uint64_t>> moved;
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    for (const auto& r : runs_) {
        uint64_t rEnd = r.first + r.second;
        if (rEnd <= start) {
            kept.push_back(r);
        } else if (r.first >= start) {
            moved.emplace_back(static_cast<uint64_t>(static_cast<int64_t>(r.first) + delta), r.second);
        } else { // split at start
            kept.emplace_back(r.first, start - r.first);
            moved.emplace_back(static_cast<uint64_t>(static_cast<int64_t>(start) + delta), rEnd - start);
        }
    }
    runs_ = std::move(kept);
    count_ = 0;
    for (const auto& r : runs_) count_ += r.second;
    for (const auto& r : moved) add(r.first, r.second);
}

std::optional<std::pair<uint64_t, uint64_t>> MFExpandedRowsMap::RowRuns::runAtOrAfter(uint64_t row) const {
    for (const auto& r : runs_) {
        uint64_t rEnd = r.first + r.second;
        if (rEnd <= row) continue;
        if (r.first >= row) return r;
        return std::make_pair(row, rEnd - row);
    }
    return std::nullopt;
}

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

bool MFExpandedRowsMap::isPendingKey(int64_t key) const {
    const bool* pending = std::any_cast<bool>(&indexMap_->objectForKey(key));
    return pending && *pending;
}

void MFExpandedRowsMap::_insertRootRow(uint64_t rootRow, int64_t key, uint64_t numEntries) {
    expandedTableRows_.shift(rootRow + 1, static_cast<int64_t>(numEntries));
    expandedTableRows_.add(rootRow + 1, numEntries);
    indexMap_->shiftKeysStartingAtIndexBy(rootRow + 1, static_cast<int64_t>(numEntries));
    indexMap_->addKeyAtIndexObject(key, rootRow, std::any(numEntries == 0));
}

void MFExpandedRowsMap::_removeRootRow(uint64_t rootRow, std::pair<uint64_t, uint64_t> run) {
    const uint64_t end = run.first + run.second;
    expandedTableRows_.remove(run.first, run.second);
    expandedTableRows_.shift(end, -static_cast<int64_t>(run.second));
    check(indexMap_->removeKeyAtIndex(rootRow), "This key must have existed");
    check(!indexMap_->hasKeyAtIndex(rootRow), "was not deleted");
    indexMap_->shiftKeysStartingAtIndexBy(end, -static_cast<int64_t>(run.second));
}

void MFExpandedRowsMap::addEmptyRootRow(uint64_t rootRow, int64_t key) {
    _insertRootRow(rootRow, key, 0);
    ++emptyRangeCount_;
    _assertConsistency();
}

MFExpandedRowsMap::IndexPaths MFExpandedRowsMap::expandFromRootRowKeyNumEntries(uint64_t rootRow, int64_t key,
                                                                               uint64_t numEntries) {
    IndexPaths paths;
    for (uint64_t i = 1; i <= numEntries; ++i) paths.push_back(rowPath(rootRow + i));
    const uint64_t rowsBefore = expandedTableRows_.count();
    const size_t runsBefore = expandedTableRows_.runCount();
    expandedCount_ += numEntries;
    _insertRootRow(rootRow, key, numEntries);
    check(expandedTableRows_.count() == rowsBefore + numEntries, "We just added entries");
    check(expandedTableRows_.runCount() == runsBefore + 1, "We just added one range");
    check(indexMap_->hasKeyAtIndex(rootRow) && indexMap_->keyAtIndex(rootRow) == key, "insert to index map failed");
    _assertConsistency();
    return paths;
}

MFExpandedRowsMap::IndexPaths MFExpandedRowsMap::expandFromKeyNumEntries(int64_t key, uint64_t numEntries) {
    const uint64_t rootRow = indexMap_->indexOfKey(key);
    check(isPendingKey(key), "Can only expand empty sections");
    --emptyRangeCount_;
    return expandFromRootRowKeyNumEntries(rootRow, key, numEntries);
}

std::pair<uint64_t, uint64_t> MFExpandedRowsMap::_rangeStartingAt(uint64_t row) const {
    auto run = expandedTableRows_.runAtOrAfter(row);
    check(run.has_value(), "No range found");
    check(run->first == row, "This was not the range we were looking for");
    return *run;
}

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
    indexMap_->enumerateKeysAndIndexesUsingBlock([&](int64_t key, uint64_t index, bool*) { out.emplace_back(key, index); });
    return out;
}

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
    auto cascaded = context.copy();
    cascaded->insertedIndexPaths.clear();
    cascaded->destinationIndexPaths.clear();
    if (cascadedContext) *cascadedContext = cascaded;

    const uint64_t rowsBefore = expandedTableRows_.count();
    const size_t runsBefore = expandedTableRows_.runCount();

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
    std::map<int64_t, uint64_t> movedRoots;
    uint64_t removedRuns = 0;
    uint64_t removedRows = 0;

    for (auto it = oldRows.rbegin(); it != oldRows.rend(); ++it) {
        const uint64_t t = static_cast<uint64_t>(offsetIndexPath(rowPath(*it)).row());
        check(!expandedTableRows_.contains(t), "Can't remove a expanded index path");
        if (indexMap_->hasKeyAtIndex(t)) {
            const int64_t key = indexMap_->keyAtIndex(t);
            auto dest = destinations.find(key);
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
        if (expandedTableRows_.contains(t)) {
            const auto run = _rangeStartingAt(t);
            check(indexMap_->hasKeyAtIndex(t), "This key must have existed");
            const int64_t key = indexMap_->keyAtIndex(t);
            if (destinations.count(key)) {
                movedRoots[key] = run.second;
            } else {
                expandedCount_ -= run.second;
                removed.push_back(key);
            }
            ++removedRuns;
            removedRows += run.second;
            _removeRootRow(t, run);
            for (uint64_t i = 1; i <= run.second; ++i) cascaded->removedIndexPaths.insert(rowPath(t + i));
        }
        indexMap_->shiftKeysStartingAtIndexBy(t + 1, -1);
    }

    for (uint64_t l : newRows) {
        const uint64_t t = static_cast<uint64_t>(offsetIndexPath(rowPath(l)).row());
        check(!expandedTableRows_.contains(t), "Can't insert into a expanded range");
        auto keyIt = keyOfDestinationRow.find(l);
        const int64_t key = keyIt == keyOfDestinationRow.end() ? 0 : keyIt->second;
        const bool fromDestination = destinationRows.count(l) != 0;
        if (unmovedKeys.count(key) && cascaded->relocatedIndexPaths.count(rowPath(t))) {
            check(fromDestination, "This only makes sense if it was a destionation");
            cascaded->relocatedIndexPaths.erase(rowPath(t));
            cascaded->updatedIndexPaths.insert(rowPath(t));
            continue;
        }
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
            for (uint64_t i = 1; i <= n; ++i) cascaded->insertedIndexPaths.insert(rowPath(t + i));
            movedRoots.erase(moved);
        }
        cascaded->destinationIndexPaths.insert(rowPath(t));
    }

    check(expandedTableRows_.count() == rowsBefore - removedRows, "Before != after count of expanded rows");
    check(expandedTableRows_.runCount() == runsBefore - removedRuns, "Before != after count of expanded ranges");
    _assertConsistency();
}

// ---- Walking and checks ------------------------------------------------------------

void MFExpandedRowsMap::enumerateRowsInRange(
    uint64_t location, uint64_t length,
    const std::function<void(uint64_t, uint64_t, uint64_t, RowKind, bool*)>& block) const {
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
    check(static_cast<int64_t>(indexMap_->count()) - emptyRangeCount_ == static_cast<int64_t>(expandedTableRows_.runCount()),
          "Key count is off");
    check(!expandedTableRows_.contains(0), "Can't contain index 0, that would be the root row for the first expansion");
    // Runs against their roots, row by row: a walk over every run and key
    // at each change, made on the maker's development devices only.
    if (!letteraid::MFIsInternalDevice()) return;
    std::set<uint64_t> runRoots;
    for (const auto& run : expandedTableRows_.runs()) {
        check(run.second >= 2, "range.length should be >= 2");
        runRoots.insert(run.first - 1);
    }
    int64_t pending = 0;
    std::set<uint64_t> keyedRoots;
    indexMap_->enumerateKeysIndexesAndObjectsUsingBlock([&](int64_t, uint64_t index, const std::any& object, bool*) {
        const bool* isPending = std::any_cast<bool>(&object);
        if (isPending && *isPending) {
            ++pending;
        } else {
            keyedRoots.insert(index);
        }
    });
    check(pending == emptyRangeCount_, "Empty ranges are out of sync");
    check(keyedRoots == runRoots, "These two should be exactly in sync");
}

} // namespace tessel::quillon
