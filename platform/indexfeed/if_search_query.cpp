/*
 * Runs index queries in the background and reports to the caller's handlers. start() queues one
 * task that calls the subclass's run(), which passes batches to the found-items handler; the task
 * and cancel() both end in complete(), where completed_ lets only the first caller through. mutex_
 * guards the handlers, the index and the start and completion flags. Handlers are taken out under
 * the lock and called after it is released, so a handler may call back into the query. Handlers
 * and index belong in place before start().
 */
#include "platform/indexfeed/if_search_query.h"

#include "platform/indexfeed/if_attributes.h"

namespace tessel::indexfeed {

namespace {
dispatch::QueuePtr queryQueue() {
    // Concurrent, so that the task queued by cancel() need not wait for the running query it is
    // meant to end.
    static auto queue = dispatch::Queue::create("com.corvex.indexfeed.query", dispatch::QueueKind::Concurrent,
                                                dispatch::Queue::global(dispatch::QoS::UserInitiated));
    return queue;
}
prim::Ref<prim::Error> cancelledError() {
    return prim::makeError(kIFQueryErrorDomain, kIFQueryErrorCancelled, "query cancelled");
}
} // namespace

IFQueryBase::IFQueryBase() = default;

void IFQueryBase::setFoundItemsHandler(IFFoundItemsHandler handler) {
    std::lock_guard lock(mutex_);
    found_ = std::move(handler);
}

void IFQueryBase::setCompletionHandler(IFCompletionHandler handler) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(handler);
}

void IFQueryBase::setIndex(IFSearchableIndexRef index) {
    std::lock_guard lock(mutex_);
    index_ = std::move(index);
}

IFSearchableIndexRef IFQueryBase::index() {
    std::lock_guard lock(mutex_);
    // The default is looked up at the first need and then kept, so later calls return the same
    // index.
    if (!index_) index_ = IFSearchableIndex::defaultSearchableIndex();
    return index_;
}

void IFQueryBase::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    // The task holds a reference, so the query lives until run() returns even if the caller drops
    // it. shared_from_this() needs an owning shared_ptr, which the init functions provide.
    auto self = shared_from_this();
    queryQueue()->async([self] {
        if (self->isCancelled()) return; // cancel() completed it
        auto result = self->run(self->index(), [&](std::vector<IFSearchableItemRef> items) {
            if (self->isCancelled()) return;
            IFFoundItemsHandler found;
            {
                std::lock_guard lock(self->mutex_);
                found = self->found_;
            }
            if (found) found(items);
        });
        self->complete(self->isCancelled() ? cancelledError() : result.error());
    });
}

void IFQueryBase::cancel() {
    // exchange() lets one call queue the completion; repeated cancels do nothing.
    if (cancelled_.exchange(true)) return;
    auto self = shared_from_this();
    // The completion runs off the caller's thread, as it does for a query
    // that finishes by itself.
    queryQueue()->async([self] { self->complete(cancelledError()); });
}

void IFQueryBase::complete(const prim::Ref<prim::Error>& error) {
    IFCompletionHandler completion;
    {
        std::lock_guard lock(mutex_);
        if (completed_) return;
        completed_ = true;
        completion = std::move(completion_);
        // Dropping both handlers also releases what they captured, which may include the query
        // itself.
        found_ = nullptr;
    }
    if (completion) completion(error);
}

std::shared_ptr<IFSearchQuery> IFSearchQuery::initWithQueryStringQueryContext(std::string queryString, IFSearchQueryContext context) {
    return std::shared_ptr<IFSearchQuery>(new IFSearchQuery(std::move(queryString), std::move(context)));
}

prim::Result<void> IFSearchQuery::run(const IFSearchableIndexRef& index,
                                      const std::function<void(std::vector<IFSearchableItemRef>)>& found) {
    IFSearchableIndex::Search search;
    search.queryString = queryString_;
    search.fetchAttributes = context_.fetchAttributes;
    search.rankingQueries = context_.rankingQueries;
    search.filterQueries = context_.filterQueries;
    // Capturing this is enough: the search runs inside the task from start(), which holds the
    // query.
    return index->search(search, found, [this] { return isCancelled(); });
}

std::shared_ptr<IFTopHitSearchQuery> IFTopHitSearchQuery::initWithSearchStringKeyboardLanguageAttributesHitCount(
    std::string searchString, std::string keyboardLanguage, std::vector<std::string> attributes, size_t hitCount) {
    return std::shared_ptr<IFTopHitSearchQuery>(
        new IFTopHitSearchQuery(std::move(searchString), std::move(keyboardLanguage), std::move(attributes), hitCount));
}

prim::Result<void> IFTopHitSearchQuery::run(const IFSearchableIndexRef& index,
                                            const std::function<void(std::vector<IFSearchableItemRef>)>& found) {
    // The hits arrive as one batch, so a cancellation during the lookup is noticed once it has
    // finished.
    auto hits = index->topHits(searchString_, filterQueries_, attributes_, hitCount_);
    if (!hits) return hits.error();
    if (!hits->empty()) found(std::move(*hits));
    return {};
}

void IFTopHitSearchQuery::userEngagedWithResultInteractionType(const IFSearchableItemRef& item, int interactionType) {
    (void)interactionType; // every kind of use counts the same here
    if (!item) return;
    // The index is settled now, and the task carries just it and the identifier, so the query may
    // go away first.
    auto target = index();
    const std::string uid = item->uniqueIdentifier();
    queryQueue()->async([target, uid] { (void)target->recordEngagementWithIdentifier(uid); });
}

} // namespace tessel::indexfeed
