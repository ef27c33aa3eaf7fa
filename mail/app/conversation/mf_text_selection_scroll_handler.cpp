/*
 * Scrolls the view while a selection handle is dragged near its top or bottom edge. The first
 * non-empty selection installs a touch listener on the window, the next marks a handle as moving,
 * and from then on touch events can scroll a step. Each step also queues a check that may repeat
 * it, and an empty selection puts everything back to idle.
 */
#include "mail/app/conversation/mf_text_selection_scroll_handler.h"

#include <algorithm>
#include <chrono>

#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

MFTextSelectionScrollHandler::~MFTextSelectionScrollHandler() {
    if (auto w = window()) w->setTouchEventListener(nullptr);
}

std::shared_ptr<MFWindow> MFTextSelectionScrollHandler::window() const {
    return scrollView_ ? std::dynamic_pointer_cast<MFWindow>(scrollView_->window()) : nullptr;
}

void MFTextSelectionScrollHandler::handleTextSelectionChanged(const std::string& selection) {
    if (selection.empty()) {
        _reset();
        return;
    }
    // The first change only starts listening; dragging a handle is the next.
    if (listening_) {
        movingCursor_ = true;
        return;
    }
    listening_ = true;
    if (auto w = window()) {
        // The listener does not keep the handler alive. The handler must be owned by a shared_ptr,
        // or this pointer is empty and touches are dropped.
        std::weak_ptr<MFTextSelectionScrollHandler> weak = weak_from_this();
        w->setTouchEventListener([weak](const std::vector<tv::TVTouchPtr>& touches) {
            if (auto self = weak.lock()) self->handleTouchEvents(touches);
        });
    }
}

void MFTextSelectionScrollHandler::handleTouchEvents(const std::vector<tv::TVTouchPtr>& touches) {
    // A lone touch is adopted and kept until it ends, even if more fingers land.
    if (!touch_ && touches.size() == 1) touch_ = touches.front();
    if (touch_ && (touch_->phase() == tv::TVTouchPhase::Ended || touch_->phase() == tv::TVTouchPhase::Cancelled)) {
        movingCursor_ = false;
        touch_.reset();
    }
    if (movingCursor_ && touch_) _scrollForTouchLocation(touch_->locationInView(scrollView_.get()));
}

void MFTextSelectionScrollHandler::_scrollForTouchLocation(tv::TVPoint location) {
    // Steps grow by 0.2 a call, as 0.2, 0.4, 0.6, until a call finds the finger away from both
    // edges.
    increment_ += kStepGrowth;
    const double offset = scrollView_->contentOffset().y;
    const double height = scrollView_->bounds().height();
    // The location is compared in content coordinates. With offset 500 and height 600, y up to 600
    // scrolls up and y from 1000 scrolls down.
    if (location.y - kEdgeDistance <= offset)
        _setContentOffsetY(std::max(offset - increment_, _minScrollOffset()));
    else if (location.y + kEdgeDistance >= offset + height)
        _setContentOffsetY(std::min(offset + increment_, _maxScrollOffset()));
    else
        increment_ = 0;
}

// A finger resting near the edge keeps scrolling once a second.
void MFTextSelectionScrollHandler::_setContentOffsetY(double y) {
    scrollView_->setContentOffset({scrollView_->contentOffset().x, y});
    std::weak_ptr<MFTextSelectionScrollHandler> weak = weak_from_this();
    // The location is read afresh when the block runs, because the scroll has moved the content
    // under a still finger.
    dispatch::Queue::main()->asyncAfter(std::chrono::seconds(1), [weak] {
        auto self = weak.lock();
        if (self && self->touch_ && self->touch_->phase() == tv::TVTouchPhase::Stationary)
            self->_scrollForTouchLocation(self->touch_->locationInView(self->scrollView_.get()));
    });
}

double MFTextSelectionScrollHandler::_maxScrollOffset() const {
    return scrollView_->contentSize().height + scrollView_->contentInset().bottom - scrollView_->bounds().height();
}

double MFTextSelectionScrollHandler::_minScrollOffset() const { return -scrollView_->contentInset().top; }

void MFTextSelectionScrollHandler::_reset() {
    if (auto w = window()) w->setTouchEventListener(nullptr);
    touch_.reset();
    listening_ = false;
    movingCursor_ = false;
    increment_ = 0;
}

} // namespace tessel::quillon
