// The server half of a full search for one account: a coordinator draws the
// account's sources one at a time from a supplier and runs one source
// operation per source on its own queue, at most four at once. Each source
// operation pages through the store's server search, 500 matches a page,
// while the source has yielded 499 messages or fewer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mail/app/model/mini_mall_source.h"
#include "mail/app/model/source_search_context.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/gnd_operation.h"
#include "platform/foundation/gnd_progress.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_activity_monitor.h"

namespace tessel::quillon {

class RemoteSearchOperation;

class RemoteSearchOperationDelegate {
public:
    virtual ~RemoteSearchOperationDelegate() = default;
    virtual bool remoteSearchOperationShouldStopEarly(RemoteSearchOperation& operation) = 0;
    // hasResult: the page came back with a result object.
    virtual void remoteSearchOperationDidFindResults(RemoteSearchOperation& operation, bool hasResult) = 0;
};

using RemoteSearchNextSource = std::function<MiniMallSourceRef()>;
using RemoteSearchFoundMessages = std::function<void(const std::vector<mail::MFLibraryMessageRef>& messages)>;
using RemoteSearchStopEarly = std::function<void()>;
using RemoteSearchFinishedSource = std::function<void(const MiniMallSourceRef& source)>;

class RemoteSearchCoordinator : public RemoteSearchOperationDelegate,
                                public std::enable_shared_from_this<RemoteSearchCoordinator> {
public:
    static constexpr size_t kMaxConcurrentSourceOperations = 4;

    static std::shared_ptr<RemoteSearchCoordinator> initWithAccountSearchContextLogIdentifierProgress(
        mail::MailAccountRef account, SourceSearchContextRef context, const std::string& logIdentifier,
        gnd::GndProgressRef progress);

    const mail::MailAccountRef& account() const { return account_; }
    const SourceSearchContextRef& searchContext() const { return searchContext_; }
    const std::string& logPrefix() const { return logPrefix_; }
    const gnd::GndProgressRef& progress() const { return progress_; }
    bool foundResults() const { return foundResults_.load(); }
    bool cancelled() const { return cancelled_.load(); }

    // Set by the owner before performSearch.
    void setNextSearchableSource(RemoteSearchNextSource block);
    void setFoundMessages(RemoteSearchFoundMessages block);
    void setStopEarly(RemoteSearchStopEarly block);
    void setFinishedSearchingSource(RemoteSearchFinishedSource block);

    // Searches the account's sources; returns when they are done. Blocks.
    void performSearch();
    // Queued source operations never start; a running one finishes its page
    // and reports nothing more.
    void cancel();

    bool remoteSearchOperationShouldStopEarly(RemoteSearchOperation& operation) override;
    void remoteSearchOperationDidFindResults(RemoteSearchOperation& operation, bool hasResult) override;

private:
    RemoteSearchCoordinator(mail::MailAccountRef account, SourceSearchContextRef context, const std::string& logIdentifier,
                            gnd::GndProgressRef progress);
    void _addSearchOperations(size_t count);

    mail::MailAccountRef account_;
    SourceSearchContextRef searchContext_;
    std::string logPrefix_;
    gnd::GndProgressRef progress_;
    gnd::GndOperationQueueRef workQueue_;
    // Counts the source operations not finished yet; waited on through the
    // dispatch library, so that the worker pool grows meanwhile.
    dispatch::GroupPtr running_ = dispatch::Group::create();
    std::recursive_mutex lock_;
    RemoteSearchNextSource nextSearchableSource_;
    RemoteSearchFoundMessages foundMessages_;
    RemoteSearchStopEarly stopEarly_;
    RemoteSearchFinishedSource finishedSearchingSource_;
    std::atomic<bool> foundResults_{false};
    std::atomic<bool> cancelled_{false};
};
using RemoteSearchCoordinatorRef = std::shared_ptr<RemoteSearchCoordinator>;

class RemoteSearchOperation : public gnd::GndOperation {
public:
    static constexpr uint32_t kPageLimit = 500;
    // A source is not continued once it yielded more than this.
    static constexpr uint64_t kMaxContinuedResultCount = 499;

    RemoteSearchOperation(MiniMallSourceRef source, SourceSearchContextRef context, std::string logPrefix,
                          gnd::GndProgressRef progress, std::weak_ptr<RemoteSearchOperationDelegate> delegate);

    const MiniMallSourceRef& source() const { return source_; }
    const SourceSearchContextRef& searchContext() const { return searchContext_; }
    const gnd::GndProgressRef& progress() const { return progress_; }

    void setFoundMessages(RemoteSearchFoundMessages block) { foundMessages_ = std::move(block); }
    void setStopEarly(RemoteSearchStopEarly block) { stopEarly_ = std::move(block); }
    void setFinishedSearchingSource(RemoteSearchFinishedSource block) { finishedSearchingSource_ = std::move(block); }

    void main() override;
    // Asks the page under way to stop fetching.
    void cancelMonitor() { monitor_->cancel(); }

private:
    void _emitFoundMessagesForResultTotalSearchResultCount(const MiniMallSourceSearchResult& result, uint64_t* total);
    // The context of the next page, or none when the source is done.
    SourceSearchContextRef _followUpContextForSearchContextSearchResultTotalSearchResultCount(
        const SourceSearchContextRef& context, const MiniMallSourceSearchResult& result, uint64_t total);

    MiniMallSourceRef source_;
    SourceSearchContextRef searchContext_;
    std::string logPrefix_;
    gnd::GndProgressRef progress_;
    std::weak_ptr<RemoteSearchOperationDelegate> delegate_;
    RemoteSearchFoundMessages foundMessages_;
    RemoteSearchStopEarly stopEarly_;
    RemoteSearchFinishedSource finishedSearchingSource_;
    // This operation's own: the error a page leaves on it is this page's,
    // and cancelling it stops the page's fetches.
    std::shared_ptr<mail::MFActivityMonitor> monitor_ = mail::MFActivityMonitor::create();
};

} // namespace tessel::quillon
