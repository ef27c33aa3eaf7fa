// The container a single message moves in between its cell and the full
// screen: a shadowed white backing (faded in while the message is
// detached) under a clipping white content view.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class _MFConversationTransitionWrapperView : public tv::TVView {
public:
    _MFConversationTransitionWrapperView() = default;
    void initWithFrame(const tv::TVRect& frame);
    std::string className() const override { return "_MFConversationTransitionWrapperView"; }

    // Centred horizontally in the content view, its y kept.
    void addContentSubview(const tv::TVViewPtr& view);

    const tv::TVViewPtr& shadowView() const { return shadowView_; }
    const tv::TVViewPtr& contentView() const { return contentView_; }
    // The shadow the platform's layer draws (TouchViews draws none): radius, opacity, y offset.
    static constexpr double kShadowRadius = 10, kShadowOpacity = 0.4, kShadowOffsetY = 2;

private:
    tv::TVViewPtr shadowView_, contentView_;
};
using MFConversationTransitionWrapperViewRef = std::shared_ptr<_MFConversationTransitionWrapperView>;

} // namespace tessel::quillon
