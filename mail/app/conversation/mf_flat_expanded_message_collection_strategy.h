// MFFlatExpandedMessageCollectionStrategy: threads of the message list
// opened in place. An opened thread's messages appear as rows directly
// under the thread's row; they are read, selected, archived and navigated
// like any other row. Each opened thread has a list model of its own (its
// section list model) whose rows the table shows under the root; the
// expanded-rows map keeps the bookkeeping, and the strategy installs its
// translation into the message list's list model, so that the model speaks
// table rows. Every row question and every row change of the table goes
// through here. One section; main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mail/app/conversation/gnd_index_path_additions.h"
#include "mail/app/conversation/mf_expanded_rows_map.h"
#include "mail/app/model/message_list_entry.h"
#include "mail/app/model/message_mini_mall.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

class MFFlatExpandedMessageCollectionStrategy;

// The message list: hears of the rows the strategy changes itself (a thread
// opened, grew, shrank or closed), in table rows.
class MFExpandedMessageCollectionStrategyDelegate {
public:
    virtual ~MFExpandedMessageCollectionStrategyDelegate() = default;
    virtual void messageCollectionStrategyMessageCountDidChange(MFFlatExpandedMessageCollectionStrategy& strategy,
                                                                const std::shared_ptr<MMRowsChangedContext>& context) = 0;
    virtual void messageCollectionStrategyMessagesAtIndexPathsChanged(
        MFFlatExpandedMessageCollectionStrategy& strategy, const std::shared_ptr<MMMessagesChangedContext>& context) = 0;
};

class MFFlatExpandedMessageCollectionStrategy : public MessageMiniMallObserver, public MFTableViewPrefetchProvider {
public:
    using IndexPath = tv::TVIndexPath;
    using MessageRef = mail::MFMailMessageRef;

    // The delegate is not retained. Installs the row translation into the
    // list model.
    MFFlatExpandedMessageCollectionStrategy(MessageMiniMallRef mall, MFExpandedMessageCollectionStrategyDelegate* delegate);
    ~MFFlatExpandedMessageCollectionStrategy() override;
    MFFlatExpandedMessageCollectionStrategy(const MFFlatExpandedMessageCollectionStrategy&) = delete;
    MFFlatExpandedMessageCollectionStrategy& operator=(const MFFlatExpandedMessageCollectionStrategy&) = delete;

    const MessageMiniMallRef& mall() const { return mainMall_; }
    const MFExpandedRowsMap& expandedRowsMap() const { return *expandedRowsMap_; }

    // ---- Rows ---------------------------------------------------------------
    int64_t numberOfSections() const { return 1; }
    int64_t numberOfRowsInSection(int64_t section);
    // A list row through the list model, a row of an opened thread through
    // its section list model (entry style 3).
    void updateEntryAtTableIndexPathAddressListOptions(MessageListEntry& entry, const IndexPath& indexPath,
                                                       std::vector<mail::MFAddress>* addressList, uint64_t options);
    MessageRef messageAtTableIndexPath(const std::optional<IndexPath>& indexPath);
    // A thread row: all its messages; a row of an opened thread: its one.
    std::vector<MessageRef> messagesAtTableIndexPath(const std::optional<IndexPath>& indexPath);
    std::vector<mail::MFMessageInfoRef> messageInfosAtTableIndexPath(const IndexPath& indexPath);
    // The message's own row in its opened thread, else its thread's row.
    std::optional<IndexPath> tableIndexPathOfMessage(const MessageRef& message);
    bool shouldArchiveByDefaultForTableIndexPath(const std::optional<IndexPath>& indexPath);
    MFTableViewPrefetchOperationRef tableViewPrefetcherPrefetchOperationAtIndexPath(MFTableViewPrefetcher& prefetcher,
                                                                                   const IndexPath& indexPath) override;

    // ---- Opened threads -----------------------------------------------------------
    bool hasExpandedCollections() const { return !expandedCollections_.empty(); }
    bool hasExpandedCollectionContainingMessage(const MessageRef& message);
    bool isRootIndexPath(const std::optional<IndexPath>& indexPath) const;
    bool isExpandedIndexPath(const std::optional<IndexPath>& indexPath) const;
    // The path itself when it is not a row of an opened thread, else the
    // thread's row.
    std::optional<IndexPath> rootOrUnexpandedIndexPathForIndexPath(const IndexPath& indexPath) const;
    std::vector<IndexPath> expandedIndexPathsForRootIndexPath(const std::optional<IndexPath>& indexPath) const;
    // The thread row of the message's opened thread; none when it is closed.
    std::optional<IndexPath> indexPathOfRootMessageForCollectionContainingMessage(const MessageRef& message);
    std::optional<IndexPath> indexPathOfLastMessageForCollectionContainingMessage(const MessageRef& message);
    // Opens the thread at a thread row (true), or closes it when it is open
    // or opening (false). Its rows follow once its messages have loaded.
    bool toggleCollectionAtIndexPath(const IndexPath& indexPath);
    void collapseCollectionAtIndexPath(const IndexPath& indexPath);
    void collapseAllExpandedCollectionsInTableView(tv::TVTableView& table);
    bool needsSeparatorForIndexPath(const IndexPath& indexPath) const;
    // Closes every thread; the table is read again by its owner.
    void resetExpandedCollections();
    // After the list was read again: every opened thread still listed opens
    // again at its row, the others close.
    void reloadExpandedCollections();

    // ---- Changes ----------------------------------------------------------------------
    // The list model's batch as the table's batch, rows of opened threads
    // included.
    std::shared_ptr<MMRowsChangedContext> cascadeMiniMallMessageCountDidChange(const MessageMiniMallNotification& notification);

    // ---- Navigation -------------------------------------------------------------------
    MessageRef messageToSelectAfterDeletedMessage(const MessageRef& message);
    // direction -1 previous, +1 next; *showAsConversation (may be null) is
    // set when the answer is a thread row to show as a conversation.
    MessageRef messageToSelectFromMessageWithDirectionCurrentIndexPath(const MessageRef& message, int32_t direction,
                                                                       const std::optional<IndexPath>& currentIndexPath,
                                                                       bool* showAsConversation);
    MessageRef messageToSelectFromMessageWithDirection(const MessageRef& message, int32_t direction);
    bool canAdvanceToNextMessageFromMessageWithDirection(const MessageRef& message, int32_t direction);

    // ---- Section list models' reports -------------------------------------------------
    void miniMallMessageCountWillChange(const MessageMiniMallNotification&) override {}
    void miniMallMessageCountDidChange(const MessageMiniMallNotification& notification) override;
    void miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) override;
    void miniMallStartFetch(const MessageMiniMallNotification&) override {}
    void miniMallFinishedFetch(const MessageMiniMallNotification&) override {}
    void miniMallCurrentMessageRemoved(const MessageMiniMallNotification&) override {}
    void miniMallDidLoadMessages(const MessageMiniMallNotification& notification) override;
    void miniMallGrowingMailboxesChanged(const MessageMiniMallNotification&) override {}
    void miniMallDidFinishSearch(const MessageMiniMallNotification&) override {}

private:
    struct ExpandedSection {
        MessageMiniMall::CollectionRef collectionInfo;
    };
    // The list model that answers for a table row, and the row in it.
    std::pair<MessageMiniMall*, IndexPath> _mallAndIndexPath(const IndexPath& indexPath) const;
    int64_t collectionHashOfMessage(const MessageRef& message) const;
    // The section list model of the message's thread when it is open.
    MessageMiniMallRef sectionMallOfMessage(const MessageRef& message) const;
    int64_t keyOfSectionMall(const MessageMiniMall* mall, const char* failure) const;
    void _expandSectionForCollectionHashIndexPath(int64_t key, const IndexPath& indexPath);
    void _collapseSectionForCollectionHashIndexPath(int64_t key, const IndexPath& indexPath);
    void _removeSectionAndMallForCollectionHash(int64_t key);
    // The first-load report of a thread (also a count change that finds it
    // still pending).
    void sectionMallLoaded(int64_t key, MessageMiniMall& mall);
    MessageRef lastMessageOfThreadAboveRow(int64_t row, MessageMiniMallRef* sectionMall);
    void tellDelegate(const std::shared_ptr<MMRowsChangedContext>& context);
    void checkNotReloading() const;

    bool isReloading_ = false;
    std::unordered_map<int64_t, ExpandedSection> expandedCollections_;
    std::shared_ptr<MFExpandedRowsMap> expandedRowsMap_;
    MessageMiniMallRef mainMall_;
    std::map<const MessageMiniMall*, int64_t> sectionMallsToCollectionHash_;
    std::unordered_map<int64_t, MessageMiniMallRef> collectionHashesToSectionMall_;
    MFExpandedMessageCollectionStrategyDelegate* delegate_ = nullptr;
};

} // namespace tessel::quillon
