/*
 * Keeps outgoing mail in an outbox mailbox of the library and sends it in passes, one pass at a
 * time. State changes and counts run on stateQueue_, the passes on jobQueue_. A request moves
 * Ready to Processing and queues a pass; the pass ends by posting the finished notification, which
 * the queue itself observes to become Ready or Suspended again. outboxLock_ is held while outbox
 * records are added, removed or flagged, and errorLock_ guards the table of last errors.
 * deliverSynchronously sends on the caller's thread instead and leaves the message queued for a
 * later pass if that fails.
 */
#include "mail/app/services/delivery/mf_delivery_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "mail/app/background/storage/mf_disk_free_space_monitor.h"
#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/services/delivery/mf_message_id.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_attachment_placeholder.h"
#include "platform/mailengine/mf_network_controller.h"
#include "platform/mailengine/mf_power_controller.h"
#include "mail/app/model/mail_app_notifications.h"

namespace tessel::quillon {

namespace {

// Built on first use, so it does not depend on the order of static initialisation.
const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "DeliveryQueue");
    return kLog;
}

// The outbox of a library that no local account owns (tools and tests).
constexpr const char* kStandaloneOutboxAccount = "DeliveryQueueOutbox";
// Focus ids are stored from 32-bit values, so this one can never match a message, and the skip
// rule can compare without asking first whether anything has focus.
constexpr uint64_t kNoFocus = 0x7fffffffffffffffULL;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string delayed(const std::string& key, const std::string& fallback) {
    return gnd::GndBundle::mainBundle().localizedStringForKey(key, "Delayed", fallback);
}

std::string failedSendTitle() { return delayed("FAILED_SEND_TITLE", "Cannot Send Mail"); }

// Returns a new error that also names the account. The user info is copied first, so the error
// passed in, which may have other holders, keeps its own. A null error stays null.
prim::Ref<prim::Error> withAccount(const prim::Ref<prim::Error>& error, const std::string& account) {
    if (!error) return error;
    auto info = error->userInfo() ? prim::deepCopy(error->userInfo()) : prim::Dictionary::make();
    info->set(kMFDeliveryQueueAccountKey, account);
    return prim::makeError(error->domain(), error->code(), error->message(), info);
}

} // namespace

std::string DeliveryOptions::description() const {
    // The bools print as one digit each, which makes the text 45 characters long.
    char buf[96];
    std::snprintf(buf, sizeof buf, "playSound: %d, forceAll: %d, isUserRequested: %d", int(playSound), int(forceAll),
                  int(isUserRequested));
    return buf;
}

// The shared queue has no library of its own, so library() and outboxMailbox() look up the default
// library and the accounts' outbox at each call.
std::shared_ptr<MFDeliveryQueue> MFDeliveryQueue::sharedDeliveryQueue() {
    // Never destroyed: a pass still running on a worker when the process
    // exits reaches it after static destructors.
    static auto* queue = new std::shared_ptr<MFDeliveryQueue>(create(nullptr));
    return *queue;
}

std::shared_ptr<MFDeliveryQueue> MFDeliveryQueue::create(mail::MFMailMessageLibraryRef library,
                                                         std::shared_ptr<MFDiskFreeSpaceMonitor> monitor) {
    if (!monitor) monitor = MFDiskFreeSpaceMonitor::defaultMonitor();
    auto queue = std::shared_ptr<MFDeliveryQueue>(new MFDeliveryQueue(std::move(library), std::move(monitor)));
    // Runs after the shared_ptr exists, because start() calls shared_from_this(), which cannot
    // work inside the constructor.
    queue->start();
    return queue;
}

MFDeliveryQueue::MFDeliveryQueue(mail::MFMailMessageLibraryRef library, std::shared_ptr<MFDiskFreeSpaceMonitor> monitor)
    : library_(std::move(library)),
      monitor_(std::move(monitor)),
      stateQueue_(dispatch::Queue::create("com.corvex.quillon.delivery")),
      jobQueue_(mail::MFInvocationQueue::create("com.corvex.quillon.delivery.jobs")) {
    // One thread keeps passes from overlapping, so two of them never work through the outbox at
    // once.
    jobQueue_->setMaxThreadCount(1);
}

// The callbacks hold weak pointers and do nothing once the queue is gone; removing them here keeps
// dead entries from staying registered.
MFDeliveryQueue::~MFDeliveryQueue() {
    gnd::GndNotificationCenter::defaultCenter().removeObserver(this);
    if (libraryObserver_) library()->removeObserver(libraryObserver_);
    if (networkObserver_) mail::MFNetworkController::sharedInstance().removeObserver(networkObserver_);
}

mail::MFMailMessageLibraryRef MFDeliveryQueue::library() const {
    return library_ ? library_ : mail::MFMailMessageLibrary::defaultInstance();
}

// Only a queue without its own library asks the accounts for an outbox. A queue given a library,
// or one that finds no account outbox, uses the standalone path.
mail::MFMailboxUidRef MFDeliveryQueue::outboxMailbox() {
    if (!library_) {
        if (auto outbox = mail::MailAccount::outboxMailboxUid()) return outbox;
    }
    return library()->mailboxUidForAccountPath(kStandaloneOutboxAccount, "Outbox", mail::kMFMailboxTypeOutbox);
}

void MFDeliveryQueue::start() {
    // Deliveries an earlier process left half done go back to the queue.
    {
        std::lock_guard lock(outboxLock_);
        std::vector<mail::MFLibraryMessageRef> interrupted;
        for (auto& m : outboxMessages())
            if (m->messageFlags() & mail::kMFMessageFlagBeingDelivered) interrupted.push_back(m);
        if (!interrupted.empty()) {
            logger().notice("#DeliveryQueue Resetting delivery state for %d messages", int(interrupted.size()));
            // Both flags matter. A message still marked as being delivered is skipped by every
            // pass, even a forced one, and a copy left by deliverSynchronously was never marked as
            // queued, so updateCounts would not count it.
            library()->setFlagsForMessages({{mail::MessageIsBeingDelivered, false}, {mail::MessageQueuedForDelivery, true}},
                                           interrupted);
        }
    }
    auto& network = mail::MFNetworkController::sharedInstance();
    isReachable_ = network.isDataAvailable();
    // Weak, because an observer holding a strong pointer would keep the queue alive for as long as
    // it is registered, and the destructor that unregisters it would never run.
    std::weak_ptr<MFDeliveryQueue> weak = shared_from_this();
    networkObserver_ = network.addObserver([weak](bool available) {
        if (auto self = weak.lock()) self->reachabilityChanged(available);
    });
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    center.addObserver(this, MailApplicationDidChangeAccounts, nullptr, [weak](const gnd::GndNotification&) {
        auto self = weak.lock();
        if (!self) return;
        // The block holds a strong pointer, so the queue cannot be destroyed between being
        // scheduled and running.
        self->stateQueue_->async([self] {
            logger().notice("#DeliveryQueue change in mail accounts detected: %@", MailApplicationDidChangeAccounts);
            self->updateCounts();
            self->processQueue();
        });
    });
    center.addObserver(this, "MFUIFocusedMessageDidChange", nullptr, [weak](const gnd::GndNotification& n) {
        // The cast is unchecked, so the notification must carry an MFMailMessage or null; null
        // clears the focus.
        if (auto self = weak.lock()) self->focusedMessageDidChange(static_cast<const mail::MFMailMessage*>(n.object));
    });
    // Observed for this object alone, so another queue's pass does not move this state. The
    // notification is posted from the pass's worker, and the handler hops to stateQueue_ before it
    // touches the state.
    center.addObserver(this, kMFDeliveryQueueProcessingFinishedNotification, this, [weak](const gnd::GndNotification&) {
        if (auto self = weak.lock()) self->stateQueue_->async([self] { self->queueProcessingDidFinish(); });
    });
    center.addObserver(this, "GndCurrentLocaleDidChangeNotification", nullptr, [weak](const gnd::GndNotification&) {
        auto self = weak.lock();
        if (!self) return;
        self->stateQueue_->async([self] {
            logger().notice("#DeliveryQueue locale change detected");
            std::lock_guard lock(self->errorLock_);
            // Stored errors hold text already localized for the old language.
            self->lastErrorForMessage_.clear();
        });
    });
    // The outbox store's own changes.
    libraryObserver_ = library()->addObserver([weak](const mail::MFLibraryNotification& n) {
        auto self = weak.lock();
        if (!self || !n.mailbox) return;
        auto outbox = self->outboxMailbox();
        // Mailboxes are compared by URL, since the notification may carry a different object for
        // the same mailbox.
        if (!outbox || n.mailbox->URLString() != outbox->URLString()) return;
        if (n.name == mail::MailMessageStoreMessageFlagsChanged) {
            // A pass keeps setting and clearing the delivery flag itself; without this test each
            // of those changes would cause a recount.
            if (!n.changedFlags.count(mail::MessageIsDeleted)) return;
            self->stateQueue_->async([self] {
                // A pass recounts when it finishes, so a recount now would be repeated work. The
                // state is read inside the block, as it may change before the block runs.
                if (self->state_ == Processing) return;
                logger().notice("#DeliveryQueue detected deleted flag change of outbox message(s)");
                self->updateCounts();
            });
        } else if (n.name == mail::MailMessageStoreMessagesAdded) {
            self->stateQueue_->async([self] {
                logger().notice("#DeliveryQueue detected new outbox message(s)");
                self->updateCounts();
            });
        } else if (n.name == mail::MailMessageStoreMessagesCompacted) {
            // A message taken out of the outbox waits no more; counted on,
            // the unsent count stays too high until some later change.
            self->stateQueue_->async([self] {
                if (self->state_ == Processing) return;
                logger().notice("#DeliveryQueue detected removed outbox message(s)");
                self->updateCounts();
            });
        }
    });
    // Leaves Suspended only once the free-space monitor allows writes.
    center.addObserver(this, kMFDiskFreeSpaceMonitorDidChangeNotification, monitor_.get(),
                       [weak](const gnd::GndNotification& n) {
                           auto self = weak.lock();
                           if (!self || !n.userInfo) return;
                           if (auto v = n.userInfo->get<prim::Boolean>(kMFDiskFreeSpaceMonitorAllowDiskWritesNotificationKey))
                               self->setAllowDiskWrites(v->value());
                       });
    // The observer above hears only of changes, so the present answer is asked for as well.
    // Registering first means that a change in between is not lost.
    monitor_->canPerformDiskWritesWithCompletionHandler([weak](bool allowed) {
        auto self = weak.lock();
        if (!self) return;
        self->setAllowDiskWrites(allowed);
        if (self->hasAdequateFreeSpace_) self->stateQueue_->async([self] { self->updateCounts(); });
    });
}

void MFDeliveryQueue::setAllowDiskWrites(bool allowed) {
    if (allowed) {
        logger().notice("#DeliveryQueue low disk mode turned OFF, resuming delivery");
        // Set before resume(), whose block tests this flag and would otherwise leave the queue
        // Suspended.
        hasAdequateFreeSpace_ = true;
        resume();
    } else {
        logger().notice("#DeliveryQueue low disk mode turned ON, stopping delivery");
        hasAdequateFreeSpace_ = false;
        suspend();
    }
}

// The pass reads the flag before each message, so losing the network ends the pass at the next
// message and does not interrupt the one being sent.
void MFDeliveryQueue::reachabilityChanged(bool reachable) {
    auto self = shared_from_this();
    stateQueue_->async([self, reachable] {
        self->isReachable_ = reachable;
        logger().notice("#DeliveryQueue detected change in network reachability: %d", int(reachable));
    });
}

void MFDeliveryQueue::focusedMessageDidChange(const mail::MFMailMessage* message) {
    auto self = shared_from_this();
    std::optional<uint32_t> id;
    // The id is taken now, as the message may be gone when the block runs. A message that is not
    // from the library has no such id and counts as no focus.
    if (auto* library = dynamic_cast<const mail::MFLibraryMessage*>(message)) id = library->libraryID();
    stateQueue_->async([self, id] {
        if (id) logger().info("#DeliveryQueue message got UI focus: %u", *id);
        self->messageWithUIFocus_ = id ? uint64_t(*id) : kNoFocus;
    });
}

// ---- States ----

void MFDeliveryQueue::processQueueAndPlaySoundOnSuccessForceAllIsUserRequested(bool playSound, bool forceAll,
                                                                              bool isUserRequested) {
    auto self = shared_from_this();
    stateQueue_->async([self, playSound, forceAll, isUserRequested] {
        switch (self->state_.load()) {
        case Suspended:
            logger().notice("#DeliveryQueue ignoring request to process queue: state is 'suspended'");
            return;
        case Processing:
            // The running pass works on a list taken at its start. This flag makes it stop after
            // the current message, and queueProcessingDidFinish then starts a new pass that also
            // sees messages added since.
            self->resetWhenDoneWithCurrentMessage_ = true;
            logger().notice("#DeliveryQueue ignoring request to process queue: state is 'processing'");
            return;
        default: break;
        }
        // Counted afresh before deciding. With nothing from an active account the state stays
        // Ready and neither the started nor the finished notification is posted.
        self->updateCounts();
        if (self->messagesFromActiveAccounts_ == 0) {
            logger().notice("#DeliveryQueue processQueue: queue is empty (no messages from active accounts)");
            return;
        }
        // The state and the pass count are set before the job is queued: the finish handler
        // ignores a notification unless both are in place, and waitUntilIdle relies on the count.
        self->state_ = Processing;
        self->passesRunning_++;
        DeliveryOptions options{playSound, forceAll, isUserRequested};
        auto invocation = mail::MFMonitoredInvocation::invocationWithSelectorTargetTaskNamePriorityCanBeCancelled(
            [self, options] { self->processQueueWithOptions(options); }, self, "", /*low priority*/ 0, true);
        self->jobQueue_->addInvocation(invocation);
    });
}

void MFDeliveryQueue::suspend() {
    auto self = shared_from_this();
    stateQueue_->async([self] {
        switch (self->state_.load()) {
        case Suspended: logger().notice("#DeliveryQueue ignoring suspend request, we are already suspended"); break;
        case Ready:
            logger().notice("#DeliveryQueue suspending delivery queue");
            self->state_ = Suspended;
            break;
        case Processing:
            logger().notice("#DeliveryQueue request suspending delivery queue");
            // The pass is not interrupted. It sees the flag before its next message and ends, and
            // the finish handler then turns the request into Suspended.
            self->suspendRequested_ = true;
            break;
        }
    });
}

void MFDeliveryQueue::resume() {
    auto self = shared_from_this();
    stateQueue_->async([self] {
        // Only a Suspended queue moves, and only with enough disk space, so a caller cannot
        // override the free-space monitor. No pass starts here; that takes a separate request.
        if (self->state_ == Suspended && self->hasAdequateFreeSpace_) {
            logger().notice("#DeliveryQueue resuming delivery queue");
            self->state_ = Ready;
        }
    });
}

bool MFDeliveryQueue::isSuspended() const {
    // The empty block waits for work queued earlier, so a suspend() made just before is already
    // reflected in the answer.
    stateQueue_->sync([] {});
    return state_ == Suspended;
}

void MFDeliveryQueue::queueProcessingDidFinish() {
    // Only the end of this queue's own pass moves the state.
    if (state_ != Processing || passesRunning_ == 0) return;
    logger().notice("#DeliveryQueue processing queue did finish");
    // A suspend request made during the pass takes effect here and is used up by it.
    if (suspendRequested_) {
        state_ = Suspended;
        suspendRequested_ = false;
    } else {
        state_ = Ready;
    }
    // Counts are brought up to date before the pass is taken off, so whoever waits in
    // waitUntilIdle finds them current.
    updateCounts();
    passesRunning_--;
    if (resetWhenDoneWithCurrentMessage_) {
        // Cleared before the new request, or the new pass would stop before its first message. If
        // the queue has just become Suspended, that request is ignored.
        resetWhenDoneWithCurrentMessage_ = false;
        processQueue();
    }
}

// The first sync lets a pending request queue its job, the wait lets the job run, and the second
// sync lets the finish handler take the pass off. If a pass is still counted, the round is
// repeated after 10 ms, up to 6000 times.
void MFDeliveryQueue::waitUntilIdle() {
    for (int i = 0; i < 6000; ++i) {
        stateQueue_->sync([] {});
        jobQueue_->waitUntilIdle(std::chrono::seconds(60));
        stateQueue_->sync([] {});
        if (passesRunning_ == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void MFDeliveryQueue::setTransport(Transport transport) {
    if (!transport) {
        mail::MFOutgoingMessageDelivery::setTransportForTesting(nullptr);
        return;
    }
    // The hook belongs to the delivery class, not to this queue, so it also catches synchronous
    // deliveries and those of other queues. The transport receives null for a message that is not
    // from the library.
    mail::MFOutgoingMessageDelivery::setTransportForTesting([transport](mail::MFOutgoingMessageDelivery& d) {
        return transport(std::dynamic_pointer_cast<mail::MFLibraryMessage>(d.message()));
    });
}

// ---- The outbox ----

std::vector<mail::MFLibraryMessageRef> MFDeliveryQueue::outboxMessages() {
    auto outbox = outboxMailbox();
    if (!outbox) return {};
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*outbox);
    return library()->messagesMatchingCriterion(criterion.get(), mail::MFSortOrder::DateReceivedAscending);
}

std::vector<mail::MFLibraryMessageRef> MFDeliveryQueue::sortedMessages() {
    std::lock_guard lock(outboxLock_);
    // Each record's size read once: the comparisons would read it from the
    // library again and again.
    std::vector<std::pair<uint64_t, mail::MFLibraryMessageRef>> sized;
    for (auto& m : outboxMessages()) {
        auto info = deliveryInfo(*m);
        // A message without a delivery record counts as size 0 and is therefore taken among the
        // first.
        sized.emplace_back(info ? info->messageSize() : uint64_t(0), std::move(m));
    }
    // Largest first: a pass takes from the end, smallest first.
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<mail::MFLibraryMessageRef> messages;
    messages.reserve(sized.size());
    for (auto& entry : sized) messages.push_back(std::move(entry.second));
    return messages;
}

// Expects outboxLock_ to be held, as each caller does. An empty list causes no library work.
void MFDeliveryQueue::deleteFromOutbox(const std::vector<mail::MFLibraryMessageRef>& messages) {
    if (!messages.empty()) library()->compactMessages(messages);
}

void MFDeliveryQueue::updateCounts() {
    // Counting can delete orphans, which writes to the library, so with low disk space the last
    // counts are kept.
    if (!hasAdequateFreeSpace_) {
        logger().notice("#DeliveryQueue Not updating counts - hasAdequateDiskSpace:%d", int(hasAdequateFreeSpace_.load()));
        return;
    }
    uint64_t total = 0, active = 0;
    {
        std::lock_guard lock(outboxLock_);
        std::vector<mail::MFLibraryMessageRef> orphans;
        for (auto& m : outboxMessages()) {
            // The copy made by deliverSynchronously carries only the delivery flag while it is
            // being sent, so it is neither counted nor purged here.
            if (!(m->messageFlags() & mail::kMFMessageFlagQueuedForDelivery)) continue;
            auto account = mail::MFAccountThatMessageIsFrom(*m, true);
            // A message whose sender matches no account could never be sent and is removed.
            // Orphans are collected first and deleted after the loop.
            if (!account) {
                logger().notice("#DeliveryQueue purging orphaned messsage: %u", m->libraryID());
                orphans.push_back(m);
                continue;
            }
            ++total;
            // Messages from inactive accounts raise just the total. With three queued, one of them
            // from an inactive account, the log shows 3 and 2, and the 2 decides whether a pass
            // starts.
            if (account->isActive()) ++active;
        }
        deleteFromOutbox(orphans);
        // Observers are told only when the active count changes, and on the main queue. The weak
        // pointer lets the queue go away before the block runs.
        if (active != messagesFromActiveAccounts_) {
            messagesFromActiveAccounts_ = active;
            std::weak_ptr<MFDeliveryQueue> weak = shared_from_this();
            dispatch::Queue::main()->async([weak] {
                if (auto self = weak.lock())
                    gnd::GndNotificationCenter::defaultCenter().postNotificationName(
                        kMFDeliveryQueueUnsentCountChangedNotification, self.get());
            });
        }
    }
    logger().notice("#DeliveryQueue %lu message(s) total, %lu from active accounts", static_cast<unsigned long>(total),
                    static_cast<unsigned long>(active));
}

mail::MFLibraryMessageRef MFDeliveryQueue::appendFlags(const mail::MFMailMessageRef& message,
                                                        const mail::MFFlagsDictionary& flags) {
    if (!message) return nullptr;
    auto monitor = mail::MFActivityMonitor::currentMonitor();
    bool couldCancel = monitor && monitor->canBeCancelled();
    // The save must not be cancelled halfway. The earlier setting is put back at the end, whether
    // or not the message was added.
    if (monitor) monitor->setCanBeCancelled(false);
    mail::MFLibraryMessageRef added;
    {
        std::lock_guard lock(outboxLock_);
        auto outbox = outboxMailbox();
        // A message from a client may come without a Message-ID; the queue
        // names what it sent by it, and replies reference it.
        auto data = MFMessageDataWithMessageID(message->messageData());
        // Without an outbox or any bytes nothing is added, and the caller gets null.
        if (outbox && !data.empty()) {
            uint64_t bits = mail::MFMessageFlagsByApplyingDictionary(0, flags);
            auto result = library()->addMessages({mail::MFMessageImport{data, {}, bits, std::nullopt}}, *outbox);
            if (result && !result->empty()) added = result->front();
        }
        if (added) {
            MessageDeliveryInfo info;
            // The size is recorded once, from the stored bytes, which include any Message-ID added
            // above. Sorting and the skip rules read it from here.
            info.setMessageSize(added->messageData().size());
            setDeliveryInfo(*added, info);
            logger().notice("#DeliveryQueue Saved message to outbox (libraryId: %d)", int(added->libraryID()));
            // The count follows, as it does for any message added to the outbox.
            std::weak_ptr<MFDeliveryQueue> weak = shared_from_this();
            // updateCounts takes outboxLock_ itself, so it is queued and not called while this
            // block holds the lock.
            stateQueue_->async([weak] {
                if (auto self = weak.lock()) self->updateCounts();
            });
        } else {
            logger().error("#DeliveryQueue Failed to save message to outbox");
        }
    }
    if (monitor) monitor->setCanBeCancelled(couldCancel);
    return added;
}

mail::MFLibraryMessageRef MFDeliveryQueue::append(const mail::MFMailMessageRef& message) {
    return appendFlags(message, {{mail::MessageQueuedForDelivery, true}});
}

mail::MFLibraryMessageRef MFDeliveryQueue::append(const std::vector<uint8_t>& rfc822) {
    if (rfc822.empty()) {
        logger().error("#DeliveryQueue Failed to save message to outbox");
        return nullptr;
    }
    return append(mail::MFMailMessage::messageWithRFC822Data(rfc822));
}

// Takes outboxLock_ itself; callers do not hold it.
void MFDeliveryQueue::setDeliveryFlag(const mail::MFLibraryMessageRef& message, bool state) {
    std::lock_guard lock(outboxLock_);
    library()->setFlagsForMessages({{mail::MessageIsBeingDelivered, state}}, {message});
}

// ---- The skip rules ----

bool MFDeliveryQueue::shouldSendOptions(const mail::MFLibraryMessage& message, const DeliveryOptions& options) const {
    if (message.libraryID() == messageWithUIFocus_) {
        logger().notice("#DeliveryQueue skipping message because it has UI focus");
        return false;
    }
    if (message.messageFlags() & mail::kMFMessageFlagDeleted) {
        logger().notice("#DeliveryQueue skipping message because it is marked as deleted");
        return false;
    }
    if (message.messageFlags() & mail::kMFMessageFlagBeingDelivered) {
        logger().notice("#DeliveryQueue skipping message because delivery is in progress");
        return false;
    }
    if (options.forceAll) return true;
    auto info = deliveryInfo(message);
    // No record means no known failure, so nothing speaks against sending.
    if (!info) return true;
    if (info->lastStatus == mail::kMFDeliveryStatusPermanentFailure) {
        logger().notice("#DeliveryQueue skipping message because last failure was permanent");
        return false;
    }
    if (info->numberOfFailures >= kMaxFailures) {
        logger().notice("#DeliveryQueue skipping message because maximum number of retries exceeded");
        return false;
    }
    // All four conditions must hold: the last failure was transient, the message is large, the
    // connection is not a fast one, and the cellular failures exceed the limit. Reaching the limit
    // exactly still allows another try, and a fast connection lifts the rule without resetting the
    // count.
    if (info->lastStatus == mail::kMFDeliveryStatusTransientFailure && info->messageSize() > kLargeMessageBytes &&
        !mail::MFNetworkController::sharedInstance().isFatPipe() && info->failedCellularAttempts > kMaxCellularFailures) {
        logger().notice("#DeliveryQueue skipping message because it is larger than %d bytes and had more than %d "
                        "transient failures. It will only re-send once wifi becomes available",
                        int(kLargeMessageBytes), int(kMaxCellularFailures));
        return false;
    }
    return true;
}

// Works on its own copy of the record and takes the time as an argument, so the result depends on
// the arguments alone.
MessageDeliveryInfo MFDeliveryQueue::deliveryInfoAfterFailedResult(MessageDeliveryInfo info,
                                                                    const mail::MFDeliveryResult& result, double now) {
    info.lastAttempt = now;
    info.lastStatus = result.status;
    info.numberOfFailures += 1;
    // Counts only transient failures that spent time off Wi-Fi; an attempt with no duration does
    // not use up a cellular try.
    if (info.lastStatus == mail::kMFDeliveryStatusTransientFailure && result.duration > 0 && !result.isWifi)
        info.failedCellularAttempts += 1;
    // Bytes per second, rounded down: 50000 bytes in 4 seconds give 12500. The test for a duration
    // avoids dividing by zero.
    info.throughput = result.duration > 0 ? uint64_t(double(result.bytesSent) / result.duration) : 0;
    return info;
}

void MFDeliveryQueue::updateDeliveryInfoFromResultForMessage(const mail::MFDeliveryResult& result,
                                                              const mail::MFLibraryMessageRef& message) {
    auto info = deliveryInfo(*message);
    // A message that has no record yet gets one here, with its size, so that the large-message
    // rule can apply to it later.
    if (!info) {
        info = MessageDeliveryInfo();
        info->setMessageSize(message->messageData().size());
    }
    auto next = deliveryInfoAfterFailedResult(*info, result, nowSeconds());
    logger().notice("#DeliveryQueue delivery info for %u: %@", message->libraryID(), next.description());
    setDeliveryInfo(*message, next);
}

void MFDeliveryQueue::setErrorForMessage(const mail::MFLibraryMessageRef& message, prim::Ref<prim::Error> error) {
    std::lock_guard lock(errorLock_);
    // A null error removes the entry, so the table never holds null and lastErrorForMessage can
    // return what it finds.
    if (error)
        lastErrorForMessage_[message->libraryID()] = std::move(error);
    else
        lastErrorForMessage_.erase(message->libraryID());
}

// Used when the activity monitor has no error of its own. Without an account the server name in
// the text is empty. A pass asks for the plain form, deliverSynchronously for the one marked not
// to be sanitized.
prim::Ref<prim::Error> MFDeliveryQueue::failedSendError(const std::shared_ptr<mail::DeliveryAccount>& account,
                                                        bool doNotSanitize) const {
    std::string text = MFFormatLocalized(delayed("FAILED_SEND", "Check the account settings for the outgoing server \xE2\x80\x9C%@\xE2\x80\x9D."),
                                         {account ? account->hostname() : std::string()});
    return MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
        kMFMessageErrorDomain, kFailedSendErrorCode, text, failedSendTitle(),
        doNotSanitize ? prim::dict({{kMailErrorHandlerDoNotSanitize, true}}) : nullptr);
}

prim::Ref<prim::Error> MFDeliveryQueue::lastErrorForMessage(const mail::MFMailMessageRef& message) {
    // A message that is not from the library, or has no stored error, gets the general delivery
    // error below.
    if (auto libraryMessage = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message)) {
        std::lock_guard lock(errorLock_);
        if (auto it = lastErrorForMessage_.find(libraryMessage->libraryID()); it != lastErrorForMessage_.end())
            return it->second;
    }
    return MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
        kMFMessageErrorDomain, kGenericDeliveryErrorCode, MFLocalizedString("GENERIC_DELIVERY_ERROR_MESSAGE"),
        failedSendTitle(), prim::dict({{kMailErrorHandlerDoNotSanitize, true}}));
}

void MFDeliveryQueue::logDeliveryResult(const mail::MFDeliveryResult& result, const std::string& message,
                                        const std::shared_ptr<mail::DeliveryAccount>& account) {
    logger().notice("#DeliveryQueue delivery result for %@: %@", message, result.description());
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2fs", result.duration);
    mail::MFPowerController::powerLog(
        "DELIVER", prim::dict({{"account", account ? account->uniqueId() : std::string("nil")},
                               {"status", mail::MFDeliveryStatusName(result.status)},
                               {"duration", std::string(duration)},
                               {"tx", static_cast<int64_t>(result.bytesSent)},
                               {"wifi", result.isWifi ? "YES" : "NO"}}));
}

// ---- The delivery objects ----

mail::MFOutgoingMessageDeliveryRef MFDeliveryQueue::newDeliveryObjectFactoryForMessage(
    const mail::MFLibraryMessageRef& message) {
    constexpr const char* kLinkStateKey = "parcelinkDeliveryState";
    auto stored = message->metadataValueForKey(kLinkStateKey);
    int64_t state = 0;
    // The metadata bytes have no terminator, so they are copied into a string for strtoll. Text
    // that is not a number gives 0, the same as no state.
    if (stored && !stored->empty()) state = std::strtoll(std::string(stored->begin(), stored->end()).c_str(), nullptr, 10);
    if (state == 0) {
        // Reached only when the metadata holds no state. The bytes are parsed anew to look for the
        // state header and then for placeholders.
        auto copy = mail::MFMailMessage::messageWithRFC822Data(message->messageData());
        if (copy)
            if (auto* headers = copy->headersIfAvailable()) {
                auto it = headers->find(mail::kMFParcelinkDeliveryStateHeader);
                if (it != headers->end() && !it->second.empty()) {
                    state = std::strtoll(it->second.c_str(), nullptr, 10);
                    if (state != 0) {
                        std::string text = std::to_string(state);
                        std::vector<uint8_t> value(text.begin(), text.end());
                        // Saved so that the next attempt finds it in the metadata. A header of "3"
                        // is stored as the text "3" and gives state 3 from then on.
                        message->setMetadataValueForKey(kLinkStateKey, &value);
                    }
                }
                if (state == 0) {
                    // Attachments by reference: a placeholder part.
                    // The copy holds the same bytes, already read.
                    if (mail::MFAttachmentPlaceholder::messageHasPlaceholderRepresentation(*copy))
                        return mail::MFPlaceholderMailDelivery::newWithMessage(message);
                }
            }
    }
    // A link state wins over everything else; messages with neither state nor placeholder go the
    // ordinary way.
    if (state != 0) {
        auto link = mail::MFParcelinkMailDelivery::newWithMessage(message);
        link->setLinkState(state);
        return link;
    }
    return mail::MFOutgoingMessageDelivery::newWithMessage(message);
}

// ---- A pass ----

void MFDeliveryQueue::processQueueWithOptions(const DeliveryOptions& options) {
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    std::vector<std::string> sent, failed;
    std::map<std::string, std::shared_ptr<mail::DeliveryAccount>> alternates;
    auto monitor = mail::MFActivityMonitor::currentMonitor();
    center.postNotificationName(kMFDeliveryQueueProcessingStartedNotification, this);
    // The list is fixed here. A message added later waits for another pass.
    auto list = sortedMessages();
    {
        std::string ids;
        for (auto& m : list) ids += (ids.empty() ? "" : ", ") + std::to_string(m->libraryID());
        logger().notice("#DeliveryQueue processing %d outbox %@ (%@): %@", int(list.size()),
                        list.size() == 1 ? "message" : "messages", options.description(), ids);
    }
    auto& power = mail::MFPowerController::sharedInstance();
    // Held for the whole pass. The loop is left only by break, so the release after it is reached;
    // a return inside the loop would leave the assertion held.
    power.retainAssertionWithIdentifier(kMFDeliveryPowerAssertion);
    const size_t total = list.size();
    for (size_t n = 1; !list.empty(); ++n) {
        // Tested between messages, never during one. The flags are left as they are, because the
        // finish handler acts on them.
        if (suspendRequested_ || resetWhenDoneWithCurrentMessage_) break;
        if (monitor && monitor->shouldCancel()) {
            logger().notice("#DeliveryQueue activity was cancelled (possible due to timed out power assertion)");
            break;
        }
        if (!isReachable_) {
            logger().notice("#DeliveryQueue network is not reachable, aborting queue processing");
            break;
        }
        if (n == 1 && monitor) {
            monitor->setMailbox(outboxMailbox());
            monitor->setDisplayNameMaxCount(
                gnd::GndBundle::mainBundle().localizedStringForKey("MF_SENDING_FORMAT", "Main", "Sending %@ of %@"),
                static_cast<int64_t>(total));
        }
        auto message = list.back();
        list.pop_back();
        if (monitor) monitor->setCurrentCount(static_cast<int64_t>(n));
        // A skipped message has not been flagged yet, so it needs no cleanup, and it costs no
        // pause. It still counts in the progress.
        if (!shouldSendOptions(*message, options)) continue;

        // Set before anything is sent. If the process ends during delivery, start() finds the flag
        // and queues the message again.
        setDeliveryFlag(message, true);
        auto account = mail::MFAccountThatMessageIsFrom(*message, true);
        prim::Ref<prim::Error> error;
        // A message from an inactive account is not attempted and not listed as failed, but its
        // error is stored below. Its delivery record stays unchanged, so this does not use up a
        // retry.
        if (!account || !account->isActive()) {
            error = MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
                kMFMessageErrorDomain, kInactiveAccountErrorCode,
                delayed("MF_FAILED_SEND_INACTIVE_ACCOUNT",
                        "This account is inactive. Check the settings in Settings > Accounts & Passwords."),
                failedSendTitle(), nullptr);
            if (account) error = withAccount(error, account->uniqueId());
            logger().notice("#DeliveryQueue skipping message from  inactive account");
        } else {
            auto deliveryAccount = mail::MFDeliveryAccountForAccount(*account);
            auto setAccount = deliveryAccount;
            // If an earlier message in this pass went out through another server in place of this
            // one, start with that server.
            if (deliveryAccount)
                if (auto it = alternates.find(deliveryAccount->uniqueId()); it != alternates.end()) setAccount = it->second;
            auto delivery = newDeliveryObjectFactoryForMessage(message);
            delivery->setAccount(setAccount);
            delivery->setDelegate(std::static_pointer_cast<mail::MFDeliveryDelegate>(shared_from_this()));
            delivery->setArchiveAccount(account);
            delivery->setIsUserRequested(options.isUserRequested);
            logger().notice("#DeliveryQueue sending %u (account class: %@)", message->libraryID(), account->accountTypeString());
            auto result = delivery->deliverSynchronouslyWithCompletion([&](int64_t status) {
                if (status != mail::kMFDeliveryStatusDelivered) return;
                // The flags are read before the record is deleted and put back on the message
                // object afterwards, so later users of the object still see them.
                uint64_t flags = message->messageFlags();
                {
                    std::lock_guard lock(outboxLock_);
                    deleteFromOutbox({message});
                }
                message->setMessageFlags(flags);
            });
            logDeliveryResult(result, std::to_string(message->libraryID()), setAccount);
            auto used = delivery->account();
            if (result.status != mail::kMFDeliveryStatusDelivered) {
                failed.push_back(message->messageID());
                // The monitor's error is preferred as the more specific one.
                error = monitor ? monitor->error() : nullptr;
                if (!error) error = failedSendError(setAccount, false);
                updateDeliveryInfoFromResultForMessage(result, message);
                logger().error("#DeliveryQueue message delivery failed with error: %{public}@", error->message());
                // The application shows the failure for the account.
                center.postNotificationName(
                    kMFDeliveryQueueDeliveryFailureNotification, this,
                    prim::dict({{kMFDeliveryQueueAccountKey, account->uniqueId()},
                                {kMFDeliveryQueueErrorKey, prim::dict({{"domain", error->domain()},
                                                                       {"code", error->code()},
                                                                       {"message", error->message()}})}}));
            } else {
                sent.push_back(message->messageID());
                if (used && setAccount && used != setAccount && !setAccount->uniqueId().empty()) {
                    logger().notice("#DeliveryQueue account %@ became an alternate for %@", used->uniqueId(),
                                    setAccount->uniqueId());
                    // If the message was set to go through A but went out through B, later
                    // messages for A in this pass start with B. The map ends with the pass, so the
                    // next one tries A again.
                    alternates[setAccount->uniqueId()] = used;
                }
            }
            if (error) error = withAccount(error, account->uniqueId());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMilliseconds_.load()));
        // A delivered message has left the library, and only its old error remains to be dropped.
        // One that is still there must lose the delivery flag, or every later pass would skip it.
        if (library()->messageWithLibraryID(message->libraryID())) {
            setDeliveryFlag(message, false);
            setErrorForMessage(message, error);
        } else {
            setErrorForMessage(message, nullptr);
        }
        // Otherwise the next failure could be reported with this message's error.
        if (monitor) monitor->setError(nullptr);
    }
    power.releaseAssertionWithIdentifier(kMFDeliveryPowerAssertion);
    logger().notice("#DeliveryQueue done processing queue: %lu messages sent, %lu failures",
                    static_cast<unsigned long>(sent.size()), static_cast<unsigned long>(failed.size()));
    auto sentArray = prim::Array::make(), failedArray = prim::Array::make();
    for (auto& s : sent) sentArray->append(prim::str(s));
    for (auto& f : failed) failedArray->append(prim::str(f));
    // Must be posted however the loop ended: the finish handler depends on it, and without it the
    // state would stay Processing. The sound is asked for only if something was sent.
    center.postNotificationName(kMFDeliveryQueueProcessingFinishedNotification, this,
                                prim::dict({{kMFDeliveryQueueSentKey, sentArray},
                                            {kMFDeliveryQueueFailedKey, failedArray},
                                            {kMFDeliveryQueuePlaySoundKey, options.playSound && !sent.empty()}}));
}

void MFDeliveryQueue::setPercentDone(double percent) {
    // Turns a percentage into a fraction: 45 becomes 0.45.
    if (auto monitor = mail::MFActivityMonitor::currentMonitor()) monitor->setPercentDone(percent / 100.0);
}

// ---- Synchronous delivery ----

int64_t MFDeliveryQueue::deliverSynchronously(const mail::MFOutgoingMessageDeliveryRef& delivery) {
    if (!hasAdequateFreeSpace_) {
        logger().notice("#DeliveryQueue Aborting synchronus delivery to inadequate free space");
        return mail::kMFDeliveryStatusTransientFailure;
    }
    synchronousDeliveries_++;
    // Takes the count down again on every return path below.
    struct Done {
        std::atomic<int32_t>& count;
        ~Done() { count--; }
    } done{synchronousDeliveries_};
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // Saved before sending, so the message is still in the outbox if the process ends midway. The
    // delivery flag makes a pass running at the same time skip it.
    auto copy = appendFlags(delivery->message(), {{mail::MessageIsBeingDelivered, true}});
    auto monitor = mail::MFActivityMonitor::currentMonitor();
    center.postNotificationName("MFDeliveryQueueDeliverSynchronouslyStartNotification", monitor.get());
    delivery->setIsUserRequested(true);
    // Saving is not a condition for sending; every later use of the copy tests for null.
    if (!copy) logger().notice("#DeliveryQueue Failed to append message to outbox, continuing with delivery");
    if (!isReachable_) logger().notice("#DeliveryQueue Network may not be reachable, but attempting delivery anyway");
    auto account = delivery->message() ? mail::MFAccountThatMessageIsFrom(*delivery->message(), true) : nullptr;
    // An account the caller has already set is kept.
    if (!delivery->account() && account) delivery->setAccount(mail::MFDeliveryAccountForAccount(*account));
    auto result = delivery->deliverSynchronouslyWithCompletion([&](int64_t status) {
        if (status == mail::kMFDeliveryStatusDelivered && copy) {
            std::lock_guard lock(outboxLock_);
            deleteFromOutbox({copy});
        }
    });
    if (auto link = std::dynamic_pointer_cast<mail::MFParcelinkMailDelivery>(delivery)) {
        if (result.status == mail::kMFDeliveryStatusLinkStateChanged && result.attributes)
            if (auto v = result.attributes->get<prim::Number>("linkState")) link->setLinkState(v->int64Value());
        // The state is saved with the copy even if it did not change, so a later pass builds a
        // link delivery that continues from it.
        if (copy) {
            std::string text = std::to_string(link->linkState());
            std::vector<uint8_t> value(text.begin(), text.end());
            copy->setMetadataValueForKey("parcelinkDeliveryState", &value);
        }
    }
    logDeliveryResult(result,
                      copy ? std::to_string(copy->libraryID())
                           : "<" + (delivery->message() ? delivery->message()->messageID() : std::string()) + ">",
                      delivery->account());
    // Cleared before any of the returns below, since a copy that kept the flag would be skipped by
    // every pass.
    if (copy && result.status != mail::kMFDeliveryStatusDelivered) setDeliveryFlag(copy, false);
    // A reply carries its conversation's flags (notify, mute) over.
    if (delivery->conversationFlags() != 0 && delivery->message()) {
        int64_t conversation = delivery->originalConversationId();
        // Without an original conversation the message's own id hash serves as the conversation.
        if (conversation == 0) conversation = delivery->message()->messageIDHash();
        library()->setConversationFlags(delivery->conversationFlags(), conversation);
    }
    center.postNotificationName("MFDeliveryQueueDeliverSynchronouslyFinishNotification", monitor.get());
    if (result.status == mail::kMFDeliveryStatusIncomplete) return result.status;
    if (result.status == mail::kMFDeliveryStatusDelivered) {
        logger().notice("#DeliveryQueue Message delivery succeeded");
        return result.status;
    }
    logger().notice("#DeliveryQueue Message delivery failed");
    auto error = monitor ? monitor->error() : nullptr;
    if (!error) error = failedSendError(delivery->account(), true);
    // With no copy there is nothing to queue, so the caller gets the real status.
    if (!copy) return result.status;
    {
        std::lock_guard lock(outboxLock_);
        // From here on the message belongs to the passes. The caller is told it is queued in the
        // outbox, not that sending failed.
        library()->setFlagsForMessages({{mail::MessageQueuedForDelivery, true}}, {copy});
    }
    if (account) error = withAccount(error, account->uniqueId());
    updateDeliveryInfoFromResultForMessage(result, copy);
    setErrorForMessage(copy, error);
    // Called directly because the library observer ignores flag changes other than deletion.
    updateCounts();
    return mail::kMFDeliveryStatusQueuedInOutbox;
}

// ---- Diagnostics ----

std::string MFDeliveryQueue::copyDiagnosticInformation() {
    static const char* kStates[] = {"MFDeliveryQueueStateReady", "MFDeliveryQueueStateProcessing",
                                    "MFDeliveryQueueStateSuspended"};
    std::string out = "\n==== Outbox ====\n";
    // The names must stand in the order of the state values 0 to 2; the clamp keeps the index
    // inside the table.
    out += std::string("  state: ") + kStates[std::clamp(state_.load(), 0, 2)] + "\n";
    out += "\n==== Pending Messages (Sorted by Size) ====\n";
    for (auto& m : sortedMessages()) {
        auto info = deliveryInfo(*m);
        out += "\n" + std::to_string(m->libraryID()) + " <" + m->messageID() + "> " +
               (info ? info->description() : std::string("(no delivery info)")) + "\n";
    }
    return out;
}

} // namespace tessel::quillon
