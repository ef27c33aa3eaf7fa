// A toolbar with a progress bar along it, for the message list's status.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_navigation_controller.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// A bar-style progress view.
class MFProgressView : public tv::TVView {
public:
    using tv::TVView::TVView;
    std::string className() const override { return "MFProgressView"; }
    float progress() const { return progress_; }
    void setProgress(float p) { progress_ = p; }

private:
    float progress_ = 0;
};

class MFProgressToolbar : public tv::TVToolbar {
public:
    MFProgressToolbar();
    std::string className() const override { return "MFProgressToolbar"; }
    // Added to the toolbar on first use (a view cannot take subviews while
    // it is being made).
    std::shared_ptr<MFProgressView> progressView();
    void layoutSubviews() override;
    void setItemsAnimated(std::vector<tv::TVBarButtonItemPtr> items, bool animated) override;
    void showProgress(bool show);
    void updateProgress(float fraction);

private:
    void attachProgressView_();
    std::shared_ptr<MFProgressView> progressView_;
    bool attached_ = false;
};

} // namespace tessel::quillon
