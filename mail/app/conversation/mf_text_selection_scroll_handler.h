// MFTextSelectionScrollHandler: while the user drags a text selection near
// the top or bottom edge of the conversation, the conversation scrolls,
// faster the longer the finger stays there, so that a selection can grow
// beyond what is on screen. Main thread.
#pragma once

#include <memory>
#include <string>

#include "mail/app/conversation/mf_window.h"
#include "platform/touchviews/tv_table_view.h"

namespace tessel::quillon {

class MFTextSelectionScrollHandler : public std::enable_shared_from_this<MFTextSelectionScrollHandler> {
public:
    static constexpr double kEdgeDistance = 100;
    static constexpr double kStepGrowth = 0.2;

    explicit MFTextSelectionScrollHandler(std::shared_ptr<tv::TVScrollView> scrollView) : scrollView_(std::move(scrollView)) {}
    ~MFTextSelectionScrollHandler();

    // Only the selection's length is looked at.
    void handleTextSelectionChanged(const std::string& selection);
    void handleTouchEvents(const std::vector<tv::TVTouchPtr>& touches);
    std::shared_ptr<MFWindow> window() const;

    const std::shared_ptr<tv::TVScrollView>& scrollView() const { return scrollView_; }
    bool isListeningForTouches() const { return listening_; }
    bool isMovingCursor() const { return movingCursor_; }
    const tv::TVTouchPtr& textSelectionTouch() const { return touch_; }
    double scrollOffsetIncrement() const { return increment_; }

    void _scrollForTouchLocation(tv::TVPoint location);
    void _setContentOffsetY(double y);
    double _maxScrollOffset() const;
    double _minScrollOffset() const;
    void _reset();

private:
    std::shared_ptr<tv::TVScrollView> scrollView_;
    bool listening_ = false;
    bool movingCursor_ = false;
    tv::TVTouchPtr touch_;
    double increment_ = 0;
};

} // namespace tessel::quillon
