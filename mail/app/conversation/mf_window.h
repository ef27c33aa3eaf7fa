// MFWindow: the application window, with an optional listener that hears
// every touch of each event after the window has delivered it.
#pragma once

#include "platform/touchviews/tv_view.h"

#include <functional>
#include <vector>

namespace tessel::quillon {

class MFWindow : public tv::TVWindow {
public:
    using TouchEventListener = std::function<void(const std::vector<tv::TVTouchPtr>& allTouches)>;

    MFWindow() = default;
    explicit MFWindow(const tv::TVRect& frame) : tv::TVWindow(frame) {}
    std::string className() const override { return "MFWindow"; }

    void sendEvent(const tv::TVEvent& event) override;

    const TouchEventListener& touchEventListener() const { return touchEventListener_; }
    void setTouchEventListener(TouchEventListener listener) { touchEventListener_ = std::move(listener); }

private:
    TouchEventListener touchEventListener_;
};

} // namespace tessel::quillon
