// One button of a row's swipe: its title, colour and icon, whether it
// removes the row, and what it does when pressed (given the view it was
// pressed in).
#pragma once

#include <functional>
#include <memory>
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
    const tv::TVColor& color() const { return color_; }
    const std::shared_ptr<tv::TVImage>& icon() const { return icon_; }
    bool isDestructive() const { return destructive_; }
    void setDestructive(bool destructive) { destructive_ = destructive; }
    void performFromView(const std::shared_ptr<tv::TVView>& view) {
        if (handler_) handler_(*this, view);
    }

private:
    std::string title_;
    tv::TVColor color_;
    std::shared_ptr<tv::TVImage> icon_;
    Handler handler_;
    bool destructive_ = false;
};
using MFSwipeActionRef = std::shared_ptr<MFSwipeAction>;

} // namespace tessel::quillon
