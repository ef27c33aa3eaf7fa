// MFMessageViewControllerReuseQueue: message view controllers given back by
// cells that left the screen, kept under the content URL of the message
// they show. A message scrolled back into view gets back its own controller
// (its content still rendered) while that one waits here; once 5 have been
// made, a miss takes the controller that waited longest instead of
// building another web view. At most 5 wait. Main thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "mail/app/content/mf_message_view_controller.h"

namespace tessel::quillon {

class MFMessageViewControllerReuseQueue {
public:
    static constexpr uint64_t kMaximumGeneratedControllers = 5;
    static constexpr size_t kMaximumIdleControllers = 5;

    // Never null. The caller then sets the delegate, the context and the
    // options; the queue never sets the context.
    MFMessageViewControllerRef dequeueMessageViewControllerForLoadingContext(
        const compose::MFMessageLoadingContextRef& context);
    void enqueueMessageViewController(const MFMessageViewControllerRef& controller);
    // Every idle controller and key go; the generated count restarts at 0.
    void drain();

    size_t count() const { return messageViewControllers_.size(); }
    uint64_t generatedMessageViewControllersCount() const { return generated_; }
    // The content URLs waiting, the most recently enqueued first.
    const std::list<std::string>& keyOrdering() const { return keyOrdering_; }
    std::string debugDescription() const;

private:
    static std::string keyFor_(const compose::MFMessageLoadingContextRef& context);
    // Takes the controller that was enqueued longest ago (none when none waits).
    MFMessageViewControllerRef takeOldest_();

    std::list<std::string> keyOrdering_;
    std::map<std::string, MFMessageViewControllerRef> messageViewControllers_;
    uint64_t generated_ = 0;
};

} // namespace tessel::quillon
