/*
 * Runs one top-hit query against the on-device index and turns its callbacks into a single future
 * result. The factory wires the index query's handlers and the progress pair, and start() then
 * launches the query. Batches of items gather under lock_ until completion copies them, with the
 * index query, into a result object and settles the future. Cancelling goes through the progress,
 * whose handler settles the future and then stops the index query. The result object outlives the
 * run, so later engagement with an item can still be reported to the index.
 */
#include "mail/app/search/suggestions/mf_seekwell_top_hits_query.h"

#include <cstdlib>

#include "mail/app/list/mf_search_log.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_suggestion.h"
#include "platform/indexfeed/if_attributes.h"

namespace tessel::quillon {

namespace {
// Accepts plain decimal digits that fit 32 bits; anything else gives no value. Ten characters is
// the length of 4294967295, so "4294967296" passes the length test and is turned down by the range
// test, while strtoull can never overflow. Leading zeros count towards the length: "007" gives 7.
std::optional<uint32_t> libraryIDFromIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > 10) return std::nullopt;
    for (char c : identifier)
        if (c < '0' || c > '9') return std::nullopt;
    const unsigned long long v = std::strtoull(identifier.c_str(), nullptr, 10);
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}
} // namespace

const std::set<uint32_t>& MFSeekwellTopHitsQueryResult::libraryIdentifiers() {
    std::lock_guard lock(mutex_);
    // The optional tells "not computed yet" from "computed and empty", so a result without numeric
    // identifiers is scanned once too. A set given through setLibraryIdentifiers is returned as it
    // is.
    if (!libraryIdentifiers_) {
        std::set<uint32_t> ids;
        for (const auto& item : foundItems_)
            if (item)
                if (auto id = libraryIDFromIdentifier(item->uniqueIdentifier())) ids.insert(*id);
        libraryIdentifiers_ = std::move(ids);
    }
    return *libraryIdentifiers_;
}

// Compares the identifier text exactly, unlike the numeric set: "007" is not found when asked for
// "7", though both become 7 there.
int64_t MFSeekwellTopHitsQueryResult::seekwellTopHitsIndexOfMessageLibraryID(const std::string& libraryID) const {
    for (size_t i = 0; i < foundItems_.size(); ++i)
        if (foundItems_[i] && foundItems_[i]->uniqueIdentifier() == libraryID) return static_cast<int64_t>(i);
    return kMFSearchNotFound;
}

void MFSeekwellTopHitsQueryResult::userDidInteractWithLibraryIdentifier(const std::string& libraryID) const {
    const int64_t index = seekwellTopHitsIndexOfMessageLibraryID(libraryID);
    // The query is null when the result was built after a cancel had taken it; there is then
    // nothing to report to.
    if (index == kMFSearchNotFound || !topHitSearchQuery_) return;
    topHitSearchQuery_->userEngagedWithResultInteractionType(foundItems_[static_cast<size_t>(index)], 0);
}

MFSeekwellTopHitsQuery::MFSeekwellTopHitsQuery(std::string searchString, std::vector<std::string> filterQueries, std::string keyboardLanguage,
                                               size_t limit)
    : searchString_(std::move(searchString)), filterQueries_(std::move(filterQueries)), keyboardLanguage_(std::move(keyboardLanguage)),
      limit_(limit), progress_(gnd::GndProgress::progressWithTotalUnitCount(1)),
      internalProgress_(gnd::GndProgress::progressWithTotalUnitCount(-1)) {}

std::shared_ptr<MFSeekwellTopHitsQuery> MFSeekwellTopHitsQuery::initWithSearchStringFilterQueriesKeyboardLanguageLimit(
    std::string searchString, std::vector<std::string> filterQueries, std::string keyboardLanguage, size_t limit,
    indexfeed::IFSearchableIndexRef index) {
    std::shared_ptr<MFSeekwellTopHitsQuery> q(
        new MFSeekwellTopHitsQuery(std::move(searchString), std::move(filterQueries), std::move(keyboardLanguage), limit));
    // The internal progress fills the single unit of the public one. Its own total starts at -1,
    // indeterminate, because the number of batches is unknown until completion.
    q->progress_->addChildWithPendingUnitCount(q->internalProgress_, 1);
    auto top = indexfeed::IFTopHitSearchQuery::initWithSearchStringKeyboardLanguageAttributesHitCount(q->searchString_, q->keyboardLanguage_,
                                                                                                     {}, limit);
    if (index) top->setIndex(std::move(index));
    top->setProtectionClasses({indexfeed::IFFileProtectionComplete});
    if (!q->filterQueries_.empty()) top->setFilterQueries(q->filterQueries_);
    // The object owns the index query, which holds these handlers; a strong capture would form a
    // cycle and keep both alive.
    std::weak_ptr<MFSeekwellTopHitsQuery> weak = q;
    top->setFoundItemsHandler([weak](const std::vector<indexfeed::IFSearchableItemRef>& items) {
        if (auto self = weak.lock()) self->searchFoundItems(items);
    });
    top->setCompletionHandler([weak](const prim::Ref<prim::Error>& error) {
        if (auto self = weak.lock()) self->searchDidComplete(error);
    });
    q->topHitSearchQuery_ = std::move(top);
    q->logPrefix_ = "[MFSeekwellTopHitsQuery " + MFPointerDescription(q.get()) + "]";
    q->internalProgress_->setCancellationHandler([weak] {
        if (auto self = weak.lock()) self->cancelQuery();
    });
    return q;
}

std::shared_ptr<indexfeed::IFTopHitSearchQuery> MFSeekwellTopHitsQuery::topHitSearchQuery() const {
    std::lock_guard lock(lock_);
    return topHitSearchQuery_;
}

std::vector<indexfeed::IFSearchableItemRef> MFSeekwellTopHitsQuery::foundItems() const {
    std::lock_guard lock(lock_);
    return foundItems_;
}

void MFSeekwellTopHitsQuery::start() {
    std::shared_ptr<indexfeed::IFTopHitSearchQuery> query;
    {
        std::lock_guard lock(lock_);
        query = topHitSearchQuery_;
        MFSearchSuggestionsLog().notice("#SearchSuggestions %{public}s starting query:%p searchString:%@ filter:%@", logPrefix_,
                                static_cast<const void*>(query.get()), searchString_, std::to_string(filterQueries_.size()) + " filters");
    }
    // Started outside lock_, since a handler called during start() would take the same
    // non-recursive mutex. After a cancel or completion the member is null and this does nothing.
    if (query) query->start();
}

void MFSeekwellTopHitsQuery::searchFoundItems(const std::vector<indexfeed::IFSearchableItemRef>& items) {
    std::lock_guard lock(lock_);
    const bool finished = promise_.isFinished();
    MFSearchSuggestionsLog().info("#SearchSuggestions %{public}s _searchFoundItems:%lu isFinished:%d", logPrefix_,
                          static_cast<unsigned long>(items.size()), finished ? 1 : 0);
    // Items after the future settled (a cancelled query) are dropped.
    if (finished) return;
    // One unit of the internal progress per batch.
    internalProgress_->setCompletedUnitCount(internalProgress_->completedUnitCount() + 1);
    foundItems_.insert(foundItems_.end(), items.begin(), items.end());
}

void MFSeekwellTopHitsQuery::searchDidComplete(const prim::Ref<prim::Error>& error) {
    MFSearchSuggestionsLog().notice("#SearchSuggestions %{public}s _searchDidComplete error:%@", logPrefix_,
                            error ? error->description() : std::string("(null)"));
    MFSeekwellTopHitsQueryResultRef result;
    {
        std::lock_guard lock(lock_);
        // The result takes its own copy of the items and shares the query, so dropping the member
        // below does not end the query's life. A cancel arriving later finds no query to stop.
        result = std::make_shared<MFSeekwellTopHitsQueryResult>(topHitSearchQuery_, foundItems_);
        topHitSearchQuery_.reset();
    }
    // The batches seen become the total, which makes the progress determinate and full: three
    // batches end as 3 of 3, none as 1 of 1.
    internalProgress_->setTotalUnitCount(internalProgress_->completedUnitCount() > 0 ? internalProgress_->completedUnitCount() : 1);
    internalProgress_->setCompletedUnitCount(internalProgress_->totalUnitCount());
    if (error) {
        // An error discards the batches already collected as far as the future is concerned;
        // foundItems() still returns them. The promise is settled without lock_, so a continuation
        // may call the locking accessors.
        promise_.fail(error);
        return;
    }
    MFSearchSuggestionsLog().notice("#SearchSuggestions %{public}s _searchDidComplete foundLibraryItems:%lu", logPrefix_,
                            static_cast<unsigned long>(result->foundItems().size()));
    promise_.succeed(result);
}

void MFSeekwellTopHitsQuery::cancelQuery() {
    std::shared_ptr<indexfeed::IFTopHitSearchQuery> query;
    {
        std::lock_guard lock(lock_);
        MFSearchSuggestionsLog().notice("#SearchSuggestions %{public}s cancelling query:%p", logPrefix_, static_cast<const void*>(topHitSearchQuery_.get()));
        // Taking the query out under the lock leaves it to one caller: a second cancel, or one
        // after completion, gets null.
        query = std::move(topHitSearchQuery_);
        topHitSearchQuery_.reset();
    }
    // The future ends cancelled first: the index answers a cancelled query
    // on its own queue with an error of its own, which would otherwise
    // race to end the future with that error instead.
    seekwellTopHitsQueryResultFuture().cancel();
    // Called without lock_, because the index may answer through searchDidComplete, which locks
    // it. The local pointer keeps the query alive during the call.
    if (query) query->cancel();
}

} // namespace tessel::quillon
