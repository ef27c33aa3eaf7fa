// MiniMallSource: the protocol of a message source, the object through which
// a list model gets the messages of one list: counts, message records and
// messages, fetching, the operations its messages support, and the source
// notifications through which it reports every change of its contents.
//
// Sources are std::shared_ptr objects; every method may be called from any
// thread unless it says otherwise. GenericSource (generic_source.h) answers
// every method neutrally; concrete sources derive from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

class MiniMallSource;
using MiniMallSourceRef = std::shared_ptr<MiniMallSource>;
class SourceSearchContext; // model/source_search_context.h
using SourceSearchContextRef = std::shared_ptr<const SourceSearchContext>;

// Source notifications: posted on the default notification centre with the
// source as object.
inline constexpr const char* MiniMallSourceMessageFlagsChanged = "MiniMallSourceMessageFlagsChanged";
inline constexpr const char* MiniMallSourceMessagesAdded = "MiniMallSourceMessagesAdded";
inline constexpr const char* MiniMallSourceServerSearchResultsAdded = "MiniMallSourceServerSearchResultsAdded";
inline constexpr const char* MiniMallSourceMessagesCompacted = "MiniMallSourceMessagesCompacted";
inline constexpr const char* MiniMallSourceRemoteCountChanged = "MiniMallSourceRemoteCountChanged";
inline constexpr const char* MiniMallSourceConversationHasMerged = "MiniMallSourceConversationHasMerged";
inline constexpr const char* MiniMallSourceDidReload = "MiniMallSourceDidReload";
inline constexpr const char* MiniMallSourceDidFinishSearch = "MiniMallSourceDidFinishSearch";

// User-info keys of source notifications besides the store's own keys.
inline constexpr const char* kMiniMallSourceDispatchGroupKey = "DispatchGroup";
inline constexpr const char* kMiniMallSourceMessagesKey = "messages";
inline constexpr const char* kMiniMallSourceConversationIDKey = "ConversationID";
inline constexpr const char* kMiniMallSourceOldConversationIDKey = "OldConversationID";

// Store option words passed through to the message store.
inline constexpr uint32_t kMiniMallSourceMessageLoadOptions = 4495;  // 0x118F
inline constexpr uint32_t kMiniMallSourceOlderMessagesFetchOptions = 44; // 0x2C

// What one page of a server search of a store found (remote IDs by
// mailbox and where the next page starts); none when the page failed.
using MiniMallSourceSearchResult = mail::MFMessageStoreSearchResultRef;

// The list model's side of the bulk operations. The report comes later, on
// the main thread; a delegate destroyed before that is not called.
class MiniMallSourceBulkOperationsDelegate {
public:
    MiniMallSourceBulkOperationsDelegate() : alive_(std::make_shared<bool>(true)) {}
    MiniMallSourceBulkOperationsDelegate(const MiniMallSourceBulkOperationsDelegate&)
        : alive_(std::make_shared<bool>(true)) {}
    MiniMallSourceBulkOperationsDelegate& operator=(const MiniMallSourceBulkOperationsDelegate&) { return *this; }
    virtual ~MiniMallSourceBulkOperationsDelegate() = default;

    virtual void didDeleteAllMessagesInSource(const MiniMallSourceRef& source) = 0;

    // Expires when the delegate is destroyed.
    std::weak_ptr<void> bulkOperationsDelegateLiveness() const { return alive_; }

private:
    std::shared_ptr<bool> alive_;
};

class MiniMallSource {
public:
    virtual ~MiniMallSource() = default;

    // Base object protocol.
    virtual bool isEqual(const MiniMallSource& other) const = 0;
    virtual size_t hash() const = 0;
    virtual std::string description() const = 0;

    // The library the source reads (none when it reads none).
    virtual mail::MFMailMessageLibraryRef library() const { return nullptr; }

    // ---- required ----
    virtual void open() = 0;
    virtual void close() = 0;
    virtual void flushCaches() = 0;
    virtual uint64_t messageCount() = 0;
    virtual uint64_t allMessageCount() = 0;
    // mail::kMFNotFound when unknown.
    virtual uint64_t remoteMessageCount() = 0;
    virtual uint64_t remoteAndLocalUnreadCount() = 0;
    virtual uint64_t onlyRemoteUnreadCount() = 0;
    virtual std::vector<mail::MFMessageInfoRef> copyMessageInfos() = 0;
    virtual std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(
        const mail::MFMessageCriterion* criterion) = 0;
    virtual std::vector<mail::MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const mail::MFMessageCriterion* criterion) = 0;
    virtual mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                          bool cacheIfNotAlready) = 0;
    virtual mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) = 0;
    virtual int64_t oldestKnownConversation() = 0;
    virtual mail::MFMailMessageRef oldestKnownMessage() = 0;
    virtual std::map<uint32_t, mail::MFAddress> copySendersByLibraryIDForConversation(int64_t conversation) = 0;
    virtual void applyChanges() = 0;
    virtual int64_t fetchMobileSynchronouslyPreservingUIDOptionsError(uint64_t count,
                                                                      const std::optional<std::string>& uid,
                                                                      uint32_t options, prim::Ref<prim::Error>* error) = 0;
    virtual int64_t fetchNumOlderMessagesPreservingUID(uint64_t count, const std::optional<std::string>& uid) = 0;
    virtual uint64_t currentFetchWindow() = 0;
    virtual bool needsFetch() = 0;
    virtual bool shouldCompactOnFetch() = 0;
    virtual bool shouldGrowFetchWindow() = 0;
    virtual bool canLoadOlderMessages() = 0;
    virtual bool representsMailboxUid(const mail::MFMailboxUidRef& mailbox) = 0;
    virtual bool representsMailboxID(uint32_t mailboxID) = 0;
    virtual bool representsMailboxUidType(int32_t type) = 0;
    virtual int32_t correspondingType() = 0;
    virtual mail::MFMessageInfoComparator comparator() = 0;
    virtual std::string mailboxName() = 0;
    virtual std::string uniqueIDForStorage() = 0;
    virtual std::string bulletinsContext() = 0;
    virtual bool supportsDeleteAll() = 0;
    virtual bool supportsMoveAll() = 0;
    virtual bool supportsMarkAll() = 0;
    virtual bool supportsSearch() = 0;
    virtual bool supportsFlagging() = 0;
    virtual bool deleteMovesToTrash() = 0;
    virtual bool supportsArchiving() = 0;
    virtual bool shouldArchiveByDefault() = 0;
    virtual bool supportsThreadOperations() = 0;
    virtual bool deleteMovesToTrashForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) = 0;
    virtual bool supportsArchivingForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) = 0;
    virtual bool shouldArchiveByDefaultForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) = 0;
    virtual void emptyTrashAsNeeded() = 0;
    virtual bool shouldThreadConversations() = 0;
    virtual bool shouldIncludeWholeThreads() = 0;
    virtual bool shouldShowUnreadCount() = 0;
    virtual bool shouldPlayNewMailSound() = 0;
    virtual mail::MFMailMessageRef messageForMessageID(const std::string& messageID) = 0;
    virtual void reloadPreferences() = 0;
    // Smart-mailbox source type; 0 for a real mailbox.
    virtual uint64_t type() const = 0;
    virtual std::string noMessagesLabelText() = 0;
    virtual bool isBaseSource() = 0;
    virtual std::vector<mail::MFMailboxUidRef> mailboxUids() const = 0;
    virtual mail::MailAccountRef accountForAutoFetch() = 0;
    virtual bool canFetchSearchResults() = 0;
    virtual mail::MFMessageCriterionRef equivalentCriterion() = 0;
    virtual MiniMallSourceSearchResult storeSearchResultUsingSearchContextLimitError(
        const SourceSearchContextRef& context, uint32_t limit, prim::Ref<prim::Error>* error) = 0;
    virtual int64_t fetchMessagesMatchingCriterionLimit(const mail::MFMessageCriterionRef& criterion,
                                                        uint32_t limit) = 0;
    virtual std::vector<mail::MFLibraryMessageRef> copyMessagesWithRemoteIDsOptions(
        const std::set<std::string>& remoteIDs, uint32_t options) = 0;
    virtual std::vector<mail::MFLibraryMessageRef> copyMessagesWithRemoteIDsOptionsInMailbox(
        const std::set<std::string>& remoteIDs, uint32_t options, const mail::MFMailboxUidRef& mailbox) = 0;
    virtual std::string diagnosticDescription() = 0;
    virtual bool isProtectedDataAvailable() = 0;
    virtual void setProtectedDataAvailable(bool available) = 0;

    // ---- optional ----
    // respondsTo tells whether a source implements the bulk operations.
    virtual bool respondsToBulkMarkOperations() { return false; }
    virtual bool respondsToDeleteAllOperation() { return false; }
    virtual void markAllMessagesAsNotFlagged() {}
    virtual void markAllMessagesAsFlagged() {}
    virtual void markAllMessagesAsNotViewed() {}
    virtual void markAllMessagesAsViewed() {}
    virtual void markAllMessagesAsDeletedOrArchivedWithObserver(uint64_t choice,
                                                                MiniMallSourceBulkOperationsDelegate* observer) {
        (void)choice;
        (void)observer;
    }
    virtual void moveAllMessagesWithObserverToMailbox(MiniMallSourceBulkOperationsDelegate* observer,
                                                      const mail::MFMailboxUidRef& mailbox) {
        (void)observer;
        (void)mailbox;
    }
    virtual void protectedDataForMailboxWasReconciled(const mail::MFMailboxUidRef& mailbox) { (void)mailbox; }
    // The filter a source applies to the messages it lists, which unread
    // counts of the source honour; none for a source that lists everything
    // of its mailboxes.
    virtual mail::MFMessageCriterionRef criterion() const { return nullptr; }
};

// Whether a mailbox is the outbox (type 6); the mailbox list keeps it out of
// unread sums.
bool MiniMallSourceIsOutboxMailbox(const mail::MFMailboxUidRef& mailbox);

} // namespace tessel::quillon
