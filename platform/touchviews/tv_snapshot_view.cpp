/*
 * Records a view's drawing once and replays it later, either as a cut-out part at its recorded
 * scale or placed as a whole by the content mode.
 */
#include "platform/touchviews/tv_snapshot_view.h"

namespace tessel::tv {

std::shared_ptr<TVSnapshotView> TVSnapshotView::snapshotOfViewAfterScreenUpdates(TVView& view, bool afterScreenUpdates) {
    // Has to come before the recording and the size are taken, so that both reflect the finished
    // layout.
    if (afterScreenUpdates) view.layoutIfNeeded();
    auto snapshot = std::make_shared<TVSnapshotView>();
    snapshot->setFrame({{0, 0}, view.bounds().size});
    snapshot->recording_ = TVDrawViewTree(view);
    snapshot->recordedSize_ = view.bounds().size;
    snapshot->setContentMode(TVViewContentMode::TopLeft);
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
    const TVPoint origin = graphics.origin();
    if (part_) {
        graphics.pushClip({{0, 0}, bounds().size});
        // Moves the origin back by the part's corner, so that corner lands on the snapshot's own;
        // the clip cuts off the rest.
        graphics.setOrigin({origin.x - part_->minX(), origin.y - part_->minY()});
        graphics.drawRecording(recording_);
        graphics.setOrigin(origin);
        graphics.popClip();
        return;
    }
    const TVRect r = TVContentModeRect(contentMode(), recordedSize_, bounds());
    // An empty recorded size also goes this way, as the scaling below divides by it.
    if (r.size == recordedSize_ || !(recordedSize_.width > 0) || !(recordedSize_.height > 0)) {
        graphics.setOrigin({origin.x + r.minX(), origin.y + r.minY()});
        graphics.drawRecording(recording_);
        graphics.setOrigin(origin);
        return;
    }
    // Scaled: the recording, drawn at the origin, is mapped onto r.
    const double sx = r.width() / recordedSize_.width, sy = r.height() / recordedSize_.height;
    // The translation cancels the scaling of the origin itself. With origin.x 10, r.minX() 0 and
    // sx 2 it is -10, so x 10 stays at 10 and x 15 goes to 20.
    const double m[6] = {sx, 0, 0, sy, origin.x + r.minX() - sx * origin.x, origin.y + r.minY() - sy * origin.y};
    graphics.pushTransform(m);
    graphics.drawRecording(recording_);
    graphics.popTransform();
}

} // namespace tessel::tv
