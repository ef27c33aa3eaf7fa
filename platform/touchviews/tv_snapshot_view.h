// A still picture of a view: what the view drew when the snapshot was
// taken, shown by a view of its own that does not follow later changes of
// the original (a screen laid over itself while it animates away).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/touchviews/tv_graphics.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::tv {

class TVSnapshotView : public TVView {
public:
    // The view as it stands; with `afterScreenUpdates` its pending layout is
    // done first. The snapshot has the view's bounds size at the origin.
    static std::shared_ptr<TVSnapshotView> snapshotOfViewAfterScreenUpdates(TVView& view, bool afterScreenUpdates);
    // The part `rect` (in the view's bounds' coordinates) of the view, as a
    // view of that rectangle's size at the origin.
    static std::shared_ptr<TVSnapshotView> resizableSnapshotViewFromRectAfterScreenUpdates(TVView& view,
                                                                                         const TVRect& rect,
                                                                                         bool afterScreenUpdates);
    std::string className() const override { return "TVSnapshotView"; }
    // The recorded drawing where the content mode puts it in the bounds (a
    // snapshot starts at the top left, keeping its size); a part of a view
    // keeps its size.
    void drawContent(TVGraphics& graphics) const override;
    const TVGraphics& recording() const { return recording_; }
    // The size the recording was made at (the view's bounds then).
    TVSize recordedSize() const { return recordedSize_; }

private:
    TVGraphics recording_;
    std::optional<TVRect> part_;
    TVSize recordedSize_;
};
using TVSnapshotViewPtr = std::shared_ptr<TVSnapshotView>;

} // namespace tessel::tv
