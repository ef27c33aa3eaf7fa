// Operations and operation queues: units of work that can be cancelled
// before or while they run, run by a queue at most N at a time on the
// dispatch queues of its quality of service, in the order added.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace tessel::gnd {

class GndOperation : public std::enable_shared_from_this<GndOperation> {
public:
    virtual ~GndOperation() = default;

    // Runs main() unless cancelled first, then finishes. Once only.
    void start();
    // The work; checks isCancelled() between its steps.
    virtual void main() {}

    void cancel();
    bool isCancelled() const;

    // Of the operations waiting in a queue, a higher priority starts first;
    // equal ones in the order they were added. Set before it is queued.
    enum QueuePriority : int { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };
    void setQueuePriority(int priority);
    int queuePriority() const;
    // The service class it runs at; none: its queue's.
    void setQualityOfService(dispatch::QoS qos);
    std::optional<dispatch::QoS> qualityOfService() const;
    bool isExecuting() const;
    bool isFinished() const;
    void waitUntilFinished();

    // Called with the new value on the thread that changed the state.
    // Tokens are positive.
    using StateObserver = std::function<void(bool value)>;
    int observeExecuting(StateObserver observer);
    int observeFinished(StateObserver observer);
    void removeObserver(int token);

private:
    void setState(bool executing, bool finished);

    mutable std::mutex mu_;
    std::condition_variable finishedCv_;
    bool cancelled_ = false, executing_ = false, finished_ = false, started_ = false;
    int queuePriority_ = Normal;
    std::optional<dispatch::QoS> qos_;
    int nextToken_ = 1;
    struct Observer {
        int token;
        bool finished; // which state
        StateObserver fn;
    };
    std::vector<Observer> observers_;
};
using GndOperationRef = std::shared_ptr<GndOperation>;

class GndOperationQueue : public std::enable_shared_from_this<GndOperationQueue> {
public:
    static std::shared_ptr<GndOperationQueue> create(std::string name, dispatch::QoS qos = dispatch::QoS::Default,
                                                     size_t maxConcurrentOperationCount = 1);
    const std::string& name() const { return name_; }
    dispatch::QoS qualityOfService() const { return qos_; }
    size_t maxConcurrentOperationCount() const { return max_; }

    void addOperation(GndOperationRef operation);
    // The operations not finished yet, in the order added.
    std::vector<GndOperationRef> operations() const;
    size_t operationCount() const;
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();
    // A suspended queue starts no further operations (running ones go on);
    // resuming starts what waits.
    void setSuspended(bool suspended);
    bool isSuspended() const;

private:
    GndOperationQueue(std::string name, dispatch::QoS qos, size_t max)
        : name_(std::move(name)), qos_(qos), max_(max ? max : 1) {}
    void pump();

    std::string name_;
    dispatch::QoS qos_;
    size_t max_;
    mutable std::mutex mu_;
    std::condition_variable idle_;
    std::vector<GndOperationRef> operations_; // waiting and running, in order
    size_t running_ = 0;
    size_t nextToStart_ = 0; // index into operations_ of the first waiting one
    bool suspended_ = false;
};
using GndOperationQueueRef = std::shared_ptr<GndOperationQueue>;

} // namespace tessel::gnd
