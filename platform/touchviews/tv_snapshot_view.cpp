#include "platform/touchviews/tv_snapshot_view.h"

namespace tessel::tv {

std::shared_ptr<TVSnapshotView> TVSnapshotView::snapshotOfViewAfterScreenUpdates(TVView& view, bool afterScreenUpdates) {
    if (afterScreenUpdates) view.layoutIfNeeded();
    auto snapshot = std::make_shared<TVSnapshotView>();
    snapshot->setFrame({{0, 0}, view.bounds().size});
    snapshot->recording_ = TVDrawViewTree(view);
    return snapshot;
}

std::shared_ptr<TVSnapshotView> TVSnapshotView::resizableSnapshotViewFromRectAfterScreenUpdates(TVView& view,
                                                                                              const TVRect& rect,
                                                                                              bool afterScreenUpdates) {
    auto snapshot = snapshotOfViewAfterScreenUpdates(view, afterScreenUpdates);
    snapshot->setFrame({{0, 0}, rect.size});
    // The recording starts at the view's bounds' origin.
    snapshot->part_ = rect.offsetBy(-view.bounds().minX(), -view.bounds().minY());
    return snapshot;
}

void TVSnapshotView::drawContent(TVGraphics& graphics) const {
    if (!part_) {
        graphics.drawRecording(recording_);
        return;
    }
    const TVPoint origin = graphics.origin();
    graphics.pushClip({{0, 0}, bounds().size});
    graphics.setOrigin({origin.x - part_->minX(), origin.y - part_->minY()});
    graphics.drawRecording(recording_);
    graphics.setOrigin(origin);
    graphics.popClip();
}

} // namespace tessel::tv
