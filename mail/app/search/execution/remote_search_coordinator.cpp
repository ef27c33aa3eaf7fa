/*
 * Searches the sources of an account remotely, several at a time, each in its own queued
 * operation. performSearch() draws the first sources and blocks; an operation fetches page after
 * page and reports each result to the coordinator, which answers by drawing another source. A
 * group counts the unfinished operations and releases performSearch() when none is left. One lock
 * guards the blocks, the drawing of sources and cancellation, while two flags tell all threads
 * that the search was cancelled or that a source has returned a result.
 */
#include "mail/app/search/execution/remote_search_coordinator.h"

#include <set>

#include "mail/app/background/upkeep/mf_diagnostic.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/search/execution/search_manager.h"
#include "platform/kdebug/kdebug.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_activity_monitor.h"

namespace tessel::quillon {
namespace {

const log::Logger& remoteLog() {
    static const log::Logger logger("com.corvex.mail", "RemoteSearch");
    return logger;
}

constexpr const char* kTag = "#search-manager";

} // namespace

// ---------------------------------------------------------------------------
// RemoteSearchCoordinator

std::shared_ptr<RemoteSearchCoordinator> RemoteSearchCoordinator::initWithAccountSearchContextLogIdentifierProgress(
    mail::MailAccountRef account, SourceSearchContextRef context, const std::string& logIdentifier,
    gnd::GndProgressRef progress) {
    // The coordinator must be owned by a shared_ptr: weak_from_this() supplies the operations'
    // delegate and would be empty without an owner.
    return std::shared_ptr<RemoteSearchCoordinator>(
        new RemoteSearchCoordinator(std::move(account), std::move(context), logIdentifier, std::move(progress)));
}

// Identifier "7" and account id "A1" give the prefix "[7-A1]", which the operations put in their
// log lines too.
RemoteSearchCoordinator::RemoteSearchCoordinator(mail::MailAccountRef account, SourceSearchContextRef context,
                                                 const std::string& logIdentifier, gnd::GndProgressRef progress)
    : account_(std::move(account)),
      searchContext_(std::move(context)),
      logPrefix_("[" + logIdentifier + "-" + (account_ ? account_->uniqueId() : std::string("(null)")) + "]"),
      progress_(std::move(progress)),
      workQueue_(gnd::GndOperationQueue::create("com.corvex.quillon.remotesearchcoordinator.workqueue",
                                                dispatch::QoS::UserInitiated, kMaxConcurrentSourceOperations)) {}

// Set the blocks before performSearch(): an operation is given the ones present when it is made,
// so a later change misses those already queued.
void RemoteSearchCoordinator::setNextSearchableSource(RemoteSearchNextSource block) {
    std::lock_guard lock(lock_);
    nextSearchableSource_ = std::move(block);
}

void RemoteSearchCoordinator::setFoundMessages(RemoteSearchFoundMessages block) {
    std::lock_guard lock(lock_);
    foundMessages_ = std::move(block);
}

void RemoteSearchCoordinator::setStopEarly(RemoteSearchStopEarly block) {
    std::lock_guard lock(lock_);
    stopEarly_ = std::move(block);
}

void RemoteSearchCoordinator::setFinishedSearchingSource(RemoteSearchFinishedSource block) {
    std::lock_guard lock(lock_);
    finishedSearchingSource_ = std::move(block);
}

// Blocks the calling thread until the group is empty, so cancel() has to come from elsewhere.
void RemoteSearchCoordinator::performSearch() {
    remoteLog().info("%s %{public}s begin %lu remote searches", kTag, logPrefix_,
                     static_cast<unsigned long>(progress_ ? progress_->totalUnitCount() : 0));
    kdebug::trace(0x2B8E04D8);
    _addSearchOperations(kMaxConcurrentSourceOperations);
    // Each finished page pulls the next source in, so the queue empties
    // only once the supplier has none left (or the search was cancelled).
    running_->wait();
    kdebug::trace(0x2B8E04DC);
    remoteLog().info("%s %{public}s %{public}s %lld/%lld remote searches", kTag, logPrefix_,
                     cancelled_.load() ? "cancelled after finishing" : "finished",
                     static_cast<long long>(progress_ ? progress_->completedUnitCount() : 0),
                     static_cast<long long>(progress_ ? progress_->totalUnitCount() : 0));
}

void RemoteSearchCoordinator::cancel() {
    // Under the lock that draws sources, so no operation is added after it.
    std::lock_guard lock(lock_);
    cancelled_.store(true);
    // An operation in the middle of a fetch looks at isCancelled() only once the fetch returns, so
    // its monitor is cancelled as well as the operation itself.
    for (const auto& operation : workQueue_->operations())
        if (auto search = std::dynamic_pointer_cast<RemoteSearchOperation>(operation)) search->cancelMonitor();
    workQueue_->cancelAllOperations();
}

// Queues one operation per source drawn, up to `count`; a null source ends the draw. With two
// sources left and a count of 4, the third turn gets null and two operations are queued.
void RemoteSearchCoordinator::_addSearchOperations(size_t count) {
    // One thread at a time draws from the supplier.
    std::lock_guard lock(lock_);
    for (size_t i = 0; i < count; ++i) {
        // A cancelled coordinator starts nothing more.
        if (cancelled_.load()) return;
        MiniMallSourceRef source = nextSearchableSource_ ? nextSearchableSource_() : nullptr;
        if (!source) return;
        auto child = gnd::GndProgress::progressWithTotalUnitCount(1);
        // One unit of the parent progress stands for one source, however many pages it takes.
        if (progress_) progress_->addChildWithPendingUnitCount(child, 1);
        // The delegate is weak because the coordinator holds the queue and the queue its
        // operations: a strong one would close a cycle.
        auto operation = std::make_shared<RemoteSearchOperation>(source, searchContext_, logPrefix_, child,
                                                                 std::weak_ptr<RemoteSearchOperationDelegate>(weak_from_this()));
        operation->setFoundMessages(foundMessages_);
        operation->setStopEarly(stopEarly_);
        operation->setFinishedSearchingSource(finishedSearchingSource_);
        // Entered before the operation is queued, since it may finish at once and would then leave
        // first. When a running operation's report led here, its own entry is still held, so the
        // count can't touch zero between two sources.
        running_->enter();
        auto group = running_;
        // The observer holds the group and not the coordinator, so it can leave the group without
        // needing the coordinator alive.
        operation->observeFinished([group](bool finished) {
            if (finished) group->leave();
        });
        workQueue_->addOperation(operation);
    }
}

// Until some source has returned a result, even one without messages, the context's block isn't
// asked and the search goes on.
bool RemoteSearchCoordinator::remoteSearchOperationShouldStopEarly(RemoteSearchOperation& operation) {
    (void)operation;
    if (!foundResults_.load() || !searchContext_) return false;
    const auto& block = searchContext_->shouldStopSearching();
    return block && block();
}

// Has to run on the operation's thread, inside the monitor scope main() opens, for
// currentMonitor() to hold the error of this very fetch. An error counts only when there is no
// result at all.
void RemoteSearchCoordinator::remoteSearchOperationDidFindResults(RemoteSearchOperation& operation, bool hasResult) {
    if (hasResult) {
        foundResults_.store(true);
    } else if (auto error = mail::MFActivityMonitor::currentMonitor()->error()) {
        const bool suppress = searchContext_ && searchContext_->shouldSuppressErrors();
        remoteLog().error("%s source: %@, error: %@ shouldSuppressErrors: %d", kTag,
                          operation.source() ? operation.source()->description() : std::string("(null)"),
                          error->description(), suppress ? 1 : 0);
        if (account_ && !suppress) {
            MFDiagnostic::sharedManager()->submitMailCannotGetMailErrorForAccountSubmitNetworkDiags(error, account_, true);
            if (auto services = MailAppServices::shared())
                services->displayErrorForAccountMode(error, account_, ErrorDisplayModeOnce);
        }
    }
    // Runs after a failure too, so one failing source doesn't hold up the rest. It runs per page:
    // a source of three pages draws up to three others, which wait in the queue for a free slot.
    _addSearchOperations(1);
}

// ---------------------------------------------------------------------------
// RemoteSearchOperation

RemoteSearchOperation::RemoteSearchOperation(MiniMallSourceRef source, SourceSearchContextRef context,
                                             std::string logPrefix, gnd::GndProgressRef progress,
                                             std::weak_ptr<RemoteSearchOperationDelegate> delegate)
    : source_(std::move(source)),
      searchContext_(std::move(context)),
      logPrefix_(std::move(logPrefix)),
      progress_(std::move(progress)),
      delegate_(std::move(delegate)) {}

void RemoteSearchOperation::main() {
    if (isCancelled()) return;
    auto delegate = delegate_.lock();
    // Stopping here reports no result, so this operation draws no successor; those already queued
    // ask the same question when they start.
    if (delegate && delegate->remoteSearchOperationShouldStopEarly(*this)) {
        if (stopEarly_) stopEarly_();
        return;
    }
    mail::MFActivityMonitor::Scope scope(monitor_);
    const std::string sourceText = source_ ? source_->description() : std::string("(null)");
    remoteLog().info("%s %{public}s begin search on source %@", kTag, logPrefix_, sourceText);
    SourceSearchContextRef context = searchContext_;
    uint64_t total = 0;
    // One turn per page. A failed fetch gives a null result, which makes the follow-up null and
    // ends the loop; the finished block and the progress unit below still run then, and after a
    // cancel during the loop.
    while (context) {
        prim::Ref<prim::Error> error;
        MiniMallSourceSearchResult result =
            source_ ? source_->storeSearchResultUsingSearchContextLimitError(context, kPageLimit, &error) : nullptr;
        if (error) remoteLog().error("%s %{public}s fetchError: %@", kTag, logPrefix_, error->description());
        _emitFoundMessagesForResultTotalSearchResultCount(result, &total);
        context = _followUpContextForSearchContextSearchResultTotalSearchResultCount(context, result, total);
    }
    remoteLog().info("%s %{public}s finished search on source %p, countOfSearchResults:%lu isCancelled:%s", kTag,
                     logPrefix_, static_cast<const void*>(source_.get()), static_cast<unsigned long>(total),
                     isCancelled() ? "YES" : "NO");
    if (finishedSearchingSource_) finishedSearchingSource_(source_);
    if (progress_) progress_->setCompletedUnitCount(1);
}

void RemoteSearchOperation::_emitFoundMessagesForResultTotalSearchResultCount(const MiniMallSourceSearchResult& result,
                                                                             uint64_t* total) {
    if (isCancelled()) return;
    // Told before the page's messages are loaded, so the next source can start in the meantime.
    if (auto delegate = delegate_.lock()) delegate->remoteSearchOperationDidFindResults(*this, result != nullptr);
    if (!result || result->count() == 0) return;
    result->enumerateMailboxesAndRemoteIDsUsingBlock(
        [&](const mail::MFMailboxUidRef& mailbox, const std::vector<std::string>& remoteIDs) {
            if (!source_ || !mailbox) return;
            // The set drops repeated IDs: "7", "7", "9" asks for two messages. The total then
            // grows by the messages the source returned, not by the IDs listed.
            const std::set<std::string> ids(remoteIDs.begin(), remoteIDs.end());
            auto messages = source_->copyMessagesWithRemoteIDsOptionsInMailbox(ids, kSearchMessageLoadOptions, mailbox);
            if (foundMessages_) foundMessages_(messages);
            *total += messages.size();
        });
}

SourceSearchContextRef RemoteSearchOperation::_followUpContextForSearchContextSearchResultTotalSearchResultCount(
    const SourceSearchContextRef& context, const MiniMallSourceSearchResult& result, uint64_t total) {
    const std::optional<int64_t> offset = result ? result->continueOffset() : std::nullopt;
    // The total covers all pages of this source so far. The comparison is strict: a total equal to
    // the maximum still continues if the result has an offset.
    if (total > kMaxContinuedResultCount || !offset || isCancelled()) {
        remoteLog().info("%s %{public}s source %p found %lu messages, will stop", kTag, logPrefix_,
                         static_cast<const void*>(source_.get()), static_cast<unsigned long>(total));
        return nullptr;
    }
    remoteLog().info("%s %{public}s source %p found %lu messages, will continue searching with offset %{public}lld", kTag,
                     logPrefix_, static_cast<const void*>(source_.get()), static_cast<unsigned long>(total),
                     static_cast<long long>(*offset));
    // Other operations search with the same context, so the offset goes into a copy: an offset of
    // 200 moves this source alone to its next page.
    auto next = context->mutableCopy();
    next->setOffset(offset);
    return next->copy();
}

} // namespace tessel::quillon
