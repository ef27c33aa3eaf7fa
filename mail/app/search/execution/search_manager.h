// The search manager runs mail searches over one message library and one
// set of primary sources: a full search (the local library search and,
// beside it, a server search per account) or a local search on the
// caller's thread. Found messages reach its delegate in batches, the end of
// a search in a last call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/mini_mall_source.h"
#include "mail/app/model/search_progress.h"
#include "mail/app/model/source_search_context.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_notification_center.h"
#include "platform/foundation/gnd_operation.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"
#include "platform/mailengine/mf_library.h"
#include "mail/app/model/mail_app_notifications.h"

namespace tessel::quillon {

class SearchManager;
class SearchOperation;
class RemoteSearchCoordinator;

using SearchMessages = std::vector<mail::MFLibraryMessageRef>;
// A search's sources; absent: all mail.
using SearchSources = std::optional<std::vector<MiniMallSourceRef>>;

// Load options of the messages a search hands on (passed to the library).
inline constexpr uint32_t kSearchMessageLoadOptions = 0x8F;

// Posted by the application after it reloaded its accounts.

class SearchManagerDelegate {
public:
    virtual ~SearchManagerDelegate() = default;
    // shouldWait: the client takes the batch in before it returns (local
    // results; the local search waits meanwhile); NO: it may take it later.
    virtual void searchManagerFoundMessagesForSearchWithIdentifierShouldWait(SearchManager& manager,
                                                                            const SearchMessages& messages,
                                                                            const SearchIdentifier& identifier,
                                                                            bool shouldWait) = 0;
    // The search ended without being cancelled.
    virtual void searchManagerFinishedSearchWithIdentifier(SearchManager& manager, const SearchIdentifier& identifier) = 0;
};

class SearchManager : public std::enable_shared_from_this<SearchManager> {
public:
    // The library is required (a missing one is a programming error).
    static std::shared_ptr<SearchManager> initWithLibraryPrimarySources(mail::MFMailMessageLibraryRef library,
                                                                        std::vector<MiniMallSourceRef> sources);
    ~SearchManager();

    const mail::MFMailMessageLibraryRef& library() const { return library_; }
    const std::vector<MiniMallSourceRef>& sources() const { return sources_; }

    std::shared_ptr<SearchManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<SearchManagerDelegate> delegate);

    // Starts a full search; its progress carries the identifier. Cancelling
    // the progress does not end the search by itself: a client that wants
    // it to installs a handler calling cancelSearchWithIdentifier.
    SearchProgressRef fullSearchUsingSearchContext(const SourceSearchContextRef& context);
    // A local search on this thread, under the caller's identifier.
    void synchronousLocalSearchUsingContextWithIdentifier(const SourceSearchContextRef& context,
                                                          const SearchIdentifier& identifier);
    // The delegate hears nothing more of a cancelled search.
    void cancelSearchWithIdentifier(const SearchIdentifier& identifier);
    void cancelAllSearches();

    // From the operations and the results consumer.
    void _searchOperationFoundMessagesShouldWait(SearchOperation& operation, const SearchMessages& messages,
                                                 bool shouldWait);
    void _finishedSearchOperation(SearchOperation& operation);

    // The sources a search with the context searches.
    SearchSources _sourcesForSearchContext(const SourceSearchContext& context) const;

    // Searches registered (running or queued).
    size_t searchCount() const;
    // Blocks until every full search queued so far has returned from its
    // run (cancelled ones too). Never on a search's own thread.
    void waitUntilAllSearchesAreFinished();

private:
    SearchManager(mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> sources);
    SearchIdentifier _addSearchOperation(const std::shared_ptr<SearchOperation>& operation);

    mail::MFMailMessageLibraryRef library_;
    std::vector<MiniMallSourceRef> sources_;
    mutable std::mutex lock_;
    std::map<int64_t, std::shared_ptr<SearchOperation>> searches_;
    gnd::GndOperationQueueRef workQueue_;
    mutable std::mutex delegateLock_;
    std::weak_ptr<SearchManagerDelegate> delegate_;
};
using SearchManagerRef = std::shared_ptr<SearchManager>;

// The common machinery of the searches: their work group and queue, the
// wait for the end, cancellation and the activity monitors of the threads
// working for them.
class SearchOperation : public gnd::GndOperation {
public:
    ~SearchOperation() override;

    std::shared_ptr<SearchManager> manager() const;
    void clearManager();
    SearchIdentifier identifier() const;
    void setIdentifier(SearchIdentifier identifier);
    const mail::MFMailMessageLibraryRef& library() const { return library_; }
    const SourceSearchContextRef& searchContext() const { return searchContext_; }
    // The context with its criterion in server form; none when the
    // criterion has none.
    const SourceSearchContextRef& serverSearchContext() const { return serverSearchContext_; }
    const SearchSources& sources() const { return sources_; }
    const mail::MFMessageCriterionRef& sourcesCriterion() const { return sourcesCriterion_; }

    // Each kind keeps its own.
    virtual SearchProgressRef progress() const;

    // The or-compound of the sources' equivalent criteria (a source without
    // one is left out); none without any.
    static mail::MFMessageCriterionRef baseCriterionFromSources(const SearchSources& sources);

    // Blocks run on the operation's queue inside its group, unless cancelled.
    void performAsync(dispatch::Block block);
    void afterDelayPerform(double seconds, dispatch::Block block);
    void registerMonitor(const std::shared_ptr<mail::MFActivityMonitor>& monitor);
    void unregisterMonitor(const std::shared_ptr<mail::MFActivityMonitor>& monitor);
    void cancelMonitors();
    // Until the group is empty, the operation is cancelled or its progress
    // finished. Never on the operation's own queue.
    void waitForFinishOrCancel();
    void signal();
    // Monitors, cancelled state, progress, waiter, log. Call this, not the
    // base class's cancel.
    virtual void cancel();
    bool isCancelled() const { return gnd::GndOperation::isCancelled(); }

    virtual std::string className() const { return "SearchOperation"; }
    std::string identifierText() const;

protected:
    // `kind` names the subclass in the queue's label (no virtual call is
    // possible while constructing).
    SearchOperation(const char* kind, const std::shared_ptr<SearchManager>& manager, mail::MFMailMessageLibraryRef library,
                    SearchSources sources, const SourceSearchContextRef& context);
    void _monitorWork(const dispatch::Block& block);
    // The matches of the context's criterion and the sources' criterion,
    // neither deleted nor journaled, handed to the manager through a results
    // consumer whose progress joins `parent` (when given) for 1 unit.
    void runLocalLibrarySearch(const gnd::GndProgressRef& parent);

    std::weak_ptr<SearchManager> manager_;
    mail::MFMailMessageLibraryRef library_;
    SearchSources sources_;
    SourceSearchContextRef searchContext_;
    SourceSearchContextRef serverSearchContext_;
    mail::MFMessageCriterionRef sourcesCriterion_;
    dispatch::GroupPtr group_;
    dispatch::QueuePtr queue_;

private:
    mutable std::mutex identifierLock_;
    SearchIdentifier identifier_;
    mutable std::mutex managerLock_;
    // Wakes the waiter; a dispatch semaphore, so that the worker pool grows
    // while a search's runner waits on one of its threads.
    dispatch::SemaphorePtr wake_ = dispatch::Semaphore::create(0);
    std::mutex conditionLock_;
    bool groupEmptied_ = false;
    std::mutex monitorLock_;
    std::optional<std::vector<std::shared_ptr<mail::MFActivityMonitor>>> monitors_{std::in_place};
};
using SearchOperationRef = std::shared_ptr<SearchOperation>;

// The local search and the server searches of one context, side by side.
class FullSearchOperation : public SearchOperation {
public:
    static std::shared_ptr<FullSearchOperation> fullSearchForManagerSearchContextSourcesLibrary(
        const std::shared_ptr<SearchManager>& manager, const SourceSearchContextRef& context, SearchSources sources,
        mail::MFMailMessageLibraryRef library);
    ~FullSearchOperation() override;

    std::string className() const override { return "FullSearchOperation"; }
    SearchProgressRef progress() const override { return progress_; }

    void main() override;
    void cancel() override;

    // The searchable accounts (active ones but the on-device account).
    std::vector<mail::MailAccountRef> accounts() const;
    void updateWithAccounts(const std::vector<mail::MailAccountRef>& accounts);
    void accountsChanged();

    bool _shouldPerformLocalSearch() const;
    bool _shouldPerformRemoteSearch() const;
    void performLocalSearch();
    void performRemoteSearches();

    // The order in which the given sources of one account are searched.
    std::vector<MiniMallSourceRef> _orderedSourcesForSourcesWithAccount(const std::vector<MiniMallSourceRef>& sources,
                                                                        const mail::MailAccountRef& account) const;
    // The order in which a whole account's mailboxes are searched.
    std::vector<mail::MFMailboxUidRef> _orderedMailboxesForAccount(const mail::MailAccountRef& account) const;

private:
    FullSearchOperation(const std::shared_ptr<SearchManager>& manager, mail::MFMailMessageLibraryRef library,
                        SearchSources sources, const SourceSearchContextRef& context);
    // Searchable sources by their account's unique identifier ("" when none),
    // accounts in first-seen order.
    std::vector<std::pair<std::string, std::vector<MiniMallSourceRef>>> _remoteSearchableSourcesByAccount() const;
    gnd::GndProgressRef _performRemoteSearchesWithSourcesAccountID(const std::vector<MiniMallSourceRef>& sources,
                                                                   const std::string& accountID);
    gnd::GndProgressRef _performRemoteSearchesForAccount(const mail::MailAccountRef& account);
    std::shared_ptr<RemoteSearchCoordinator> makeCoordinator(const mail::MailAccountRef& account,
                                                             const gnd::GndProgressRef& progress);
    void _performRemoteSearchForAccountCoordinator(const mail::MailAccountRef& account,
                                                   const std::shared_ptr<RemoteSearchCoordinator>& coordinator);
    bool hasAccount(const std::string& uniqueId) const;

    SearchProgressRef progress_;
    mutable std::mutex accountsLock_;
    std::vector<mail::MailAccountRef> accounts_;
    std::mutex coordinatorsLock_;
    std::map<std::string, std::shared_ptr<RemoteSearchCoordinator>> coordinators_;
    gnd::GndObserverToken accountsObserver_ = 0;
};

// A local search only, run on the caller's thread.
class LocalSearchOperation : public SearchOperation {
public:
    static std::shared_ptr<LocalSearchOperation> localSearchForManagerSearchContextSourcesLibrary(
        const std::shared_ptr<SearchManager>& manager, const SourceSearchContextRef& context, SearchSources sources,
        mail::MFMailMessageLibraryRef library);

    std::string className() const override { return "LocalSearchOperation"; }
    SearchProgressRef progress() const override { return progress_; }
    void main() override;
    void performLocalSearch();

private:
    LocalSearchOperation(const std::shared_ptr<SearchManager>& manager, mail::MFMailMessageLibraryRef library,
                         SearchSources sources, const SourceSearchContextRef& context)
        : SearchOperation("LocalSearchOperation", manager, std::move(library), std::move(sources), context) {}
    SearchProgressRef progress_ = SearchProgress::progressWithTotalUnitCount(1);
};

} // namespace tessel::quillon
