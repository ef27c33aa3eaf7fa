// The outbox delivery queue: every outgoing message of the application goes
// through it. A state machine (Ready, Processing, Suspended) on a serial
// queue of its own; delivery passes run as low-priority jobs on a private
// job queue and send the outbox smallest first, one message at a time,
// skipping what cannot go now. Disk space running low suspends it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/background/mf_delivery_queue_notifications.h"
#include "mail/app/model/message_delivery_info.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mailengine/mf_invocation_queue.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_outgoing_message_delivery.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

class MFDiskFreeSpaceMonitor;

inline constexpr const char* kMFDeliveryQueueUnsentCountChangedNotification = "MFDeliveryQueueUnsentCountChangedNotification";
// The synchronous delivery's start and finish ("MFDeliveryQueueDeliverSynchronously
// StartNotification" and "...FinishNotification") name the caller's
// activity monitor as object; the list's status bar declares them.
// Keys of the started notification's dictionary and the synchronous ones'.
inline constexpr const char* kMFDeliveryQueueMonitorKey = "MFDeliveryQueueMonitorKey";
inline constexpr const char* kMFDeliveryQueueMailboxKey = "MFDeliveryQueueMailboxKey";
// Keys of the finished notification: arrays of the library ids of the
// messages sent and failed, and whether to play the sent sound.
inline constexpr const char* kMFDeliveryQueueSentKey = "sent";
inline constexpr const char* kMFDeliveryQueueFailedKey = "failed";
inline constexpr const char* kMFDeliveryQueuePlaySoundKey = "playSound";
// The account of an attempt, on every recorded error (its unique id).
inline constexpr const char* kMFDeliveryQueueAccountKey = "account";
// A failed attempt of a pass, for the application to show: user info
// "account" (the mail account's unique id) and "error" {"domain", "code",
// "message"}.
inline constexpr const char* kMFDeliveryQueueDeliveryFailureNotification = "MFDeliveryQueueDeliveryFailureNotification";
inline constexpr const char* kMFDeliveryQueueErrorKey = "error";
// The message list's focus: "MFUIFocusedMessageDidChange", object the
// message now shown (an MFMailMessage), or none.

inline constexpr const char* kMFDeliveryPowerAssertion = "com.corvex.message.delivery";

// The options of one pass.
struct DeliveryOptions {
    bool playSound = false;
    bool forceAll = false;
    bool isUserRequested = false;
    std::string description() const;
};

class MFDeliveryQueue : public mail::MFDeliveryDelegate, public std::enable_shared_from_this<MFDeliveryQueue> {
public:
    enum State : int32_t { Ready = 0, Processing = 1, Suspended = 2 };
    static constexpr int64_t kFailedSendErrorCode = 1030;
    static constexpr int64_t kGenericDeliveryErrorCode = 1030;
    static constexpr int64_t kInactiveAccountErrorCode = 1051;
    static constexpr uint64_t kMaxFailures = 10;
    static constexpr uint64_t kLargeMessageBytes = 10485760;
    static constexpr uint64_t kMaxCellularFailures = 3;
    // The pause after each attempt of a pass.
    static constexpr int kPauseMilliseconds = 500;

    static std::shared_ptr<MFDeliveryQueue> sharedDeliveryQueue();
    // A queue over the outbox of another library (tests); the shared one
    // uses the local account's outbox.
    static std::shared_ptr<MFDeliveryQueue> create(mail::MFMailMessageLibraryRef library,
                                                   std::shared_ptr<MFDiskFreeSpaceMonitor> monitor = nullptr);
    ~MFDeliveryQueue() override;

    // The delivery object for an outbox message.
    static mail::MFOutgoingMessageDeliveryRef newDeliveryObjectFactoryForMessage(const mail::MFLibraryMessageRef& message);

    void processQueue() { processQueueAndPlaySoundOnSuccessForceAll(false, false); }
    void processQueueAndPlaySoundOnSuccessForceAll(bool playSound, bool forceAll) {
        processQueueAndPlaySoundOnSuccessForceAllIsUserRequested(playSound, forceAll, false);
    }
    void processQueueAndPlaySoundOnSuccessForceAllIsUserRequested(bool playSound, bool forceAll, bool isUserRequested);
    void suspend();
    void resume();

    // The message appended to the outbox, queued for delivery; none on failure.
    mail::MFLibraryMessageRef append(const mail::MFMailMessageRef& message);
    // The same from RFC 822 bytes.
    mail::MFLibraryMessageRef append(const std::vector<uint8_t>& rfc822);
    mail::MFLibraryMessageRef saveMessageToOutbox(const std::vector<uint8_t>& rfc822) { return append(rfc822); }

    // Sends one composed message on the caller's thread: 0 sent, 2 refused
    // for low disk space (or failed without an outbox copy: its status), 4
    // neither, 6 failed and queued in the outbox.
    int64_t deliverSynchronously(const mail::MFOutgoingMessageDeliveryRef& delivery);

    prim::Ref<prim::Error> lastErrorForMessage(const mail::MFMailMessageRef& message);
    uint64_t numberOfPendingMessages() const { return messagesFromActiveAccounts_; }
    bool isReady() const { return state_ == Ready; }
    bool isProcessing() const { return state_ == Processing; }
    bool isSuspended() const;
    bool isBusy() const { return state_ == Processing || synchronousDeliveries_ > 0; }
    State state() const { return State(state_.load()); }
    std::shared_ptr<MFDiskFreeSpaceMonitor> freeSpaceMonitor() const { return monitor_; }
    std::string copyDiagnosticInformation();

    // MFDeliveryDelegate.
    void setPercentDone(double percent) override;

    // The skip rules of a pass: whether the message goes now.
    bool shouldSendOptions(const mail::MFLibraryMessage& message, const DeliveryOptions& options) const;
    // The record after a failed attempt; `now` in seconds since 1970.
    static MessageDeliveryInfo deliveryInfoAfterFailedResult(MessageDeliveryInfo info, const mail::MFDeliveryResult& result,
                                                             double now);
    // The message list's focus ("MFUIFocusedMessageDidChange"); none: the
    // focus moved to nothing.
    void focusedMessageDidChange(const mail::MFMailMessage* message);
    // Disk writes allowed or not (the free-space monitor's answer).
    void setAllowDiskWrites(bool allowed);
    // The network observer's reachability.
    void reachabilityChanged(bool reachable);

    mail::MFMailboxUidRef outboxMailbox();
    // Blocks until requests queued so far have run and no pass runs (tests).
    void waitUntilIdle();
    // Other areas' tests: a transport of their own instead of the server.
    using Transport = std::function<mail::MFDeliveryResult(const mail::MFLibraryMessageRef&)>;
    void setTransport(Transport transport);
    // The pause after each attempt of a pass: kPauseMilliseconds unless a
    // test or benchmark that times the sending itself sets another.
    void setPauseAfterAttempt(std::chrono::milliseconds pause) { pauseMilliseconds_ = pause.count(); }

private:
    MFDeliveryQueue(mail::MFMailMessageLibraryRef library, std::shared_ptr<MFDiskFreeSpaceMonitor> monitor);
    void start();
    mail::MFMailMessageLibraryRef library() const;
    void processQueueWithOptions(const DeliveryOptions& options);
    void queueProcessingDidFinish();
    void updateCounts();
    std::vector<mail::MFLibraryMessageRef> sortedMessages();
    std::vector<mail::MFLibraryMessageRef> outboxMessages();
    void setDeliveryFlag(const mail::MFLibraryMessageRef& message, bool state);
    mail::MFLibraryMessageRef appendFlags(const mail::MFMailMessageRef& message, const mail::MFFlagsDictionary& flags);
    void updateDeliveryInfoFromResultForMessage(const mail::MFDeliveryResult& result, const mail::MFLibraryMessageRef& message);
    void setErrorForMessage(const mail::MFLibraryMessageRef& message, prim::Ref<prim::Error> error);
    // The result's log line and its event in the power log; `message` names it.
    void logDeliveryResult(const mail::MFDeliveryResult& result, const std::string& message,
                           const std::shared_ptr<mail::DeliveryAccount>& account);
    prim::Ref<prim::Error> failedSendError(const std::shared_ptr<mail::DeliveryAccount>& account, bool doNotSanitize) const;
    void deleteFromOutbox(const std::vector<mail::MFLibraryMessageRef>& messages);

    mail::MFMailMessageLibraryRef library_;
    std::shared_ptr<MFDiskFreeSpaceMonitor> monitor_;
    dispatch::QueuePtr stateQueue_;
    std::shared_ptr<mail::MFInvocationQueue> jobQueue_;
    std::atomic<int32_t> state_{Suspended};
    std::atomic<uint64_t> messagesFromActiveAccounts_{0};
    std::atomic<uint64_t> messageWithUIFocus_{0};
    std::atomic<int32_t> synchronousDeliveries_{0};
    std::atomic<bool> resetWhenDoneWithCurrentMessage_{false};
    std::atomic<bool> suspendRequested_{false};
    std::atomic<bool> isReachable_{true};
    std::atomic<bool> hasAdequateFreeSpace_{false};
    // Guards the outbox listing and changes (the queue's object lock).
    std::recursive_mutex outboxLock_;
    std::mutex errorLock_;
    std::map<uint32_t, prim::Ref<prim::Error>> lastErrorForMessage_;
    int libraryObserver_ = 0;
    uint64_t networkObserver_ = 0;
    std::atomic<int> passesRunning_{0};
    std::atomic<int64_t> pauseMilliseconds_{kPauseMilliseconds};
};
using MFDeliveryQueueRef = std::shared_ptr<MFDeliveryQueue>;

} // namespace tessel::quillon
