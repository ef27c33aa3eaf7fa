// Feeds mail to the suggestions service (HintMiner) while it harvests:
// downloads the full bodies it asks for, five at a time, and once a day
// tells it which of the messages it believes lost are still in some
// mailbox.
//
// Two queues: `queue_` guards the suspension flag, takes the service's
// full-download notification and runs lost-message searches (the caller
// waits); `suggestionsQueue_` (background) runs full-download batches one
// at a time and is suspended while the library is unavailable.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/app/model/message_body_loader.h"
#include "platform/dispatch/dispatch.h"
#include "platform/hintminer/hm_realtime_suggestions.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// The daily search's background activity.
inline constexpr const char* kMFSuggestionsLostMessageActivity = "com.corvex.quillon.suggestionsLostMessageProcessing";

// The body-loader client through which the provider has one full message
// downloaded and waits for it. The loader holds its clients weakly, so
// the provider keeps the client while the download may run; the
// semaphore is signalled once, when the loader is done with the client
// (its full-message load ended) or when the client goes, whichever comes
// first.
class _MFSuggestionsMessageBodyLoaderClient final : public MBLSingleMessageClient {
public:
    _MFSuggestionsMessageBodyLoaderClient(mail::MFMailMessageLibraryRef library, mail::MFLibraryMessageRef message,
                                          dispatch::SemaphorePtr semaphore);
    ~_MFSuggestionsMessageBodyLoaderClient() override;

    int64_t priority() override { return 0; }
    // Newer mail first: its date received while its headers are at hand.
    double ordering() override;
    mail::MFMailMessageRef message() override { return message_; }
    bool wantsContentsOfType(int64_t type) override { return type == 1; }
    void notifyContentsAvailableForMessage(const std::string&, const mail::MFMailMessageRef&) override {}
    void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) override {}
    void notifyFullMessageContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) override { finished(); }
    void notifyFullMessageContentsAvailableForMessage(const mail::MFMailMessageRef&) override { finished(); }

    // The loader has ended this client's load.
    bool isFinished() const { return finished_.load(); }

private:
    void finished();
    mail::MFMailMessageLibraryRef library_;
    mail::MFLibraryMessageRef message_;
    dispatch::SemaphorePtr semaphore_;
    std::atomic<bool> finished_{false};
};

class MFSuggestionsDataProvider : public std::enable_shared_from_this<MFSuggestionsDataProvider> {
public:
    using HMRecordRef = prim::Ref<hintminer::HMMailMessageRecord>;

    static bool isHarvestingSupported();
    static std::shared_ptr<MFSuggestionsDataProvider> initWithLibrary(mail::MFMailMessageLibraryRef library);
    ~MFSuggestionsDataProvider();

    // Schedules a full-download batch (at most one waits besides the one
    // running).
    void resumeFullDownloadProcessing();
    // One lost-message search, on the provider's queue; returns when it is
    // done. `shouldDefer` (may be empty) is asked before each mailbox.
    void refreshLostMessagesUntilDeferred(const std::function<bool()>& shouldDefer);
    // Stop and restart full-download batches; suspensions never stack.
    void suspend();
    void resume();

    // Records left over from an interrupted search, and when it began
    // (seconds since the reference date; 0 when none is pending).
    std::vector<HMRecordRef> unconfirmedLostMessages() const;
    double lastUnconfirmedLostMessagesSearchTime() const;
    bool isSuspended() const;

    // What `messagesForKeys` answers: each key found, with its message, in
    // the keys' order.
    using KeyedMessages = std::vector<std::pair<HMRecordRef, mail::MFLibraryMessageRef>>;
    KeyedMessages messagesForKeys(const std::vector<HMRecordRef>& keys) const;

    static constexpr size_t kFullDownloadBatchSize = 5;
    static constexpr size_t kSlowLinkMailboxLimit = 20;
    static constexpr std::chrono::seconds kServiceTimeout{5};
    static constexpr std::chrono::seconds kFullDownloadTimeout{10};
    // Tests: shorter waits for the service's answers and for one download
    // (none: the values above).
    static void setTimeoutsForTesting(std::optional<dispatch::Duration> service,
                                      std::optional<dispatch::Duration> download);
    // Tests: returns once the batches queued so far have run (never call it
    // while suspended).
    void drainFullDownloadsForTesting() { suggestionsQueue_->sync([] {}); }

private:
    explicit MFSuggestionsDataProvider(mail::MFMailMessageLibraryRef library);
    void start();
    void _scheduleBackgroundDownload();
    void _processBackgroundDownload();
    void _registerHopwireActivity();
    void _unregisterHopwireActivity();
    void nts_refreshLostMessages(const std::function<bool()>& shouldDefer);
    struct AccountSearch {
        std::vector<HMRecordRef> found;
        std::vector<HMRecordRef> remaining;
        bool interrupted = false;
    };
    AccountSearch searchAccount(const std::string& source, const std::vector<HMRecordRef>& records,
                                std::optional<size_t> mailboxLimit, const std::function<bool()>& shouldDefer) const;
    // Drops the clients left downloading after their wait ran out once
    // their loader is done with them.
    void pruneLingeringClients();

    dispatch::QueuePtr queue_;
    dispatch::QueuePtr suggestionsQueue_;
    mail::MFMailMessageLibraryRef library_;
    hintminer::HMSuggestionsService* harvesterService_ = nullptr;
    dispatch::SemaphorePtr scheduledDownloadSemaphore_;
    int fullDownloadToken_ = 0;
    // Only on queue_.
    bool suspended_ = false;
    std::vector<HMRecordRef> unconfirmedLostMessages_;
    double lastUnconfirmedLostMessagesSearchTime_ = 0;
    // Only on suggestionsQueue_.
    std::vector<std::pair<std::shared_ptr<_MFSuggestionsMessageBodyLoaderClient>, MessageBodyLoaderRef>> lingering_;
};
using MFSuggestionsDataProviderRef = std::shared_ptr<MFSuggestionsDataProvider>;

} // namespace tessel::quillon
