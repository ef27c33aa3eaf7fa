// MFScheduler: where the engine's callers run a piece of work. A serial
// queue scheduler (one block at a time, on a dispatch queue of the given
// quality of service), the main-thread scheduler (the main queue, served by
// the main run loop) and the immediate scheduler (the calling thread).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/support/mf_cancelation_token.h"

namespace tessel::mail {

class MFScheduler {
public:
    using CancelableBlock = std::function<void(const std::shared_ptr<MFCancelationToken>&)>;

    virtual ~MFScheduler() = default;

    // qualityOfService in the platform's numbering: 33 user-interactive,
    // 25 user-initiated, 21 default, 17 utility, 9 background.
    static std::shared_ptr<MFScheduler> serialDispatchQueueSchedulerWithNameQualityOfService(const std::string& name,
                                                                                            int qualityOfService);
    static std::shared_ptr<MFScheduler> mainThreadScheduler();
    static std::shared_ptr<MFScheduler> immediateScheduler();

    virtual void performBlock(std::function<void()> block) = 0;
    // Runs the block with a fresh token and answers that token at once.
    std::shared_ptr<MFCancelationToken> performCancelableBlock(CancelableBlock block);
    // The dispatch queue behind the scheduler; none for the immediate one.
    virtual dispatch::QueuePtr queue() const = 0;
};
using MFSchedulerRef = std::shared_ptr<MFScheduler>;

} // namespace tessel::mail
