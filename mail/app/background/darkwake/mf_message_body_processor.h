// The body back-fill: downloads the full contents of messages whose bodies
// are not yet on the device, while the device grants a background window.
// MFMessageBodyProcessor walks the automatic-fetch accounts' due mailboxes;
// for each an MFMailboxMessageBodyProcessor collects a batch of messages
// lacking their contents and has the account's body loader load them one at
// a time, each within what the device storage allows the cache to grow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/background/storage/mf_mail_purgeable_storage.h"
#include "mail/app/model/message_body_loader.h"
#include "platform/mailengine/mf_activity_condition.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/support/mf_future.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

class MFAccountsProvider;
class MailFetchBookkeeping;

inline constexpr const char* kMFLullwakeBodyProcessorName = "com.corvex.quillon.body.lullwake";
// The longest wait for one message's download.
inline constexpr double kMFBodyProcessorMessageLoadTimeout = 300;

// Whether the mail cache may grow by a number of bytes: 0 yes; any other
// answer no. Urgency 3 for the newest mail down to 1 for the oldest.
using MFDeviceStorageGuidance = MFDeviceStorage;
using MFDeviceStorageGuidanceRef = std::shared_ptr<MFDeviceStorage>;

// The device storage the dark-wake processor asks: the mail storage's
// guidance, or what a test installs in its place (none: the mail storage's).
void setDeviceStorageGuidanceProvider(std::function<MFDeviceStorageGuidanceRef()> provider);
MFDeviceStorageGuidanceRef newDeviceStorageGuidance();

// Urgency of a message by its age in whole calendar days: under 7 days 3,
// under 14 days 2, otherwise 1.
int64_t backfillUrgencyForMessageAge(int64_t dateReceived, int64_t now);

class MFMailboxMessageBodyProcessor;

class MFMailboxMessageBodyProcessorDelegate {
public:
    virtual ~MFMailboxMessageBodyProcessorDelegate() = default;
    virtual bool mailboxMessageBodyProcessorShouldContinueProcessing(MFMailboxMessageBodyProcessor& processor) = 0;
};

// Collects up to a batch of a store's messages that pass a filter.
class _MFBatchedMessageConsumer final : public mail::MFMessageConsumer {
public:
    _MFBatchedMessageConsumer(uint64_t batchSize, mail::MFMailMessageStoreRef store,
                              std::function<bool(const mail::MFLibraryMessageRef&)> filter);
    void newMessagesAvailable(const std::vector<mail::MFLibraryMessageRef>& messages) override;
    bool shouldCancel() const override;
    std::vector<mail::MFLibraryMessageRef> messages() const;

private:
    mutable std::mutex mutex_;
    std::vector<mail::MFLibraryMessageRef> messagesAccumulator_;
    uint64_t batchSize_;
    mail::MFMailMessageStoreRef messageStore_;
    std::function<bool(const mail::MFLibraryMessageRef&)> filter_;
};

// One message's full load through the body loader, as a future.
class _MFMFMailboxMessageBodyProcessorLoaderClient final : public MBLSingleMessageClient {
public:
    explicit _MFMFMailboxMessageBodyProcessorLoaderClient(mail::MFMailMessageRef message);
    int64_t priority() override { return kMBLBackgroundClientPriority; }
    double ordering() override;
    mail::MFMailMessageRef message() override { return message_; }
    bool wantsContentsOfType(int64_t type) override { return type == 1; }
    void notifyContentsAvailableForMessage(const std::string&, const mail::MFMailMessageRef&) override {}
    void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) override {}
    void notifyFullMessageContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool) override;
    void notifyFullMessageContentsAvailableForMessage(const mail::MFMailMessageRef& message) override;
    mail::MFFuture<mail::MFMailMessageRef> future() const { return promise_.future(); }

private:
    mail::MFPromise<mail::MFMailMessageRef> promise_;
    mail::MFMailMessageRef message_;
};

class MFMailboxMessageBodyProcessor {
public:
    // Aborts (a programming error) without a mailbox or device storage.
    MFMailboxMessageBodyProcessor(mail::MFMailboxUidRef mailbox, uint64_t batchSize,
                                  MFDeviceStorageGuidanceRef deviceStorage);
    void runSynchronously();
    void setDelegate(const std::shared_ptr<MFMailboxMessageBodyProcessorDelegate>& delegate) { delegate_ = delegate; }
    const mail::MFMailboxUidRef& mailbox() const { return mailbox_; }
    uint64_t batchSize() const { return batchSize_; }
    const MessageBodyLoaderRef& messageBodyLoader() const { return messageBodyLoader_; }
    mail::MFMailMessageLibraryRef library() const;

    // Tests: the wait for one download (none: 300 s).
    static void setMessageLoadTimeoutForTesting(std::optional<double> seconds);

private:
    std::weak_ptr<MFMailboxMessageBodyProcessorDelegate> delegate_;
    mail::MFMailboxUidRef mailbox_;
    MFDeviceStorageGuidanceRef deviceStorage_;
    uint64_t batchSize_;
    MessageBodyLoaderRef messageBodyLoader_;
};

class MFMessageBodyProcessor : public MFMailboxMessageBodyProcessorDelegate,
                               public std::enable_shared_from_this<MFMessageBodyProcessor> {
public:
    using AccountsSource = std::function<std::vector<mail::MailAccountRef>()>;
    static std::shared_ptr<MFMessageBodyProcessor> initWithNameAccountsProviderDeviceStorageCondition(
        std::string name, AccountsSource accountsProvider, MFDeviceStorageGuidanceRef deviceStorage,
        mail::MFActivityConditionRef condition);
    static std::shared_ptr<MFMessageBodyProcessor> lullwakeProcessor();
    // The automatic-fetch accounts of the application's accounts provider.
    static AccountsSource applicationAccountsProvider();

    // Whether a body processor of that name is running now.
    static bool isRunningWithName(const std::string& name);

    bool runSynchronously() { return runSynchronouslyWithDuration(-1); }
    bool runSynchronouslyWithDuration(int64_t seconds);
    void runWithCompletion(const std::function<void(bool, prim::Ref<prim::Error>)>& completion);
    bool mailboxMessageBodyProcessorShouldContinueProcessing(MFMailboxMessageBodyProcessor& processor) override;

    const std::string& name() const { return name_; }
    const MFDeviceStorageGuidanceRef& deviceStorage() const { return deviceStorage_; }
    const mail::MFActivityConditionRef& condition() const { return condition_; }
    void setExcludedMailboxTypes(const std::vector<int>& types) { excludedMailboxTypes_ = types; }
    const std::vector<int>& excludedMailboxTypes() const { return excludedMailboxTypes_; }
    int64_t lastFetchDateCutoff() const { return lastFetchDateCutoff_; }
    void setLastFetchDateCutoff(int64_t v) { lastFetchDateCutoff_ = v; }
    int64_t accountMailboxesBatchSize() const { return accountMailboxesBatchSize_; }
    void setAccountMailboxesBatchSize(int64_t v) { accountMailboxesBatchSize_ = v; }
    int64_t mailboxMessagesBatchSize() const { return mailboxMessagesBatchSize_; }
    void setMailboxMessagesBatchSize(int64_t v) { mailboxMessagesBatchSize_ = v; }
    // Seconds since the reference date; none without a time limit.
    std::optional<double> stopDate() const { return stopDate_; }
    // The application's metadata store (back-fill dates).
    std::shared_ptr<MailFetchBookkeeping> persistentStorage() const;

    // ---- Steps (public for tests) ----
    bool _shouldContinueProcessing();
    std::vector<mail::MFMailboxUidRef> _mailboxesToDownload();

private:
    MFMessageBodyProcessor() = default;
    void _runSynchronously();

    std::string name_;
    AccountsSource accountsProvider_;
    MFDeviceStorageGuidanceRef deviceStorage_;
    mail::MFActivityConditionRef condition_;
    std::vector<int> excludedMailboxTypes_;
    int64_t lastFetchDateCutoff_ = 900;
    int64_t accountMailboxesBatchSize_ = 4;
    int64_t mailboxMessagesBatchSize_ = 50;
    std::optional<double> stopDate_;
};
using MFMessageBodyProcessorRef = std::shared_ptr<MFMessageBodyProcessor>;

} // namespace tessel::quillon
