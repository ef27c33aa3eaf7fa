/*
 * Measures and places a wrapping title label; sizeThatFits and layoutSubviews derive the label's
 * width the same way, so the height reported for a width matches the text laid out in it.
 */
#include "platform/firstrun/firstrun_pane_header.h"

#include <algorithm>

namespace tessel::firstrun {

BFRPaneHeaderView::BFRPaneHeaderView() : textLabel_(std::make_shared<tv::TVLabel>()) {
    textLabel_->setFont(tv::TVFont::boldSystemFontOfSize(kTitleFontSize));
    textLabel_->setTextAlignment(tv::TVTextAlignment::Center);
    textLabel_->setNumberOfLines(0);
}

std::shared_ptr<BFRPaneHeaderView> BFRPaneHeaderView::create() {
    auto header = std::make_shared<BFRPaneHeaderView>();
    // A header built with the bare constructor has a label that is not yet in its view tree.
    header->addSubview(header->textLabel_);
    return header;
}

void BFRPaneHeaderView::setAlignsLabelToLastBaseline(bool align) {
    lastBaseline_ = align;
    setNeedsLayout();
}

tv::TVSize BFRPaneHeaderView::sizeThatFits(tv::TVSize size) const {
    const double labelWidth = std::max(0.0, size.width - 2 * kSideMargin);
    const auto label = textLabel_->sizeThatFits({labelWidth, 0});
    return {size.width, kTopMargin + label.height + kBottomMargin};
}

void BFRPaneHeaderView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const auto b = bounds();
    const double labelWidth = std::max(0.0, b.size.width - 2 * kSideMargin);
    const auto label = textLabel_->sizeThatFits({labelWidth, 0});
    // In a header 300 high, a label of 40 gets its top at 300 - 16 - 40 = 244; a header too short
    // for it pins the label to 0.
    const double y = lastBaseline_ ? std::max(0.0, b.size.height - kBottomMargin - label.height) : kTopMargin;
    textLabel_->setFrame({kSideMargin, y, labelWidth, label.height});
}

} // namespace tessel::firstrun
