// Index paths (section, row) and the bookkeeping of a batch update of a
// sectioned list, shared by the table and the collection view.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessel::tv {

// A row (table) or item (collection) in a section. A plain value: copy it,
// compare it, order it (section first, then row), hash it.
class TVIndexPath {
public:
    constexpr TVIndexPath() = default;
    constexpr TVIndexPath(int64_t section, int64_t row) : section_(section), row_(row) {}

    static constexpr TVIndexPath indexPathForRowInSection(int64_t row, int64_t section) { return {section, row}; }
    static constexpr TVIndexPath indexPathForItemInSection(int64_t item, int64_t section) { return {section, item}; }

    constexpr int64_t section() const { return section_; }
    constexpr int64_t row() const { return row_; }
    constexpr int64_t item() const { return row_; }

    constexpr auto operator<=>(const TVIndexPath&) const = default;
    constexpr bool operator==(const TVIndexPath&) const = default;

    // "<TVIndexPath: {section, row}>" style, short: "{0, 3}".
    std::string description() const;

private:
    int64_t section_ = 0;
    int64_t row_ = 0;
};

// A broken promise between a list view and its data source (an update whose
// counts do not add up, a cell that was not made); the list is left as it
// was before the call.
class TVInternalInconsistencyException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// What one batch collects: deletes and reloads name rows and sections as
// they were before the batch, inserts and move destinations as they are
// after it.
struct TVBatchUpdate {
    std::set<int64_t> deletedSections;
    std::set<int64_t> insertedSections;
    std::set<int64_t> reloadedSections;
    std::vector<std::pair<int64_t, int64_t>> movedSections;
    std::set<TVIndexPath> deletedRows;
    std::set<TVIndexPath> insertedRows;
    std::set<TVIndexPath> reloadedRows;
    std::vector<std::pair<TVIndexPath, TVIndexPath>> movedRows;

    bool empty() const;
};

// The outcome of checking a batch against the counts before and after it:
// where every old row went (or that it went away), and which new rows are
// fresh (inserted or reloaded, so they need new cells).
struct TVBatchUpdateMapping {
    std::vector<std::optional<int64_t>> sectionMap;            // old section -> new section
    std::vector<std::vector<std::optional<TVIndexPath>>> rowMap; // [old section][old row] -> new path
    std::set<TVIndexPath> freshRows;                            // new paths

    std::optional<TVIndexPath> map(const TVIndexPath& oldPath) const;
};

// Checks `update` against the row counts per section before (`before`) and
// after (`after`) it. Throws TVInternalInconsistencyException with the
// toolkit's "Invalid update: ..." or "attempt to ..." text when they do not
// agree; `noun` is "row" or "item", `container` "table view" or
// "collection view" for those texts.
TVBatchUpdateMapping TVResolveBatchUpdate(const TVBatchUpdate& update,
                                          const std::vector<int64_t>& before,
                                          const std::vector<int64_t>& after,
                                          const char* noun = "row",
                                          const char* container = "table view");

} // namespace tessel::tv

template <>
struct std::hash<tessel::tv::TVIndexPath> {
    size_t operator()(const tessel::tv::TVIndexPath& p) const noexcept {
        return std::hash<int64_t>()(p.section()) * 1000003u ^ std::hash<int64_t>()(p.row());
    }
};
