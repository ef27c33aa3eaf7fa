// MessageMiniMallRowQueries: what the owner of a list model asks of its rows
// (counts, titles, the message or conversation of a row, cell entries, index
// paths of messages, the message to select next). A base class of
// MessageMiniMall; every method works on the model's loaded rows, takes the
// model lock and runs on the main thread unless noted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/mini_mall_source.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/mf_message_info_set.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

class MessageMiniMall;
class MessageListEntry;

// Option bits of titleWithUnreadCountOptions.
enum : uint64_t {
    kMiniMallTitleSelectionCount = 1,
    kMiniMallTitleShort = 2,
    kMiniMallTitleThread = 4,
};

// Style bits of defaultMessageForStyle.
enum : uint64_t {
    kMiniMallDefaultMessageBeforeFirstRead = 1,
    kMiniMallDefaultMessageFirstRead = 2,
    kMiniMallDefaultMessageWalkForward = 65536,
};

class MessageMiniMallRowQueries {
public:
    using IndexPath = tv::TVIndexPath;
    using MessageRef = mail::MFMailMessageRef;
    using InfoRef = mail::MFMessageInfoRef;
    using CollectionRef = std::shared_ptr<mail::MFMessageCollectionInfo>;

    // Counts and titles.
    uint64_t messageCount();
    uint64_t localMessageCount();
    // kMFNotFound as soon as one counted source does not know its count.
    uint64_t serverMessageCount();
    bool shouldShowUnreadCount();
    uint64_t unreadCountForDisplay();
    // Computed on the model's background queue; the block runs there.
    void unreadCountWithCompletion(std::function<void(uint64_t)> completion);
    uint64_t senderCount();
    std::string titleWithUnreadCountOptions(uint64_t unreadCount, uint64_t options);
    bool shouldShowEmptyMailboxString();
    std::optional<std::string> emptyMailboxString();

    // Rows (owner's index paths).
    MessageRef messageAtTableIndexPath(const IndexPath& indexPath);
    // Empty when the index path has no row record.
    std::vector<InfoRef> messageInfosAtTableIndexPath(const IndexPath& indexPath);
    std::vector<MessageRef> messagesAtTableIndexPath(const IndexPath& indexPath);
    CollectionRef messageCollectionAtTableIndexPath(const IndexPath& indexPath);
    int64_t messageCollectionHashAtIndexPath(const IndexPath& indexPath);
    uint64_t messageCountAtTableIndexPath(const IndexPath& indexPath);
    std::vector<MiniMallSourceRef> sourcesForMessagesAtTableIndexPath(const IndexPath& indexPath);
    // Out pointers may be null; untouched when the row has no record.
    void getConversationStateAtTableIndexPathHasUnreadHasUnflagged(const IndexPath& indexPath, bool* hasUnread,
                                                                 bool* hasUnflagged);
    void getSourceStateHasUnreadHasUnflagged(bool* hasUnread, bool* hasUnflagged);
    // Fills a list cell. options bit 1: show the newest unread message of a
    // conversation's leading unread run; entryStyle 0: automatic.
    void updateEntryAtTableIndexPathAddressListOptionsEntryStyle(MessageListEntry& entry,
                                                                 const IndexPath& indexPath,
                                                                 std::vector<mail::MFAddress>* addressList,
                                                                 uint64_t options, uint64_t entryStyle);

    // Messages and conversations.
    CollectionRef messageCollectionContainingMessage(const MessageRef& message);
    CollectionRef conversationContainingMessage(const MessageRef& message);
    bool containsMessage(const MessageRef& message);
    uint64_t messageCountForCollectionWithMessage(const MessageRef& message);
    // Out pointers may be null.
    void getIndexAndCountOfMessageInConversation(uint64_t* index, uint64_t* count, const MessageRef& message);
    std::vector<MessageRef> copyAllMessages();
    std::vector<InfoRef> _copyAllMessageInfos();
    // Any thread; holds the lock only to copy the sources.
    std::vector<MessageRef> messagesForConversationWithID(int64_t conversationID);
    static std::function<std::vector<InfoRef>(const MiniMallSourceRef&)>
    messageInfosTransformForConversationID(int64_t conversationID);

    // Index paths (owner's), none when not listed.
    std::optional<IndexPath> tableIndexPathOfMessage(const MessageRef& message);
    std::optional<IndexPath> tableIndexPathOfMessageInfo(const InfoRef& info);
    std::optional<IndexPath> tableIndexPathOfMessageOrMessageCollection(const MessageRef& message);
    std::optional<IndexPath> tableIndexPathOfMessageCollectionContainingMessage(const MessageRef& message);
    std::optional<IndexPath> tableIndexPathOfMessageCollectionContainingMessageInfo(const InfoRef& info);
    std::optional<IndexPath> tableIndexPathOfMessageCollectionHash(int64_t hash);
    std::optional<IndexPath> tableIndexPathOfMessageCollection(const CollectionRef& collection);
    std::optional<IndexPath> _tableIndexPathOfConversationWithID(int64_t conversationID);
    std::optional<IndexPath> _tableIndexPathOfMessageOrCollectionForInfoCollectionMustContainMessage(
        const InfoRef& info, bool collectionMustContainMessage);

    // Selection. Flattened indexes count every message of every conversation
    // row; kMFNotFound when not listed.
    uint64_t flattenedIndexOfMessage(const MessageRef& message);
    uint64_t flattenedIndexOfWhereMessageShouldGo(const MessageRef& message);
    MessageRef messageAtFlattenedIndex(uint64_t index);
    MessageRef messageToSelectAfterDeletedMessage(const MessageRef& message);
    MessageRef messageToSelectAfterDeletedMessages(const std::vector<MessageRef>& messages);
    // direction 1 down (older), -1 up.
    MessageRef messageToSelectFromMessageWithDirection(const MessageRef& message, int32_t direction);
    MessageRef conversationReferenceMessageToSelectFromMessageWithDirection(const MessageRef& message,
                                                                            int32_t direction);
    MessageRef defaultMessageForStyle(uint64_t style);

    // Caller holds the model lock.
    void _nts_getConversationStateFromNewestMessageInfoShouldCollectHasUnreadHasUnflagged(const InfoRef& info,
                                                                                         bool shouldCollect,
                                                                                         bool* hasUnread,
                                                                                         bool* hasUnflagged);

private:
    MessageMiniMall& mall();
};

} // namespace tessel::quillon
