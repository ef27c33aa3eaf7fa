// GenericSource: the common base of message sources. It answers every
// method of MiniMallSource neutrally (no messages, nothing supported), so a
// concrete source overrides only what it supports. A copy of a source is the
// source itself (copy() returns the same object).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/app/model/mini_mall_source.h"
#include "platform/dispatch/dispatch.h"

namespace tessel::quillon {

class GenericSource : public MiniMallSource, public std::enable_shared_from_this<GenericSource> {
public:
    ~GenericSource() override = default;

    // Class name used in descriptions.
    virtual std::string className() const { return "GenericSource"; }
    // Copying hands out the same source.
    MiniMallSourceRef copy() { return shared_from_this(); }

    bool isEqual(const MiniMallSource& other) const override { return this == &other; }
    size_t hash() const override { return std::hash<const void*>()(this); }
    std::string description() const override;

    void open() override {}
    void close() override {}
    void flushCaches() override {}
    uint64_t messageCount() override { return 0; }
    uint64_t allMessageCount() override { return messageCount(); }
    uint64_t remoteMessageCount() override { return 0; }
    uint64_t remoteAndLocalUnreadCount() override { return 0; }
    uint64_t onlyRemoteUnreadCount() override { return 0; }
    std::vector<mail::MFMessageInfoRef> copyMessageInfos() override { return copyMessageInfosMatchingCriterion(nullptr); }
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion*) override {
        return {};
    }
    std::vector<mail::MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const mail::MFMessageCriterion*) override {
        return {};
    }
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef&, bool) override {
        return nullptr;
    }
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef&) override { return nullptr; }
    int64_t oldestKnownConversation() override { return 0; }
    mail::MFMailMessageRef oldestKnownMessage() override { return nullptr; }
    std::map<uint32_t, mail::MFAddress> copySendersByLibraryIDForConversation(int64_t) override { return {}; }
    void applyChanges() override {}
    int64_t fetchMobileSynchronouslyPreservingUIDOptionsError(uint64_t, const std::optional<std::string>&, uint32_t,
                                                              prim::Ref<prim::Error>*) override {
        return -1;
    }
    int64_t fetchNumOlderMessagesPreservingUID(uint64_t, const std::optional<std::string>&) override { return -1; }
    uint64_t currentFetchWindow() override { return 0; }
    bool needsFetch() override { return false; }
    bool shouldCompactOnFetch() override { return true; }
    bool shouldGrowFetchWindow() override { return false; }
    bool canLoadOlderMessages() override { return false; }
    bool representsMailboxUid(const mail::MFMailboxUidRef&) override { return false; }
    bool representsMailboxID(uint32_t) override { return false; }
    bool representsMailboxUidType(int32_t type) override { return type == correspondingType(); }
    int32_t correspondingType() override { return 0; }
    // By date sent for sent mailboxes (4, 104), else the standard order.
    mail::MFMessageInfoComparator comparator() override;
    std::string mailboxName() override { return {}; }
    std::string uniqueIDForStorage() override { return {}; }
    std::string bulletinsContext() override { return {}; }
    bool supportsDeleteAll() override { return false; }
    bool supportsMoveAll() override { return false; }
    bool supportsMarkAll() override { return false; }
    bool supportsSearch() override { return false; }
    bool supportsFlagging() override { return false; }
    bool deleteMovesToTrash() override { return false; }
    bool supportsArchiving() override { return false; }
    bool shouldArchiveByDefault() override { return false; }
    bool supportsThreadOperations() override { return false; }
    bool deleteMovesToTrashForMessageInfos(const std::vector<mail::MFMessageInfoRef>&) override {
        return deleteMovesToTrash();
    }
    bool supportsArchivingForMessageInfos(const std::vector<mail::MFMessageInfoRef>&) override {
        return supportsArchiving();
    }
    bool shouldArchiveByDefaultForMessageInfos(const std::vector<mail::MFMessageInfoRef>&) override {
        return shouldArchiveByDefault();
    }
    void emptyTrashAsNeeded() override {}
    bool shouldThreadConversations() override { return false; }
    bool shouldIncludeWholeThreads() override { return false; }
    bool shouldShowUnreadCount() override { return false; }
    bool shouldPlayNewMailSound() override { return true; }
    mail::MFMailMessageRef messageForMessageID(const std::string&) override { return nullptr; }
    void reloadPreferences() override {}
    uint64_t type() const override { return 0; }
    std::string noMessagesLabelText() override { return {}; }
    bool isBaseSource() override { return false; }
    // Must be overridden: a programming error (assertion) here.
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override;
    mail::MailAccountRef accountForAutoFetch() override { return nullptr; }
    bool canFetchSearchResults() override { return false; }
    mail::MFMessageCriterionRef equivalentCriterion() override { return nullptr; }
    MiniMallSourceSearchResult storeSearchResultUsingSearchContextLimitError(const SourceSearchContextRef&, uint32_t,
                                                                             prim::Ref<prim::Error>* error) override {
        if (error) *error = nullptr;
        return {};
    }
    int64_t fetchMessagesMatchingCriterionLimit(const mail::MFMessageCriterionRef&, uint32_t) override { return -1; }
    std::vector<mail::MFLibraryMessageRef> copyMessagesWithRemoteIDsOptions(const std::set<std::string>&,
                                                                            uint32_t) override {
        return {};
    }
    std::vector<mail::MFLibraryMessageRef> copyMessagesWithRemoteIDsOptionsInMailbox(
        const std::set<std::string>&, uint32_t, const mail::MFMailboxUidRef&) override {
        return {};
    }
    std::string diagnosticDescription() override { return {}; }
    bool isProtectedDataAvailable() override { return true; }
    void setProtectedDataAvailable(bool) override {}

    // If the mailbox is one of mailboxUids: flushCaches, then "MiniMallSourceDidReload".
    void protectedDataForMailboxWasReconciled(const mail::MFMailboxUidRef& mailbox) override;

    // Hears every source notification this source posts, with its
    // messages and changed flags, on the posting thread, before the centre.
    // For "MiniMallSourceConversationHasMerged" it also gets the merged
    // conversation and the one merged into it (0 for other names).
    using SourceChangeListener = std::function<void(
        const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
        const mail::MFFlagsDictionary& changedFlags, int64_t conversationID, int64_t oldConversationID)>;
    // A listener that does not need the conversation ids.
    using SourceContentsListener = std::function<void(const std::string& name,
                                                      const std::vector<mail::MFMailMessageRef>& messages,
                                                      const mail::MFFlagsDictionary& changedFlags)>;
    uint64_t addSourceChangeListener(SourceChangeListener listener);
    uint64_t addSourceChangeListener(SourceContentsListener listener);
    void removeSourceChangeListener(uint64_t token);

protected:
    GenericSource() = default;
    GenericSource(const GenericSource&) = delete;
    GenericSource& operator=(const GenericSource&) = delete;

    // Posts a source notification with this source as object; `messages`
    // and `changedFlags` reach the list models that observe the source, and
    // so does `group` ("DispatchGroup"), within which they do their work.
    void postSourceNotification(const std::string& name, std::vector<mail::MFMailMessageRef> messages = {},
                                mail::MFFlagsDictionary changedFlags = {}, dispatch::GroupPtr group = nullptr);
    void postConversationMerged(int64_t conversationID, int64_t oldConversationID);

    // The source's object lock (recursive); guards what subclasses say.
    std::recursive_mutex& sourceLock() const { return lock_; }

    // A handler for notifications that come on other threads, also while the
    // source is being destroyed: each call holds the source for its length,
    // and none reaches a source whose destruction has begun (or that no owner
    // holds yet). The destructor of the class that registers such handlers
    // calls stopGuardedCalls() first; it never waits for a handler, which
    // may need locks its caller holds.
    template <class Self, class Handler>
    auto guardedCall(Handler handler) {
        return [guard = callGuard_, handler](const auto& argument) {
            std::shared_ptr<GenericSource> held;
            {
                std::lock_guard<std::mutex> lock(guard->mutex);
                if (!guard->source) return;
                held = guard->source->weak_from_this().lock();
            }
            if (held) handler(static_cast<Self&>(*held), argument);
        };
    }
    void stopGuardedCalls() {
        std::lock_guard<std::mutex> lock(callGuard_->mutex);
        callGuard_->source = nullptr;
    }

private:
    struct CallGuard {
        explicit CallGuard(GenericSource* s) : source(s) {}
        std::mutex mutex;
        GenericSource* source;
    };
    std::shared_ptr<CallGuard> callGuard_ = std::make_shared<CallGuard>(this);

    void _notifyListeners(const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                          const mail::MFFlagsDictionary& changedFlags, int64_t conversationID,
                          int64_t oldConversationID);

    mutable std::recursive_mutex lock_;
    std::mutex listenersMutex_;
    std::map<uint64_t, std::shared_ptr<SourceChangeListener>> listeners_;
    uint64_t nextListener_ = 1;
};

} // namespace tessel::quillon
