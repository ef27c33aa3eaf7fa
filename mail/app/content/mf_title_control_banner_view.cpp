/*
 * Fills a header block with one title control and sizes the block from it. createPrimaryViews
 * makes the control, updateConstraints fixes its edge constraints once, layoutSubviews turns them
 * into a frame, and sizeThatFits repeats the width arithmetic to find the height.
 */
#include "mail/app/content/mf_title_control_banner_view.h"

#include "mail/app/content/separator_layer.h"
#include "mail/app/model/tv_color_quillon.h"
#include "platform/foundation/gnd_bundle.h"

namespace tessel::quillon {

std::string MFTitleControlBannerView::localized(const std::string& key) {
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Main");
}

// The argument is dropped and true passed to the base, so a caller that works through the base
// class cannot turn the flush separator off.
void MFTitleControlBannerView::setSeparatorDrawsFlushWithLeadingEdge(bool) {
    MFMessageHeaderViewBlock::setSeparatorDrawsFlushWithLeadingEdge(true);
}

void MFTitleControlBannerView::setSeparatorDrawsFlushWithTrailingEdge(bool) {
    MFMessageHeaderViewBlock::setSeparatorDrawsFlushWithTrailingEdge(true);
}

void MFTitleControlBannerView::createPrimaryViews() {
    MFMessageHeaderViewBlock::createPrimaryViews();
    setBackgroundColor(TVColorQuillon::mailLightGrayColor());
    setSeparatorDrawsFlushWithLeadingEdge(true);
    setSeparatorDrawsFlushWithTrailingEdge(true);
    titleControl_ = MessageSuggestionTitleControl::initWithFrame(bounds());
    // The banner owns the control and the control keeps the handler, so a strong capture would
    // make a cycle. shared_from_this needs the banner to be held by a shared_ptr already.
    std::weak_ptr<MFTitleControlBannerView> weak = std::static_pointer_cast<MFTitleControlBannerView>(shared_from_this());
    titleControl_->addTargetActionForControlEvents(
        [weak](tv::TVControl&, const tv::TVEvent*) {
            if (auto self = weak.lock()) self->titleControlTapped();
        },
        tv::TVControlEventTouchUpInside);
    addSubview(titleControl_);
}

void MFTitleControlBannerView::updateConstraints() {
    MFMessageHeaderViewBlock::updateConstraints();
    if (titleControlConstraints_ || !titleControl_) return;
    const bool margins = displayMetrics() && displayMetrics()->prefersFlushSeparator();
    titleControlConstraints_ = titleControl_->constraintsForEdgesWithinViewUseLayoutMarginsGuide(MFRectEdgeAll, *this, margins);
}

void MFTitleControlBannerView::layoutSubviews() {
    MFMessageHeaderViewBlock::layoutSubviews();
    if (!titleControl_) return;
    // Layout can come before a constraint pass; this call fills the optional that the next line
    // dereferences.
    if (!titleControlConstraints_) updateConstraints();
    titleControl_->setFrame(titleControl_->frameForEdgeConstraints(*titleControlConstraints_, *this));
    titleControl_->layoutIfNeeded();
    if (auto s = separator()) bringSubviewToFront(s.get());
}

// Only the width of the proposal counts; zero or less means the present width. With margins of 16
// on both sides a width of 320 leaves the control 288; a width of 20 would leave -12, which is
// raised to 1.
tv::TVSize MFTitleControlBannerView::sizeThatFits(tv::TVSize size) const {
    const double width = size.width > 0 ? size.width : bounds().width();
    if (!titleControl_) return {width, 0};
    // The control's height for the width it gets between the side edges.
    const bool margins = titleControlConstraints_ ? titleControlConstraints_->useLayoutMarginsGuide
                                                  : displayMetrics() && displayMetrics()->prefersFlushSeparator();
    const double inner = margins ? width - layoutMargins().left - layoutMargins().right
                                 : width - MessageSuggestionTitleControl::kViewLeadingInset;
    return {width, titleControl_->sizeThatFits({std::max(1.0, inner), 0}).height};
}

tv::TVSize MFTitleControlBannerView::intrinsicContentSize() const { return {-1, sizeThatFits({0, 0}).height}; }

} // namespace tessel::quillon
