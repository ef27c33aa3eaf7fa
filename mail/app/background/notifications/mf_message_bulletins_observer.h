// The half of the new-mail notifications that watches the mail library:
// observes the stores of every mailbox that may notify (each account's
// pushed and favourite mailboxes), passes new mail through the filter,
// turns it into message results without downloading, asks the body loader
// for missing summaries, and reports removals, flag changes and section
// changes to its delegate, the notification data provider.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/background/notifications/mf_message_bulletins_filter.h"
#include "mail/app/background/upkeep/mf_bulletin_subsections.h"
#include "mail/app/model/message_body_loader.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MFMessageBulletinsObserver;
using MFMessageResults = prim::Ref<prim::Dictionary>;

class MFMessageBulletinsObserverDelegate {
public:
    virtual ~MFMessageBulletinsObserverDelegate() = default;
    virtual void protectedDataBecameAvailableForNotificationService(MFMessageBulletinsObserver& observer) = 0;
    // Whatever was shown may be stale.
    virtual void messagesInvalidatedForNotificationService(MFMessageBulletinsObserver& observer) = 0;
    virtual void invalidateSectionParametersForNotificationService(MFMessageBulletinsObserver& observer) = 0;
    virtual void updateClearedInfoCutoffDatesForMailboxes(const MFMessageBulletinsFilter::CutoffTable& cutoffs) = 0;
    // `sections` null with an error.
    virtual void notificationServiceDidChangeAccountsError(MFMessageBulletinsObserver& observer,
                                                           const prim::Ref<prim::Array>& sections,
                                                           const prim::Ref<prim::Error>& error) = 0;
    virtual void notificationServiceDidFetchMessages(MFMessageBulletinsObserver& observer,
                                                     const std::vector<MFMessageResults>& messages) = 0;
    virtual void notificationServiceDidFetchSummaryForMessages(MFMessageBulletinsObserver& observer,
                                                               const std::vector<MFMessageResults>& messages) = 0;
    virtual void notificationServiceDidRemoveMessageIds(MFMessageBulletinsObserver& observer,
                                                        const std::vector<std::string>& messageIDs) = 0;
};

// What the observer reads of the application. Unset members answer from the
// application's shared objects (the engine's accounts, the VIP library, the
// conversations library, the favourites manager).
struct MFMessageBulletinsSources {
    std::function<std::vector<mail::MailAccountRef>(prim::Ref<prim::Error>* error)> activeAccounts;
    std::function<bool()> hasVIPSenders;
    std::function<bool()> hasSubscribedConversations;
    std::function<bool()> hasVisibleFavoriteMailboxes;
    std::function<std::vector<mail::MFMailboxUidRef>(const mail::MailAccountRef&)> favoriteMailboxesForAccount;
};

// The engine's active accounts less local ones, with the engine's error.
std::vector<mail::MailAccountRef> MFBulletinsActiveAccounts(prim::Ref<prim::Error>* error);
// The section list: one record per account, then the subsections in use.
prim::Ref<prim::Array> MFBulletinsAccountResults(const std::vector<mail::MailAccountRef>& accounts, bool hasVIPs,
                                                 bool hasFavoriteMailboxes, bool hasThreads);

class MFMessageBulletinsObserver : public std::enable_shared_from_this<MFMessageBulletinsObserver> {
public:
    static std::shared_ptr<MFMessageBulletinsObserver> init(MFMessageBulletinsSources sources = {});
    ~MFMessageBulletinsObserver();

    // Before start.
    void setTargetQueue(dispatch::QueuePtr queue);
    std::shared_ptr<MFMessageBulletinsObserverDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MFMessageBulletinsObserverDelegate> delegate);

    // Both wait for the observer's queue; from a block of that queue or of
    // the queue it targets (whose blocks it runs among), they work in place.
    void start();
    void stop();

    // The section list, or null with the error. Caller's thread.
    prim::Ref<prim::Array> activeBulletinsAccounts(prim::Ref<prim::Error>* error);
    // The messages to show for these sections: at most `count`, newest
    // first; null when a library query fails. Caller's thread.
    std::optional<std::vector<MFMessageResults>> messagesForAccountIDsCountClearedInfoSinceDate(
        const std::set<std::string>& sectionIDs, uint64_t count, const prim::Ref<prim::Dictionary>& clearedInfo,
        std::optional<double> sinceDate);
    bool isObservingMailboxIDInAccountID(const mail::MFMailboxUid& mailbox, const std::string& accountID) const;
    void updateCutoffForMailboxesWithDate(MFMessageBulletinsFilter::CutoffTable cutoffs);
    // `afterDate` in seconds since 1970.
    void notifyMessagesAddedAfterDateIsSummaryDownload(std::vector<mail::MFLibraryMessageRef> messages,
                                                       std::optional<double> afterDate, bool isSummaryDownload);

    // Summaries still missing come from the body loader of the message's account.
    class SummaryClient;
    void requestSummaryForMessage(const mail::MFLibraryMessageRef& message);
    void requestSummaryWithClient(const std::shared_ptr<SummaryClient>& client);
    void cancelSummaryRequestForMessageWithExternalReference(const std::string& reference);
    void cancelSummaryRequestsForAccountWithID(const std::string& accountID);
    void updateMessageWithSummary(const mail::MFLibraryMessageRef& message, const std::string& summary);
    size_t pendingSummaryRequestCount() const;

    // Address book changes: what shows may name people differently now.
    void handleCardfileChanged();

    const dispatch::QueuePtr& queue() const { return queue_; }
    MFMessageBulletinsFilter& filter() { return *filter_; }

    // The twelve result keys of a notification message.
    static const std::vector<std::string>& notificationResultKeys();
    // The message's local reference (its external reference's text); empty
    // when it has none.
    static std::string localMessageReferenceForMessage(const mail::MFLibraryMessageRef& message);

private:
    explicit MFMessageBulletinsObserver(MFMessageBulletinsSources sources);
    struct CardfileClient;

    // Only on queue_.
    void startObservingAccounts(const std::vector<mail::MailAccountRef>& accounts);
    void observeStore(const mail::MFMailMessageStoreRef& store);
    void stopObservingStore(const mail::MFMailMessageStoreRef& store);
    void stopObservingAccountIDs(const std::set<std::string>& ids);
    bool updateObservationOfAccounts(const std::vector<mail::MailAccountRef>& accounts);
    void notifyAccountsChanged(const std::vector<mail::MailAccountRef>& accounts, bool hasVIPs, bool hasFavorites,
                               bool hasThreads, const prim::Ref<prim::Error>& error);
    void handleStoreNotification(const mail::MFLibraryNotification& notification);
    void handleFlagsChanged(const mail::MFLibraryNotification& notification);
    void handleCompacted(const mail::MFLibraryNotification& notification);
    // Cancels their summary requests and tells the delegate they are gone.
    void reportRemovedMessages(const std::vector<mail::MFLibraryMessageRef>& messages);

    // Caller's thread.
    void accountsChanged();
    void vipsChanged();
    void threadsChanged();
    // A library state of the section list (VIPs, threads) seen anew.
    void libraryStateChanged(bool has, bool MFMessageBulletinsObserver::*state);
    void accountFavoritesOrPushChanged(const void* accountObject);

    // The account's pushed mailboxes and its favourite ones, each once.
    std::vector<mail::MFMailboxUidRef> mailboxesToBeObserved(const mail::MailAccountRef& account) const;
    std::vector<mail::MailAccountRef> activeAccounts(prim::Ref<prim::Error>* error) const;
    // Holds _summaryClientsLock.
    void invalidateClientLocked(const std::shared_ptr<SummaryClient>& client);

    MFMessageBulletinsSources sources_;
    dispatch::QueuePtr queue_;
    dispatch::QueuePtr target_;
    // `body` on the observer's queue, waited for; in place when this thread
    // already runs that queue or its target.
    void runWaited(const std::function<void()>& body);
    std::unique_ptr<class MFMessageResultsGenerator> queueResultsGenerator_; // only on queue_
    bool hasVIPs_ = false, hasFavoriteMailboxes_ = false, hasThreads_ = false; // only on queue_
    std::set<std::string> observedAccountIDs_;                                 // only on queue_
    mutable std::mutex observedStoresLock_;
    std::map<std::string, std::vector<mail::MFMailMessageStoreRef>> observedStoresByAccountID_;
    std::map<const mail::MFMailMessageStore*, int> storeTokens_; // only on queue_
    std::map<std::string, mail::MailAccountRef> observedAccounts_; // only on queue_
    std::unique_ptr<MFMessageBulletinsFilter> filter_;
    mutable std::mutex summaryClientsLock_;
    // The loader keeps its clients weakly: the table holds them until they
    // report or are cancelled.
    std::map<std::string, std::shared_ptr<SummaryClient>> summaryClientsByReference_;
    std::weak_ptr<MFMessageBulletinsObserverDelegate> delegate_;
    std::vector<gnd::GndObserverToken> startTokens_;
    std::shared_ptr<CardfileClient> cardfileClient_;
    bool started_ = false;
};
using MFMessageBulletinsObserverRef = std::shared_ptr<MFMessageBulletinsObserver>;

class MFMessageBulletinsObserver::SummaryClient : public MBLSingleMessageClient,
                                                 public std::enable_shared_from_this<MFMessageBulletinsObserver::SummaryClient> {
public:
    SummaryClient(std::shared_ptr<MFMessageBulletinsObserver> observer, mail::MFLibraryMessageRef message);
    int64_t priority() override { return priority_; }
    double ordering() override { return ordering_; }
    mail::MFMailMessageRef message() override { return message_; }
    const mail::MFLibraryMessageRef& libraryMessage() const { return message_; }
    // The body loader's summary (0) and summary with address scan (2).
    bool wantsContentsOfType(int64_t type) override { return type == 0 || type == 2; }
    void notifyContentsAvailableForMessage(const std::string& summary, const mail::MFMailMessageRef& message) override;
    void notifyContentsUnavailableForMessageError(const mail::MFMailMessageRef& message, bool error) override;
    void notifyFullMessageContentsUnavailableForMessageError(const mail::MFMailMessageRef&, bool) override {}
    std::shared_ptr<MFMessageBulletinsObserver> observer() const;
    void setObserver(std::shared_ptr<MFMessageBulletinsObserver> observer);
    uint64_t attempts() const { return attempts_; }
    std::string description() const;

private:
    void recompute();
    mutable std::mutex m_;
    std::shared_ptr<MFMessageBulletinsObserver> observer_;
    mail::MFLibraryMessageRef message_;
    uint64_t attempts_ = 0;
    int64_t priority_ = 0;
    double ordering_ = 0;
};

} // namespace tessel::quillon
