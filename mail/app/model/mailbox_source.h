// MailboxSource: the message source of one real mailbox. It wraps the
// mailbox's message store, turns the store's notifications into source
// notifications, applies the change manager's pending changes so that a
// user's action shows before it is committed, and owns the fetch-window
// rules of a mailbox.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/generic_source.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MailboxSource;
using MailboxSourceRef = std::shared_ptr<MailboxSource>;

// The messages a mailbox source has made, by library ID: at most
// `capacity` of them, the oldest stored dropped first (reading a message
// does not keep it longer). Any thread; the generator runs outside the lock.
class MailboxSourceMessageCache {
public:
    using Generator = std::function<mail::MFLibraryMessageRef(const mail::MFMessageInfo&)>;
    static constexpr size_t kDefaultCapacity = 200;
    // A missing generator is a programming error.
    explicit MailboxSourceMessageCache(Generator generator, size_t capacity = kDefaultCapacity);

    mail::MFLibraryMessageRef messageForMessageInfo(const mail::MFMessageInfoRef& info, bool cacheIfNotAlready);
    mail::MFLibraryMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) const;
    // Replaces a stored message of the same ID; one not stored is not added.
    void updateCachedMessage(const mail::MFLibraryMessageRef& message);
    std::vector<mail::MFLibraryMessageRef> allMessages() const;
    size_t count() const;
    void flush();
    size_t capacity() const { return capacity_; }

private:
    Generator generator_;
    size_t capacity_;
    mutable std::mutex mutex_;
    std::map<uint32_t, mail::MFLibraryMessageRef> messages_;
    // The IDs in the order they were stored: the front goes first.
    std::deque<uint32_t> order_;
};

// Store types of the sources (the mailbox type and its second form).
bool MailboxSourceTypeIsTrash(int type);  // 3, 103
bool MailboxSourceTypeIsJunk(int type);   // 1, 101

// Archiving from a mailbox needs an archive mailbox in its account and is
// not offered in that archive mailbox itself.
bool MailboxSupportsArchiving(const mail::MFMailboxUid& mailbox, mail::MFMailMessageLibrary& library);
// Whether a delete left to the mailbox archives: it can archive and its
// account archives by default. The list's titles and the triage agree on it.
bool MailboxArchivesByDefault(const mail::MFMailboxUid& mailbox, mail::MFMailMessageLibrary& library);

// What a mailbox source runs over its store's newly added messages before
// it announces them (the muted-conversation rules, which the list makes):
// it answers the messages that still count as added.
class MailboxSourceMessageRules {
public:
    virtual ~MailboxSourceMessageRules() = default;
    virtual std::vector<mail::MFLibraryMessageRef> executeRulesOnMessages(
        const std::vector<mail::MFLibraryMessageRef>& messages) = 0;
};
using MailboxSourceMessageRulesFactory =
    std::function<std::shared_ptr<MailboxSourceMessageRules>(const mail::MFMailMessageStoreRef& store)>;
// Registered by the application; sources made while conversation muting
// is switched on take rules from it.
void MailboxSourceSetMessageRulesFactory(MailboxSourceMessageRulesFactory factory);

class MailboxSource : public GenericSource {
public:
    // Usable at once. None without a mailbox; no library: the default one.
    static MailboxSourceRef initWithMailbox(const mail::MFMailboxUidRef& mailbox,
                                            mail::MFMailMessageLibraryRef library = nullptr);
    // The same (for make_shared); the mailbox is required.
    MailboxSource(mail::MFMailMessageLibraryRef library, mail::MFMailboxUidRef mailbox);
    ~MailboxSource() override;

    // The mailbox the source was made for.
    const mail::MFMailboxUidRef& mailbox() const { return mailbox_; }

    std::string className() const override { return "MailboxSource"; }

    // The store; replacing it re-registers the store observers.
    mail::MFMailMessageStoreRef store() const;
    void setStore(mail::MFMailMessageStoreRef store);
    std::shared_ptr<MailboxSourceMessageCache> messageCache() const;
    void setMessageCache(std::shared_ptr<MailboxSourceMessageCache> cache);

    // How many messages a fetch of the store keeps (default 50).
    uint64_t storeFetchWindow() const;
    void setStoreFetchWindow(uint64_t window);

    bool isEqual(const MiniMallSource& other) const override;
    size_t hash() const override;
    std::string description() const override;
    mail::MFMailMessageLibraryRef library() const override;

    void open() override;
    void close() override;
    void flushCaches() override;
    uint64_t messageCount() override;
    uint64_t allMessageCount() override;
    uint64_t remoteMessageCount() override;
    uint64_t remoteAndLocalUnreadCount() override;
    uint64_t onlyRemoteUnreadCount() override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(
        const mail::MFMessageCriterion* criterion) override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const mail::MFMessageCriterion* criterion) override;
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                  bool cacheIfNotAlready) override;
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) override;
    int64_t oldestKnownConversation() override;
    mail::MFMailMessageRef oldestKnownMessage() override;
    std::map<uint32_t, mail::MFAddress> copySendersByLibraryIDForConversation(int64_t conversation) override;
    // Main thread only.
    void applyChanges() override;
    int64_t fetchMobileSynchronouslyPreservingUIDOptionsError(uint64_t count, const std::optional<std::string>& uid,
                                                              uint32_t options, prim::Ref<prim::Error>* error) override;
    int64_t fetchNumOlderMessagesPreservingUID(uint64_t count, const std::optional<std::string>& uid) override;
    uint64_t currentFetchWindow() override;
    bool needsFetch() override;
    bool shouldCompactOnFetch() override;
    bool shouldGrowFetchWindow() override;
    bool canLoadOlderMessages() override;
    bool representsMailboxUid(const mail::MFMailboxUidRef& mailbox) override;
    bool representsMailboxID(uint32_t mailboxID) override;
    int32_t correspondingType() override;
    std::string mailboxName() override;
    std::string uniqueIDForStorage() override { return uniqueID_; }
    std::string bulletinsContext() override { return uniqueID_; }
    bool supportsDeleteAll() override;
    bool supportsMarkAll() override { return true; }
    bool supportsSearch() override { return true; }
    bool supportsFlagging() override;
    bool deleteMovesToTrash() override;
    bool supportsArchiving() override;
    bool shouldArchiveByDefault() override;
    bool supportsThreadOperations() override;
    void emptyTrashAsNeeded() override;
    bool shouldThreadConversations() override;
    bool shouldIncludeWholeThreads() override { return false; }
    bool shouldShowUnreadCount() override { return true; }
    bool shouldPlayNewMailSound() override { return true; }
    mail::MFMailMessageRef messageForMessageID(const std::string& messageID) override;
    void reloadPreferences() override;
    std::string noMessagesLabelText() override;
    bool isBaseSource() override { return true; }
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override;
    mail::MailAccountRef accountForAutoFetch() override;
    bool canFetchSearchResults() override;
    mail::MFMessageCriterionRef equivalentCriterion() override;
    MiniMallSourceSearchResult storeSearchResultUsingSearchContextLimitError(const SourceSearchContextRef& context,
                                                                             uint32_t limit,
                                                                             prim::Ref<prim::Error>* error) override;
    int64_t fetchMessagesMatchingCriterionLimit(const mail::MFMessageCriterionRef& criterion, uint32_t limit) override;
    std::vector<mail::MFLibraryMessageRef> copyMessagesWithRemoteIDsOptions(const std::set<std::string>& remoteIDs,
                                                                            uint32_t options) override;
    std::vector<mail::MFLibraryMessageRef> copyMessagesWithRemoteIDsOptionsInMailbox(
        const std::set<std::string>& remoteIDs, uint32_t options, const mail::MFMailboxUidRef& mailbox) override;
    std::string diagnosticDescription() override;
    bool isProtectedDataAvailable() override;
    void setProtectedDataAvailable(bool available) override;

    // Bulk operations (the flag marks run on the main thread).
    bool respondsToBulkMarkOperations() override { return true; }
    bool respondsToDeleteAllOperation() override { return true; }
    void markAllMessagesAsNotFlagged() override;
    void markAllMessagesAsFlagged() override;
    void markAllMessagesAsNotViewed() override;
    void markAllMessagesAsViewed() override;
    void markAllMessagesAsDeletedOrArchivedWithObserver(uint64_t choice,
                                                        MiniMallSourceBulkOperationsDelegate* observer) override;

    // Messages the user removed that the store has not yet reported.
    std::set<uint32_t> messagesRemovedByUser() const;
    const std::string& originalPath() const { return originalPath_; }

    // The store notification handlers (public so that the change path can
    // hand a built notification to them).
    void _storeMessageFlagsChanged(const mail::MFLibraryNotification& n);
    void _storeMessagesAdded(const mail::MFLibraryNotification& n);
    void _storeMessagesCompacted(const mail::MFLibraryNotification& n);
    void _storeServerCountChanged(const mail::MFLibraryNotification& n);
    void _conversationFlagsChanged(int64_t conversationID, uint64_t flags);
    void _conversationHasMerged(int64_t conversationID, int64_t oldConversationID);
    void _resetSourceAfterAccountsChange();
    void _deleteImmediatelyAllMessagesWithObserver(std::weak_ptr<void> liveness,
                                                   MiniMallSourceBulkOperationsDelegate* observer);

private:
    void registerGeneralObservers();
    void unregisterGeneralObservers();
    void _nts_registerStoreObservers();
    void _nts_unregisterStoreObservers();
    mail::MFLibraryMessageRef _messageWithLibraryID(uint32_t libraryID);
    mail::MailAccountRef storeAccount() const;
    mail::MFMailboxUidRef storeMailbox() const;
    uint64_t messageCountForFetch();
    std::vector<mail::MFMessageInfoRef> applyPendingChangesToInfos(std::vector<mail::MFMessageInfoRef> infos);
    void markAll(const mail::MFFlagsDictionary& flags);
    void forward(const std::string& storeName, const mail::MFLibraryNotification& n);
    // Hands the user focus of the shown mailbox to the account the store
    // now belongs to; under the source lock.
    void _nts_moveUserFocus();
    void _nts_openStore();
    void _nts_closeStore();

    mail::MFMailMessageLibraryRef library_;
    mail::MFMailMessageStoreRef store_;
    mail::MFMailboxUidRef mailbox_;
    std::string uniqueID_;
    std::string originalPath_;
    std::set<uint32_t> messagesRemovedByUser_;
    bool protectedDataIsAvailable_ = true;
    std::shared_ptr<MailboxSourceMessageRules> messageRules_;
    bool shouldThread_ = true;
    uint64_t storeFetchWindow_ = 50;
    std::shared_ptr<MailboxSourceMessageCache> messageCache_;
    // The cache's generator holds this weakly: a cache handed out may outlive the source.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<gnd::GndObserverToken> generalObservationTokens_;
    std::vector<int> libraryObservationTokens_;
    std::vector<int> storeObservationTokens_;
    // How many lists opened the source and have not closed it; while above
    // 0, focusAccount_ holds focusMailbox_ in its user focus.
    unsigned openCount_ = 0;
    // Whether this source holds its store open (from its first open to its
    // last close).
    bool storeOpened_ = false;
    mail::MailAccountRef focusAccount_;
    mail::MFMailboxUidRef focusMailbox_;
};

} // namespace tessel::quillon
