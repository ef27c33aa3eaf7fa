// MFExpandedRowsMap: the bookkeeping of a table whose rows are a list
// model's rows plus, under some of them (roots), the extra rows of an opened
// thread. It knows which table rows are such expanded rows, which root owns
// them and under which thread key each root was opened, and translates row
// numbers between the table and the list model, across batches of row
// changes too. A passive structure of its owner, main thread, no locks.
// Every broken invariant stops the program with its fixed text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mail/app/conversation/mf_index_map.h"
#include "mail/app/model/message_mini_mall_observer.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

class MFExpandedRowsMap {
public:
    using IndexPath = tv::TVIndexPath;
    using IndexPaths = std::vector<IndexPath>;
    // Kind of a row in enumerateRowsInRange.
    enum RowKind : int { kRowPlain = 0, kRowEntry = 1, kRowRoot = 2 };
    static constexpr uint64_t kNotFound = UINT64_MAX;

    MFExpandedRowsMap() : indexMap_(MFIndexMap::indexMap()) {}

    bool hasExpandedRows() const { return expandedCount_ != 0; }
    uint64_t numberOfExpandedRows() const { return expandedCount_; }
    // Pending roots included.
    uint64_t numberOfRootRows() const { return indexMap_->count(); }
    int64_t emptyRangeCount() const { return emptyRangeCount_; }
    void removeAllExpandedRows();

    // A root whose thread is still loading: keyed, no entries yet.
    void addEmptyRootRow(uint64_t rootRow, int64_t key);
    // Gives a pending root its n entries.
    IndexPaths expandFromKeyNumEntries(int64_t key, uint64_t numEntries);
    IndexPaths expandFromRootRowKeyNumEntries(uint64_t rootRow, int64_t key, uint64_t numEntries);
    // The root row itself stays, as a plain row.
    void removeExpandedRowsFromRootRow(uint64_t rootRow);
    // 0 closes the root.
    void setNumEntriesForRootRow(uint64_t numEntries, uint64_t rootRow);

    uint64_t numberOfExpandedRowsForRootRow(uint64_t rootRow) const;
    uint64_t numberOfExpandedRowsForKey(int64_t key) const;
    IndexPaths indexPathsForEntriesFromRootRow(uint64_t rootRow) const;
    IndexPaths indexPathsForAllEntries() const;
    std::optional<IndexPath> rootIndexPathForExpandedRow(uint64_t row) const;
    int64_t keyForRootRow(uint64_t rootRow) const { return indexMap_->keyAtIndex(rootRow); }
    uint64_t rootRowForKey(int64_t key) const { return indexMap_->indexOfKey(key); }
    bool hasKey(int64_t key) const { return indexMap_->hasKey(key); }
    bool hasKeyAtRow(uint64_t row) const { return indexMap_->hasKeyAtIndex(row); }
    // Every key with its root row, ascending by row.
    std::vector<std::pair<int64_t, uint64_t>> keysAndRootRows() const;

    // List → table and table → list; both keep the section.
    IndexPath offsetIndexPath(const IndexPath& listIndexPath) const;
    IndexPath unOffsetIndexPath(const IndexPath& tableIndexPath) const;
    bool isExpandedRow(uint64_t row) const;
    bool isExpandedIndexPath(const std::optional<IndexPath>& indexPath) const;
    // Not expanded, and the next row is (pending roots are not roots here).
    bool isRootRow(uint64_t row) const;
    bool isRootIndexPath(const std::optional<IndexPath>& indexPath) const;

    // Follows a batch of list changes whose paths were translated with the
    // map as it stands: afterwards the map describes the table after the
    // batch, `cascadedContext` the same batch for the table (expanded rows
    // included) and `removedKeys` every thread whose root left the list.
    // `destinations` maps the thread key at each destination path to it.
    void updateRowsForContext(const MMRowsChangedContext& context, const std::map<int64_t, IndexPath>& destinations,
                              std::shared_ptr<MMRowsChangedContext>* cascadedContext, std::vector<int64_t>* removedKeys);

    // Walks the first `length` list rows in table order: (list row, table
    // row, entry number or kNotFound, kind, stop); a root is reported after
    // its entries.
    void enumerateRowsInRange(uint64_t location, uint64_t length,
                              const std::function<void(uint64_t, uint64_t, uint64_t, RowKind, bool*)>& block) const;

    std::string debugDescription() const;

private:
    // The expanded rows as maximal runs (first row, length), ascending.
    class RowRuns {
    public:
        uint64_t count() const { return count_; }
        size_t runCount() const { return runs_.size(); }
        const std::vector<std::pair<uint64_t, uint64_t>>& runs() const { return runs_; }
        bool contains(uint64_t row) const;
        void add(uint64_t first, uint64_t length);
        void remove(uint64_t first, uint64_t length);
        // Rows from `start` move by delta; a negative delta drops the rows
        // it moves over. No row moves below row 0: every caller shifts
        // down from a start of at least |delta|.
        void shift(uint64_t start, int64_t delta);
        // The first run at or after `row`, clipped to start no earlier.
        std::optional<std::pair<uint64_t, uint64_t>> runAtOrAfter(uint64_t row) const;
        void clear() {
            runs_.clear();
            count_ = 0;
        }
        std::string description() const;

    private:
        std::vector<std::pair<uint64_t, uint64_t>> runs_;
        uint64_t count_ = 0;
    };

    std::pair<uint64_t, uint64_t> _rangeStartingAt(uint64_t row) const;
    void _removeRootRow(uint64_t rootRow, std::pair<uint64_t, uint64_t> run);
    void _insertRootRow(uint64_t rootRow, int64_t key, uint64_t numEntries);
    bool isPendingKey(int64_t key) const;
    void _assertConsistency() const;
    // The first broken rule of runs against their roots, or null.
    const char* _runsAgainstRootsFault() const;

    uint64_t expandedCount_ = 0;
    int64_t emptyRangeCount_ = 0;
    RowRuns expandedTableRows_;
    std::shared_ptr<MFIndexMap> indexMap_;
};

} // namespace tessel::quillon
