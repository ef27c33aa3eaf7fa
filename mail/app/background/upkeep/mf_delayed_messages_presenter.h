// Holds new-mail notifications back for a posting delay: while one waits it
// can still be updated (its summary arrived) or withdrawn (its message went
// away); everything due when the timer fires goes to the delegate at once,
// oldest first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/noticehub/noticehub.h"

namespace tessel::quillon {

// What one notification shows. The presenter only keeps it and hands it
// back; the notification data provider's info derives from it.
class MFDelayedMessageInfo {
public:
    virtual ~MFDelayedMessageInfo() = default;
};
using MFDelayedMessageInfoRef = std::shared_ptr<MFDelayedMessageInfo>;

// Time and one-shot timers for the presenter, so that tests can drive it.
class MFPresenterClock {
public:
    virtual ~MFPresenterClock() = default;
    // Seconds since 1 January 2001.
    virtual double now() = 0;
    // Runs `handler` on `queue` once, `delay` seconds from now, unless the
    // returned cancel function was called first.
    virtual std::function<void()> startTimer(const dispatch::QueuePtr& queue, double delay, std::function<void()> handler) = 0;
    // The wall clock and the queue's own timers.
    static std::shared_ptr<MFPresenterClock> systemClock();
};

class _MFDelayedMessage {
public:
    static constexpr uint32_t kInvalidated = 16;
    static constexpr uint32_t kProcessing = 32;

    _MFDelayedMessage(MFDelayedMessageInfoRef info, std::string identifier, double submissionDate, std::string context)
        : messageInfo_(std::move(info)), identifier_(std::move(identifier)), submissionDate_(submissionDate),
          context_(std::move(context)) {}
    bool isInvalidated() const { return state_.load() & kInvalidated; }
    void invalidate() { state_.fetch_or(kInvalidated); }
    bool isProcessing() const { return state_.load() & kProcessing; }
    void process() { state_.fetch_or(kProcessing); }
    MFDelayedMessageInfoRef messageInfo() const {
        std::lock_guard lock(mutex_);
        return messageInfo_;
    }
    void setMessageInfo(MFDelayedMessageInfoRef info) {
        std::lock_guard lock(mutex_);
        messageInfo_ = std::move(info);
    }
    const std::string& identifier() const { return identifier_; }
    double submissionDate() const { return submissionDate_; }
    const std::string& context() const { return context_; }

private:
    std::atomic<uint32_t> state_{0};
    // The info is replaced on the presenter's queue while the delegate's
    // queue may read it.
    mutable std::mutex mutex_;
    MFDelayedMessageInfoRef messageInfo_;
    std::string identifier_;
    double submissionDate_;
    std::string context_;
};
using MFDelayedMessageRef = std::shared_ptr<_MFDelayedMessage>;

class MFDelayedMessagesPresenter;

// Both on the presenter's delegate queue, one message at a time: first the
// request, then (unless the message was withdrawn meanwhile) its handling.
// The presenter only hands the request back.
class MFDelayedMessagesPresenterDelegate {
public:
    virtual ~MFDelayedMessagesPresenterDelegate() = default;
    virtual noticehub::NHBulletinRequest delayedMessagesPresenterBulletinRequestForMessageInfoContext(
        MFDelayedMessagesPresenter& presenter, const MFDelayedMessageInfoRef& info, const std::string& context) = 0;
    virtual void delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(
        MFDelayedMessagesPresenter& presenter, const noticehub::NHBulletinRequest& request, const MFDelayedMessageInfoRef& info,
        const std::string& context) = 0;
};

class MFDelayedMessagesPresenter : public std::enable_shared_from_this<MFDelayedMessagesPresenter> {
public:
    static std::shared_ptr<MFDelayedMessagesPresenter> create(
        std::shared_ptr<MFPresenterClock> clock = MFPresenterClock::systemClock());
    ~MFDelayedMessagesPresenter();

    void setPostingDelay(double seconds);
    double postingDelay();
    void schedulePendingMessageInfoIdentifierContext(MFDelayedMessageInfoRef info, const std::string& identifier,
                                                     const std::string& context);
    void removePendingMessagesWithIdentifiers(const std::vector<std::string>& identifiers);
    void immediatelyProcessPendingMessagesWithIdentifiers(const std::vector<std::string>& identifiers);
    void clearPendingMessages();
    // Held weakly.
    void setDelegate(const std::shared_ptr<MFDelayedMessagesPresenterDelegate>& delegate);

    // Waits until work already handed to both queues is done (tests).
    void waitForQueues();
    size_t pendingCount();

private:
    explicit MFDelayedMessagesPresenter(std::shared_ptr<MFPresenterClock> clock);
    void scheduleNextFireEvent();
    void processSufficientlyDelayedMessages();
    void delegateProcessMessages(std::vector<MFDelayedMessageRef> messages);
    void removeProcessedMessages();
    void assertOnQueue(const char* method) const;

    std::shared_ptr<MFPresenterClock> clock_;
    dispatch::QueuePtr queue_;
    dispatch::QueuePtr delegateQueue_;
    // Only on queue_.
    std::function<void()> cancelFire_;
    double postingDelay_ = 0;
    std::vector<MFDelayedMessageRef> pendingMessages_;
    std::mutex delegateMutex_;
    std::weak_ptr<MFDelayedMessagesPresenterDelegate> delegate_;
};
using MFDelayedMessagesPresenterRef = std::shared_ptr<MFDelayedMessagesPresenter>;

} // namespace tessel::quillon
