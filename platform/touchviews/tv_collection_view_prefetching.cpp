// The collection view's prefetching: the items within reach of what is
// shown (tv_prefetch_reach.h), announced after each layout of the cells.
#include "platform/touchviews/tv_collection_view.h"

namespace tessel::tv {

void TVCollectionView::setPrefetchDataSource(const std::shared_ptr<TVCollectionViewDataSourcePrefetching>& p) {
    prefetchDataSource_ = p;
    prefetchReach_.clear();
    setNeedsLayout();
}

void TVCollectionView::setPrefetchingEnabled(bool enabled) {
    if (enabled == prefetchingEnabled_) return;
    // What was announced is withdrawn before the source stops hearing.
    if (!enabled) withdrawAllPrefetching_();
    prefetchingEnabled_ = enabled;
    setNeedsLayout();
}

void TVCollectionView::updatePrefetching_() {
    auto p = prefetchDataSource();
    if (!p || !prefetchingEnabled_) {
        prefetchReach_.clear();
        return;
    }
    const auto change = prefetchReach_.update(bounds(), [&](const TVPrefetchReach::Visit& visit) {
        for (size_t s = 0; s < frames_.size(); ++s)
            for (size_t i = 0; i < frames_[s].size(); ++i)
                visit({int64_t(s), int64_t(i)}, frames_[s][i].minY(), frames_[s][i].height());
    });
    if (!change.withdraw.empty()) p->collectionViewCancelPrefetchingForItemsAtIndexPaths(*this, change.withdraw);
    if (!change.announce.empty()) p->collectionViewPrefetchItemsAtIndexPaths(*this, change.announce);
}

void TVCollectionView::withdrawAllPrefetching_() {
    if (prefetchReach_.waiting().empty()) return;
    const auto withdraw = prefetchReach_.withdrawAll();
    if (auto p = prefetchDataSource(); p && prefetchingEnabled_)
        p->collectionViewCancelPrefetchingForItemsAtIndexPaths(*this, withdraw);
}

} // namespace tessel::tv
