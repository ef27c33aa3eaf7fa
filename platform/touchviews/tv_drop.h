// Drag and drop onto a table: a drop session carries drag items (each with
// the object the dragging side gave it inside this application), the table's
// drop delegate proposes an operation for a destination row, and the
// coordinator performs the drop and animates each item into its row.
#pragma once

#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_index_path.h"
#include "platform/touchviews/tv_shape_layer.h"
#include "platform/touchviews/tv_view.h"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel::tv {

enum class TVDropOperation { Cancel = 0, Forbidden = 1, Copy = 2, Move = 3 };
enum class TVTableViewDropIntent { Unspecified = 0, InsertAtDestinationIndexPath = 1, InsertIntoDestinationIndexPath = 2, Automatic = 3 };

struct TVTableViewDropProposal {
    TVDropOperation operation = TVDropOperation::Cancel;
    TVTableViewDropIntent intent = TVTableViewDropIntent::Unspecified;
    bool operator==(const TVTableViewDropProposal&) const = default;
};

// How a preview is drawn: the part of its view that shows (none: all of it).
struct TVDragPreviewParameters {
    std::optional<TVBezierPath> visiblePath;
};

// The view shown under the finger for a drag item, with how it is drawn.
class TVDragPreview {
public:
    TVDragPreview(std::shared_ptr<TVView> view, TVDragPreviewParameters parameters)
        : view_(std::move(view)), parameters_(std::move(parameters)) {}
    const std::shared_ptr<TVView>& view() const { return view_; }
    const TVDragPreviewParameters& parameters() const { return parameters_; }

private:
    std::shared_ptr<TVView> view_;
    TVDragPreviewParameters parameters_;
};

// Where a preview stands: the view it is placed in, and its centre there.
struct TVDragPreviewTarget {
    std::shared_ptr<TVView> container;
    TVPoint center;
};

// A preview placed at a target (the lift of an item, or its way back when
// the drag is cancelled).
class TVTargetedDragPreview : public TVDragPreview {
public:
    TVTargetedDragPreview(std::shared_ptr<TVView> view, TVDragPreviewParameters parameters, TVDragPreviewTarget target)
        : TVDragPreview(std::move(view), std::move(parameters)), target_(std::move(target)) {}
    const TVDragPreviewTarget& target() const { return target_; }

private:
    TVDragPreviewTarget target_;
};

class TVDragItem {
public:
    // What the dragging side put in, visible only inside this application
    // (read back by its exact type).
    std::any localObject;
    // Makes the item's preview while it hovers; none: the default one.
    std::function<std::shared_ptr<TVDragPreview>()> previewProvider;
    // What the item hands over when dropped (its provider's object) and the
    // name it suggests for a file made from it.
    std::any providedObject;
    std::string suggestedName;
};
using TVDragItemPtr = std::shared_ptr<TVDragItem>;

// A drag under way: the items it carries so far (rows add to it).
class TVDragSession {
public:
    std::vector<TVDragItemPtr> items;
    // Where the finger is, in the window's coordinates.
    TVPoint location;
    TVPoint locationInView(const TVView* view) const { return view ? view->convertPointFromView(location, nullptr) : location; }
    // Who owns the data, as the dragging side said (0 undefined, 1 user, 2 enterprise).
    int64_t dataOwner = 0;
};

class TVDropSession {
public:
    std::vector<TVDragItemPtr> items;
    // Whether the drag started inside this application.
    bool startedInApplication = false;
};

struct TVTableViewDropItem {
    TVDragItemPtr dragItem;
    // Set when the item is a row of this same table.
    std::optional<TVIndexPath> sourceIndexPath;
};

class TVTableViewDropCoordinator {
public:
    std::vector<TVTableViewDropItem> items;
    std::optional<TVIndexPath> destinationIndexPath;
    TVDropSession session;
    // The animation of an item into a row, at a rectangle in the row's cell.
    struct Landing {
        TVDragItemPtr item;
        TVIndexPath indexPath;
        TVRect rect;
    };
    void dropItemToRowAtIndexPathWithRect(const TVDragItemPtr& item, const TVIndexPath& indexPath, const TVRect& rect) {
        landings.push_back({item, indexPath, rect});
    }
    std::vector<Landing> landings;
};

class TVTableView;

// Who a table asks about drops on its rows (TVTableView::setDropDelegate).
class TVTableViewDropDelegate {
public:
    virtual ~TVTableViewDropDelegate() = default;
    virtual void tableViewDropSessionDidEnter(TVTableView& table, TVDropSession& session) {
        (void)table;
        (void)session;
    }
    virtual TVTableViewDropProposal tableViewDropSessionDidUpdateWithDestinationIndexPath(
        TVTableView& table, const TVDropSession& session, const std::optional<TVIndexPath>& destination) = 0;
    virtual void tableViewPerformDropWithCoordinator(TVTableView& table, TVTableViewDropCoordinator& coordinator) = 0;
    virtual void tableViewDropSessionDidExit(TVTableView& table, TVDropSession& session) {
        (void)table;
        (void)session;
    }
    // Who owns the dropped data (1 unmanaged, 2 managed, 3 shared).
    virtual int64_t tableViewDataOwnerForDropSessionWithDestinationIndexPath(
        TVTableView& table, const TVDropSession& session, const std::optional<TVIndexPath>& destination) {
        (void)table;
        (void)session;
        (void)destination;
        return 3;
    }
    virtual bool tableViewShouldSpringLoadRowAtIndexPath(TVTableView& table, const TVIndexPath& indexPath) {
        (void)table;
        (void)indexPath;
        return true;
    }
};

} // namespace tessel::tv
