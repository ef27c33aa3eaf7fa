// The outbox delivery queue: sends the messages waiting in the outbox
// through the outgoing transport, keeps each message's delivery record and
// skips messages that cannot go now.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mail/app/model/message_delivery_info.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

inline constexpr const char* kMFDeliveryQueueProcessingStartedNotification = "MFDeliveryQueueProcessingStartedNotification";
inline constexpr const char* kMFDeliveryQueueProcessingFinishedNotification = "MFDeliveryQueueProcessingFinishedNotification";
inline constexpr const char* kMFDeliveryQueueUnsentCountChangedNotification = "MFDeliveryQueueUnsentCountChangedNotification";
inline constexpr const char* kMFDeliveryQueueDeliveryFailureNotification = "MFDeliveryQueueDeliveryFailureNotification";
// Array of the Message-IDs of the messages sent.
inline constexpr const char* kMFDeliveryQueueSentKey = "sent";
inline constexpr const char* kMFDeliveryQueuePlaySoundKey = "playSound";
inline constexpr const char* kMFDeliveryQueueAccountKey = "account";
// The failure's error as a dictionary {"domain", "code", "message"}.
inline constexpr const char* kMFDeliveryQueueErrorKey = "error";

// Delivery statuses of a result.
enum MFDeliveryStatus : int64_t {
    kMFDeliveryStatusSent = 0,
    kMFDeliveryStatusFailed = 1,
    kMFDeliveryStatusNetworkFailure = 2, // the connection failed or dropped
    kMFDeliveryStatusRejected = 7,       // the server refused the message for good
};

inline constexpr uint64_t kMFDeliveryMaxFailures = 10;
inline constexpr uint64_t kMFDeliveryMaxCellularFailures = 3;
inline constexpr uint64_t kMFDeliveryLargeMessageBytes = 10485760;

// What one attempt to send a message gave.
struct MFDeliveryResult {
    int64_t status = kMFDeliveryStatusFailed;
    uint64_t bytesSent = 0;
    std::optional<double> duration; // seconds
    bool overWiFi = false;
    prim::Ref<prim::Error> error;
    std::string accountIdentifier;
};

class MFDeliveryQueue : public std::enable_shared_from_this<MFDeliveryQueue> {
public:
    // Sends one message; runs on the queue's delivery thread.
    using Transport = std::function<MFDeliveryResult(const mail::MFLibraryMessageRef&)>;

    static std::shared_ptr<MFDeliveryQueue> sharedDeliveryQueue();
    static std::shared_ptr<MFDeliveryQueue> create(mail::MFMailMessageLibraryRef library);

    // The outgoing transport; without one nothing is sent and the messages
    // stay in the outbox.
    void setTransport(Transport transport);
    // Whether a fast (non-cellular) network is available now.
    void setFastNetworkAvailable(bool available);

    // Saves a message to the outbox with a new delivery record.
    mail::MFLibraryMessageRef saveMessageToOutbox(const std::vector<uint8_t>& rfc822);
    // The same, logged as the outbox's callers read it: the stored message,
    // or none when there was no message or it could not be saved.
    mail::MFLibraryMessageRef append(const std::vector<uint8_t>& rfc822);
    uint64_t numberOfPendingMessages();
    void processQueue() { processQueueAndPlaySoundOnSuccessForceAll(false, false); }
    // Asynchronous on the delivery queue. With force-all the skip rules do
    // not hold messages back.
    void processQueueAndPlaySoundOnSuccessForceAll(bool playSound, bool forceAll);
    void resume();
    void suspend();
    bool isSuspended() const;
    // Blocks until queued processing has run (tests).
    void waitUntilIdle();

    // The skip rules: whether a message with this record goes now.
    static bool shouldSendDeliveryInfo(const std::optional<MessageDeliveryInfo>& info, bool fastNetworkAvailable);
    bool shouldSendOptions(const mail::MFLibraryMessage& message, bool forceAll) const;
    // The record after a failed attempt; `now` in seconds since 1970.
    static MessageDeliveryInfo deliveryInfoAfterFailedResult(MessageDeliveryInfo info, const MFDeliveryResult& result,
                                                             double now);
    void updateDeliveryInfoFromResultForMessage(const MFDeliveryResult& result, mail::MFLibraryMessage& message);

    mail::MFMailboxUidRef outboxMailbox();

    // The error of the message's last failed attempt (its user info names
    // the account's unique id under "account"); without one, or for a
    // message outside the library, the generic delivery error. Never null.
    prim::Ref<prim::Error> lastErrorForMessage(const mail::MFMailMessageRef& message);
    // Code of the generic delivery error, in the message error domain.
    static constexpr int64_t kGenericDeliveryErrorCode = 1030;

private:
    explicit MFDeliveryQueue(mail::MFMailMessageLibraryRef library);
    void processOnQueue(bool playSound, bool forceAll);
    mail::MFMailMessageLibraryRef library() const;

    mail::MFMailMessageLibraryRef library_;
    dispatch::QueuePtr stateQueue_;
    dispatch::QueuePtr deliveryQueue_;
    mutable std::mutex mutex_;
    Transport transport_;
    bool fastNetwork_ = false;
    bool suspended_ = false;
    // Last failure per library identifier, until the message goes.
    std::map<uint32_t, prim::Ref<prim::Error>> lastErrors_;
};
using MFDeliveryQueueRef = std::shared_ptr<MFDeliveryQueue>;

} // namespace tessel::quillon
