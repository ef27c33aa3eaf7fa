// What a popover presentation points at (a view and a rectangle in it) and
// whom it tells when the user dismissed it by tapping outside.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

class TVPopoverPresentationController;
class TVPopoverPresentationControllerDelegate {
public:
    virtual ~TVPopoverPresentationControllerDelegate() = default;
    virtual void popoverPresentationControllerDidDismissPopover(TVPopoverPresentationController& popover) = 0;
};

class TVPopoverPresentationController {
public:
    explicit TVPopoverPresentationController(TVViewController& presented) : presented_(presented) {}
    std::shared_ptr<TVView> sourceView() const { return sourceView_.lock(); }
    void setSourceView(const std::shared_ptr<TVView>& v) { sourceView_ = v; }
    TVRect sourceRect() const { return sourceRect_; }
    void setSourceRect(TVRect r) { sourceRect_ = r; }
    // Where the arrow may point: 1 up, 2 down, 4 left, 8 right, or'ed.
    uint32_t permittedArrowDirections() const { return arrowDirections_; }
    void setPermittedArrowDirections(uint32_t directions) { arrowDirections_ = directions; }
    void setDelegate(const std::shared_ptr<TVPopoverPresentationControllerDelegate>& d) { delegate_ = d; }
    std::shared_ptr<TVPopoverPresentationControllerDelegate> delegate() const { return delegate_.lock(); }

    // Test driver: a tap outside the popover dismisses it and tells the delegate.
    void dismissByTappingOutside();

private:
    TVViewController& presented_;
    std::weak_ptr<TVView> sourceView_;
    TVRect sourceRect_;
    uint32_t arrowDirections_ = 15;
    std::weak_ptr<TVPopoverPresentationControllerDelegate> delegate_;
};

} // namespace tessel::tv
