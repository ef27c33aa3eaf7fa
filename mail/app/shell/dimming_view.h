// The translucent view the application lays over content. Main thread only.
#pragma once

#include "platform/touchviews/tv_view.h"

#include <memory>
#include <string>
#include <vector>

namespace tessel::quillon {

// Declared ahead because the delegate's method takes a view.
class DimmingView;
class DimmingViewDelegate {
public:
    virtual ~DimmingViewDelegate() = default;
    virtual void dimmingViewWasTapped(DimmingView& view) = 0;
};

// A translucent view over content.
class DimmingView : public tv::TVView {
public:
    DimmingView();
    explicit DimmingView(const tv::TVRect& frame);
    std::string className() const override { return "DimmingView"; }
    static tv::TVColor dimmingColor();
    std::shared_ptr<DimmingViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DimmingViewDelegate>& d) { delegate_ = d; }
    // True only while the background equals clearColor; no separate flag is kept, so a background
    // set elsewhere changes the answer.
    bool transparent() const;
    void setTransparent(bool t);
    void touchesEnded(const std::vector<tv::TVTouchPtr>& touches, const tv::TVEvent& event) override;

private:
    // Weak, so the view does not keep its delegate alive; whoever sets it must hold it, or taps go
    // unreported.
    std::weak_ptr<DimmingViewDelegate> delegate_;
};

} // namespace tessel::quillon
