// LibrarySearchSource: a message source of the list model whose messages
// are the results of a search of the local message library. The model hands
// it a search context; the source runs the search through its SearchManager,
// keeps the found messages in its result set, tells the model of added,
// removed and changed messages with source notifications posted from its
// own serial work queue, and keeps the results current while the store
// changes underneath (new mail, flags, compaction, pending local changes,
// conversation flags).
//
// It reaches the application only through mail/app/model; nothing of the
// shell or the message list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/generic_source.h"
#include "mail/app/model/message_to_mailbox_uid_cache.h"
#include "mail/app/model/search_services.h"
#include "mail/app/search/execution/search_manager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class LibrarySearchSource : public GenericSource, public MiniMallSearchWrapper {
public:
    // The library is required (a missing one is a programming error).
    static std::shared_ptr<LibrarySearchSource> initWithLibraryPrimarySources(
        mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources);
    ~LibrarySearchSource() override;

    std::string className() const override { return "LibrarySearchSource"; }

    mail::MFMailMessageLibraryRef library() const override { return library_; }
    const std::vector<MiniMallSourceRef>& primarySources() const { return primarySources_; }
    const std::shared_ptr<SearchManager>& searchManager() const { return searchManager_; }
    std::shared_ptr<MessageToMailboxUidCache> messageToMailboxUidCache() const { return mailboxCache_; }
    SearchIdentifier searchIdentifier() const;

    // The OR compound of the primary sources' equivalent criteria.
    const mail::MFMessageCriterionRef& baseCriterion() const { return baseCriterion_; }
    // The context's criterion, restricted to the base criterion unless the
    // context searches all mail; the base criterion without a context
    // criterion.
    virtual mail::MFMessageCriterionRef effectiveCriterion();

    // ---- MiniMallSearchWrapper -------------------------------------------
    SearchProgressRef searchForMessagesUsingSearchContext(const SourceSearchContextRef& context) override;
    void performSynchronousLocalSearchUsingContext(const SourceSearchContextRef& context) override;
    bool isSearching() const override;

    // ---- The search manager's delegate ------------------------------------
    void searchManagerFoundMessagesForSearchWithIdentifierShouldWait(const SearchMessages& messages,
                                                                    const SearchIdentifier& identifier, bool shouldWait);
    void searchManagerFinishedSearchWithIdentifier(const SearchIdentifier& identifier);

    // ---- Source ------------------------------------------------------------
    bool isEqual(const MiniMallSource& other) const override;
    size_t hash() const override;
    // "<class>-<library class>".
    std::string uniqueIDForStorage() override { return uniqueID(); }
    void open() override {}
    void flushCaches() override {}
    // Clears the search.
    void close() override;

    uint64_t messageCount() override;
    // The results not yet read.
    uint64_t remoteAndLocalUnreadCount() override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfos() override;
    std::vector<mail::MFMessageInfoRef> copyMessageInfosMatchingCriterion(const mail::MFMessageCriterion* criterion) override;
    mail::MFMailMessageRef messageForMessageInfoCacheIfNotAlready(const mail::MFMessageInfoRef& info,
                                                                  bool cacheIfNotAlready) override;
    mail::MFMailMessageRef cachedMessageForMessageInfo(const mail::MFMessageInfoRef& info) override;
    mail::MFMailMessageRef messageForMessageID(const std::string& messageID) override;
    mail::MFMailMessageRef oldestKnownMessage() override;
    std::vector<mail::MFMailboxUidRef> mailboxUids() const override;
    bool representsMailboxUid(const mail::MFMailboxUidRef& mailbox) override;
    bool representsMailboxUidType(int32_t type) override;
    bool representsMailboxID(uint32_t mailboxID) override;
    // One new MailboxSource per distinct mailbox of the records.
    std::vector<MiniMallSourceRef> mailboxSourcesForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos);
    mail::MFMessageInfoComparator comparator() override;
    // The name of the first primary source that has one: the results are
    // of the mailboxes the user searched from.
    std::string mailboxName() override;
    std::string noMessagesLabelText() override;
    std::string diagnosticDescription() override;

    bool canFetchSearchResults() override { return false; }
    bool canLoadOlderMessages() override { return false; }
    bool shouldCompactOnFetch() override { return false; }
    bool supportsDeleteAll() override { return false; }
    bool supportsMoveAll() override { return false; }
    bool supportsMarkAll() override { return false; }
    bool supportsSearch() override { return false; }
    bool shouldPlayNewMailSound() override { return false; }
    bool supportsFlagging() override;
    bool deleteMovesToTrash() override;
    bool supportsArchiving() override;
    bool shouldArchiveByDefault() override;
    bool shouldThreadConversations() override;
    bool deleteMovesToTrashForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override;
    bool supportsArchivingForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override;
    bool shouldArchiveByDefaultForMessageInfos(const std::vector<mail::MFMessageInfoRef>& infos) override;
    void reloadPreferences() override;
    mail::MFMessageCriterionRef equivalentCriterion() override { return effectiveCriterion(); }

    // Pending local changes of the change manager. Main thread only.
    void applyChanges() override;
    bool isProtectedDataAvailable() override;
    void setProtectedDataAvailable(bool available) override;

    // The criterion restricted to the given library messages.
    static mail::MFMessageCriterionRef criterionRestrictedToMessages(const mail::MFMessageCriterionRef& criterion,
                                                                     const std::vector<mail::MFLibraryMessageRef>& messages);

protected:
    LibrarySearchSource(mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> primarySources);

private:
    struct Relay;
    std::string uniqueID() const { return className() + "-MFMailMessageLibrary"; }
    enum class StoreChange { Added, FlagsChanged, Compacted };

    // Under the lock.
    bool sameAsHeldContext(const SourceSearchContextRef& context) const;
    void _cancelHeldSearch();
    // Empties the result set and caches; the old results.
    std::vector<mail::MFMailMessageRef> _emptyResults();
    void _cacheMessage(const mail::MFLibraryMessageRef& message);

    // Store notifications (library threads) and their work on the queue.
    void libraryChanged(const mail::MFLibraryNotification& n);
    void handleStoreChange(StoreChange change, const std::vector<mail::MFLibraryMessageRef>& messages,
                           const mail::MFFlagsDictionary& changedFlags, bool hasChangedMailboxes);
    void conversationFlagsChanged(int64_t conversationID, uint64_t flags);

    // Posting, on the work queue only.
    void postRemoved(std::vector<mail::MFMailMessageRef> messages, const dispatch::GroupPtr& group = nullptr);
    void postAdded(std::vector<mail::MFMailMessageRef> messages, const dispatch::GroupPtr& group = nullptr);
    void postFlagsChanged(std::vector<mail::MFMailMessageRef> messages, const mail::MFFlagsDictionary& flags);
    void postOnWorkQueue(const std::string& name, std::vector<mail::MFMailMessageRef> messages,
                         const mail::MFFlagsDictionary& flags, const dispatch::GroupPtr& group, bool evenWhenEmpty);

    // Records without the ones whose message has a pending deletion.
    std::vector<mail::MFMessageInfoRef> withoutPendingDeletions(std::vector<mail::MFMessageInfoRef> infos);
    // Capabilities by mailbox of the records (see the .cpp).
    bool askMailboxSources(const std::vector<mail::MFMessageInfoRef>& infos,
                           bool (MiniMallSource::*question)(const std::vector<mail::MFMessageInfoRef>&),
                           bool needsOneAsked);
    bool primaryArchivingAnswer(bool (MiniMallSource::*question)());

    mail::MFMailMessageLibraryRef library_;
    std::shared_ptr<MessageToMailboxUidCache> mailboxCache_;
    // The result set: exactly the found messages, by library ID.
    std::map<uint32_t, mail::MFLibraryMessageRef> messageCache_;
    dispatch::QueuePtr workQueue_;
    std::vector<MiniMallSourceRef> primarySources_;
    std::shared_ptr<SearchManager> searchManager_;
    std::shared_ptr<Relay> relay_;
    SearchIdentifier searchIdentifier_;
    // Goes up with every new or cleared search, not when one finishes: a
    // batch queued for an earlier search is dropped when it runs.
    uint64_t searchGeneration_ = 0;
    SourceSearchContextRef searchContext_;
    mail::MFMessageCriterionRef baseCriterion_;
    bool protectedDataAvailable_ = false;
    bool shouldThread_ = false;
    mail::MFLibraryMessageRef oldestKnownMessage_;

    int libraryToken_ = 0;
    gnd::GndObserverToken conversationFlagsToken_ = 0;
};
using LibrarySearchSourceRef = std::shared_ptr<LibrarySearchSource>;

} // namespace tessel::quillon
