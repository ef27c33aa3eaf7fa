#include "platform/touchviews/tv_snapshot_view.h"

namespace tessel::tv {

std::shared_ptr<TVSnapshotView> TVSnapshotView::snapshotOfViewAfterScreenUpdates(TVView& view, bool afterScreenUpdates) {
    if (afterScreenUpdates) view.layoutIfNeeded();
    auto snapshot = std::make_shared<TVSnapshotView>();
    snapshot->setFrame({{0, 0}, view.bounds().size});
    snapshot->recording_ = TVDrawViewTree(view);
    return snapshot;
}

} // namespace tessel::tv
