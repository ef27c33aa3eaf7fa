// ThreadedMiniMallSource: the messages of one conversation of another
// (parent) source. It keeps its own ordered set of the conversation's
// records, follows the parent's changes and reposts those of its
// conversation, follows merges (its identifier changes when its
// conversation is merged into another), asks the library for thread
// messages missing locally, and applies bulk operations to the whole
// conversation through the change manager. Everything else is the parent's
// answer.
//
// The source lock (GenericSource, recursive) guards the set, the
// identifier and the missing-message bookkeeping; notifications are posted
// after unlocking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/model/generic_source.h"
#include "platform/mailengine/mf_message_info_set.h"

namespace tessel::quillon {

// The message library's thread queries. Without them nothing is missing and
// nothing more can be loaded.
struct MFThreadMessageQueries {
    // How many messages of the thread containing the message are not here.
    std::function<int64_t(const mail::MFLibraryMessage&)> countOfMessagesMissingFromThreadContainingMessage;
    // Asks for more of them; a signed count (-1 on failure) and whether
    // there are no more.
    std::function<int64_t(const mail::MFLibraryMessage&, bool* hasNoMoreMessages)>
        loadMoreMessagesForThreadContainingMessage;
};

class ThreadedMiniMallSource : public GenericSource {
public:
    static std::shared_ptr<ThreadedMiniMallSource> initWithSourceConversationID(MiniMallSourceRef source,
                                                                                int64_t conversationID);
    ~ThreadedMiniMallSource() override;

    static void setThreadMessageQueries(MFThreadMessageQueries queries);

    std::string className() const override { return "ThreadedMiniMallSource"; }
    const MiniMallSourceRef& source() const { return source_; }
    int64_t conversationID() const;

    // ---- Answers of its own ----
    uint64_t messageCount() override;
    uint64_t allMessageCount() override;
    uint64_t remoteMessageCount() override { return static_cast<uint64_t>(INT64_MAX); }
    bool needsFetch() override { return false; }
    bool shouldGrowFetchWindow() override { return false; }
    bool supportsDeleteAll() override { return true; }
    bool supportsMoveAll() override { return true; }
    bool supportsMarkAll() override { return true; }
    std::vector<mail::MFMessageInfoRef> copyMessageInfos() override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion* criterion) override;
    int64_t oldestKnownConversation() override { return conversationID(); }
    mail::MFMailMessageRef oldestKnownMessage() override;
    mail::MFMessageCriterionRef equivalentCriterion() override;
    std::string bulletinsContext() override;
    bool canLoadOlderMessages() override;
    int64_t fetchNumOlderMessagesPreservingUID(uint64_t count, const std::optional<std::string>& uid) override;
    void markAllMessagesAsDeletedOrArchivedWithObserver(uint64_t action,
                                                        MiniMallSourceBulkOperationsDelegate* observer) override;
    void moveAllMessagesWithObserverToMailbox(MiniMallSourceBulkOperationsDelegate* observer,
                                             const mail::MFMailboxUidRef& mailbox) override;
    void markAllMessagesAsFlagged() override;
    void markAllMessagesAsNotFlagged() override;
    void markAllMessagesAsViewed() override;
    void markAllMessagesAsNotViewed() override;
    std::string diagnosticDescription() override;
    std::map<uint32_t, mail::MFAddress> copySendersByLibraryIDForConversation(int64_t conversation) override;

    // ---- The parent's answers ----
    mail::MFMessageInfoComparator comparator() override { return source_->comparator(); }
    bool isProtectedDataAvailable() override { return source_->isProtectedDataAvailable(); }
    void setProtectedDataAvailable(bool available) override { source_->setProtectedDataAvailable(available); }
    uint64_t type() const override { return source_->type(); }
    void flushCaches() override { source_->flushCaches(); }
    int64_t fetchMobileSynchronouslyPreservingUIDOptionsError(uint64_t count, const std::optional<std::string>& uid,
                                                              uint32_t options, prim::Ref<prim::Error>* error) override {
        return source_->fetchMobileSynchronouslyPreservingUIDOptionsError(count, uid, options, error);
    }
    uint64_t currentFetchWindow() override { return source_->currentFetchWindow(); }
    bool shouldCompactOnFetch() override { return source_->shouldCompactOnFetch(); }
    bool shouldPlayNewMailSound() override { return source_->shouldPlayNewMailSound(); }
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info, bool cache) override {
        return source_->messageForMessageInfoCacheIfNotAlready(info, cache);
    }
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) override {
        return source_->cachedMessageForMessageInfo(info);
    }
    void applyChanges() override { source_->applyChanges(); }
    bool representsMailboxUid(const mail::MFMailboxUidRef& mailbox) override { return source_->representsMailboxUid(mailbox); }
    bool representsMailboxID(uint32_t mailboxID) override { return source_->representsMailboxID(mailboxID); }
    int32_t correspondingType() override { return source_->correspondingType(); }
    std::string uniqueIDForStorage() override { return source_->uniqueIDForStorage(); }
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override { return source_->mailboxUids(); }
    bool supportsSearch() override { return source_->supportsSearch(); }
    std::string mailboxName() override { return source_->mailboxName(); }
    bool supportsArchiving() override { return source_->supportsArchiving(); }
    bool shouldArchiveByDefault() override { return source_->shouldArchiveByDefault(); }
    bool deleteMovesToTrash() override { return source_->deleteMovesToTrash(); }
    bool supportsFlagging() override { return source_->supportsFlagging(); }
    bool deleteMovesToTrashForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override {
        return source_->deleteMovesToTrashForMessageInfos(infos);
    }
    bool supportsArchivingForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override {
        return source_->supportsArchivingForMessageInfos(infos);
    }
    bool shouldArchiveByDefaultForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override {
        return source_->shouldArchiveByDefaultForMessageInfos(infos);
    }
    bool supportsThreadOperations() override { return source_->supportsThreadOperations(); }
    mail::MFMailMessageLibraryRef library() const override { return source_->library(); }

    // The conversation criterion of an identifier (conversations, "%lld").
    static mail::MFMessageCriterionRef conversationCriterion(int64_t conversationID);

private:
    ThreadedMiniMallSource(MiniMallSourceRef source, int64_t conversationID);
    void _start();
    void _nts_loadMessages();
    void _handleSourceNotification(const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                                   const mail::MFFlagsDictionary& changedFlags);
    void _conversationHasMerged(int64_t conversationID, int64_t oldConversationID);
    void _sourceDidReload();
    mail::MFMailMessageRef _firstMessage();
    std::vector<mail::MFMailMessageRef> _conversationMessages();
    void _markAll(const std::set<std::string>& flagsToSet, const std::set<std::string>& flagsToClear);

    MiniMallSourceRef source_;
    int64_t conversationID_ = 0;
    bool didFailASearchForOlderMessages_ = false;
    bool hasCountedMissingMessages_ = false;
    bool hasMissingMessages_ = false;
    std::unique_ptr<mail::MFMessageInfoOrderedSet> messageInfosSet_;
    std::shared_ptr<GenericSource> parentGeneric_;
    uint64_t listenerToken_ = 0;
};

} // namespace tessel::quillon
