/*
 * Provides schedulers that run blocks on a dispatch queue or directly in the caller, behind one
 * interface. Cancelable work is layered on performBlock, so it behaves the same way over either
 * kind.
 */
#include "platform/mailengine/support/mf_scheduler.h"

namespace tessel::mail {

namespace {

class QueueScheduler final : public MFScheduler {
public:
    explicit QueueScheduler(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}
    void performBlock(std::function<void()> block) override { queue_->async(std::move(block)); }
    dispatch::QueuePtr queue() const override { return queue_; }

private:
    dispatch::QueuePtr queue_;
};

// Runs the block on the calling thread before returning, so a caller must not hold a non-recursive
// lock that the block takes. There is no queue behind it, hence the null.
class ImmediateScheduler final : public MFScheduler {
public:
    void performBlock(std::function<void()> block) override { block(); }
    dispatch::QueuePtr queue() const override { return nullptr; }
};

// A value between two steps takes the lower one: 30 gives UserInitiated, 20 gives Utility, and
// anything under 17 gives Background.
dispatch::QoS qosOf(int qualityOfService) {
    if (qualityOfService >= 33) return dispatch::QoS::UserInteractive;
    if (qualityOfService >= 25) return dispatch::QoS::UserInitiated;
    if (qualityOfService >= 21) return dispatch::QoS::Default;
    if (qualityOfService >= 17) return dispatch::QoS::Utility;
    return dispatch::QoS::Background;
}

} // namespace

std::shared_ptr<MFScheduler> MFScheduler::serialDispatchQueueSchedulerWithNameQualityOfService(const std::string& name,
                                                                                              int qualityOfService) {
    return std::make_shared<QueueScheduler>(
        dispatch::Queue::create(name, dispatch::QueueKind::Serial, dispatch::Queue::global(qosOf(qualityOfService))));
}

std::shared_ptr<MFScheduler> MFScheduler::mainThreadScheduler() {
    // Created on first use and then shared by all callers.
    static const auto scheduler = std::make_shared<QueueScheduler>(dispatch::Queue::main());
    return scheduler;
}

std::shared_ptr<MFScheduler> MFScheduler::immediateScheduler() {
    static const auto scheduler = std::make_shared<ImmediateScheduler>();
    return scheduler;
}

std::shared_ptr<MFCancelationToken> MFScheduler::performCancelableBlock(CancelableBlock block) {
    auto token = std::make_shared<MFCancelationToken>();
    // The block receives the token and has to check it itself; nothing here skips a cancelled
    // block. On the immediate scheduler it has already run when the token is returned.
    performBlock([block = std::move(block), token] { block(token); });
    return token;
}

} // namespace tessel::mail
