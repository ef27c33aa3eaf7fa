// MessageMiniMall: the list model behind every list of messages. It merges
// the message records of its sources into one sorted section of rows, groups
// a conversation into one row when every source threads, collapses copies of
// one message found in several mailboxes into one row, and reports every
// change of its rows to its observer (message_mini_mall_observer.h).
//
// The row queries, fetching and operations on messages are aspect base
// classes; their state lives here, public, so that the aspects reach it.
// Main thread unless a member says otherwise; the model lock (mf_lock) is
// recursive and guards the row state, the sources and the comparators.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "mail/app/model/message_mini_mall_observer.h"
#include "mail/app/model/mini_mall_source.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_info_set.h"
#include "platform/mailengine/support/mf_diagnostics.h"
#include "platform/touchviews/tv_index_path.h"

#include "mail/app/model/message_mini_mall_fetching.h"
#include "mail/app/model/message_mini_mall_operations.h"
#include "mail/app/model/message_mini_mall_row_queries.h"
#include "mail/app/model/search_services.h"

#include "mail/app/model/message_selection_strategy.h"
#include "mail/app/model/mf_message_mini_mall_senders_cache.h"
#include "mail/app/model/mf_table_view_prefetcher.h"

namespace tessel::quillon {

// Tags of the owners.
enum : uint64_t {
    kMiniMallTagMessageList = 1,
    kMiniMallTagExpandedConversationSection = 2,
    kMiniMallTagConversationView = 3,
    kMiniMallTagPreviousDraftPicker = 4,
    kMiniMallTagSearch = 7,
    kMiniMallTagTopHitsSuggestions = 8,
};

// Operations of _synchronouslyFilterMessagesFromSourceOperation.
enum : int32_t {
    kMiniMallFilterOperationAdd = 0,
    kMiniMallFilterOperationRemove = 1,
};

// From 25 flag-changed messages on, the owner redraws every row instead.
inline constexpr size_t kMiniMallMaxTrackedFlagChanges = 25;

inline constexpr const char* kMessageMiniMallDidAddChangesToChangeManager =
    "_MessageMiniMallDidAddChangesToChangeManager";
inline constexpr const char* kMessageMiniMallBackgroundQueueLabel = "com.corvex.quillon.MessageMiniMallBackground";

// Flag keys of a flags-changed notification that touch what a row shows.
inline constexpr const char* kMiniMallFlagMessageIsRead = "MessageIsRead";
inline constexpr const char* kMiniMallFlagNumberOfAttachmentsChanged = "MFMessageNumberOfAttachmentsChanged";
inline constexpr const char* kMiniMallFlagMessageIsFlagged = mail::MessageIsFlagged;
inline constexpr const char* kMiniMallFlagSenderIsVIP = "MFMessageSenderIsVIP";

// What a source's notification carries once read from its user info.
struct MiniMallSourceChange {
    std::vector<mail::MFMailMessageRef> messages; // MailMessageStoreMessageKey
    mail::MFFlagsDictionary changedFlags;         // MailMessageStoreChangedFlagsKey
    int64_t conversationID = 0;                   // "ConversationID"
    int64_t oldConversationID = 0;                // "OldConversationID"
    dispatch::GroupPtr group;                     // "DispatchGroup"
};

// Posts a source notification (name, the source as object) on the default
// centre, carrying the change to the list models that observe the source:
// the centre's user info holds values only, not messages or groups.
void postMiniMallSourceNotification(const std::string& name, const MiniMallSource* source,
                                    const MiniMallSourceChange& change);

class MessageMiniMall : public std::enable_shared_from_this<MessageMiniMall>,
                        public mail::MFDiagnosticsGenerator,
                        public MiniMallSourceBulkOperationsDelegate,
                        public MessageMiniMallRowQueries,
                        public MessageMiniMallFetching,
                        public MessageMiniMallOperations,
                        public MFTableViewPrefetchProvider {
public:
    using IndexPath = tv::TVIndexPath;
    using InfoRef = mail::MFMessageInfoRef;
    using MessageRef = mail::MFMailMessageRef;
    using CollectionRef = std::shared_ptr<mail::MFMessageCollectionInfo>;
    using IndexPathMapper = std::function<std::optional<IndexPath>(const IndexPath&)>;
    using IndexPathValidator = std::function<bool(const IndexPath&)>;

    // ---- Creation, observers, work queue --------------------------------
    // observer may be none (a plain query object).
    static std::shared_ptr<MessageMiniMall> initWithObserverTag(MessageMiniMallObserver* observer, uint64_t tag);
    static std::shared_ptr<MessageMiniMall> create() { return initWithObserverTag(nullptr, 0); }
    ~MessageMiniMall() override;
    MessageMiniMall(const MessageMiniMall&) = delete;
    MessageMiniMall& operator=(const MessageMiniMall&) = delete;

    // Registers for the nine notifications of this model; none is ignored.
    // The observer must be removed before it is destroyed.
    void addObserver(MessageMiniMallObserver* observer);
    void removeObserver(MessageMiniMallObserver* observer);
    // Posts one of the nine (synchronously, on the calling thread).
    void _postNotificationNameUserInfo(const std::string& name, MMContextRef userInfo = nullptr);

    // Balanced; while suspended, work (and source notifications) queue up.
    void suspend();
    void resume();
    bool isSuspended() const { return suspendCount_.load() > 0; }
    // Inline on the main thread when not suspended, else on the model queue.
    void enqueueWork(std::function<void()> work);
    void withGroupEnqueueWork(const dispatch::GroupPtr& group, std::function<void()> work);

    // The model lock (recursive).
    void mf_lock() const { lock_.lock(); }
    void mf_unlock() const { lock_.unlock(); }
    std::recursive_mutex& modelLock() const { return lock_; }

    // ---- Sources ---------------------------------------------------------
    void addSource(const MiniMallSourceRef& source);
    void removeAllSources();
    void replaceAllSourcesWith(const std::vector<MiniMallSourceRef>& sources);
    // In the order they were added.
    std::vector<MiniMallSourceRef> sources() const;
    std::vector<MiniMallSourceRef> _copySources() const { return sources(); }
    MiniMallSourceRef sourceForMailbox(const mail::MFMailboxUidRef& mailbox) const;
    MiniMallSourceRef _sourceForMessageInfo(const InfoRef& info) const;
    uint64_t sourceType() const;
    std::set<std::string> bulletinsContexts() const;
    bool allSourcesThreadMessages() const;
    bool _hasOnlyThreadedSources() const;
    bool shouldPopOnZeroMessages() const { return _hasOnlyThreadedSources(); }
    bool isInCombinedMailboxOfType(int32_t type) const;
    bool isInCombinedInbox() const { return isInCombinedMailboxOfType(7); }
    bool _anySourceRepresentsMailboxUidType(int32_t type) const;

    // ---- Order and mapping blocks ----------------------------------------
    mail::MFMessageInfoComparator comparator() const;
    // `identity` tells whether two blocks are the same one (std::function has
    // no equality); setting the same identity again does not purge.
    void setComparator(mail::MFMessageInfoComparator comparator, const void* identity = nullptr);
    mail::MFMessageInfoComparator duplicatePreferenceComparator() const;
    void setDuplicatePreferenceComparator(mail::MFMessageInfoComparator comparator, const void* identity = nullptr);
    IndexPathMapper incomingIndexPathMapper() const { return incomingIndexPathMapper_; }
    void setIncomingIndexPathMapper(IndexPathMapper mapper);
    IndexPathMapper outgoingIndexPathMapper() const { return outgoingIndexPathMapper_; }
    void setOutgoingIndexPathMapper(IndexPathMapper mapper);
    IndexPathValidator incomingIndexPathValidator() const { return incomingIndexPathValidator_; }
    void setIncomingIndexPathValidator(IndexPathValidator validator);
    uint64_t tag() const { return tag_; }
    void setTag(uint64_t tag) { tag_ = tag; }
    std::shared_ptr<void> context() const { return context_; }
    void setContext(std::shared_ptr<void> context) { context_ = std::move(context); }
    dispatch::QueuePtr backgroundQueue() const { return backgroundQueue_; }
    dispatch::QueuePtr queue() const { return queue_; }
    // The buried-message count.
    uint64_t threadedCount() const;

    // ---- Loading and caches ----------------------------------------------
    // Main thread only; true when it loaded now.
    bool ensureWeHaveLoadedMessages();
    void _scheduleEnsureWeHaveLoadedMessages();
    void flushCaches();
    // Drops the rows (and the cached messages); applicationDidResume loads
    // them again from the stores.
    void applicationWillSuspend() {
        flushCaches();
        _purgeCachedMessageInfosWithReason("application will suspend");
    }
    void applicationDidResume() { _scheduleEnsureWeHaveLoadedMessages(); }
    bool _loadMessages();
    // Each takes the records it is given (moved in by the load).
    void _loadGroupedMessages(std::vector<InfoRef> infos);
    void _loadNonGroupedMessages(std::vector<InfoRef> infos);
    void _purgeCachedMessageInfosWithReason(const std::string& reason);
    void _purgeCachedSendersWithReason(const std::string& reason);
    bool isLoaded() const;
    // Conversations have been built by a load.
    bool hasMessageCollections() const { return messageCollectionsCreated_; }

    // ---- Index paths and conversations -----------------------------------
    // kMFNotFound when the owner's index path is not a model row.
    uint64_t _messageInfoIndexForIndexPath(const IndexPath& indexPath) const;
    std::optional<IndexPath> _indexPathForMessageInfoIndex(uint64_t row) const;
    MMIndexPathSet _indexPathsFromIndexes(const std::set<size_t>& rows) const;
    InfoRef _messageInfoAtIndexPath(const IndexPath& indexPath) const;
    InfoRef _visibleMessageInfoAtIndexPath(const IndexPath& indexPath) const;
    // Row count of the loaded rows (0 when not loaded; does not load).
    size_t _nts_rowCount() const;

    static int64_t _messageCollectionHashForMessageInfo(const InfoRef& info);
    static int64_t _messageCollectionHashForMessage(const MessageRef& message);
    CollectionRef _messageCollectionInfoForMessageInfo(const InfoRef& info) const;
    CollectionRef _messageCollectionInfoForMessage(const MessageRef& message) const;
    CollectionRef _messageCollectionInfoForHash(int64_t hash) const;
    CollectionRef _conversationWithID(int64_t hash) const { return _messageCollectionInfoForHash(hash); }
    CollectionRef _messageCollectionInfoForMessageInfoCreateIfNeeded(const InfoRef& info, bool create);
    CollectionRef _messageCollectionInfoForForHashCreateIfNeeded(int64_t hash, bool create);
    CollectionRef _nts_messageCollectionInfoForHashCreateIfNeeded(int64_t hash, bool create); // lock held
    // The same, as the map's own slot (stable while the conversation is kept).
    const CollectionRef* _nts_messageCollectionSlotForHash(int64_t hash, bool create); // lock held

    // ---- Messages and the current message --------------------------------
    MessageRef messageForMessageInfo(const InfoRef& info) const { return _messageForMessageInfoCache(info, true); }
    MessageRef _messageForMessageInfoCache(const InfoRef& info, bool cache) const;
    MessageRef _cachedMessageForMessageInfo(const InfoRef& info) const;
    MessageRef messageForMessageID(const std::string& messageID) const;
    void _cacheMessageForMessageInfo(const InfoRef& info) const;
    void _cacheSendersForMessageInfo(const InfoRef& info) const;
    void _cacheHeadersForMessageInfo(const InfoRef& info) const;
    // An operation for the message shown at the row; none when it shows none.
    MFTableViewPrefetchOperationRef tableViewPrefetcherPrefetchOperationAtIndexPath(
        MFTableViewPrefetcher& prefetcher, const IndexPath& indexPath) override;
    // The list shows library messages; other messages read as none here.
    mail::MFLibraryMessageRef currentMessage() const;
    const MessageRef& currentMailMessage() const { return currentMessage_; }
    void setCurrentMessage(MessageRef message) { currentMessage_ = std::move(message); }
    int32_t lastChangeDirection() const { return lastChangeDirection_; }
    void setLastChangeDirection(int32_t direction) { lastChangeDirection_ = direction; }

    // The messages of the rows (a row's displayed message), in row order.
    std::vector<mail::MFLibraryMessageRef> messages();
    // Purges the rows and loads them again now (main thread).
    void reload();

    // ---- Diagnostics ------------------------------------------------------
    std::string copyDiagnosticInformation() override;

    // A source reports its delete-everything done.
    void didDeleteAllMessagesInSource(const MiniMallSourceRef& source) override {
        MessageMiniMallOperations::didDeleteAllMessagesInSource(source);
    }

    // ---- Source notifications ----------------------------------------------
    // Each reads its notification and hands the work on (main thread or the
    // model queue); public so that a source's poster can be followed.
    void _messagesAdded(const MiniMallSourceRef& source, MiniMallSourceChange change);
    void _messagesCompacted(const MiniMallSourceRef& source, MiniMallSourceChange change);
    void _messageFlagsChanged(const MiniMallSourceRef& source, MiniMallSourceChange change);
    void _conversationHasMerged(const MiniMallSourceRef& source, MiniMallSourceChange change);
    void _sourceDidReload(const MiniMallSourceRef& source);
    void _sourceDidFinishSearch(const MiniMallSourceRef& source);
    bool areAnySourcesSearching() const;

    // ---- Search ----------------------------------------------------------------
    // None when the context is the one already running; otherwise starts the
    // search in every searching source.
    SearchProgressRef startSearchWithContext(const SourceSearchContextRef& context);
    void setSearchContext(const SourceSearchContextRef& context);
    SourceSearchContextRef searchContext() const;

    // ---- Incremental row changes --------------------------------------------
    void _synchronouslyFilterMessagesFromSourceOperation(const std::vector<MessageRef>& messages,
                                                         const MiniMallSourceRef& source, int32_t operation);
    // Caller holds the lock; none when nothing applies.
    std::shared_ptr<MMRowsChangedContext> _addMessages(const std::vector<MessageRef>& messages);
    std::shared_ptr<MMRowsChangedContext> _removeMessages(const std::vector<MessageRef>& messages);
    void _flagsChangedForMessagesFlagsSourceGroup(const std::vector<MessageRef>& messages,
                                                  const mail::MFFlagsDictionary& flags,
                                                  const MiniMallSourceRef& source, const dispatch::GroupPtr& group);
    void _conversationHasMergedInto(int64_t oldConversationID, int64_t newConversationID);
    // Main thread, under the lock.
    void _filterTaskCompletedWithContext(const std::shared_ptr<MMRowsChangedContext>& context);
    void _currentMessageRemovedWithMessageToSelect(const MessageRef& message, const MessageRef& messageToSelect);

    // ---- Protected data ------------------------------------------------------
    void _protectedDataWillBecomeUnavailable();
    void _protectedDataWasReconciled();
    void _protectedDataForMailboxWasReconciled(const mail::MFMailboxUidRef& mailbox);

    // ---- State (declaration order of the model's fields) ---------------------
    std::atomic<int32_t> suspendCount_{0};
    dispatch::QueuePtr queue_;
    std::vector<MiniMallSourceRef> sources_; // a set: each source once
    std::set<MiniMallSourceRef> emptiedSources_;
    // A conversation, with the row a load of grouped records last gave it:
    // a newer record of the conversation finds the row it replaces here, in
    // the entry the load reads anyway, instead of in a table of its own.
    struct ConversationSlot {
        CollectionRef conversation;
        uint32_t load = 0; // the load of `row` (groupedLoads_); 0 for none
        uint32_t row = 0;  // into that load's rows
    };
    std::unordered_map<int64_t, ConversationSlot> messageCollections_;
    uint32_t groupedLoads_ = 0;
    bool messageCollectionsCreated_ = false;
    std::unique_ptr<mail::MFMessageInfoOrderedSet> messageInfoSet_; // none until loaded
    uint64_t messageCountInCollections_ = 0;
    std::shared_ptr<mail::MFActivityMonitor> fetchActivity_;
    bool userRefresh_ = false;
    // None until computed (object monitor).
    std::optional<MessageMiniMallIndexPathsBySource> maximumIndexPathsBySource_;
    std::map<const MiniMallSource*, bool> sourceShouldGrowCache_; // object monitor; sources not retained
    // None until the first growing fetch.
    std::optional<std::map<std::shared_ptr<mail::MFActivityMonitor>, mail::MFMailboxUidRef>> growingMailboxesByActivity_;
    std::shared_ptr<MessageSelectionStrategy> selectionStrategy_;
    const std::shared_ptr<MessageSelectionStrategy>& selectionStrategy() const { return selectionStrategy_; }
    MessageRef currentMessage_;
    int32_t lastChangeDirection_ = 0;
    SourceSearchContextRef searchContext_;
    mail::MFMessageInfoComparator comparator_;
    const void* comparatorIdentity_ = nullptr;
    uint64_t tag_ = 0;
    mail::MFMessageInfoComparator duplicatePreferenceComparator_;
    const void* duplicatePreferenceIdentity_ = nullptr;
    IndexPathMapper outgoingIndexPathMapper_;
    IndexPathMapper incomingIndexPathMapper_;
    IndexPathValidator incomingIndexPathValidator_;
    MessageMiniMallGrowthThresholdComparator growthThresholdComparator_;
    std::shared_ptr<void> context_;
    std::shared_ptr<MFMessageMiniMallSendersCache> senderCache_;
    std::shared_ptr<MFMessageMiniMallSendersCache> senderCache() const;
    void setSenderCache(std::shared_ptr<MFMessageMiniMallSendersCache> cache);
    dispatch::QueuePtr backgroundQueue_;
    // The object monitor: guards maximumIndexPathsBySource_ and
    // sourceShouldGrowCache_ only, never together with the model lock taken
    // after it.
    mutable std::recursive_mutex objectMonitor_;

private:
    MessageMiniMall() = default;
    void observeSource(const MiniMallSourceRef& source);
    void stopObservingSource(const MiniMallSourceRef& source);
    bool _nts_hasSource(const MiniMallSourceRef& source) const;
    bool _nts_threads() const;
    InfoRef _nts_firstMessageRowRecord(const CollectionRef& collection, uint64_t* row) const;
    ConversationSlot* _nts_conversationSlotForHash(int64_t hash, bool create); // lock held
    void invalidateCachedOldestRows();
    // A record of a message; aborts on a record without message id hash.
    static InfoRef recordOfMessage(const MessageRef& message, const char* failure, uint64_t tag);

    mutable std::recursive_mutex lock_;
    // Registered observers, so that none outlives the model's registrations
    // (a later model at the same address must not reach them).
    std::vector<MessageMiniMallObserver*> observers_;
    // Library observations of sources that post no notifications of their own.
    std::map<const MiniMallSource*, std::pair<std::weak_ptr<mail::MFMailMessageLibrary>, int>> libraryTokens_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
using MessageMiniMallRef = std::shared_ptr<MessageMiniMall>;

// The model lock, held for a scope.
class MessageMiniMallLock {
public:
    explicit MessageMiniMallLock(const MessageMiniMall& mall) : mall_(mall) { mall_.mf_lock(); }
    ~MessageMiniMallLock() { mall_.mf_unlock(); }
    MessageMiniMallLock(const MessageMiniMallLock&) = delete;
    MessageMiniMallLock& operator=(const MessageMiniMallLock&) = delete;

private:
    const MessageMiniMall& mall_;
};

} // namespace tessel::quillon
