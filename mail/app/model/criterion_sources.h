// Criterion sources: a message source that lists the messages of another
// source (its base source) that satisfy a criterion, and the smart-mailbox
// kinds built on it (VIP, flagged, unread, to or cc me, with attachments,
// notified threads, today, muted threads).
//
// The list is loaded when the source is made and then kept up to date from
// the base source's notifications; the source lock (GenericSource) guards
// the list, the conversation bookkeeping and the criterion, and every
// notification is posted after unlocking.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/generic_source.h"
#include "platform/mailengine/mf_library.h"
#include "platform/mailengine/support/mf_sparse_index_set.h"

namespace tessel::quillon {

class CriterionSource;
using CriterionSourceRef = std::shared_ptr<CriterionSource>;

// What a source type's criterion source class offers without an instance.
struct CriterionSourceClass {
    const char* name;
    // The kind's criterion for a base source.
    std::function<mail::MFMessageCriterionRef(const MiniMallSourceRef&)> criterionForSource;
    // A new source of the class over a base source, with its criterion.
    std::function<CriterionSourceRef(MiniMallSourceRef)> initWithSource;
};

class CriterionSource : public GenericSource {
public:
    // The class of a smart-mailbox source type (1 to 8); none otherwise.
    static const CriterionSourceClass* classForSourceType(uint64_t sourceType);
    // The class of that name ("FlaggedCriterionSource", ...); none otherwise.
    static const CriterionSourceClass* classNamed(const std::string& name);

    // None for the plain criterion source.
    static mail::MFMessageCriterionRef criterionForSource(const MiniMallSourceRef& source);
    // Both are required: a missing one is reported and no source is made.
    static CriterionSourceRef initWithSourceCriterion(MiniMallSourceRef source, mail::MFMessageCriterionRef criterion);

    ~CriterionSource() override;

    std::string className() const override { return "CriterionSource"; }

    const MiniMallSourceRef& baseSource() const { return baseSource_; }
    // The same, by its older name.
    const MiniMallSourceRef& source() const { return baseSource_; }
    mail::MFMessageCriterionRef criterion() const override;
    // A different criterion replaces the list as after a base-source reload
    // (posts "MiniMallSourceDidReload").
    void setCriterion(mail::MFMessageCriterionRef criterion);

    // The listed messages, in list order.
    std::vector<mail::MFMailMessageRef> messages();

    // ---- MiniMallSource ----
    uint64_t messageCount() override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(
        const mail::MFMessageCriterion* criterion) override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfosForConversationsContainingMessagesMatchingCriterion(
        const mail::MFMessageCriterion* criterion) override;
    int64_t oldestKnownConversation() override;
    mail::MFMailMessageRef oldestKnownMessage() override;
    int64_t fetchNumOlderMessagesPreservingUID(uint64_t count, const std::optional<std::string>& uid) override;
    bool shouldGrowFetchWindow() override { return false; }
    bool canLoadOlderMessages() override;
    mail::MFMessageCriterionRef equivalentCriterion() override;
    mail::MFMailMessageRef messageForMessageID(const std::string& messageID) override;
    MiniMallSourceSearchResult storeSearchResultUsingSearchContextLimitError(const SourceSearchContextRef& context,
                                                                             uint32_t limit,
                                                                             prim::Ref<prim::Error>* error) override;
    bool supportsDeleteAll() override { return false; }
    bool supportsMoveAll() override { return false; }
    bool supportsMarkAll() override { return false; }
    void markAllMessagesAsDeletedOrArchivedWithObserver(uint64_t, MiniMallSourceBulkOperationsDelegate*) override {}
    void moveAllMessagesWithObserverToMailbox(MiniMallSourceBulkOperationsDelegate*,
                                             const mail::MFMailboxUidRef&) override {}
    std::string bulletinsContext() override { return {}; }
    uint64_t type() const override;
    std::string diagnosticDescription() override;

    // Forwarded to the base source.
    bool isProtectedDataAvailable() override;
    void setProtectedDataAvailable(bool available) override;
    void open() override;
    void close() override;
    void flushCaches() override;
    uint64_t remoteMessageCount() override;
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                  bool cacheIfNotAlready) override;
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) override;
    std::map<uint32_t, mail::MFAddress> copySendersByLibraryIDForConversation(int64_t conversation) override;
    void applyChanges() override;
    int64_t fetchMobileSynchronouslyPreservingUIDOptionsError(uint64_t count, const std::optional<std::string>& uid,
                                                              uint32_t options, prim::Ref<prim::Error>* error) override;
    uint64_t currentFetchWindow() override;
    bool needsFetch() override;
    bool shouldCompactOnFetch() override;
    bool representsMailboxUid(const mail::MFMailboxUidRef& mailbox) override;
    bool representsMailboxID(uint32_t mailboxID) override;
    int32_t correspondingType() override;
    bool canFetchSearchResults() override;
    std::string mailboxName() override;
    std::string uniqueIDForStorage() override;
    bool supportsSearch() override;
    bool deleteMovesToTrash() override;
    bool supportsArchiving() override;
    bool shouldArchiveByDefault() override;
    bool deleteMovesToTrashForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override;
    bool supportsArchivingForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override;
    bool shouldArchiveByDefaultForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override;
    void reloadPreferences() override;
    bool shouldThreadConversations() override;
    bool shouldIncludeWholeThreads() override;
    bool shouldShowUnreadCount() override;
    bool shouldPlayNewMailSound() override;
    bool supportsThreadOperations() override;
    bool supportsFlagging() override;
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override;
    mail::MFMailMessageLibraryRef library() const override;
    mail::MailAccountRef accountForAutoFetch() override;
    int64_t fetchMessagesMatchingCriterionLimit(const mail::MFMessageCriterionRef& criterion, uint32_t limit) override;
    std::vector<mail::MFLibraryMessageRef> copyMessagesWithRemoteIDsOptions(const std::set<std::string>& remoteIDs,
                                                                            uint32_t options) override;
    std::vector<mail::MFLibraryMessageRef> copyMessagesWithRemoteIDsOptionsInMailbox(
        const std::set<std::string>& remoteIDs, uint32_t options, const mail::MFMailboxUidRef& mailbox) override;

    // The conversations criterion of some hashes (ascending, comma
    // separated); none without hashes.
    static mail::MFMessageCriterionRef conversationsCriterionForHashes(std::vector<int64_t> hashes);

protected:
    CriterionSource(MiniMallSourceRef source, mail::MFMessageCriterionRef criterion);
    // Loads the list and registers on the base source (after the object is
    // held by a shared pointer).
    void _start();
    static bool checkArguments(const MiniMallSourceRef& source, const mail::MFMessageCriterionRef& criterion);

    template <class T>
    static std::shared_ptr<T> make(MiniMallSourceRef source, mail::MFMessageCriterionRef criterion) {
        if (!checkArguments(source, criterion)) return nullptr;
        auto made = std::shared_ptr<T>(new T(std::move(source), std::move(criterion)));
        made->_start();
        return made;
    }

private:
    void mf_lock() const { sourceLock().lock(); }
    void mf_unlock() const { sourceLock().unlock(); }

    bool _wholeThreads();
    mail::MFMessageCriterionRef loadMoreServerCriterion();
    void _nts_loadMessages();
    void _nts_dropList();
    // Inserts the infos; messages of inserted ones are collected when asked.
    void _nts_insertMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos,
                                 std::vector<mail::MFMailMessageRef>* collected);
    bool _nts_insertMessageInfo(const mail::MFMessageInfoRef& info, std::vector<mail::MFMailMessageRef>* collected);
    void _nts_updateTopInfo(const mail::MFMessageInfoRef& info);
    void _nts_rebuildConversationBookkeeping();
    const std::vector<mail::MFMessageInfoRef>& _nts_conversations();
    // Where the info goes in the sorted list (before its equals).
    size_t _nts_lowerBound(const mail::MFMessageInfo& info) const;
    // Index of the listed info equal to this one (sorted search), or -1.
    ptrdiff_t _nts_indexOfMessageInfo(const mail::MFMessageInfo& info);

    void _baseSourceChanged(const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                            const mail::MFFlagsDictionary& changedFlags);
    void _messagesArrived(const std::string& name, const std::vector<mail::MFMailMessageRef>& messages,
                          const mail::MFFlagsDictionary& changedFlags);
    void _messagesRemoved(const std::vector<mail::MFMailMessageRef>& messages,
                          const mail::MFFlagsDictionary& changedFlags);
    void _conversationMerged(int64_t oldConversationID, int64_t conversationID);
    void _conversationMerged();
    void _reload();

    MiniMallSourceRef baseSource_;
    mail::MFMessageCriterionRef criterion_;
    bool loaded_ = false;
    mail::MFMessageInfoComparator comparator_;
    std::vector<mail::MFMessageInfoRef> messageInfos_;
    std::atomic<uint64_t> count_{0};
    bool threads_ = false;
    std::map<int64_t, mail::MFMessageInfoRef> conversationTopMessageInfos_;
    std::optional<std::vector<mail::MFMessageInfoRef>> conversations_;
    std::optional<mail::MFSparseMutable64IndexSet> conversationHashes_;
    bool failedToLoadOlderMessages_ = false;
    mail::MFMailMessageRef oldestKnownMessage_;
    std::shared_ptr<GenericSource> baseGeneric_;
    uint64_t listenerToken_ = 0;
};

// ---- The smart-mailbox kinds ----

#define QUILLON_CRITERION_SOURCE(Name)                                                             \
    class Name : public CriterionSource {                                                          \
    public:                                                                                        \
        static mail::MFMessageCriterionRef criterionForSource(const MiniMallSourceRef& source);   \
        /* With the kind's criterion. */                                                           \
        static std::shared_ptr<Name> initWithSource(MiniMallSourceRef source) {                    \
            auto criterion = criterionForSource(source);                                           \
            return make<Name>(std::move(source), std::move(criterion));                            \
        }                                                                                          \
        static std::shared_ptr<Name> initWithSourceCriterion(MiniMallSourceRef source,             \
                                                             mail::MFMessageCriterionRef criterion) { \
            return make<Name>(std::move(source), std::move(criterion));                            \
        }                                                                                          \
        std::string className() const override { return #Name; }                                   \
        uint64_t type() const override;                                                            \
        bool shouldIncludeWholeThreads() override;                                                 \
        std::string noMessagesLabelText() override;                                                \
        std::string bulletinsContext() override;                                                   \
        std::string mailboxName() override;                                                        \
        void reloadPreferences() override;                                                         \
                                                                                                   \
    protected:                                                                                     \
        friend class CriterionSource;                                                              \
        using CriterionSource::CriterionSource;                                                    \
    };

QUILLON_CRITERION_SOURCE(VIPCriterionSource)
QUILLON_CRITERION_SOURCE(FlaggedCriterionSource)
QUILLON_CRITERION_SOURCE(UnreadCriterionSource)
QUILLON_CRITERION_SOURCE(IncludesMeCriterionSource)
QUILLON_CRITERION_SOURCE(HasAttachmentsCriterionSource)
QUILLON_CRITERION_SOURCE(NotifyThreadsCriterionSource)
QUILLON_CRITERION_SOURCE(TodayCriterionSource)
QUILLON_CRITERION_SOURCE(MuteThreadsCriterionSource)

#undef QUILLON_CRITERION_SOURCE

} // namespace tessel::quillon
