// MFInvocationQueue and MFMonitoredInvocation: the mail engine's queue of
// background work. Invocations run on worker queues of platform/dispatch,
// highest priority first, first-in first-out within one priority, at most
// maxThreadCount at a time; each runs with its own activity monitor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_activity_monitor.h"

namespace tessel::mail {

class MFMonitoredInvocation {
public:
    // `selector` is the bound call; `target` is kept alive until it has run,
    // and both are let go once it has (or was cancelled).
    static std::shared_ptr<MFMonitoredInvocation> invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
        std::function<void()> selector, std::shared_ptr<void> target, std::string taskName, int priority,
        bool canBeCancelled);

    const std::shared_ptr<MFActivityMonitor>& monitor() const { return monitor_; }
    int priority() const { return monitor_->priority(); }
    const std::string& taskName() const { return taskName_; }
    bool canBeCancelled() const { return monitor_->canBeCancelled(); }
    // Runs the call now on this thread with the invocation's monitor current
    // (not at all when it was cancelled first); an invocation runs once.
    void invoke();
    // Called once when the invocation has run or was skipped as cancelled,
    // on the thread that ran it (the activity's end).
    void setActivityEndedHandler(std::function<void()> handler) { ended_ = std::move(handler); }

private:
    MFMonitoredInvocation() = default;
    std::function<void()> selector_;
    std::shared_ptr<void> target_;
    std::string taskName_;
    std::shared_ptr<MFActivityMonitor> monitor_;
    std::function<void()> ended_;
};

class MFInvocationQueue : public std::enable_shared_from_this<MFInvocationQueue> {
public:
    static std::shared_ptr<MFInvocationQueue> create(std::string label = "com.corvex.mail.invocations");
    // The engine's shared queue (process-wide).
    static std::shared_ptr<MFInvocationQueue> sharedInvocationQueue();
    ~MFInvocationQueue();

    void addInvocation(std::shared_ptr<MFMonitoredInvocation> invocation);
    void setMaxThreadCount(size_t count);
    size_t maxThreadCount() const;
    // Invocations waiting (not yet running).
    size_t numberOfInvocations() const;
    // Cancels every waiting and running invocation that can be cancelled.
    void cancelAllInvocations();
    // While the application is suspended the queue runs one invocation at
    // a time, so that background work stays light; the thread count set
    // with setMaxThreadCount comes back on resume. Not counted: a second
    // suspension is the first one.
    void applicationWillSuspend();
    void applicationWillResume();
    bool isSuspendedForApplication() const;
    // The number of invocations that may run at once now.
    size_t effectiveThreadCount() const;
    // Blocks until nothing waits or runs, or the timeout passes; for tests
    // and shutdown. Never call it from an invocation of this queue.
    bool waitUntilIdle(dispatch::Duration timeout);

private:
    explicit MFInvocationQueue(std::string label);
    void pump();

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<MFMonitoredInvocation>> waiting_; // sorted: best last
    std::vector<std::shared_ptr<MFMonitoredInvocation>> running_;
    size_t maxThreads_ = 4;
    bool suspended_ = false;
    size_t effectiveLocked() const { return suspended_ ? 1 : maxThreads_; }
    dispatch::QueuePtr workers_;
};

} // namespace tessel::mail
