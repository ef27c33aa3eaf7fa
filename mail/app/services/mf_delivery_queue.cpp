#include "mail/app/services/mf_delivery_queue.h"

#include <chrono>

#include "mail/app/model/mail_error_values.h"
#include "mail/app/model/mf_strings.h"
#include "platform/foundation/gnd_bundle.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_account.h"

namespace tessel::quillon {

namespace {

const log::Logger& logger() {
    static const log::Logger kLog("com.corvex.mail", "DeliveryQueue");
    return kLog;
}

// The outbox of a library that no local account owns (tools and tests).
constexpr const char* kStandaloneOutboxAccount = "DeliveryQueueOutbox";

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

std::shared_ptr<MFDeliveryQueue> MFDeliveryQueue::sharedDeliveryQueue() {
    // Never destroyed: an outbox row's count still running on a worker when
    // the process exits reaches it after static destructors.
    static auto* queue = new std::shared_ptr<MFDeliveryQueue>(create(nullptr));
    return *queue;
}

std::shared_ptr<MFDeliveryQueue> MFDeliveryQueue::create(mail::MFMailMessageLibraryRef library) {
    return std::shared_ptr<MFDeliveryQueue>(new MFDeliveryQueue(std::move(library)));
}

MFDeliveryQueue::MFDeliveryQueue(mail::MFMailMessageLibraryRef library)
    : library_(std::move(library)),
      stateQueue_(dispatch::Queue::create("com.corvex.quillon.DeliveryQueue.state")),
      deliveryQueue_(dispatch::Queue::create("com.corvex.quillon.DeliveryQueue.delivery")) {}

mail::MFMailMessageLibraryRef MFDeliveryQueue::library() const {
    return library_ ? library_ : mail::MFMailMessageLibrary::defaultInstance();
}

mail::MFMailboxUidRef MFDeliveryQueue::outboxMailbox() {
    if (!library_) {
        if (auto outbox = mail::MailAccount::outboxMailboxUid()) return outbox;
    }
    return library()->mailboxUidForAccountPath(kStandaloneOutboxAccount, "Outbox", mail::kMFMailboxTypeOutbox);
}

void MFDeliveryQueue::setTransport(Transport transport) {
    std::lock_guard lock(mutex_);
    transport_ = std::move(transport);
}

void MFDeliveryQueue::setFastNetworkAvailable(bool available) {
    std::lock_guard lock(mutex_);
    fastNetwork_ = available;
}

mail::MFLibraryMessageRef MFDeliveryQueue::saveMessageToOutbox(const std::vector<uint8_t>& rfc822) {
    auto outbox = outboxMailbox();
    if (!outbox || rfc822.empty()) return nullptr;
    auto added = library()->addMessages({mail::MFMessageImport{rfc822, {}, 0, std::nullopt}}, *outbox);
    if (!added || added->empty()) return nullptr;
    auto message = added->front();
    MessageDeliveryInfo info;
    info.size = rfc822.size();
    setDeliveryInfo(*message, info);
    gnd::GndNotificationCenter::defaultCenter().postNotificationName(kMFDeliveryQueueUnsentCountChangedNotification, this);
    return message;
}

mail::MFLibraryMessageRef MFDeliveryQueue::append(const std::vector<uint8_t>& rfc822) {
    auto message = saveMessageToOutbox(rfc822);
    if (message)
        logger().notice("#DeliveryQueue Saved message to outbox (libraryId: %d)", int(message->libraryID()));
    else
        logger().error("#DeliveryQueue Failed to save message to outbox: %{public}s",
                            rfc822.empty() ? "no message" : "the library refused it");
    return message;
}

uint64_t MFDeliveryQueue::numberOfPendingMessages() {
    auto outbox = outboxMailbox();
    return outbox ? library()->nonDeletedCountForMailbox(*outbox) : 0;
}

bool MFDeliveryQueue::shouldSendDeliveryInfo(const std::optional<MessageDeliveryInfo>& info, bool fastNetworkAvailable) {
    if (!info) return true;
    if (info->lastStatus == kMFDeliveryStatusRejected) return false;
    if (info->numberOfFailures >= kMFDeliveryMaxFailures) return false;
    if (info->lastStatus == kMFDeliveryStatusNetworkFailure && info->size > kMFDeliveryLargeMessageBytes &&
        info->failedCellularAttempts > kMFDeliveryMaxCellularFailures && !fastNetworkAvailable) {
        return false;
    }
    return true;
}

bool MFDeliveryQueue::shouldSendOptions(const mail::MFLibraryMessage& message, bool forceAll) const {
    if (forceAll) return true;
    bool fast;
    {
        std::lock_guard lock(mutex_);
        fast = fastNetwork_;
    }
    return shouldSendDeliveryInfo(deliveryInfo(message), fast);
}

MessageDeliveryInfo MFDeliveryQueue::deliveryInfoAfterFailedResult(MessageDeliveryInfo info, const MFDeliveryResult& result,
                                                                    double now) {
    info.lastAttempt = now;
    info.lastStatus = result.status;
    info.numberOfFailures += 1;
    bool hadDuration = result.duration && *result.duration > 0;
    if (result.status == kMFDeliveryStatusNetworkFailure && hadDuration && !result.overWiFi) info.failedCellularAttempts += 1;
    info.throughput = hadDuration ? static_cast<double>(result.bytesSent) / *result.duration : 0;
    return info;
}

void MFDeliveryQueue::updateDeliveryInfoFromResultForMessage(const MFDeliveryResult& result, mail::MFLibraryMessage& message) {
    auto info = deliveryInfo(message).value_or(MessageDeliveryInfo{});
    if (info.size == 0) info.size = message.messageData().size();
    setDeliveryInfo(message, deliveryInfoAfterFailedResult(info, result, nowSeconds()));
}

void MFDeliveryQueue::processQueueAndPlaySoundOnSuccessForceAll(bool playSound, bool forceAll) {
    auto self = shared_from_this();
    deliveryQueue_->async([self, playSound, forceAll] { self->processOnQueue(playSound, forceAll); });
}

void MFDeliveryQueue::processOnQueue(bool playSound, bool forceAll) {
    Transport transport;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
    }
    auto outbox = outboxMailbox();
    if (!outbox) return;
    auto lib = library();
    auto criterion = mail::MFMessageCriterion::criterionForMailbox(*outbox);
    auto messages = lib->messagesMatchingCriterion(criterion.get(), mail::MFSortOrder::DateReceivedAscending);
    auto& center = gnd::GndNotificationCenter::defaultCenter();
    // The outbox's list leaves edit mode while messages go out.
    center.postNotificationName(kMFDeliveryQueueProcessingStartedNotification, this);
    auto sent = prim::Array::make();
    std::vector<mail::MFLibraryMessageRef> delivered;
    bool changed = false;
    for (const auto& message : messages) {
        if (message->messageFlags() & mail::kMFMessageFlagDeleted) continue;
        if (!shouldSendOptions(*message, forceAll)) continue;
        if (!transport) {
            // Nothing can send: the message stays queued, and no one is told it went.
            logger().error("no outgoing transport; %zu messages stay in the outbox", messages.size());
            break;
        }
        auto result = transport(message);
        if (result.status == kMFDeliveryStatusSent) {
            {
                std::lock_guard lock(mutex_);
                lastErrors_.erase(message->libraryID());
            }
            sent->append(prim::str(message->messageID()));
            delivered.push_back(message);
            changed = true;
            continue;
        }
        updateDeliveryInfoFromResultForMessage(result, *message);
        auto error = result.error ? result.error
                                  : prim::Error::make("MFMessageErrorDomain", result.status, "delivery failed");
        {
            auto info = error->userInfo() ? prim::deepCopy(error->userInfo()) : prim::Dictionary::make();
            info->set(kMFDeliveryQueueAccountKey, result.accountIdentifier);
            std::lock_guard lock(mutex_);
            lastErrors_[message->libraryID()] = prim::makeError(error->domain(), error->code(), error->message(), info);
        }
        center.postNotificationName(kMFDeliveryQueueDeliveryFailureNotification, this,
                                    prim::dict({{kMFDeliveryQueueAccountKey, result.accountIdentifier},
                                                {kMFDeliveryQueueErrorKey,
                                                 prim::dict({{"domain", error->domain()},
                                                             {"code", error->code()},
                                                             {"message", error->message()}})}}));
    }
    if (!delivered.empty()) lib->compactMessages(delivered);
    center.postNotificationName(kMFDeliveryQueueProcessingFinishedNotification, this,
                                prim::dict({{kMFDeliveryQueueSentKey, sent},
                                            {kMFDeliveryQueuePlaySoundKey, playSound && !sent->empty()}}));
    if (changed) center.postNotificationName(kMFDeliveryQueueUnsentCountChangedNotification, this);
}

prim::Ref<prim::Error> MFDeliveryQueue::lastErrorForMessage(const mail::MFMailMessageRef& message) {
    if (auto libraryMessage = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message)) {
        std::lock_guard lock(mutex_);
        if (auto it = lastErrors_.find(libraryMessage->libraryID()); it != lastErrors_.end()) return it->second;
    }
    return MFErrorWithDomainCodeLocalizedDescriptionTitleUserInfo(
        kMFMessageErrorDomain, kGenericDeliveryErrorCode, MFLocalizedString("GENERIC_DELIVERY_ERROR_MESSAGE"),
        gnd::GndBundle::mainBundle().localizedStringForKey("FAILED_SEND_TITLE", "Delayed", "Cannot Send Mail"),
        prim::dict({{kMailErrorHandlerDoNotSanitize, true}}));
}

void MFDeliveryQueue::resume() {
    auto self = shared_from_this();
    stateQueue_->async([self] {
        bool wasSuspended;
        {
            std::lock_guard lock(self->mutex_);
            wasSuspended = self->suspended_;
            self->suspended_ = false;
        }
        if (wasSuspended) self->deliveryQueue_->resume();
    });
}

void MFDeliveryQueue::suspend() {
    auto self = shared_from_this();
    stateQueue_->sync([self] {
        std::lock_guard lock(self->mutex_);
        if (self->suspended_) return;
        self->suspended_ = true;
        self->deliveryQueue_->suspend();
    });
}

bool MFDeliveryQueue::isSuspended() const {
    stateQueue_->sync([] {});
    std::lock_guard lock(mutex_);
    return suspended_;
}

void MFDeliveryQueue::waitUntilIdle() {
    stateQueue_->sync([] {});
    deliveryQueue_->sync([] {});
}

} // namespace tessel::quillon
