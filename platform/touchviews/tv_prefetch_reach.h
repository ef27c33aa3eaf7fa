// Which rows or items a prefetch data source hears of, shared by the table
// and the collection view: those within one screen beyond the ones shown,
// in the direction of the last scroll (downwards at first), each once; and
// those withdrawn when they leave that reach without being shown. One that
// comes into view is neither. Main thread only.
#pragma once

#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_index_path.h"

#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace tessel::tv {

class TVPrefetchReach {
public:
    // Calls its argument with each item's path and vertical extent.
    using Visit = std::function<void(const TVIndexPath& path, double top, double height)>;
    using ForEachItem = std::function<void(const Visit& visit)>;
    struct Change {
        std::vector<TVIndexPath> announce;
        std::vector<TVIndexPath> withdraw;
    };

    // `view` is the part shown now, in content coordinates.
    Change update(const TVRect& view, const ForEachItem& items);
    // Everything announced and not yet shown (a reload or batch may renumber).
    std::vector<TVIndexPath> withdrawAll();
    // Forgets what was announced; the next update starts downwards.
    void clear() {
        waiting_.clear();
        lastOffset_ = std::numeric_limits<double>::lowest();
    }
    const std::set<TVIndexPath>& waiting() const { return waiting_; }

private:
    std::set<TVIndexPath> waiting_;
    double lastOffset_ = std::numeric_limits<double>::lowest();
    bool downward_ = true;
};

} // namespace tessel::tv
