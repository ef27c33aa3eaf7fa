/*
 * Keeps the set of items announced but not yet shown, and on each update compares it with the
 * items one view height ahead to find what to announce and what to withdraw.
 */
#include "platform/touchviews/tv_prefetch_reach.h"

namespace tessel::tv {

TVPrefetchReach::Change TVPrefetchReach::update(const TVRect& view, const ForEachItem& items) {
    // Items just scrolled past are not wanted again.
    if (view.minY() > lastOffset_) downward_ = true;
    else if (view.minY() < lastOffset_) downward_ = false;
    // An unchanged offset keeps the earlier direction.
    lastOffset_ = view.minY();
    // A view over 1000...1800 reaches 1800...2600 going down and 200...1000 going up.
    const double reachTop = downward_ ? view.maxY() : view.minY() - view.height();
    const double reachBottom = downward_ ? view.maxY() + view.height() : view.minY();
    Change change;
    std::set<TVIndexPath> inReach;
    items([&](const TVIndexPath& path, double top, double height) {
        if (height <= 0) return;
        // Shown now: no longer waiting, and not withdrawn.
        if (top < view.maxY() && top + height > view.minY()) {
            waiting_.erase(path);
            return;
        }
        if (top >= reachBottom || top + height <= reachTop) return;
        inReach.insert(path);
        if (!waiting_.count(path)) change.announce.push_back(path);
    });
    // Collected first and erased afterwards, because erasing inside this loop would invalidate its
    // iterator.
    for (const auto& path : waiting_)
        if (!inReach.count(path)) change.withdraw.push_back(path);
    for (const auto& path : change.withdraw) waiting_.erase(path);
    for (const auto& path : change.announce) waiting_.insert(path);
    return change;
}

std::vector<TVIndexPath> TVPrefetchReach::withdrawAll() {
    std::vector<TVIndexPath> all(waiting_.begin(), waiting_.end());
    waiting_.clear();
    return all;
}

} // namespace tessel::tv
