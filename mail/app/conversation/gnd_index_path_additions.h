// Row arithmetic on two-level index paths (section, row) shared by the
// expanded-rows bookkeeping, the loading order and the list's row updates.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

// The other's row minus this row within one section; across sections the
// largest (this section is smaller) or smallest (larger) signed value, so
// that paths of other sections sort as infinitely far.
int64_t mf_distanceTo(const tv::TVIndexPath& from, const tv::TVIndexPath& to);

// Where a path taken before a batch update ends up after it (removed rows
// numbered before, inserted rows after the change); none when it was
// itself removed.
std::optional<tv::TVIndexPath> mf_indexPathByAdjustingForInsertionsRemovals(const tv::TVIndexPath& path,
                                                                            const std::set<tv::TVIndexPath>& inserted,
                                                                            const std::set<tv::TVIndexPath>& removed);

// A contiguous block of rows from firstRow changes from oldObjects to
// newObjects: the rows of old objects that are gone and of new objects that
// were not there. Either out list may be null.
template <class T>
void mf_computeChangesWhenReplacingContiguousObjects(const std::vector<T>& oldObjects, const std::vector<T>& newObjects,
                                                     int64_t section, int64_t firstRow,
                                                     std::vector<tv::TVIndexPath>* deleted,
                                                     std::vector<tv::TVIndexPath>* inserted) {
    auto contains = [](const std::vector<T>& list, const T& value) {
        for (const auto& v : list)
            if (v == value) return true;
        return false;
    };
    auto collect = [&](const std::vector<T>& from, const std::vector<T>& other, std::vector<tv::TVIndexPath>* out) {
        if (!out) return;
        out->clear();
        for (size_t i = 0; i < from.size(); ++i)
            if (!contains(other, from[i]))
                out->push_back(tv::TVIndexPath::indexPathForRowInSection(firstRow + static_cast<int64_t>(i), section));
    };
    collect(oldObjects, newObjects, deleted);
    collect(newObjects, oldObjects, inserted);
}

} // namespace tessel::quillon
