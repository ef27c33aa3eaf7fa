// The loading view ComposeSheet offers for message content that is on its
// way: a title over a spinning activity indicator, centred in its bounds.
#pragma once

#include <memory>
#include <string>

#include "platform/touchviews/tv_activity_indicator_view.h"
#include "platform/touchviews/tv_controls.h"

namespace tessel::compose {

class MFMessageContentLoadingView : public tv::TVView {
public:
    // Its parts are added once it is owned, so it is made only here.
    static std::shared_ptr<MFMessageContentLoadingView> loadingViewWithFrame(const tv::TVRect& frame);
    explicit MFMessageContentLoadingView(const tv::TVRect& frame);
    std::string className() const override { return "MFMessageContentLoadingView"; }
    const std::string& title() const { return title_->text(); }
    void setTitle(const std::string& title) { title_->setText(title); }
    const std::shared_ptr<tv::TVActivityIndicatorView>& activityIndicator() const { return indicator_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<tv::TVLabel> title_;
    std::shared_ptr<tv::TVActivityIndicatorView> indicator_;
};

} // namespace tessel::compose
