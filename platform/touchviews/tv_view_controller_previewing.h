// Previewing: a view controller registers a source view whose presses show
// a preview of what lies under the finger; the delegate builds the preview
// and is told when the user commits to it. A press is delivered by the
// toolkit (or a test) through `previewAtLocation`. Main thread only.
#pragma once

#include <memory>

#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::tv {

class TVViewControllerPreviewing;

class TVViewControllerPreviewingDelegate {
public:
    virtual ~TVViewControllerPreviewingDelegate() = default;
    // The preview for a press at `location` (source view coordinates), or none.
    virtual TVViewControllerPtr previewingContextViewControllerForLocation(TVViewControllerPreviewing& context, TVPoint location) = 0;
    virtual void previewingContextCommitViewController(TVViewControllerPreviewing& context, const TVViewControllerPtr& controller) = 0;
};

// One registration. It holds its delegate and source view weakly.
class TVViewControllerPreviewing : public std::enable_shared_from_this<TVViewControllerPreviewing> {
public:
    TVViewControllerPreviewing(const std::shared_ptr<TVViewControllerPreviewingDelegate>& delegate, const TVViewPtr& sourceView)
        : delegate_(delegate), sourceView_(sourceView) {}
    std::shared_ptr<TVViewControllerPreviewingDelegate> delegate() const { return delegate_.lock(); }
    TVViewPtr sourceView() const { return sourceView_.lock(); }
    // The part of the source view the preview grows from (set by the delegate).
    TVRect sourceRect() const { return sourceRect_; }
    void setSourceRect(const TVRect& rect) { sourceRect_ = rect; }
    bool isRegistered() const { return registered_; }

    // A press: none unless registered and the delegate answers a preview.
    TVViewControllerPtr previewAtLocation(TVPoint location);
    // The user committed to the preview.
    void commitViewController(const TVViewControllerPtr& controller);

    void setRegistered_(bool registered) { registered_ = registered; }

private:
    std::weak_ptr<TVViewControllerPreviewingDelegate> delegate_;
    std::weak_ptr<TVView> sourceView_;
    TVRect sourceRect_{};
    bool registered_ = true;
};
using TVViewControllerPreviewingRef = std::shared_ptr<TVViewControllerPreviewing>;

} // namespace tessel::tv
