// MFMessageViewControllerReuseQueue: message view controllers given back by
// cells that left the screen, handed out again for other messages, so that
// scrolling a long conversation does not build a view per message. Main
// thread.
#pragma once

#include <memory>
#include <vector>

#include "mail/app/content/mf_message_view_controller.h"

namespace tessel::quillon {

class MFMessageViewControllerReuseQueue {
public:
    // A kept controller (a new one when none is kept) showing the context.
    MFMessageViewControllerRef dequeueMessageViewControllerForLoadingContext(
        const compose::MFMessageLoadingContextRef& context);
    void enqueueMessageViewController(const MFMessageViewControllerRef& controller);
    // Drops every kept controller.
    void drain() { queue_.clear(); }
    size_t count() const { return queue_.size(); }

private:
    std::vector<MFMessageViewControllerRef> queue_;
};

} // namespace tessel::quillon
