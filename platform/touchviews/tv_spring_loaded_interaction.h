// Spring-loaded interactions: a view that opens when something dragged is
// held over it. There is no drag session in this headless toolkit: the
// interaction keeps its view and handler, and whatever plays the drag (a
// test, a scripted run) calls performActivation where a held drag would.
// Main thread only.
#pragma once

#include "platform/touchviews/tv_geometry.h"
#include "platform/touchviews/tv_view.h"

#include <functional>
#include <memory>

namespace tessel::tv {

class TVSpringLoadedInteraction {
public:
    using Handler = std::function<void(TVSpringLoadedInteraction&, TVPoint location)>;
    explicit TVSpringLoadedInteraction(Handler handler) : handler_(std::move(handler)) {}

    std::shared_ptr<TVView> view() const { return view_.lock(); }
    // Called when the interaction is added to a view.
    void setView(const std::shared_ptr<TVView>& view) { view_ = view; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    // A held drag over the view at `location` (its coordinates): runs the
    // handler when enabled and attached; answers whether it ran.
    bool performActivation(TVPoint location) {
        if (!enabled_ || view_.expired() || !handler_) return false;
        ++activations_;
        handler_(*this, location);
        return true;
    }
    unsigned activationCount() const { return activations_; }

private:
    Handler handler_;
    std::weak_ptr<TVView> view_;
    bool enabled_ = true;
    unsigned activations_ = 0;
};
using TVSpringLoadedInteractionPtr = std::shared_ptr<TVSpringLoadedInteraction>;

} // namespace tessel::tv
