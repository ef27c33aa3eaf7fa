// MessageMiniMallOperations: the owner's actions on messages through a list
// model (read, flagged, junk, the bulk marks, delete-everything, destructive
// triage changes) and the capability questions (delete to trash, archive).
// An action is widened to the copies of its messages the list holds, handed
// to the shared change manager and applied at once by every list model. A
// base class of MessageMiniMall; main thread unless noted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "mail/app/model/mail_change_set.h"
#include "mail/app/model/mini_mall_source.h"
#include "platform/mailengine/mf_library.h"
#include "platform/touchviews/tv_index_path.h"

namespace tessel::quillon {

class MessageMiniMall;

// Whether a record should be left out of an operation that widens to copies.
using MessageMiniMallRemovalTest = std::function<bool(const mail::MFMessageInfo&)>;
// Source -> records of some rows.
using MessageMiniMallMessageInfosBySource = std::map<MiniMallSourceRef, std::vector<mail::MFMessageInfoRef>>;

class MessageMiniMallOperations {
public:
    using MessageRef = mail::MFMailMessageRef;
    using InfoRef = mail::MFMessageInfoRef;

    void markMessagesAsViewed(const std::vector<MessageRef>& messages);
    void markMessagesAsNotViewed(const std::vector<MessageRef>& messages);
    void markMessagesAsFlagged(const std::vector<MessageRef>& messages);
    void markMessagesAsNotFlagged(const std::vector<MessageRef>& messages);
    void markMessagesAsJunk(const std::vector<MessageRef>& messages);
    void markMessagesAsNotJunk(const std::vector<MessageRef>& messages);
    void markAllMessagesAsViewed();
    void markAllMessagesAsNotViewed();
    void markAllMessagesAsFlagged();
    void markAllMessagesAsNotFlagged();
    void markAllMessagesAsDeletedOrArchived(uint64_t choice);
    // A source reports its delete-everything done (any thread).
    void didDeleteAllMessagesInSource(const MiniMallSourceRef& source);
    // A finalized change set or transaction.
    void performDestructiveChange(const MCSChangeRef& change);

    void _applyOperationOnMessagesRemovalTest(const std::shared_ptr<MCSMessageOperation>& operation,
                                              const std::vector<MessageRef>& messages,
                                              const MessageMiniMallRemovalTest& removalTest);
    void _addChangeSetToManager(const MCSChangeRef& changeSet);
    // "_MessageMiniMallDidAddChangesToChangeManager" (from any model).
    void _applyPendingChangesLocally();

    // Copies of messages.
    MessageMiniMallRemovalTest removalTestForExcludedMailboxTypes();
    std::vector<MessageRef> messagesIncludingDuplicatesForMessages(const std::vector<MessageRef>& messages);
    std::vector<MessageRef> messagesIncludingDuplicateForMessagesRemovalTest(const std::vector<MessageRef>& messages,
                                                                            const MessageMiniMallRemovalTest& test);
    std::vector<InfoRef> messageInfosIncludingDuplicateForMessageInfosRemovalTest(const std::vector<InfoRef>& infos,
                                                                                 const MessageMiniMallRemovalTest& test);

    // Capabilities.
    bool deleteMovesToTrash();
    bool supportsArchiving();
    bool archivesByDefault();
    bool deleteMovesToTrashForMessage(const MessageRef& message);
    bool supportsArchivingForMessage(const MessageRef& message);
    bool archiveByDefaultForMessage(const MessageRef& message);
    bool deleteMovesToTrashForTableIndexPaths(const std::set<tv::TVIndexPath>& indexPaths);
    bool supportsArchivingForTableIndexPaths(const std::set<tv::TVIndexPath>& indexPaths);
    bool shouldArchiveByDefaultForTableIndexPaths(const std::set<tv::TVIndexPath>& indexPaths);
    bool shouldArchiveByDefaultForTableIndexPath(const tv::TVIndexPath& indexPath);
    MessageMiniMallMessageInfosBySource _copyMessageInfosBySourceForTableIndexPaths(
        const std::set<tv::TVIndexPath>& indexPaths);

private:
    MessageMiniMall& mall();
};

} // namespace tessel::quillon
