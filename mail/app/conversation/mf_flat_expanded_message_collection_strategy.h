// MFFlatExpandedMessageCollectionStrategy: maps the rows of a message list
// table to the rows of its list model, with threads expanded in place: the
// row of an expanded thread is followed by one row per message of the
// thread (newest first). Without an expanded thread table rows and model
// rows are the same. One section. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "mail/app/conversation/gnd_index_path_additions.h"
#include "mail/app/model/message_mini_mall.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

class MailboxContentViewCell;

class MFFlatExpandedMessageCollectionStrategy;

class MFExpandedMessageCollectionStrategyDelegate {
public:
    virtual ~MFExpandedMessageCollectionStrategyDelegate() = default;
    // Rows changed because a thread was expanded or collapsed (table rows).
    virtual void messageCollectionStrategyMessageCountDidChange(MFFlatExpandedMessageCollectionStrategy& strategy,
                                                                const std::shared_ptr<MMRowsChangedContext>& context) = 0;
    virtual void messageCollectionStrategyMessagesAtIndexPathsChanged(
        MFFlatExpandedMessageCollectionStrategy& strategy, const std::shared_ptr<MMMessagesChangedContext>& context) = 0;
};

class MFFlatExpandedMessageCollectionStrategy {
public:
    using IndexPath = tv::TVIndexPath;
    using MessageRef = mail::MFMailMessageRef;

    // The delegate is not retained.
    MFFlatExpandedMessageCollectionStrategy(MessageMiniMallRef mall, MFExpandedMessageCollectionStrategyDelegate* delegate);

    const MessageMiniMallRef& mall() const { return mall_; }
    void setMall(MessageMiniMallRef mall);

    // Collapses every thread.
    void resetExpandedCollections();
    // Reads the expanded threads' messages again; threads gone are dropped.
    void reloadExpandedCollections();
    bool hasExpandedCollections() const { return !expanded_.empty(); }

    int64_t numberOfSections() const { return 1; }
    int64_t numberOfRowsInSection(int64_t section);

    // Fills a list cell: a model row through the model, a message row of an
    // expanded thread as that message alone (entry style 3).
    void updateEntryAtTableIndexPathAddressListOptions(MailboxContentViewCell& cell, const IndexPath& indexPath,
                                                       std::vector<mail::MFAddress>* addressList, uint64_t options);

    bool hasExpandedCollectionContainingMessage(const MessageRef& message);
    // A message row inside an expanded thread (not the thread's own row).
    bool isExpandedIndexPath(const IndexPath& indexPath);
    // The thread's own row of an expanded thread.
    bool isRootIndexPath(const IndexPath& indexPath);
    // The model row (as the model numbers it) of a table row: the thread's
    // row for a message row of an expanded thread. None past the rows.
    std::optional<IndexPath> rootOrUnexpandedIndexPathForIndexPath(const IndexPath& indexPath);
    std::vector<MessageRef> messagesAtTableIndexPath(const IndexPath& indexPath);
    MessageRef messageAtTableIndexPath(const IndexPath& indexPath);
    // The message's own row inside an expanded thread, else the row of the
    // message or its thread.
    std::optional<IndexPath> tableIndexPathOfMessage(const MessageRef& message);
    std::optional<IndexPath> indexPathOfRootMessageForCollectionContainingMessage(const MessageRef& message);
    std::vector<IndexPath> expandedIndexPathsForRootIndexPath(const IndexPath& indexPath);
    // Expands or collapses the thread at the row and tells the delegate of
    // the rows; answers whether the separators go to the leading edge.
    bool toggleCollectionAtIndexPath(const IndexPath& indexPath);
    void collapseCollectionAtIndexPath(const IndexPath& indexPath);
    // The last row of an expanded thread ends its group with a full-width line.
    bool needsSeparatorForIndexPath(const IndexPath& indexPath);

    // The model's count change in table rows; none when the rows must be
    // read again whole (a thread is expanded: the change is not mapped).
    std::shared_ptr<MMRowsChangedContext> cascadeMiniMallMessageCountDidChange(const MessageMiniMallNotification& notification);

    MessageRef messageToSelectAfterDeletedMessage(const MessageRef& message);
    MessageRef messageToSelectFromMessageWithDirection(const MessageRef& message, int32_t direction);
    bool canAdvanceToNextMessageFromMessageWithDirection(const MessageRef& message, int32_t direction);

private:
    struct Expanded {
        int64_t hash = 0;
        int64_t modelRow = 0;
        std::vector<MessageRef> messages;
    };
    struct Position {
        int64_t modelRow = -1;
        int64_t child = -1; // -1: the model row itself
        const Expanded* expanded = nullptr;
    };
    // Where a table row falls; modelRow -1 past the rows.
    Position positionOfRow(int64_t row);
    int64_t tableRowOfModelRow(int64_t modelRow) const;
    void sortExpanded();

    MessageMiniMallRef mall_;
    MFExpandedMessageCollectionStrategyDelegate* delegate_ = nullptr;
    std::vector<Expanded> expanded_; // by model row
};

} // namespace tessel::quillon
