/*
 * Keeps idle message view controllers in a map by key, with a list of the same keys beside it
 * where new keys enter at the front. Adding and removing touch both, because eviction finds its
 * candidate through the list. A dequeue tries the exact key, then an old controller cleared with
 * prepareForReuse, then builds a new one. An enqueue derives the key from the controller's own
 * loading context, so that context must still be set when it is given back.
 */
#include "mail/app/content/mf_message_view_controller_reuse_queue.h"

#include <algorithm>
#include <cstdio>

#include "mail/app/content/mf_message_content_url_protocol.h"
#include "platform/log/log.h"

namespace tessel::quillon {

namespace {
const log::Logger& queueLog() {
    static const log::Logger logger("com.corvex.quillon", "MVCReuseQueue");
    return logger;
}
std::string describe(const MFMessageViewControllerRef& c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "<MFMessageViewController: %p>", static_cast<const void*>(c.get()));
    return buf;
}
} // namespace

// An empty string stands for "no key": a controller without one is neither looked up nor kept.
std::string MFMessageViewControllerReuseQueue::keyFor_(const compose::MFMessageLoadingContextRef& context) {
    auto url = context ? MFMessageContentURLProtocol::URLForLoadingContext(context) : nullptr;
    return url ? url->absoluteString() : std::string();
}

MFMessageViewControllerRef MFMessageViewControllerReuseQueue::takeOldest_() {
    for (auto it = keyOrdering_.rbegin(); it != keyOrdering_.rend(); ++it) {
        auto found = messageViewControllers_.find(*it);
        if (found == messageViewControllers_.end()) continue;
        auto controller = found->second;
        messageViewControllers_.erase(found);
        // A reverse iterator's base() points one place after its element, so the iterator is
        // advanced first. With keys (c, b, a) and `it` on a, base() is the end, while
        // std::next(it).base() is a.
        keyOrdering_.erase(std::next(it).base());
        return controller;
    }
    return nullptr;
}

MFMessageViewControllerRef MFMessageViewControllerReuseQueue::dequeueMessageViewControllerForLoadingContext(
    const compose::MFMessageLoadingContextRef& context) {
    const auto key = keyFor_(context);
    // An exact match skips prepareForReuse, which the path for old controllers below calls,
    // because its content is still wanted.
    if (auto found = messageViewControllers_.find(key); !key.empty() && found != messageViewControllers_.end()) {
        auto controller = found->second;
        messageViewControllers_.erase(found);
        keyOrdering_.remove(key);
        queueLog().info("#MVCReuseQueue ← [%{public}s: %{public}s]", key, describe(controller));
        return controller;
    }
    // The limit counts controllers made, not those alive. With 5 made and none idle, a sixth is
    // built.
    if (generated_ >= kMaximumGeneratedControllers && !messageViewControllers_.empty()) {
        if (auto controller = takeOldest_()) {
            controller->prepareForReuse();
            queueLog().info("#MVCReuseQueue ⇠ [%{public}s: %{public}s]", key, describe(controller));
            return controller;
        }
    }
    auto controller = std::make_shared<MFMessageViewController>();
    ++generated_;
    queueLog().info("#MVCReuseQueue + [%{public}s: %{public}s]", key, describe(controller));
    return controller;
}

void MFMessageViewControllerReuseQueue::enqueueMessageViewController(const MFMessageViewControllerRef& controller) {
    const auto key = controller ? keyFor_(controller->messageLoadingContext()) : std::string();
    if (!key.empty()) {
        queueLog().info("#MVCReuseQueue → [%{public}s: %{public}s]", key, describe(controller));
        messageViewControllers_[key] = controller;
        if (std::find(keyOrdering_.begin(), keyOrdering_.end(), key) == keyOrdering_.end()) keyOrdering_.push_front(key);
    }
    // Released without being prepared for reuse.
    while (messageViewControllers_.size() > kMaximumIdleControllers) takeOldest_();
}

void MFMessageViewControllerReuseQueue::drain() {
    keyOrdering_.clear();
    messageViewControllers_.clear();
    generated_ = 0;
}

std::string MFMessageViewControllerReuseQueue::debugDescription() const {
    std::string ordering = "(";
    for (const auto& k : keyOrdering_) ordering += (ordering.size() > 1 ? ", " : "") + k;
    ordering += ")";
    std::string map = "{";
    for (const auto& [k, c] : messageViewControllers_) map += (map.size() > 1 ? ", " : "") + k + " = " + describe(c);
    map += "}";
    char head[96];
    std::snprintf(head, sizeof head, "<MFMessageViewControllerReuseQueue:%p (\n\tgenerated:%lu\n\tkeyOrdering: ",
                  static_cast<const void*>(this), static_cast<unsigned long>(generated_));
    return head + ordering + "\n\tmessageViewControllers:" + map + ")";
}

} // namespace tessel::quillon
