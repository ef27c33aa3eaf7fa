/*
 * Counts signals down under a mutex and queues the block when the count reaches zero.
 */
#include "platform/shellbasics/shellbasics_sentinel.h"

namespace tessel::shellbasics {

// A null queue means the main queue. Constructing directly with a count of 0 never queues the
// block; create() does that.
BlockSentinel::BlockSentinel(size_t count, dispatch::QueuePtr queue, std::function<void()> block)
    : remaining_(count), queue_(queue ? std::move(queue) : dispatch::Queue::main()), block_(std::move(block)) {}

std::shared_ptr<BlockSentinel> BlockSentinel::create(size_t count, dispatch::QueuePtr queue,
                                                     std::function<void()> block) {
    auto s = std::make_shared<BlockSentinel>(count, std::move(queue), std::move(block));
    if (count == 0) {
        std::lock_guard<std::mutex> g(s->mu_);
        if (s->block_) s->queue_->async(std::move(s->block_));
        s->block_ = nullptr;
    }
    return s;
}

void BlockSentinel::signal() {
    std::function<void()> run;
    {
        std::lock_guard<std::mutex> g(mu_);
        if (remaining_ == 0) return;
        if (--remaining_ != 0) return;
        // Taking the block out leaves block_ empty, and lets it be queued after the mutex is
        // released.
        run.swap(block_);
    }
    if (run) queue_->async(std::move(run));
}

size_t BlockSentinel::remaining() const {
    std::lock_guard<std::mutex> g(mu_);
    return remaining_;
}

} // namespace tessel::shellbasics
