#include "platform/layeranimator/display_link.h"

#include <chrono>

#include "platform/dispatch/dispatch.h"

namespace tessel::layers {

std::shared_ptr<DisplayLink> DisplayLink::displayLinkWithCallback(Callback callback) {
    return std::make_shared<DisplayLink>(std::move(callback));
}

void DisplayLink::addToMainRunLoop() {
    if (added_ || invalidated_) return;
    added_ = true;
    scheduleNext_();
}

void DisplayLink::invalidate() {
    invalidated_ = true;
    alive_.reset(); // a frame already queued finds no link
}

void DisplayLink::scheduleNext_() {
    std::weak_ptr<bool> alive = alive_;
    const auto frame = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(kFrameDuration));
    dispatch::Queue::main()->asyncAfter(frame, [this, alive] {
        if (!alive.lock()) return;
        ++fires_;
        // The callback may invalidate the link, or its owner release it.
        auto callback = callback_;
        callback(*this);
        if (alive.lock()) scheduleNext_();
    });
}

} // namespace tessel::layers
