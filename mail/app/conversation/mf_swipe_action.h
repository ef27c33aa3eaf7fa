// One button of a row's swipe: its title, colour and icon, whether it
// removes the row, whether a full swipe may trigger it, whether choosing it
// closes the row, and what it does when chosen (given the button that shows
// it). An action that keeps its row open gets a dismissal to close it later.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFSwipeAction {
public:
    using Handler = std::function<void(MFSwipeAction&, const std::shared_ptr<tv::TVView>& sourceView)>;

    static std::shared_ptr<MFSwipeAction> swipeActionWithTitleColorIconHandler(std::string title, tv::TVColor color,
                                                                              std::shared_ptr<tv::TVImage> icon,
                                                                              Handler handler) {
        auto action = std::make_shared<MFSwipeAction>();
        action->title_ = std::move(title);
        action->color_ = color;
        action->icon_ = std::move(icon);
        action->handler_ = std::move(handler);
        return action;
    }

    const std::string& title() const { return title_; }
    // Clear for an action without a colour of its own.
    tv::TVColor color() const { return color_.value_or(tv::TVColor::clearColor()); }
    bool hasColor() const { return color_.has_value(); }
    void setColor(std::optional<tv::TVColor> color) { color_ = color; }
    const std::shared_ptr<tv::TVImage>& icon() const { return icon_; }
    bool isDestructive() const { return destructive_; }
    void setDestructive(bool destructive) { destructive_ = destructive; }
    bool canBeTriggeredBySwipe() const { return canBeTriggeredBySwipe_; }
    void setCanBeTriggeredBySwipe(bool can) { canBeTriggeredBySwipe_ = can; }
    bool dismissesSwipedRow() const { return dismissesSwipedRow_; }
    void setDismissesSwipedRow(bool dismisses) { dismissesSwipedRow_ = dismisses; }
    const Handler& preHandler() const { return preHandler_; }
    void setPreHandler(Handler handler) { preHandler_ = std::move(handler); }
    const Handler& handler() const { return handler_; }

    // The button that shows the action; set by the pull view, not owned.
    std::shared_ptr<tv::TVView> _sourceView() const { return sourceView_.lock(); }
    void _setSourceView(const std::shared_ptr<tv::TVView>& view) { sourceView_ = view; }
    const std::function<void()>& _swipeDismissal() const { return swipeDismissal_; }
    void _setSwipeDismissal(std::function<void()> dismissal) { swipeDismissal_ = std::move(dismissal); }

    void executePreHandler() {
        if (preHandler_) preHandler_(*this, _sourceView());
    }
    void executeHandler() {
        if (handler_) handler_(*this, _sourceView());
    }
    // Runs the handler as if chosen in `view`.
    void performFromView(const std::shared_ptr<tv::TVView>& view) {
        if (handler_) handler_(*this, view);
    }
    // Closes the row kept open, once.
    void performSwipeDismissal() {
        if (!swipeDismissal_) return;
        auto dismissal = std::move(swipeDismissal_);
        swipeDismissal_ = nullptr;
        dismissal();
    }

    std::string description() const {
        auto block = [](bool set) { return std::string(set ? "<block>" : "(null)"); };
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
        const std::string icon = icon_ ? "<TVImage: " + icon_->name() + ">" : "(null)";
        return "<MFSwipeAction: " + std::string(address) + "; title = \"" + title_ + "\"; color = " +
               (color_ ? color_->hexString() : std::string("(null)")) + "; icon = " + icon + "; isDestructive = " + (destructive_ ? "YES" : "NO") +
               "; preHandler = " + block(bool(preHandler_)) + "; handler = " + block(bool(handler_)) +
               "; swipeDismissal = " + block(bool(swipeDismissal_)) + ">";
    }

private:
    std::string title_;
    std::optional<tv::TVColor> color_;
    std::shared_ptr<tv::TVImage> icon_;
    Handler preHandler_;
    Handler handler_;
    std::weak_ptr<tv::TVView> sourceView_;
    std::function<void()> swipeDismissal_;
    bool destructive_ = false;
    bool canBeTriggeredBySwipe_ = true;
    bool dismissesSwipedRow_ = true;
};
using MFSwipeActionRef = std::shared_ptr<MFSwipeAction>;

} // namespace tessel::quillon
