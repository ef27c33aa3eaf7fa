// Previous and next message arrows of the conversation view.
#pragma once

#include "platform/touchviews/tv_controls.h"
#include "platform/touchviews/tv_view.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessel::quillon {

class MFArrowControlsView;
class MFArrowControlsViewDelegate {
public:
    virtual ~MFArrowControlsViewDelegate() = default;
    // -1 the up button, 1 the down button.
    virtual void arrowControlsViewDidTapButtonWithDirection(MFArrowControlsView& view, int64_t direction) = 0;
};

// Previous and next message arrows.
class MFArrowControlsView : public tv::TVView {
public:
    MFArrowControlsView();
    explicit MFArrowControlsView(const tv::TVRect& frame);
    std::string className() const override { return "MFArrowControlsView"; }
    // Call once after make_shared (the buttons' actions need a weak self).
    void initWithFrame(const tv::TVRect& frame);
    tv::TVButtonPtr upButton() const { return up_; }
    tv::TVButtonPtr downButton() const { return down_; }
    bool isShowingSmallIcons() const { return small_; }
    std::shared_ptr<MFArrowControlsViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<MFArrowControlsViewDelegate>& d) { delegate_ = d; }
    // Lays the buttons out; the control keeps the origin.
    void setArrowFrame(const tv::TVRect& frame);
    void _updateImagesForControlHeight(double height);
    void _arrowButtonWasTapped(const tv::TVButton& button);
    std::shared_ptr<tv::TVView> hitTest(tv::TVPoint p, const tv::TVEvent* event) override;
    static tv::TVImagePtr arrowImageNamed(const std::string& name, bool small);

private:
    tv::TVButtonPtr up_, down_;
    bool small_ = false;
    std::weak_ptr<MFArrowControlsViewDelegate> delegate_;
};

} // namespace tessel::quillon
