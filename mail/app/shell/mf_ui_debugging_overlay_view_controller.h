// MFUIDebuggingOverlayViewController: lays a picked design image, half
// transparent, over the screen; a double tap dismisses it.
#pragma once

#include <memory>

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"
#include "platform/touchviews/tv_view_controller.h"

namespace tessel::quillon {

class MFUIDebuggingOverlayViewController : public tv::TVViewController {
public:
    static std::shared_ptr<MFUIDebuggingOverlayViewController> initWithSpecImage(const tv::TVImagePtr& image);
    explicit MFUIDebuggingOverlayViewController(tv::TVImagePtr image);
    std::string className() const override { return "MFUIDebuggingOverlayViewController"; }

    void viewDidLoad() override;
    void doubleTappedView();

    const tv::TVImagePtr& specImage() const { return specImage_; }
    void setSpecImage(const tv::TVImagePtr& image);
    const std::shared_ptr<tv::TVImageView>& specImageView() const { return specImageView_; }

private:
    void setUp();
    tv::TVImagePtr specImage_;
    std::shared_ptr<tv::TVImageView> specImageView_;
    bool setUp_ = false;
};

} // namespace tessel::quillon
