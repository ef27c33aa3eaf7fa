#include "mail/app/content/mf_message_view_controller_reuse_queue.h"

#include <algorithm>

namespace tessel::quillon {

MFMessageViewControllerRef MFMessageViewControllerReuseQueue::dequeueMessageViewControllerForLoadingContext(
    const compose::MFMessageLoadingContextRef& context) {
    MFMessageViewControllerRef controller;
    // One that showed this very context keeps its content.
    auto same = std::find_if(queue_.begin(), queue_.end(),
                             [&](const auto& c) { return c->messageLoadingContext() == context; });
    if (same != queue_.end()) {
        controller = *same;
        queue_.erase(same);
    } else if (!queue_.empty()) {
        controller = queue_.back();
        queue_.pop_back();
    } else {
        controller = std::make_shared<MFMessageViewController>();
    }
    controller->setMessageLoadingContext(context);
    return controller;
}

void MFMessageViewControllerReuseQueue::enqueueMessageViewController(const MFMessageViewControllerRef& controller) {
    if (!controller) return;
    if (std::find(queue_.begin(), queue_.end(), controller) != queue_.end()) return;
    controller->setDelegate(nullptr);
    queue_.push_back(controller);
}

} // namespace tessel::quillon
