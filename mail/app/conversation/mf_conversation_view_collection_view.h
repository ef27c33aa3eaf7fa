// _MFConversationViewCollectionView: the conversation's collection view. It
// keeps its layout margins in step with its frame (asked of its delegate,
// the conversation view, before each new frame) and lets a message body's
// own panning and zooming work together with scrolling the list. Main
// thread.
#pragma once

#include <memory>
#include <string>

#include "mail/app/conversation/mf_view_controller_additions.h"
#include "platform/touchviews/tv_collection_view.h"
#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

class _MFConversationViewCollectionViewDelegate {
public:
    virtual ~_MFConversationViewCollectionViewDelegate() = default;
    virtual MFDirectionalEdgeInsets layoutMarginsForCollectionViewFrame(const tv::TVRect& frame) = 0;
    virtual void collectionViewMarginsDidChange(const MFDirectionalEdgeInsets& insets) = 0;
};

class _MFConversationViewCollectionView : public tv::TVCollectionView {
public:
    using tv::TVCollectionView::TVCollectionView;
    std::string className() const override { return "_MFConversationViewCollectionView"; }

    // Kept weakly, beside the collection view delegate.
    void setMarginsDelegate(const std::shared_ptr<_MFConversationViewCollectionViewDelegate>& d) { marginsDelegate_ = d; }

    void setFrame(const tv::TVRect& frame) override;
    MFDirectionalEdgeInsets _updateLayoutMarginsForFrame(const tv::TVRect& frame);
    MFDirectionalEdgeInsets updateLayoutMargins() { return _updateLayoutMarginsForFrame(frame()); }
    const MFDirectionalEdgeInsets& directionalLayoutMargins() const { return directionalMargins_; }

    bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(const tv::TVGestureRecognizer& own,
                                                                           const tv::TVGestureRecognizer& other) const override;
    std::string description() const;

private:
    std::weak_ptr<_MFConversationViewCollectionViewDelegate> marginsDelegate_;
    MFDirectionalEdgeInsets directionalMargins_;
};

} // namespace tessel::quillon
