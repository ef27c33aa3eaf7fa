/*
 * Runs searches over the local library and the accounts' servers, and reports matches to a
 * delegate under a numeric identifier. A full search goes onto the work queue and splits into a
 * local half and one piece of work per account, all counted in the operation's dispatch group,
 * while its main blocks until the group empties or the search is cancelled. A synchronous search
 * runs just the local half on the caller's thread. The manager's map of running searches is the
 * shared state: an operation enters it before it starts, and leaves it when it finishes or is
 * cancelled. Operations hold the manager weakly, and a cancelled one reports nothing more to the
 * delegate.
 */
#include "mail/app/search/execution/search_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "mail/app/mailboxes/favorites_manager.h"
#include "mail/app/model/mailbox_frecency_controller.h"
#include "mail/app/model/mailbox_source.h"
#include "mail/app/model/mf_message_criterion_quillon.h"
#include "mail/app/model/mf_programming_error.h"
#include "mail/app/model/threaded_mini_mall_source.h"
#include "mail/app/search/execution/message_search_results_consumer.h"
#include "mail/app/search/execution/remote_search_coordinator.h"
#include "mail/app/search/execution/search_results_verifier.h"
#include "platform/kdebug/kdebug.h"
#include "platform/log/log.h"
#include "platform/mailengine/mf_network_controller.h"

namespace tessel::quillon {
namespace {

const log::Logger& searchLog() {
    static const log::Logger logger("com.corvex.mail", "SearchManager");
    return logger;
}

constexpr const char* kTag = "#search-manager";

// Identifiers of full searches, process-wide; the first is 0.
std::atomic<int64_t> gNextSearchIdentifier{0};

const char* yesNo(bool v) { return v ? "YES" : "NO"; }

// A progress already complete, standing for units whose work there is none of.
gnd::GndProgressRef completedProgress() {
    auto p = gnd::GndProgress::progressWithTotalUnitCount(1);
    p->setCompletedUnitCount(1);
    return p;
}

// True as soon as one mailbox of either list equals one of the other. Null entries match nothing,
// not even each other, and an empty list shares nothing.
bool sharesMailbox(const std::vector<mail::MFMailboxUidRef>& a, const std::vector<mail::MFMailboxUidRef>& b) {
    for (const auto& x : a)
        for (const auto& y : b)
            if (x && y && x->isEqual(*y)) return true;
    return false;
}

bool containsMailbox(const std::vector<mail::MFMailboxUidRef>& list, const mail::MFMailboxUid& mailbox) {
    return std::any_of(list.begin(), list.end(), [&](const auto& m) { return m && m->isEqual(mailbox); });
}

} // namespace

// ---------------------------------------------------------------------------
// SearchManager

std::shared_ptr<SearchManager> SearchManager::initWithLibraryPrimarySources(mail::MFMailMessageLibraryRef library,
                                                                            std::vector<MiniMallSourceRef> sources) {
    MF_PARAMETER_ASSERT(library);
    return std::shared_ptr<SearchManager>(new SearchManager(std::move(library), std::move(sources)));
}

SearchManager::SearchManager(mail::MFMailMessageLibraryRef library, std::vector<MiniMallSourceRef> sources)
    : library_(std::move(library)),
      sources_(std::move(sources)),
      workQueue_(gnd::GndOperationQueue::create("com.corvex.quillon.searchmanager", dispatch::QoS::UserInitiated, 4)) {}

// The first pass cancels what the map holds. The second takes operations still on the queue that
// have already left the map, such as one cancelled by identifier whose main has yet to return.
// Cancelling an operation twice is expected here: the second time its monitor list is already
// gone. By now the operations' weak references to this manager no longer lock.
SearchManager::~SearchManager() {
    cancelAllSearches();
    for (auto& operation : workQueue_->operations())
        if (auto search = std::dynamic_pointer_cast<SearchOperation>(operation)) search->cancel();
}

// The delegate is held weakly, so this can return null. The strong reference it gives out keeps
// the delegate alive during a call that is made after delegateLock_ is released.
std::shared_ptr<SearchManagerDelegate> SearchManager::delegate() const {
    std::lock_guard lock(delegateLock_);
    return delegate_.lock();
}

void SearchManager::setDelegate(std::weak_ptr<SearchManagerDelegate> delegate) {
    std::lock_guard lock(delegateLock_);
    delegate_ = std::move(delegate);
}

// Counts the searches in the map. A cancelled search leaves it at once, so it is not counted
// although its work may still be winding down.
size_t SearchManager::searchCount() const {
    std::lock_guard lock(lock_);
    return searches_.size();
}

// Waits for queued full searches. A synchronous local search runs outside the queue and is not
// waited for.
void SearchManager::waitUntilAllSearchesAreFinished() { workQueue_->waitUntilAllOperationsAreFinished(); }

// Picks what a search is limited to. No value means no limit: the operation then gets no sources
// criterion, and its remote half goes through each account's own mailboxes. Referenced mailboxes
// replace the manager's sources, even when all mail was asked for, and referenced conversations
// then narrow whatever list is in place.
SearchSources SearchManager::_sourcesForSearchContext(const SourceSearchContext& context) const {
    SearchSources sources;
    if (!context.shouldSearchAllMail()) sources = sources_;
    auto mailboxes = context.referencedMailboxes();
    if (mailboxes && !mailboxes->empty()) {
        std::vector<MiniMallSourceRef> byMailbox;
        for (const auto& mailbox : *mailboxes)
            if (auto source = MailboxSource::initWithMailbox(mailbox, library_)) byMailbox.push_back(source);
        sources = std::move(byMailbox);
    }
    auto conversations = context.referencedConversations();
    // Conversations are applied just when there is a source list to narrow; with all mail and no
    // referenced mailbox the result stays without value. With mailboxes A and B and conversations
    // 7 and 9 the list becomes A/7, A/9, B/7, B/9.
    if (conversations && !conversations->empty() && sources) {
        std::vector<MiniMallSourceRef> threaded;
        for (const auto& source : *sources)
            for (int64_t conversation : *conversations) // a set: ascending
                if (auto t = ThreadedMiniMallSource::initWithSourceConversationID(source, conversation))
                    threaded.push_back(t);
        sources = std::move(threaded);
    }
    return sources;
}

SearchIdentifier SearchManager::_addSearchOperation(const std::shared_ptr<SearchOperation>& operation) {
    if (!operation) return nullptr;
    auto identifier = std::make_shared<const int64_t>(gNextSearchIdentifier.fetch_add(1));
    // The identifier and the map entry must be in place before the operation is queued. It may run
    // and finish on another thread at once, and _finishedSearchOperation needs the identifier to
    // report the end and remove the entry; an entry made afterwards would stay in the map.
    operation->setIdentifier(identifier);
    {
        std::lock_guard lock(lock_);
        searches_[*identifier] = operation;
    }
    workQueue_->addOperation(operation);
    return identifier;
}

// Returns as soon as the search is queued, so it may already be running when the caller gets the
// progress. The identifier on the progress is the one to pass to cancelSearchWithIdentifier. A
// null context gives a null progress.
SearchProgressRef SearchManager::fullSearchUsingSearchContext(const SourceSearchContextRef& context) {
    if (!context) return nullptr;
    auto operation = FullSearchOperation::fullSearchForManagerSearchContextSourcesLibrary(
        shared_from_this(), context, _sourcesForSearchContext(*context), library_);
    auto identifier = _addSearchOperation(operation);
    auto progress = operation->progress();
    progress->setIdentifier(identifier);
    return progress;
}

void SearchManager::synchronousLocalSearchUsingContextWithIdentifier(const SourceSearchContextRef& context,
                                                                     const SearchIdentifier& identifier) {
    if (!context) return;
    auto operation = LocalSearchOperation::localSearchForManagerSearchContextSourcesLibrary(
        shared_from_this(), context, _sourcesForSearchContext(*context), library_);
    operation->setIdentifier(identifier);
    // The caller chooses this identifier. Without one the search is not entered in the map, so it
    // cannot be cancelled by identifier; with one already in use, the new operation takes over the
    // entry.
    if (identifier) {
        std::lock_guard lock(lock_);
        searches_[*identifier] = operation;
    }
    // Called directly instead of being queued, so the search and its finish report happen on the
    // calling thread before this returns.
    operation->main();
}

// An unknown or null identifier does nothing, which covers a search that has already finished or
// was cancelled before. The entry is taken out under the lock, but the operation is cancelled
// after the lock is released, because cancelling runs code of other objects that may call back
// into the manager.
void SearchManager::cancelSearchWithIdentifier(const SearchIdentifier& identifier) {
    if (!identifier) return;
    std::shared_ptr<SearchOperation> operation;
    {
        std::lock_guard lock(lock_);
        auto it = searches_.find(*identifier);
        if (it == searches_.end()) return;
        operation = it->second;
        searches_.erase(it);
    }
    // The manager is detached first, so that the operation's main finds none when it wakes from
    // the cancel and sends no finish report.
    operation->clearManager();
    operation->cancel();
}

void SearchManager::cancelAllSearches() {
    std::map<int64_t, std::shared_ptr<SearchOperation>> searches;
    {
        std::lock_guard lock(lock_);
        // Swapping empties the map in one step and lets the cancelling happen without the lock. A
        // search added after the swap is not affected.
        searches.swap(searches_);
    }
    for (auto& [id, operation] : searches) {
        operation->clearManager();
        operation->cancel();
    }
}

void SearchManager::_searchOperationFoundMessagesShouldWait(SearchOperation& operation, const SearchMessages& messages,
                                                            bool shouldWait) {
    // An operation's thread may have fetched the manager just before it was detached, so the
    // cancelled state is tested here as well before the delegate hears of messages.
    if (operation.isCancelled()) return;
    if (auto d = delegate())
        d->searchManagerFoundMessagesForSearchWithIdentifierShouldWait(*this, messages, operation.identifier(), shouldWait);
}

// Called by an operation's main at its end. A cancelled search gives the delegate no notice, but
// its map entry is removed all the same; this matters for a search that cancelled itself, for
// example by stopping early, and so was not removed by the manager.
void SearchManager::_finishedSearchOperation(SearchOperation& operation) {
    const bool cancelled = operation.isCancelled();
    searchLog().info("%s FinishedSearchOperation identifier:%{public}s isCancelled:%s", kTag, operation.identifierText(),
                     yesNo(cancelled));
    if (!cancelled)
        if (auto d = delegate()) d->searchManagerFinishedSearchWithIdentifier(*this, operation.identifier());
    if (auto identifier = operation.identifier()) {
        std::lock_guard lock(lock_);
        auto it = searches_.find(*identifier);
        // The pointer is compared because a synchronous search may have taken over the identifier.
        // An older operation that ends later must not remove the newer one's entry.
        if (it != searches_.end() && it->second.get() == &operation) searches_.erase(it);
    }
}

// ---------------------------------------------------------------------------
// SearchOperation

SearchOperation::SearchOperation(const char* kind, const std::shared_ptr<SearchManager>& manager,
                                 mail::MFMailMessageLibraryRef library, SearchSources sources,
                                 const SourceSearchContextRef& context)
    : manager_(manager), library_(std::move(library)), sources_(std::move(sources)) {
    searchContext_ = context ? context->copy() : nullptr;
    if (searchContext_ && searchContext_->criterion()) {
        // The server context is the same search with its criterion replaced by the form servers
        // can answer. If there is no such form, serverSearchContext_ stays null, and a full search
        // then has no remote half.
        if (auto server = MFMailServerSideCriterion(*searchContext_->criterion())) {
            auto serverContext = searchContext_->mutableCopy();
            serverContext->setCriterion(server);
            serverSearchContext_ = serverContext->copy();
        }
    }
    group_ = dispatch::Group::create();
    char label[96];
    // The object's address goes into the label, so that the queues of operations alive at the same
    // time can be told apart.
    std::snprintf(label, sizeof label, "%s.%p", kind, static_cast<const void*>(this));
    queue_ = dispatch::Queue::create(label, dispatch::QueueKind::Concurrent,
                                     dispatch::Queue::global(dispatch::QoS::UserInitiated));
    sourcesCriterion_ = baseCriterionFromSources(sources_);
}

SearchOperation::~SearchOperation() = default;

// Null once the manager is gone or has been detached by clearManager. Worker threads call this
// while another thread may be cancelling, hence the lock; callers should keep the returned
// reference for the whole call they make on it.
std::shared_ptr<SearchManager> SearchOperation::manager() const {
    std::lock_guard lock(managerLock_);
    return manager_.lock();
}

void SearchOperation::clearManager() {
    std::lock_guard lock(managerLock_);
    manager_.reset();
}

SearchIdentifier SearchOperation::identifier() const {
    std::lock_guard lock(identifierLock_);
    return identifier_;
}

void SearchOperation::setIdentifier(SearchIdentifier identifier) {
    std::lock_guard lock(identifierLock_);
    identifier_ = std::move(identifier);
}

std::string SearchOperation::identifierText() const {
    auto id = identifier();
    return id ? std::to_string(*id) : std::string("(null)");
}

// cancel and waitForFinishOrCancel both ask for the progress, so a subclass that uses them has to
// override this.
SearchProgressRef SearchOperation::progress() const {
    MFProgrammingError("-[SearchOperation progress]: unrecognized selector sent to instance; subclasses provide their progress");
}

// Sources are alternatives, so their criteria are joined with "or": inbox and archive give (inbox
// or archive). A source without an equivalent criterion is logged and adds nothing.
// runLocalLibrarySearch joins the result to the search's own criterion with "and".
mail::MFMessageCriterionRef SearchOperation::baseCriterionFromSources(const SearchSources& sources) {
    if (!sources) return nullptr;
    std::vector<mail::MFMessageCriterionRef> criteria;
    for (const auto& source : *sources) {
        if (!source) continue;
        if (auto c = source->equivalentCriterion())
            criteria.push_back(std::move(c));
        else
            searchLog().notice("#Warning source has no equivalent criterion! %@", source->description());
    }
    // No source to limit the search: there is no sources criterion, rather
    // than an or of nothing that would match nothing.
    if (criteria.empty()) return nullptr;
    return mail::MFMessageCriterion::orCompoundCriterionWithCriteria(std::move(criteria));
}

void SearchOperation::_monitorWork(const dispatch::Block& block) {
    // Tested again because work accepted by performAsync may start long after it was posted; if
    // the search was cancelled in between, the block is dropped here.
    if (isCancelled()) return;
    // The thread's monitor for this work; it goes when the work is done.
    auto monitor = mail::MFActivityMonitor::create();
    mail::MFActivityMonitor::Scope scope(monitor);
    // If cancelMonitors has run since the test above, the block still runs, but with a monitor
    // that registerMonitor has already cancelled.
    registerMonitor(monitor);
    block();
    unregisterMonitor(monitor);
}

// Work posted here is counted in the group from the moment it is posted. A block may therefore
// post more work, as performRemoteSearches does for each account: the new work is counted before
// the posting block ends, so the group cannot empty in between. The captured reference keeps the
// operation alive until the block has run.
void SearchOperation::performAsync(dispatch::Block block) {
    if (isCancelled()) return;
    auto self = std::static_pointer_cast<SearchOperation>(shared_from_this());
    group_->async(queue_, [self, block = std::move(block)] { self->_monitorWork(block); });
}

void SearchOperation::afterDelayPerform(double seconds, dispatch::Block block) {
    if (isCancelled()) return;
    auto self = std::static_pointer_cast<SearchOperation>(shared_from_this());
    // The delayed block is not posted through the group, so it is counted by hand. Each enter
    // needs its leave, which is why leave follows _monitorWork even when that drops the block
    // because of a cancel; without it the group would not empty.
    group_->enter();
    queue_->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)),
                       [self, block = std::move(block)] {
                           self->_monitorWork(block);
                           self->group_->leave();
                       });
}

// monitors_ without a value means that cancelMonitors has run. A monitor that comes later is
// cancelled here instead of stored, so whichever thread takes the lock first, no monitor slips
// past a cancel.
void SearchOperation::registerMonitor(const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    bool cancelNow = false;
    {
        std::lock_guard lock(monitorLock_);
        if (monitors_)
            monitors_->push_back(monitor);
        else
            cancelNow = true;
    }
    if (cancelNow) monitor->cancel();
}

void SearchOperation::unregisterMonitor(const std::shared_ptr<mail::MFActivityMonitor>& monitor) {
    std::lock_guard lock(monitorLock_);
    if (monitors_) monitors_->erase(std::remove(monitors_->begin(), monitors_->end(), monitor), monitors_->end());
}

void SearchOperation::cancelMonitors() {
    std::vector<std::shared_ptr<mail::MFActivityMonitor>> monitors;
    {
        std::lock_guard lock(monitorLock_);
        // The list is moved out and the member reset under one lock, which also marks the
        // operation for registerMonitor. The monitors are cancelled afterwards without the lock,
        // so code they run may unregister a monitor. A second call finds no list and cancels
        // nothing.
        if (monitors_) monitors = std::move(*monitors_);
        monitors_.reset();
    }
    for (auto& m : monitors) m->cancel();
}

// Says nothing about why: the waiter wakes and tests its conditions again. Whoever signals must
// therefore have changed the state beforehand.
void SearchOperation::signal() { wake_->signal(); }

// Blocks until the group is empty, the search is cancelled or its progress is finished. The first
// pieces of work must be posted before this call, because an empty group notifies at once and the
// wait would end immediately. That same behaviour lets a search with neither half return without
// hanging.
void SearchOperation::waitForFinishOrCancel() {
    // Work on this queue is counted in the group, so a block that waited here would be waiting for
    // itself to end.
    if (queue_->isCurrent())
        MFProgrammingError("-[SearchOperation waitForFinishOrCancel]: must not be called on the operation's own queue");
    // The notification holds the operation weakly, because after a cancel the wait returns while
    // work may still be running, and the operation need not live on just for this notice.
    std::weak_ptr<SearchOperation> weak = std::static_pointer_cast<SearchOperation>(shared_from_this());
    group_->notify(dispatch::Queue::global(dispatch::QoS::UserInitiated), [weak] {
        if (auto self = weak.lock()) {
            {
                std::lock_guard lock(self->conditionLock_);
                self->groupEmptied_ = true;
            }
            self->signal();
        }
    });
    auto progress = this->progress();
    for (;;) {
        {
            // The conditions are tested before the first wait and after each wake, since a signal
            // alone does not tell that the search is over.
            std::lock_guard lock(conditionLock_);
            if (groupEmptied_ || isCancelled() || (progress && progress->isFinished())) return;
        }
        wake_->wait();
    }
}

// The order matters. Cancelling the monitors stops fetches under way, and the base call sets the
// state that isCancelled reads. The signal has to come after that, otherwise the waiter could
// wake, find nothing changed and go back to waiting.
void SearchOperation::cancel() {
    cancelMonitors();
    gnd::GndOperation::cancel();
    if (auto p = progress()) p->cancel();
    signal();
    searchLog().info("%s <%{public}s: %p> Cancelled search with identifier:%{public}s", kTag, className(),
                     static_cast<const void*>(this), identifierText());
}

void SearchOperation::runLocalLibrarySearch(const gnd::GndProgressRef& parent) {
    std::vector<mail::MFMessageCriterionRef> all;
    if (searchContext_ && searchContext_->criterion()) all.push_back(searchContext_->criterion());
    if (sourcesCriterion_) all.push_back(sourcesCriterion_);
    // This test must stay ahead of the deleted and journaled criteria added below. With those in
    // the list it would never be empty, and a search without criterion or sources would return the
    // whole library instead of nothing.
    if (all.empty()) {
        if (parent) parent->addChildWithPendingUnitCount(completedProgress(), 1);
        return;
    }
    all.push_back(mail::MFMessageCriterion::messageIsDeletedCriterion(false));
    all.push_back(mail::MFMessageCriterion::messageIsJournaledCriterion(false));
    // With a search criterion C and sources A and B the query is: C and (A or B) and not deleted
    // and not journaled.
    auto compound = mail::MFMessageCriterion::andCompoundCriterionWithCriteria(std::move(all));
    auto consumer = std::make_shared<MessageSearchResultsConsumer>(
        std::static_pointer_cast<SearchOperation>(shared_from_this()));
    // The consumer's progress is attached before the query starts, so that the parent's unit
    // follows the search from its beginning.
    if (parent) parent->addChildWithPendingUnitCount(consumer->progress(), 1);
    library_->sendMessagesMatchingCriterionToOptions(compound.get(), *consumer, kSearchMessageLoadOptions);
    consumer->done();
}

// ---------------------------------------------------------------------------
// FullSearchOperation

std::shared_ptr<FullSearchOperation> FullSearchOperation::fullSearchForManagerSearchContextSourcesLibrary(
    const std::shared_ptr<SearchManager>& manager, const SourceSearchContextRef& context, SearchSources sources,
    mail::MFMailMessageLibraryRef library) {
    auto operation = std::shared_ptr<FullSearchOperation>(
        new FullSearchOperation(manager, std::move(library), std::move(sources), context));
    // The observer is added here and not in the constructor, because a weak reference can be taken
    // only once a shared pointer owns the object. It has to be weak: a strong one would keep the
    // operation alive through the notification center, and the destructor that removes the
    // observer would not run.
    std::weak_ptr<FullSearchOperation> weak = operation;
    operation->accountsObserver_ = gnd::GndNotificationCenter::defaultCenter().addObserverForName(
        MailApplicationDidChangeAccounts, nullptr, nullptr, [weak](const gnd::GndNotification&) {
            if (auto self = weak.lock()) self->accountsChanged();
        });
    return operation;
}

FullSearchOperation::FullSearchOperation(const std::shared_ptr<SearchManager>& manager, mail::MFMailMessageLibraryRef library,
                                         SearchSources sources, const SourceSearchContextRef& context)
    : SearchOperation("FullSearchOperation", manager, std::move(library), std::move(sources), context) {
    // The accounts are read once here, before the observer exists, so the list is filled from the
    // start; later changes arrive through accountsChanged.
    updateWithAccounts(mail::MailAccount::activeAccounts());
    int64_t units = 0;
    // The weights must match the pending units that the halves claim: 3 in performLocalSearch and
    // 2 in performRemoteSearches. A search with both has 5 units, so its local half is worth three
    // fifths; in airplane mode the total is 3.
    if (_shouldPerformLocalSearch()) units += 3;
    if (_shouldPerformRemoteSearch()) units += 2;
    progress_ = SearchProgress::progressWithTotalUnitCount(units);
}

FullSearchOperation::~FullSearchOperation() {
    if (accountsObserver_) gnd::GndNotificationCenter::defaultCenter().removeObserver(accountsObserver_);
}

bool FullSearchOperation::_shouldPerformLocalSearch() const {
    return !(searchContext_ && searchContext_->shouldSkipLocalSearch());
}

// Asks for airplane mode anew on each call, so the answer can change during a search.
bool FullSearchOperation::_shouldPerformRemoteSearch() const {
    if (searchContext_ && searchContext_->shouldSkipRemoteSearch()) return false;
    if (mail::MFNetworkController::sharedInstance().inAirplaneMode()) return false;
    return serverSearchContext_ != nullptr;
}

std::vector<mail::MailAccountRef> FullSearchOperation::accounts() const {
    std::lock_guard lock(accountsLock_);
    return accounts_;
}

// Accounts are compared by identifier, so another object for the same account still counts. An
// empty identifier, which stands for sources without an account, is never found.
bool FullSearchOperation::hasAccount(const std::string& uniqueId) const {
    if (uniqueId.empty()) return false;
    std::lock_guard lock(accountsLock_);
    return std::any_of(accounts_.begin(), accounts_.end(), [&](const auto& a) { return a->uniqueId() == uniqueId; });
}

void FullSearchOperation::accountsChanged() { updateWithAccounts(mail::MailAccount::activeAccounts()); }

// Local accounts are dropped, since they have no server to ask. If the list goes from A, B to B,
// C, A's running coordinator is cancelled and C is merely recorded: performRemoteSearches works
// from the list as it was when it ran.
void FullSearchOperation::updateWithAccounts(const std::vector<mail::MailAccountRef>& given) {
    std::vector<mail::MailAccountRef> accounts;
    for (const auto& a : given)
        if (a && !a->isLocalAccount()) accounts.push_back(a);
    std::vector<mail::MailAccountRef> old;
    {
        std::lock_guard lock(accountsLock_);
        // The new list is stored before coordinators are looked up. The other side records its
        // coordinator first and then asks hasAccount. So for a removed account, either this pass
        // finds the coordinator and cancels it, or the other side sees that the account is gone.
        old = std::exchange(accounts_, accounts);
    }
    std::lock_guard lock(coordinatorsLock_);
    for (const auto& a : old) {
        const bool kept =
            std::any_of(accounts.begin(), accounts.end(), [&](const auto& n) { return n->uniqueId() == a->uniqueId(); });
        if (kept) continue;
        auto it = coordinators_.find(a->uniqueId());
        if (it != coordinators_.end()) it->second->cancel();
    }
}

void FullSearchOperation::main() {
    const bool cancelled = isCancelled();
    const bool local = _shouldPerformLocalSearch();
    const bool remote = _shouldPerformRemoteSearch();
    searchLog().info("%s FullSearchOperation [%{public}s] cancelled:%s shouldPeformLocalSearch:%s "
                     "shouldPerformRemoteSearch:%s hasServerSearchContext:%s",
                     kTag, identifierText(), yesNo(cancelled), yesNo(local), yesNo(remote),
                     yesNo(serverSearchContext_ != nullptr));
    if (cancelled) return;
    auto self = std::static_pointer_cast<FullSearchOperation>(shared_from_this());
    // Both halves are posted before the wait begins and run side by side on the operation's
    // concurrent queue, while this thread blocks.
    if (local) performAsync([self] { self->performLocalSearch(); });
    if (remote) performAsync([self] { self->performRemoteSearches(); });
    waitForFinishOrCancel();
    if (auto m = manager()) m->_finishedSearchOperation(*this);
    // Tops up the progress, so that a search that ran to its end shows as complete even if some
    // child did not fill its units. A cancelled search keeps the count it had reached.
    if (!isCancelled()) progress_->setCompletedUnitCount(progress_->totalUnitCount());
}

// Coordinators are cancelled first, so that their queued source operations do not start while the
// rest is being stopped. The lock is released before the base call, which cancels the progress and
// may run a client's handler.
void FullSearchOperation::cancel() {
    {
        std::lock_guard lock(coordinatorsLock_);
        for (auto& [id, coordinator] : coordinators_) coordinator->cancel();
    }
    SearchOperation::cancel();
}

void FullSearchOperation::performLocalSearch() {
    searchLog().info("%s [%{public}s] begin local search with criterion:%@ sourcesCriterion:%@", kTag, identifierText(),
                     searchContext_ && searchContext_->criterion() ? searchContext_->criterion()->description() : "(null)",
                     sourcesCriterion_ ? sourcesCriterion_->description() : "(null)");
    kdebug::trace(0x2B8E04B0);
    // The time taken is logged just for searches that have a server half as well.
    const bool timed = _shouldPerformRemoteSearch();
    const auto start = std::chrono::steady_clock::now();
    // The local half's 3 units: one child of 1 unit, which the consumer's
    // progress fills (complete at once without a criterion).
    auto child = gnd::GndProgress::progressWithTotalUnitCount(1);
    progress_->addChildWithPendingUnitCount(child, 3);
    runLocalLibrarySearch(child);
    kdebug::trace(0x2B8E04B4);
    if (timed) {
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char text[96];
        std::snprintf(text, sizeof text, "%s [%s] local search operation completed", kTag, identifierText().c_str());
        searchLog().info("#Performance %@ : took %fs", std::string(text), took);
    }
}

// Groups the searchable sources by account in order of first appearance, which is why the result
// is a vector and not a map. Sources 1 (A), 2 (B), 3 (A) give A: 1, 3 and B: 2. Sources without an
// account share the empty identifier; their group is turned away later and its progress cancelled.
std::vector<std::pair<std::string, std::vector<MiniMallSourceRef>>> FullSearchOperation::_remoteSearchableSourcesByAccount()
    const {
    std::vector<std::pair<std::string, std::vector<MiniMallSourceRef>>> byAccount;
    if (!sources_) return byAccount;
    for (const auto& source : *sources_) {
        if (!source || !source->canFetchSearchResults() || !source->supportsSearch()) continue;
        auto account = source->accountForAutoFetch();
        const std::string id = account ? account->uniqueId() : std::string();
        auto it = std::find_if(byAccount.begin(), byAccount.end(), [&](const auto& e) { return e.first == id; });
        if (it == byAccount.end()) {
            byAccount.push_back({id, {}});
            it = std::prev(byAccount.end());
        }
        it->second.push_back(source);
    }
    return byAccount;
}

void FullSearchOperation::performRemoteSearches() {
    if (serverSearchContext_ && serverSearchContext_->timeoutDelay() > 0) {
        std::weak_ptr<SearchProgress> weakProgress = progress_;
        dispatch::Queue::global(dispatch::QoS::UserInitiated)
            ->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(
                             std::chrono::duration<double>(serverSearchContext_->timeoutDelay())),
                         [weakProgress] {
                             // Marks and cancels the progress only; the client's
                             // cancellation handler ends the search.
                             if (auto progress = weakProgress.lock()) {
                                 // Marked before the cancel, so that a cancellation handler can
                                 // already tell a timeout from a cancel by the user.
                                 progress->setDidTimeout();
                                 progress->cancel();
                             }
                         });
    }
    auto byAccount = _remoteSearchableSourcesByAccount();
    searchLog().info("%s [%{public}s] begin remote searches countOfSearchableSources:%lu", kTag, identifierText(),
                     static_cast<unsigned long>(byAccount.size()));
    if (!byAccount.empty()) {
        // The remote half's 2 units are split evenly among the accounts. With two accounts each is
        // worth 1 of the search's 5 units, however many sources it has.
        auto child = gnd::GndProgress::progressWithTotalUnitCount(static_cast<int64_t>(byAccount.size()));
        progress_->addChildWithPendingUnitCount(child, 2);
        for (const auto& [accountID, sources] : byAccount)
            child->addChildWithPendingUnitCount(_performRemoteSearchesWithSourcesAccountID(sources, accountID), 1);
        return;
    }
    auto accounts = this->accounts();
    // Searching whole accounts is for a search without a source list. If there is a list but none
    // of its sources can be searched on a server, the remote half ends below with its units
    // completed.
    if (!sources_ && !accounts.empty()) {
        auto child = gnd::GndProgress::progressWithTotalUnitCount(static_cast<int64_t>(accounts.size()));
        progress_->addChildWithPendingUnitCount(child, 2);
        for (const auto& account : accounts) child->addChildWithPendingUnitCount(_performRemoteSearchesForAccount(account), 1);
        return;
    }
    // No server search: its units are done.
    progress_->addChildWithPendingUnitCount(completedProgress(), 2);
}

// The coordinator gets the server form of the context, so what it finds may go beyond the search
// and has to be filtered before it is reported.
std::shared_ptr<RemoteSearchCoordinator> FullSearchOperation::makeCoordinator(const mail::MailAccountRef& account,
                                                                              const gnd::GndProgressRef& progress) {
    return RemoteSearchCoordinator::initWithAccountSearchContextLogIdentifierProgress(account, serverSearchContext_,
                                                                                    identifierText(), progress);
}

// Returns the progress at once, so the caller can attach it, and does the work later on the
// operation's queue.
gnd::GndProgressRef FullSearchOperation::_performRemoteSearchesWithSourcesAccountID(
    const std::vector<MiniMallSourceRef>& sources, const std::string& accountID) {
    auto progress = gnd::GndProgress::progressWithTotalUnitCount(static_cast<int64_t>(sources.size()));
    auto self = std::static_pointer_cast<FullSearchOperation>(shared_from_this());
    performAsync([self, sources, accountID, progress] {
        auto account = accountID.empty() ? nullptr : mail::MailAccount::accountWithUniqueId(accountID);
        // The account is checked when the block runs, as it may have been removed since the
        // sources were grouped. The empty identifier also ends here.
        if (!account || !self->hasAccount(accountID)) {
            progress->cancel();
            return;
        }
        auto coordinator = self->makeCoordinator(account, progress);
        coordinator->setFinishedSearchingSource([](const MiniMallSourceRef& source) {
            if (source) source->close();
        });
        // The list and the position are shared pointers because the supplier is kept and called
        // again after this block's locals are gone. Two sources are handed out as first, second,
        // and then null for each further call, which marks the end.
        auto ordered = std::make_shared<std::vector<MiniMallSourceRef>>(self->_orderedSourcesForSourcesWithAccount(sources, account));
        auto next = std::make_shared<size_t>(0);
        // Called under the coordinator's lock: one thread at a time.
        coordinator->setNextSearchableSource([ordered, next]() -> MiniMallSourceRef {
            return *next < ordered->size() ? (*ordered)[(*next)++] : nullptr;
        });
        self->_performRemoteSearchForAccountCoordinator(account, coordinator);
    });
    return progress;
}

gnd::GndProgressRef FullSearchOperation::_performRemoteSearchesForAccount(const mail::MailAccountRef& account) {
    // The total stays at -1 until the block below knows how many mailboxes there are to search.
    auto progress = gnd::GndProgress::progressWithTotalUnitCount(-1);
    auto self = std::static_pointer_cast<FullSearchOperation>(shared_from_this());
    performAsync([self, account, progress] {
        if (!account || !self->hasAccount(account->uniqueId())) {
            progress->cancel();
            return;
        }
        auto coordinator = self->makeCoordinator(account, progress);
        auto library = self->library();
        // One mailbox that holds all mail covers the account in a single source, so the total is
        // 1. If the server cannot search it, control falls through to the mailboxes one by one.
        if (auto allMail = account->allMailMailboxUid()) {
            auto source = MailboxSource::initWithMailbox(allMail, library);
            if (source && source->supportsSearch() && source->canFetchSearchResults()) {
                progress->setTotalUnitCount(1);
                // Makes the supplier give the source once; without the flag it would return the
                // same source on each call.
                auto given = std::make_shared<bool>(false);
                coordinator->setNextSearchableSource([source, given]() -> MiniMallSourceRef {
                    if (*given) return nullptr;
                    *given = true;
                    return source;
                });
                self->_performRemoteSearchForAccountCoordinator(account, coordinator);
                return;
            }
        }
        // Sources are created one at a time as the coordinator asks for them. A mailbox that
        // cannot be searched is skipped and taken off the total: of 5 mailboxes with 2
        // unsearchable ones, the total goes 5, 4, 3 and matches the sources really handed out.
        auto mailboxes = std::make_shared<std::vector<mail::MFMailboxUidRef>>(self->_orderedMailboxesForAccount(account));
        auto remaining = std::make_shared<int64_t>(static_cast<int64_t>(mailboxes->size()));
        progress->setTotalUnitCount(*remaining);
        auto next = std::make_shared<size_t>(0);
        // The identifier is captured as text so that the supplier need not hold the operation. The
        // operation's map holds the coordinator, and the coordinator holds the supplier, so a
        // strong reference here would close a circle.
        const std::string identifier = self->identifierText();
        coordinator->setNextSearchableSource([mailboxes, next, remaining, progress, library, identifier,
                                              account]() -> MiniMallSourceRef {
            while (*next < mailboxes->size()) {
                auto mailbox = (*mailboxes)[(*next)++];
                auto source = MailboxSource::initWithMailbox(mailbox, library);
                if (source && source->supportsSearch() && source->canFetchSearchResults()) return source;
                *remaining -= 1;
                progress->setTotalUnitCount(*remaining);
                searchLog().info("%s [%s-%{public}s] skipping unsearchable source %@", kTag, identifier, account->uniqueId(),
                                 source ? source->description() : std::string("(null)"));
            }
            return nullptr;
        });
        self->_performRemoteSearchForAccountCoordinator(account, coordinator);
    });
    return progress;
}

void FullSearchOperation::_performRemoteSearchForAccountCoordinator(
    const mail::MailAccountRef& account, const std::shared_ptr<RemoteSearchCoordinator>& coordinator) {
    // The server was asked the server form; its answers are checked against
    // the full criterion.
    auto verifier = std::make_shared<SearchResultsVerifier>(searchContext_ ? searchContext_->criterion() : nullptr);
    {
        // The coordinator must be recorded before the test below. Cancelling the search or
        // removing the account then either reaches it through the map or is seen by the test.
        std::lock_guard lock(coordinatorsLock_);
        coordinators_[account->uniqueId()] = coordinator;
    }
    if (!isCancelled() && hasAccount(account->uniqueId())) {
        // Weak for the same reason as in the suppliers: these blocks belong to a coordinator that
        // the operation itself holds.
        std::weak_ptr<FullSearchOperation> weak = std::static_pointer_cast<FullSearchOperation>(shared_from_this());
        coordinator->setFoundMessages([weak, verifier](const std::vector<mail::MFLibraryMessageRef>& messages) {
            auto self = weak.lock();
            if (!self) return;
            // Messages that fail the full criterion are dropped here. The rest goes to the
            // manager, even if nothing is left; after a cancel through the manager there is none
            // to pass it to.
            auto kept = verifier->filterRemoteSearchResults(messages);
            if (auto m = self->manager()) m->_searchOperationFoundMessagesShouldWait(*self, kept, false);
        });
        coordinator->setStopEarly([weak] {
            if (auto self = weak.lock()) {
                // Marked before the cancel, so that a handler on the progress can see why the
                // search ended. The cancel stops the whole search, including the local half and
                // the other accounts.
                self->progress_->setDidStopSearchingEarly();
                self->cancel();
            }
        });
        // Blocks until the account's sources are done, so the entry is removed below only after
        // the search of this account has ended.
        coordinator->performSearch();
    }
    std::lock_guard lock(coordinatorsLock_);
    auto it = coordinators_.find(account->uniqueId());
    if (it != coordinators_.end() && it->second == coordinator) coordinators_.erase(it);
}

// The coordinator draws from the front, so this decides what is searched first: the current
// mailboxes, the inbox, favorites in their own order, the others by frecency, then sent and
// drafts. With X current and favorites P, Q, the sources Q, Sent, Inbox, X, P, Z become X, Inbox,
// P, Q, Z, Sent.
std::vector<MiniMallSourceRef> FullSearchOperation::_orderedSourcesForSourcesWithAccount(
    const std::vector<MiniMallSourceRef>& sources, const mail::MailAccountRef& account) const {
    if (sources.size() == 1) return sources;
    const auto favorites = FavoritesManager::sharedInstance()->orderedFavoriteMailboxesForAccount(account, true);
    const std::vector<mail::MFMailboxUidRef> current =
        searchContext_ && searchContext_->currentMailboxes() ? *searchContext_->currentMailboxes()
                                                             : std::vector<mail::MFMailboxUidRef>{};
    std::vector<MiniMallSourceRef> result, others;
    std::vector<std::pair<mail::MFMailboxUidRef, MiniMallSourceRef>> byFavorite;
    MiniMallSourceRef inbox, sent, drafts;
    for (const auto& source : sources) {
        const auto mailboxes = source->mailboxUids();
        // The first matching case wins, so an inbox that is also a favorite is placed among the
        // favorites. A second inbox, sent or drafts source goes to the others.
        if (sharesMailbox(mailboxes, current)) {
            result.push_back(source);
        } else if (sharesMailbox(mailboxes, favorites)) {
            // A source may cover several mailboxes, so it is noted once for each. If it covers the
            // first and the third favorite, it takes the first one's place, and the contains test
            // skips it at the third.
            for (const auto& m : mailboxes) byFavorite.push_back({m, source});
        } else if (!inbox && source->representsMailboxUidType(mail::kMFMailboxTypeInbox)) {
            inbox = source;
        } else if (!sent && source->representsMailboxUidType(mail::kMFMailboxTypeSent)) {
            sent = source;
        } else if (!drafts && source->representsMailboxUidType(mail::kMFMailboxTypeDrafts)) {
            drafts = source;
        } else {
            others.push_back(source);
        }
    }
    auto contains = [&](const MiniMallSourceRef& s) { return std::find(result.begin(), result.end(), s) != result.end(); };
    if (inbox) result.push_back(inbox);
    for (const auto& favorite : favorites) {
        for (const auto& [mailbox, source] : byFavorite)
            if (mailbox && favorite && mailbox->isEqual(*favorite) && !contains(source)) result.push_back(source);
    }
    for (auto& source : MailboxFrecencyController::sharedInstance()->orderedArrayOfSources(others)) result.push_back(source);
    if (sent) result.push_back(sent);
    if (drafts) result.push_back(drafts);
    return result;
}

// Favorites and frecent mailboxes form one list without duplicates, which is then put in order:
// current, primary, others, sent, drafts. Favorites F, Inbox and frecent A, F, Sent with A current
// and Inbox primary give the candidates F, Inbox, A, Sent and the result A, Inbox, F, Sent.
std::vector<mail::MFMailboxUidRef> FullSearchOperation::_orderedMailboxesForAccount(const mail::MailAccountRef& account) const {
    std::vector<mail::MFMailboxUidRef> candidates;
    auto add = [&](const mail::MFMailboxUidRef& m) {
        if (m && !containsMailbox(candidates, *m)) candidates.push_back(m);
    };
    for (const auto& m : FavoritesManager::sharedInstance()->orderedFavoriteMailboxesForAccount(account, true)) add(m);
    for (const auto& m : MailboxFrecencyController::sharedInstance()->orderedMailboxUidsForAccount(account)) add(m);
    auto primary = account->primaryMailboxUid();
    const std::vector<mail::MFMailboxUidRef> current =
        searchContext_ && searchContext_->currentMailboxes() ? *searchContext_->currentMailboxes()
                                                             : std::vector<mail::MFMailboxUidRef>{};
    std::vector<mail::MFMailboxUidRef> result, others;
    mail::MFMailboxUidRef sent, drafts;
    for (const auto& m : candidates) {
        // The primary mailbox is passed over here because it is added after the loop. There it
        // gets in even if neither list named it, and just once.
        if (primary && m->isEqual(*primary)) continue;
        // While the account syncs notes, its notes mailbox is left out of the mail search.
        if (account->isSyncingNotes() && account->isNotesMailboxUid(*m)) continue;
        // An account's root is no server folder.
        if (m->type() == mail::kMFMailboxTypeRoot) continue;
        if (containsMailbox(current, *m)) {
            result.push_back(m);
        } else if (!sent && mail::MFMailboxUid::isSentMailboxType(m->type())) {
            sent = m;
        } else if (!drafts && mail::MFMailboxUid::isDraftsMailboxType(m->type())) {
            drafts = m;
        } else {
            others.push_back(m);
        }
    }
    if (primary) result.push_back(primary);
    result.insert(result.end(), others.begin(), others.end());
    if (sent) result.push_back(sent);
    if (drafts) result.push_back(drafts);
    return result;
}

// ---------------------------------------------------------------------------
// LocalSearchOperation

std::shared_ptr<LocalSearchOperation> LocalSearchOperation::localSearchForManagerSearchContextSourcesLibrary(
    const std::shared_ptr<SearchManager>& manager, const SourceSearchContextRef& context, SearchSources sources,
    mail::MFMailMessageLibraryRef library) {
    return std::shared_ptr<LocalSearchOperation>(
        new LocalSearchOperation(manager, std::move(library), std::move(sources), context));
}

// No group and no wait are needed, because the work is called directly on the current thread. The
// finish report follows when the search returns, and the manager then drops the map entry if there
// is one.
void LocalSearchOperation::main() {
    performLocalSearch();
    if (auto m = manager()) m->_finishedSearchOperation(*this);
}

void LocalSearchOperation::performLocalSearch() {
    searchLog().info("%{public}s [%s] begin local search", kTag, identifierText());
    // The operation's own progress is the parent here, whereas a full search passes a child that
    // stands for its local share.
    runLocalLibrarySearch(progress_);
}

} // namespace tessel::quillon
