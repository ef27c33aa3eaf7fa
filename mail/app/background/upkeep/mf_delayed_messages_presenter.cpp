/*
 * Keeps notifications in a list sorted by submission time and arms a single timer for the first
 * one still waiting. When the timer fires, or a caller asks for certain identifiers at once, the
 * messages are marked as processing and passed to a second queue, where the delegate builds and
 * handles each request. That queue then posts back to the first, which removes the processed
 * entries and arms the next timer. The list, the delay and the timer belong to queue_; the message
 * flags are atomic because both queues use them.
 */
#include "mail/app/background/upkeep/mf_delayed_messages_presenter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/log/log.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "Bulletins");
    return kLog;
}

// Seconds between 1970 and 2001.
constexpr double kReferenceDateOffset = 978307200;

class SystemClock : public MFPresenterClock {
public:
    double now() override {
        // The system clock counts from 1970, so the offset is taken away: a system time of
        // 978307260 becomes 60.
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
               kReferenceDateOffset;
    }
    // The queued block is not taken back on cancel; it stays queued and reads the shared flag when
    // it runs. The flag is shared because the cancel function and the block each outlive this
    // call. A negative delay counts as zero.
    std::function<void()> startTimer(const dispatch::QueuePtr& queue, double delay, std::function<void()> handler) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto nanos = std::chrono::nanoseconds(int64_t(std::max(delay, 0.0) * 1e9));
        queue->asyncAfter(nanos, [cancelled, handler = std::move(handler)] {
            if (!cancelled->load()) handler();
        });
        return [cancelled] { cancelled->store(true); };
    }
};

std::string joined(const std::vector<std::string>& identifiers) {
    std::string out;
    for (size_t i = 0; i < identifiers.size(); ++i) {
        if (i) out += "', '";
        // Only the inner quotes are added here; the callers' format strings supply the outer pair,
        // so a and b are logged as {'a', 'b'}.
        out += identifiers[i];
    }
    return out;
}

// Oldest first; equal dates by address, so the order is total.
bool comesBefore(const MFDelayedMessageRef& a, const MFDelayedMessageRef& b) {
    if (a->submissionDate() != b->submissionDate()) return a->submissionDate() < b->submissionDate();
    // std::less gives a total order over unrelated pointers, which the built-in < does not
    // promise.
    return std::less<const _MFDelayedMessage*>()(a.get(), b.get());
}

} // namespace

std::shared_ptr<MFPresenterClock> MFPresenterClock::systemClock() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

MFDelayedMessagesPresenter::MFDelayedMessagesPresenter(std::shared_ptr<MFPresenterClock> clock) : clock_(std::move(clock)) {
    char name[96];
    std::snprintf(name, sizeof name, "com.corvex.quillon.bulletindataprovider.delayedpresenter.%p", static_cast<void*>(this));
    // Delegate work gets a queue of its own, so a slow request does not hold up scheduling,
    // updates or withdrawals on this one. The address in the name tells several presenters apart.
    queue_ = dispatch::Queue::create(name);
    // Building and posting notifications is work the user waits to see.
    delegateQueue_ = dispatch::Queue::create(std::string(name) + ".delegate", dispatch::QueueKind::Serial,
                                             dispatch::Queue::global(dispatch::QoS::UserInitiated));
}

std::shared_ptr<MFDelayedMessagesPresenter> MFDelayedMessagesPresenter::create(std::shared_ptr<MFPresenterClock> clock) {
    return std::shared_ptr<MFDelayedMessagesPresenter>(new MFDelayedMessagesPresenter(std::move(clock)));
}

MFDelayedMessagesPresenter::~MFDelayedMessagesPresenter() {
    // No queue is needed here: the blocks queued by the methods hold strong references, so none of
    // them can be outstanding once the destructor runs.
    if (cancelFire_) cancelFire_();
}

void MFDelayedMessagesPresenter::assertOnQueue(const char* method) const {
    if (!queue_->isCurrent()) {
        std::fprintf(stderr, "MFDelayedMessagesPresenter %s: not on the presenter's queue\n", method);
        std::abort();
    }
}

void MFDelayedMessagesPresenter::setDelegate(const std::shared_ptr<MFDelayedMessagesPresenterDelegate>& delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

void MFDelayedMessagesPresenter::setPostingDelay(double seconds) {
    auto self = shared_from_this();
    queue_->async([self, seconds] {
        if (self->postingDelay_ == seconds) return;
        logger().info("#Bulletins setting postingDelay to %.4fs", seconds);
        self->postingDelay_ = seconds;
        // The armed timer was computed from the old delay. With a message submitted at 100 and the
        // delay raised from 5 to 10 at time 102, the timer due at 105 is replaced by one that runs
        // 8 seconds.
        self->scheduleNextFireEvent();
    });
}

double MFDelayedMessagesPresenter::postingDelay() {
    double delay = 0;
    queue_->sync([&] { delay = postingDelay_; });
    return delay;
}

void MFDelayedMessagesPresenter::schedulePendingMessageInfoIdentifierContext(MFDelayedMessageInfoRef info,
                                                                             const std::string& identifier,
                                                                             const std::string& context) {
    // The submission time is the caller's moment, not the queue's.
    const double submitted = clock_->now();
    auto self = shared_from_this();
    queue_->async([self, info = std::move(info), identifier, context, submitted]() mutable {
        for (const auto& pending : self->pendingMessages_) {
            if (pending->isProcessing() || pending->identifier() != identifier) continue;
            // Only the info changes; the submission time and place in the list stay, so an update
            // does not lengthen the wait and the timer can be left alone. A message already
            // processing does not match, and the new info then becomes a separate entry.
            pending->setMessageInfo(std::move(info));
            logger().info("#Bulletins updated queued message for identifier '%s'", identifier);
            return;
        }
        auto message = std::make_shared<_MFDelayedMessage>(std::move(info), identifier, submitted, context);
        // Searched by date rather than appended, because the time was taken before the block was
        // queued and blocks from several threads may arrive out of order. With 10 and 20 in the
        // list, a message from 15 goes in at index 1.
        auto at = std::upper_bound(self->pendingMessages_.begin(), self->pendingMessages_.end(), message, comesBefore);
        const size_t index = size_t(at - self->pendingMessages_.begin());
        self->pendingMessages_.insert(at, message);
        logger().info("#Bulletins enqueued '%s' at index %lu", identifier, index);
        self->scheduleNextFireEvent();
    });
}

void MFDelayedMessagesPresenter::scheduleNextFireEvent() {
    assertOnQueue("_scheduleNextFireEvent");
    // At most one timer is live, so the previous one is cancelled before any other decision, even
    // when the list turns out to be empty.
    if (cancelFire_) {
        logger().debug("#Bulletins cancelling existing fire source");
        cancelFire_();
        cancelFire_ = nullptr;
    }
    if (pendingMessages_.empty()) return;
    double delay = 0;
    std::string identifier;
    for (const auto& pending : pendingMessages_) {
        if (pending->isProcessing()) continue;
        // The list is sorted, so the first entry not yet processing is the next one due. Submitted
        // at 100 with a delay of 5, it gives 2 seconds at time 103 and 0 at time 107.
        delay = std::max(pending->submissionDate() + postingDelay_ - clock_->now(), 0.0);
        identifier = pending->identifier();
        break;
    }
    // Weak, so that an armed timer does not keep an otherwise released presenter alive.
    std::weak_ptr<MFDelayedMessagesPresenter> weak = weak_from_this();
    cancelFire_ = clock_->startTimer(queue_, delay, [weak] {
        if (auto self = weak.lock()) self->processSufficientlyDelayedMessages();
    });
    logger().info("#Bulletins scheduling next delayed dequeue in %gs for '%s'", delay, identifier);
}

void MFDelayedMessagesPresenter::processSufficientlyDelayedMessages() {
    assertOnQueue("_processSufficientlyDelayedMessages");
    const double cutoff = clock_->now() - postingDelay_;
    std::vector<MFDelayedMessageRef> due;
    for (const auto& pending : pendingMessages_) {
        if (pending->isProcessing()) continue;
        // Stopping here relies on the sort order. At time 105 with a delay of 5 the cutoff is 100:
        // a message from 100 is due, and one from 100.5 ends the search.
        if (pending->submissionDate() > cutoff) break;
        due.push_back(pending);
    }
    // Marked before the hand-over, so that neither a later timer nor an immediate request picks
    // the same message again and updates no longer change it.
    for (const auto& message : due) message->process();
    logger().info("#Bulletins found %lu sufficiently delayed messages (out of %lu)", due.size(), pendingMessages_.size());
    if (!due.empty()) delegateProcessMessages(std::move(due));
}

void MFDelayedMessagesPresenter::immediatelyProcessPendingMessagesWithIdentifiers(const std::vector<std::string>& identifiers) {
    auto self = shared_from_this();
    queue_->async([self, identifiers] {
        std::set<std::string> wanted(identifiers.begin(), identifiers.end());
        std::vector<MFDelayedMessageRef> taken;
        for (const auto& pending : self->pendingMessages_) {
            // The delay is ignored here, and messages are taken in list order rather than in the
            // order requested. The armed timer is left as it is; if it fires first it skips these
            // entries, and their removal arms a fresh one.
            if (pending->isProcessing() || !wanted.count(pending->identifier())) continue;
            pending->process();
            taken.push_back(pending);
        }
        logger().info("#Bulletins found %lu messages to process immediately (out of %lu requested)", taken.size(),
                      identifiers.size());
        if (!taken.empty()) self->delegateProcessMessages(std::move(taken));
    });
}

void MFDelayedMessagesPresenter::delegateProcessMessages(std::vector<MFDelayedMessageRef> messages) {
    std::vector<std::string> identifiers;
    for (const auto& m : messages) identifiers.push_back(m->identifier());
    logger().info("#Bulletins processing %lu messages {'%s'}", messages.size(), joined(identifiers));
    // The strong reference keeps the presenter, and with it both queues, alive until the batch is
    // finished.
    auto self = shared_from_this();
    delegateQueue_->async([self, messages = std::move(messages)] {
        std::shared_ptr<MFDelayedMessagesPresenterDelegate> delegate;
        {
            std::lock_guard lock(self->delegateMutex_);
            delegate = self->delegate_.lock();
        }
        for (const auto& message : messages) {
            // Without a delegate the whole batch is skipped but still leaves the list through the
            // block posted below. A withdrawal sets the flag from the other queue, so it is read
            // again after the request is built.
            if (!delegate || message->isInvalidated()) continue;
            auto info = message->messageInfo();
            auto request = delegate->delayedMessagesPresenterBulletinRequestForMessageInfoContext(*self, info, message->context());
            // Withdrawn while its request was being built: never posted.
            if (message->isInvalidated()) continue;
            delegate->delayedMessagesPresenterHandleBulletinRequestNotificationMessageInfoContext(*self, request, info,
                                                                                              message->context());
            message->invalidate();
        }
        // The list may be touched only on queue_, so the removal goes back there instead of
        // running on the delegate's queue.
        self->queue_->async([self] { self->removeProcessedMessages(); });
    });
}

void MFDelayedMessagesPresenter::removeProcessedMessages() {
    assertOnQueue("_removeProcessedMessages");
    logger().debug("#Bulletins removing all processed messages");
    std::erase_if(pendingMessages_, [](const MFDelayedMessageRef& m) { return m->isProcessing(); });
    // Firing the timer does not arm another one, so entries still waiting depend on this call.
    scheduleNextFireEvent();
}

void MFDelayedMessagesPresenter::removePendingMessagesWithIdentifiers(const std::vector<std::string>& identifiers) {
    auto self = shared_from_this();
    queue_->async([self, identifiers] {
        std::set<std::string> gone(identifiers.begin(), identifiers.end());
        bool found = false;
        for (const auto& pending : self->pendingMessages_) {
            if (!gone.count(pending->identifier())) continue;
            // Entries already processing are included: the delegate's queue shares the message
            // object and sees the flag at its next check, which lets a withdrawal stop a request
            // that is still being built.
            pending->invalidate();
            found = true;
        }
        if (!found) return;
        logger().info("#Bulletins removing pending delayed messages {'%s'}", joined(identifiers));
        std::erase_if(self->pendingMessages_, [](const MFDelayedMessageRef& m) { return m->isInvalidated(); });
        self->scheduleNextFireEvent();
    });
}

void MFDelayedMessagesPresenter::clearPendingMessages() {
    auto self = shared_from_this();
    queue_->async([self] {
        logger().info("#Bulletins purging all pending delayed messages");
        self->pendingMessages_.clear();
        // With the list empty this only cancels the armed timer.
        self->scheduleNextFireEvent();
    });
}

void MFDelayedMessagesPresenter::waitForQueues() {
    // The order matters: the first wait lets queued work hand over its batches, the second lets
    // the delegate finish them, and the third covers the removal those batches post back. Timers
    // that have not fired yet are not waited for.
    queue_->sync([] {});
    delegateQueue_->sync([] {});
    queue_->sync([] {});
}

size_t MFDelayedMessagesPresenter::pendingCount() {
    size_t n = 0;
    queue_->sync([&] { n = pendingMessages_.size(); });
    return n;
}

} // namespace tessel::quillon
