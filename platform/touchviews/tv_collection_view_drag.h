// Dragging items out of a collection view: a press held on an item for the
// lift delay asks the view's drag delegate for the items it lifts; when it
// gives some, a drag session carries them (its location follows the finger)
// until the finger lets go or the gesture is cancelled. Main thread only.
#pragma once

#include "platform/touchviews/tv_drop.h"
#include "platform/touchviews/tv_gesture_recognizer.h"
#include "platform/touchviews/tv_index_path.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tessel::tv {

class TVCollectionView;

class TVCollectionViewDragDelegate {
public:
    virtual ~TVCollectionViewDragDelegate() = default;
    // None: the press lifts nothing and no drag starts.
    virtual std::vector<TVDragItemPtr> collectionViewItemsForBeginningDragSessionAtIndexPath(
        TVCollectionView& cv, const TVDragSession& session, const TVIndexPath& indexPath) = 0;
    // Items a tap on another item adds to a drag under way.
    virtual std::vector<TVDragItemPtr> collectionViewItemsForAddingToDragSessionAtIndexPathPoint(
        TVCollectionView& cv, const TVDragSession& session, const TVIndexPath& indexPath, TVPoint point) {
        (void)cv; (void)session; (void)indexPath; (void)point;
        return {};
    }
    // How the lifted item's preview is drawn; none: the whole cell.
    virtual std::optional<TVDragPreviewParameters> collectionViewDragPreviewParametersForItemAtIndexPath(
        TVCollectionView& cv, const TVIndexPath& indexPath) {
        (void)cv; (void)indexPath;
        return std::nullopt;
    }
    // Who owns the dragged data: 0 undefined, 1 the user, 2 an enterprise.
    virtual int64_t _collectionViewDataOwnerForDragSessionAtIndexPath(TVCollectionView& cv, const TVDragSession& session,
                                                                      const TVIndexPath& indexPath) {
        (void)cv; (void)session; (void)indexPath;
        return 0;
    }
};

// The press that lifts an item into a drag; installed on the collection view
// with its drag delegate. The lift delay is the press's minimum duration.
class TVCollectionViewDragInteraction : public TVLongPressGestureRecognizer {
public:
    using TVLongPressGestureRecognizer::TVLongPressGestureRecognizer;
    double liftDelay() const { return minimumPressDuration(); }
    void setLiftDelay(double seconds) { setMinimumPressDuration(seconds); }
};

} // namespace tessel::tv
