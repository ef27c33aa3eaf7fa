#include "mail/app/shell/mf_ui_debugging_overlay_view_controller.h"

#include "platform/touchviews/tv_gesture_recognizer.h"

namespace tessel::quillon {

std::shared_ptr<MFUIDebuggingOverlayViewController> MFUIDebuggingOverlayViewController::initWithSpecImage(
    const tv::TVImagePtr& image) {
    auto vc = std::make_shared<MFUIDebuggingOverlayViewController>(image);
    // The screen below stays visible.
    vc->setModalPresentationStyle(tv::TVModalPresentationStyle::Custom);
    return vc;
}

MFUIDebuggingOverlayViewController::MFUIDebuggingOverlayViewController(tv::TVImagePtr image)
    : specImage_(std::move(image)) {}

void MFUIDebuggingOverlayViewController::setUp() {
    if (setUp_) return;
    setUp_ = true;
    auto v = view();
    std::weak_ptr<MFUIDebuggingOverlayViewController> weak =
        std::static_pointer_cast<MFUIDebuggingOverlayViewController>(sharedController());
    auto tap = std::make_shared<tv::TVTapGestureRecognizer>([weak](tv::TVGestureRecognizer& g) {
        if (g.state() != tv::TVGestureRecognizerStateRecognized) return;
        if (auto self = weak.lock()) self->doubleTappedView();
    });
    tap->setNumberOfTapsRequired(2);
    v->addGestureRecognizer(tap);
    v->setAlpha(0.5);
}

void MFUIDebuggingOverlayViewController::viewDidLoad() {
    auto v = viewIfLoaded();
    specImageView_ = std::make_shared<tv::TVImageView>(specImage_);
    specImageView_->setFrame(v->bounds());
    specImageView_->setAutoresizingMask(tv::TVViewAutoresizingFlexibleWidth | tv::TVViewAutoresizingFlexibleHeight);
    if (traitCollection().layoutDirection == tv::TVUserInterfaceLayoutDirection::RightToLeft) {
        // Top right: the image keeps its size in that corner.
        specImageView_->setContentMode(static_cast<tv::TVViewContentMode>(10));
    }
    v->addSubview(specImageView_);
    setUp();
}

void MFUIDebuggingOverlayViewController::doubleTappedView() { dismissViewControllerAnimatedCompletion(true); }

void MFUIDebuggingOverlayViewController::setSpecImage(const tv::TVImagePtr& image) {
    if (image == specImage_) return;
    specImage_ = image;
    if (specImageView_) specImageView_->setImage(image);
}

} // namespace tessel::quillon
