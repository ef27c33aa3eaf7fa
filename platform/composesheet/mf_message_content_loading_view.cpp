/*
 * Shows a centred title above a spinner as one block in the middle of the view.
 */
#include "platform/composesheet/mf_message_content_loading_view.h"

#include <algorithm>

#include "platform/touchviews/tv_font.h"

namespace tessel::compose {

namespace {
constexpr double kTitleHeight = 20;
constexpr double kGap = 8;
} // namespace

MFMessageContentLoadingView::MFMessageContentLoadingView(const tv::TVRect& frame)
    : tv::TVView(frame),
      title_(std::make_shared<tv::TVLabel>()),
      indicator_(std::make_shared<tv::TVActivityIndicatorView>(tv::TVActivityIndicatorViewStyle::Gray)) {
    title_->setTextAlignment(tv::TVTextAlignment::Center);
    title_->setTextColor(tv::TVColor::grayColor());
    title_->setFont(tv::TVFont::systemFontOfSize(13));
}

// The subviews are attached here and not in the constructor, so a view constructed directly shows
// neither of them.
std::shared_ptr<MFMessageContentLoadingView> MFMessageContentLoadingView::loadingViewWithFrame(const tv::TVRect& frame) {
    auto view = std::make_shared<MFMessageContentLoadingView>(frame);
    view->addSubview(view->title_);
    view->addSubview(view->indicator_);
    return view;
}

void MFMessageContentLoadingView::layoutSubviews() {
    tv::TVView::layoutSubviews();
    const auto b = bounds();
    const auto spinner = indicator_->sizeThatFits({0, 0});
    // Half of the height left over goes above the block. With a height of 100 and a spinner of 20,
    // top is (100 - 20 - 8 - 20) / 2 = 26 and the spinner starts at 54. A view too short for the
    // block gets 0, so the title stays visible and the spinner runs over the bottom.
    const double top = std::max(0.0, (b.size.height - kTitleHeight - kGap - spinner.height) / 2);
    title_->setFrame({0, top, b.size.width, kTitleHeight});
    indicator_->setFrame({(b.size.width - spinner.width) / 2, top + kTitleHeight + kGap, spinner.width, spinner.height});
}

} // namespace tessel::compose
