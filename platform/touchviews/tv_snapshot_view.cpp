#include "platform/touchviews/tv_snapshot_view.h"

namespace tessel::tv {

std::shared_ptr<TVSnapshotView> TVSnapshotView::snapshotOfViewAfterScreenUpdates(TVView& view, bool afterScreenUpdates) {
    if (afterScreenUpdates) view.layoutIfNeeded();
    auto snapshot = std::make_shared<TVSnapshotView>();
    snapshot->setFrame({{0, 0}, view.bounds().size});
    snapshot->recording_ = TVDrawViewTree(view);
    snapshot->recordedSize_ = view.bounds().size;
    snapshot->setContentMode(TVViewContentMode::TopLeft);
    return snapshot;
}

void TVSnapshotView::drawContent(TVGraphics& graphics) const {
    const TVRect r = TVContentModeRect(contentMode(), recordedSize_, bounds());
    const TVPoint origin = graphics.origin();
    if (r.size == recordedSize_ || !(recordedSize_.width > 0) || !(recordedSize_.height > 0)) {
        graphics.setOrigin({origin.x + r.minX(), origin.y + r.minY()});
        graphics.drawRecording(recording_);
        graphics.setOrigin(origin);
        return;
    }
    // Scaled: the recording, drawn at the origin, is mapped onto r.
    const double sx = r.width() / recordedSize_.width, sy = r.height() / recordedSize_.height;
    const double m[6] = {sx, 0, 0, sy, origin.x + r.minX() - sx * origin.x, origin.y + r.minY() - sy * origin.y};
    graphics.pushTransform(m);
    graphics.drawRecording(recording_);
    graphics.popTransform();
}

} // namespace tessel::tv
