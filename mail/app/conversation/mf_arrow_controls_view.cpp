/*
 * Builds a pair of arrow buttons, sizes them around their images and reports taps to a weakly held
 * delegate as a direction. initWithFrame creates the buttons and has to run before the layout,
 * image and hit-test methods, which use them without a null check. setArrowFrame then picks the
 * image size from the superview's height and derives both button frames and the control's own size
 * from it.
 */
#include "mail/app/conversation/mf_arrow_controls_view.h"

#include <algorithm>
#include <map>

namespace tessel::quillon {

using namespace tessel::tv;


// ---- MFArrowControlsView ---------------------------------------------------------------

MFArrowControlsView::MFArrowControlsView() = default;
MFArrowControlsView::MFArrowControlsView(const TVRect& frame) : TVView(frame) {}

TVImagePtr MFArrowControlsView::arrowImageNamed(const std::string& name, bool small) {
    // The cache lives as long as the process and is shared by all instances. A slot left null by a
    // failed load is tried again on the next call.
    static std::map<std::string, TVImagePtr> cache;
    std::string key = small ? name + "-small" : name;
    auto& slot = cache[key];
    if (!slot) slot = TVImage::imageNamed(name, small ? TVSize{14, 8} : TVSize{20, 12});
    return slot;
}

// The control must already be owned by a shared_ptr, since sharedView() supplies the weak self. A
// second call would add another pair of buttons.
void MFArrowControlsView::initWithFrame(const TVRect& frame) {
    (void)frame;
    std::weak_ptr<MFArrowControlsView> weak = std::static_pointer_cast<MFArrowControlsView>(sharedView());
    auto make = [&] {
        auto b = TVButton::buttonWithType(TVButtonType::System);
        b->setContentMode(TVViewContentMode::Center);
        TVButton* raw = b.get();
        // The action captures its own button as a raw pointer, because a shared one stored inside
        // the button would keep it alive forever.
        b->addTargetActionForControlEvents([weak, raw](TVControl&, const TVEvent*) {
            if (auto self = weak.lock()) self->_arrowButtonWasTapped(*raw);
        }, TVControlEventTouchDown);
        return b;
    };
    up_ = make();
    down_ = make();
    addSubview(up_);
    addSubview(down_);
    setBounds(TVRect(0, 0, 0, 44));
    setAutoresizingMask(TVViewAutoresizingFlexibleTopMargin | TVViewAutoresizingFlexibleHeight |
                        TVViewAutoresizingFlexibleBottomMargin);
}

void MFArrowControlsView::_updateImagesForControlHeight(double height) {
    // No superview gives height 0, which counts as large: 34 selects the small images, 35 and 0
    // the large ones.
    bool small = height > 0 && height < 35;
    // small_ starts out false, so the image check is what lets the first call through when the
    // large images are wanted.
    if (up_->imageForState(TVControlStateNormal) && small == small_) return;
    small_ = small;
    up_->setImageForState(arrowImageNamed("MFUpArrow", small), TVControlStateNormal);
    down_->setImageForState(arrowImageNamed("MFDownArrow", small), TVControlStateNormal);
    up_->sizeToFit();
    down_->sizeToFit();
}

void MFArrowControlsView::setArrowFrame(const TVRect& frame) {
    auto sup = superview();
    _updateImagesForControlHeight(sup ? sup->frame().height() : 0);
    double g = TVDevice::currentDevice().userInterfaceIdiom() == TVUserInterfaceIdiom::Pad ? 18 : 20;
    auto upImage = up_->imageForState(TVControlStateNormal);
    auto downImage = down_->imageForState(TVControlStateNormal);
    TVRect upFrame = up_->frame();
    upFrame.size = {upImage->size().width + 16, upImage->size().height + 24};
    up_->setFrame(upFrame);
    TVRect downFrame = down_->frame();
    // Each button is 16 wider than its image, 8 on either side when centred, so taking 16 off
    // leaves g between the images. With 20-wide images, an up button at x 0 and g of 20, the down
    // button starts at 36 + 20 - 16 = 40.
    downFrame.origin.x = upFrame.maxX() + g - 16;
    downFrame.size = {downImage->size().width + 16, downImage->size().height + 24};
    down_->setFrame(downFrame);
    double width = upFrame.width() + g + downFrame.width() - 24;
    double height = std::max(upFrame.height(), downFrame.height());
    setFrame(TVRect(frame.origin, {width, height}));
}

// Widens the touch areas by 10 on the outer sides only, right of down and left of up. A point in
// neither area gives null, even between the buttons, so the control itself is never the target.
std::shared_ptr<TVView> MFArrowControlsView::hitTest(TVPoint p, const TVEvent* event) {
    (void)event;
    TVRect downArea = down_->frame();
    downArea.size.width += 10;
    if (downArea.containsPoint(p)) return down_;
    TVRect upArea = up_->frame();
    upArea.origin.x -= 10;
    upArea.size.width += 10;
    if (upArea.containsPoint(p)) return up_;
    return nullptr;
}

void MFArrowControlsView::_arrowButtonWasTapped(const TVButton& button) {
    auto d = delegate();
    if (!d) return;
    d->arrowControlsViewDidTapButtonWithDirection(*this, &button == up_.get() ? -1 : 1);
}

} // namespace tessel::quillon
