/*
 * Gives managers a serial queue that can tell whether the caller is already on it, so synchronous
 * work never waits for itself, and builds the error for work the system cannot do.
 */
#include "wifi/diagd/engine/wb_request_queue.h"

namespace tessel::brisance {

prim::Ref<prim::Error> WBMakeUnsupportedError(const char* what) {
    // `what` begins the sentence and must not be null: "No ping tool" becomes "No ping tool on
    // this system".
    return prim::Error::make(kWBErrorDomain, 1, std::string(what) + " on this system");
}

WBManagerQueue::WBManagerQueue(const char* label)
    : queue_(dispatch::Queue::create(label)), marker_(std::make_shared<int>(1)) {
    // The marker's address is the key, so it differs for each live instance and one manager's
    // queue is not taken for another's.
    queue_->setSpecific(marker_.get(), marker_);
}

bool WBManagerQueue::isCurrent() const { return dispatch::Queue::currentSpecific(marker_.get()) != nullptr; }

void WBManagerQueue::onQueue(const std::function<void()>& work) const {
    // A sync onto the serial queue from one of its own blocks would deadlock. Either way `work`
    // has ended on return, so it may capture locals by reference.
    if (isCurrent()) return work();
    queue_->sync(work);
}

void WBManagerQueue::drain() const {
    if (isCurrent()) return;
    // If queued block A queues B, the first empty block runs after A, when B is already in line,
    // and the second runs after B. Blocks that B queues are not waited for.
    queue_->sync([] {});
    queue_->sync([] {});
}

} // namespace tessel::brisance
