/*
 * Runs one top-hits generation from the gate to the caller's handler. A background block checks
 * phrase length and mailbox state, then the main queue builds the index query and a private list
 * model, and the identifiers the query finds are loaded through a search of that model. The
 * model's context carries the completion and the query result between these steps, and clearing
 * that context marks the generation as ended. The suggester's mutex guards its library, current
 * query and list of observed models, and is released before calls into a model or a handler. The
 * suggestions handed out hold on to the model and observe it themselves.
 */
#include "mail/app/search/suggestions/mf_search_top_hits_suggester.h"

#include <cinttypes>
#include <cstdio>

#include "mail/app/list/mf_search_log.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "platform/dispatch/dispatch.h"
#include "mail/app/search/library_search_source.h"
#include "platform/mailengine/mf_account.h"
#include "platform/mailengine/mf_library_index.h"

namespace tessel::quillon {

namespace {

// What the private list model carries for its owner.
struct TopHitsMallContext {
    // Unset, or gone with the whole context, once the generation has ended; the later steps test
    // for this before they go on.
    MFSearchTopHitsSuggester::Completion handler;  // kMFSearchTopHitsSuggestionsHandlerKey
    // Null until the query has found identifiers. It must be filled before the model's search
    // starts, because miniMallDidFinishSearch hands it to the new suggestions.
    MFSeekwellTopHitsQueryResultRef queryResult;   // kMFSearchTopHitsSuggestionsQueryResultKey
};

// The cast is unchecked, so this may be used only on models whose context is a TopHitsMallContext
// or null; a null context comes back as a null pointer.
std::shared_ptr<TopHitsMallContext> mallContext(const MessageMiniMall& mall) {
    return std::static_pointer_cast<TopHitsMallContext>(mall.context());
}

// Counts UTF-8 code points by leaving out continuation bytes (those of the form 10xxxxxx). "né" is
// three bytes but counts as 2, so it stays below the minimum phrase length of 3.
size_t characterCount(const std::string& text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

std::string dateDescription(const prim::Ref<prim::Date>& date) { return date ? date->description() : std::string("(null)"); }

} // namespace

// ---------------------------------------------------------------------------

MFSearchTopHitsSuggestion::MFSearchTopHitsSuggestion(std::shared_ptr<MessageMiniMall> mall, mail::MFMailMessageRef message,
                                                     MFSeekwellTopHitsQueryResultRef queryResult)
    : MFSearchMessageSuggestion(std::move(mall), std::move(message)), queryResult_(std::move(queryResult)) {}

// Registration happens here and not in the constructor, so a suggestion made directly with
// make_shared hears nothing from its model. The model is given a raw pointer, which the destructor
// has to take back.
std::shared_ptr<MFSearchTopHitsSuggestion> MFSearchTopHitsSuggestion::initWithMallMessageQueryResult(
    std::shared_ptr<MessageMiniMall> mall, mail::MFMailMessageRef message, MFSeekwellTopHitsQueryResultRef queryResult) {
    auto s = std::make_shared<MFSearchTopHitsSuggestion>(std::move(mall), std::move(message), std::move(queryResult));
    if (s->mall()) s->mall()->addObserver(s.get());
    return s;
}

MFSearchTopHitsSuggestion::~MFSearchTopHitsSuggestion() {
    // The base class still holds the model at this point, so it is there to unregister from.
    if (mall()) mall()->removeObserver(this);
}

MFSearchSuggestionCategoryRef MFSearchTopHitsSuggestion::category() const { return MFSearchSuggestionCategory::topHitsCategory(); }

// The index knows a message by its library identifier.
std::string MFSearchTopHitsSuggestion::libraryIdentifier() const {
    auto library = std::dynamic_pointer_cast<mail::MFLibraryMessage>(message());
    return library ? std::to_string(library->libraryID()) : std::string();
}

// Reports the interaction to the result that ranked this message, under the same identifier that
// rankingIndex() uses.
void MFSearchTopHitsSuggestion::userDidInteract() {
    if (queryResult_) queryResult_->userDidInteractWithLibraryIdentifier(libraryIdentifier());
}

// The rank comes from the index's result and not from the message's row in the list model; without
// a result the suggestion counts as not found.
int64_t MFSearchTopHitsSuggestion::rankingIndex() const {
    return queryResult_ ? queryResult_->seekwellTopHitsIndexOfMessageLibraryID(libraryIdentifier()) : kMFSearchNotFound;
}

const gnd::GndCodingClass& MFSearchTopHitsSuggestion::codingClass() const {
    // A top hit stands for a message of a live list model: it is never
    // restored from an archive.
    static const gnd::GndCodingClass c{"MFSearchTopHitsSuggestion", nullptr, nullptr};
    return c;
}

void MFSearchTopHitsSuggestion::encodeWithCoder(prim::Dictionary&) const {}

// The notification does not say which message went, so each suggestion asks the model whether its
// own message is still there and has itself dropped if not.
void MFSearchTopHitsSuggestion::miniMallMessageCountDidChange(const MessageMiniMallNotification&) {
    auto d = delegate();
    if (!d || !mall() || !message()) return;
    if (!mall()->containsMessage(message())) d->didRemoveSearchSuggestion(shared_from_this());
}

void MFSearchTopHitsSuggestion::miniMallMessagesAtIndexPathsChanged(const MessageMiniMallNotification& notification) {
    auto d = delegate();
    if (!d || !mall() || !message()) return;
    auto changed = notification.context<MMMessagesChangedContext>();
    if (!changed) return;
    // The row is looked up at the time of the notification, as it may have moved since the
    // suggestion was made. With the message at row 1 and only row 0 in the changed set, nothing is
    // reloaded.
    auto path = mall()->tableIndexPathOfMessage(message());
    if (path && changed->indexPaths.count(*path)) d->shouldReloadSearchSuggestion(shared_from_this());
}

// ---------------------------------------------------------------------------

std::shared_ptr<MFSearchTopHitsSuggester> MFSearchTopHitsSuggester::suggester() { return std::make_shared<MFSearchTopHitsSuggester>(); }

MFSearchTopHitsSuggester::~MFSearchTopHitsSuggester() {
    std::vector<std::shared_ptr<MessageMiniMall>> malls;
    {
        std::lock_guard lock(mutex_);
        // The list is emptied under the lock but the observers are removed after it is released,
        // so no model is called with the mutex held.
        malls.swap(observedMalls_);
    }
    for (auto& mall : malls) mall->removeObserver(this);
}

mail::MFMailMessageLibraryRef MFSearchTopHitsSuggester::messageLibrary() {
    std::lock_guard lock(mutex_);
    // Filled on first use. Setting a null library therefore means going back to the default one at
    // the next call.
    if (!messageLibrary_) messageLibrary_ = mail::MFMailMessageLibrary::defaultInstance();
    return messageLibrary_;
}

// The gate, the query and the list model each ask for the library separately, so change it before
// a generation starts and not during one.
void MFSearchTopHitsSuggester::setMessageLibrary(mail::MFMailMessageLibraryRef library) {
    std::lock_guard lock(mutex_);
    messageLibrary_ = std::move(library);
}

MFSearchSuggesterRef MFSearchTopHitsSuggester::copy() { return shared_from_this(); }

std::vector<MFSearchSuggestionCategoryRef> MFSearchTopHitsSuggester::categories() const {
    return {MFSearchSuggestionCategory::topHitsCategory()};
}

MFSeekwellTopHitsQueryRef MFSearchTopHitsSuggester::topHitsQuery() const {
    std::lock_guard lock(mutex_);
    return topHitsQuery_;
}

// Tests the cheap condition first: a phrase that is too short is refused before any account or
// mailbox is looked at. outReason may be null and is written only on refusal.
bool MFSearchTopHitsSuggester::shouldGenerateTopHitsForPhraseScopeMailboxURLsOutReason(const std::string& phrase,
                                                                                       const std::set<std::string>& scopeMailboxURLs,
                                                                                       std::string* outReason) {
    if (characterCount(phrase) < kMFSearchTopHitsMinimumPhraseLength) {
        if (outReason) *outReason = "(phrase.length < " + std::to_string(kMFSearchTopHitsMinimumPhraseLength) + ")";
        return false;
    }
    std::vector<std::string> urls(scopeMailboxURLs.begin(), scopeMailboxURLs.end());
    // An empty scope stands for the inboxes of the active accounts. Accounts without an inbox, or
    // whose inbox has no URL, are passed over and do not block the generation.
    if (urls.empty()) {
        for (const auto& account : mail::MailAccount::activeAccounts()) {
            auto inbox = account ? account->mailboxUidOfType(mail::kMFMailboxTypeInbox) : nullptr;
            if (!inbox) continue;
            auto url = inbox->URLString();
            if (!url.empty()) urls.push_back(url);
        }
    }
    return mailboxesAreSufficientlySyncedAndIndexedFailureReason(urls, outReason);
}

// Stops at the first mailbox that fails and reports that one; an empty list passes. The reason
// texts are built only if the caller asked for one.
bool MFSearchTopHitsSuggester::mailboxesAreSufficientlySyncedAndIndexedFailureReason(const std::vector<std::string>& mailboxURLs,
                                                                                     std::string* failureReason) {
    auto library = messageLibrary();
    auto bookkeeping = MailFetchBookkeeping::shared();
    auto indexer = library ? mail::MFLibraryIndexer::indexerForLibrary(library.get()) : nullptr;
    const double now = prim::Date::now()->secondsSinceUnixEpoch();
    auto fail = [&](std::string reason) {
        if (failureReason) *failureReason = std::move(reason);
        return false;
    };
    for (const auto& url : mailboxURLs) {
        auto fetched = bookkeeping ? bookkeeping->fetchDateForSource(url) : nullptr;
        // The age is in seconds, and 604800 of them are seven days, so a mailbox fetched exactly
        // seven days ago already fails. This comes before the message count, so an empty mailbox
        // that was never fetched fails as well.
        if (!fetched || now - fetched->secondsSinceUnixEpoch() >= kMFSearchTopHitsMaximumSyncAge)
            return fail(failureReason ? "[" + url + "] has not been synced since " + dateDescription(fetched) : std::string());
        auto mailbox = library ? library->mailboxUidForURL(url) : nullptr;
        const uint64_t total = mailbox ? library->nonDeletedCountForMailbox(*mailbox) : 0;
        // Nothing to index means nothing is lacking. An unknown mailbox also counts 0 and leaves
        // here, which is why the code below can dereference mailbox and divide by total.
        if (total == 0) continue;
        const uint64_t indexed = indexer ? indexer->indexedCountForMailbox(*mailbox) : 0;
        const double ratio = static_cast<double>(indexed) / static_cast<double>(total);
        auto counts = [&](uint64_t a, uint64_t b) { return std::to_string(a) + "/" + std::to_string(b); };
        // Small mailboxes, up to and including 150 messages, need more than three quarters
        // indexed: of 100 messages, 75 are too few and 76 are enough.
        if (total <= kMFSearchTopHitsRecentsLimit) {
            if (ratio > 0.75) continue;
            return fail(failureReason ? "[" + url + "] only has " + counts(indexed, total) + " messages indexed (below recents limit)"
                                      : std::string());
        }
        // Larger mailboxes must pass two tests: more than half of all messages indexed, then more
        // than three quarters of the 150 recent ones. Of 1000 messages, 501 indexed pass the first
        // test; the second then needs at least 113, since 112/150 is about 0.747.
        if (ratio <= 0.5) return fail(failureReason ? "[" + url + "] only has " + counts(indexed, total) + " messages indexed" : std::string());
        const uint64_t recent = indexer ? indexer->indexedCountForMailbox(*mailbox, kMFSearchTopHitsRecentsLimit) : 0;
        if (static_cast<double>(recent) / static_cast<double>(kMFSearchTopHitsRecentsLimit) > 0.75) continue;
        return fail(failureReason ? "[" + url + "] only has " + counts(recent, kMFSearchTopHitsRecentsLimit) + " recent messages indexed"
                                  : std::string());
    }
    return true;
}

// Returns the progress at once while the work goes on in queued blocks. The blocks hold the
// suggester strongly, so it lives at least until the query has been started.
gnd::GndProgressRef MFSearchTopHitsSuggester::generateSuggestionsUsingPhraseManagerHandler(const MFSearchSuggestionPhraseManagerRef& phraseManager,
                                                                                         MFSearchSuggester::Handler handler) {
    // One unit is for the index query and one for the model's search that loads its messages.
    auto progress = gnd::GndProgress::progressWithTotalUnitCount(2);
    auto self = this->self();
    dispatch::Queue::global(dispatch::QoS::UserInitiated)->async([self, phraseManager, handler, progress] {
        std::string reason;
        // A missing phrase manager gives a phrase of length 0, which the gate refuses. The
        // main-queue block can therefore use phraseManager without a check.
        const std::string phrase = phraseManager ? phraseManager->phrase() : std::string();
        const auto scope = phraseManager ? phraseManager->mailboxURLs() : std::set<std::string>();
        if (!self->shouldGenerateTopHitsForPhraseScopeMailboxURLsOutReason(phrase, scope, &reason)) {
            // A refusal reaches the caller's handler on this background queue, while a failed
            // query is reported on the main queue; a handler must not assume either.
            self->invokeHandlerSuggestionsMallReason(handler, std::nullopt, nullptr, reason);
            progress->setCompletedUnitCount(2);
            return;
        }
        dispatch::Queue::main()->async([self, phraseManager, handler, progress] {
            auto query = self->topHitsQueryWithPhraseManagerHandlerProgress(phraseManager, handler, progress);
            {
                // Stored before start(), so that an end arriving soon after finds the query here
                // to clear.
                std::lock_guard lock(self->mutex_);
                self->topHitsQuery_ = query;
            }
            query->start();
        });
    });
    return progress;
}

// Builds the query, its list model and the callbacks that join them, but leaves starting the query
// to the caller.
MFSeekwellTopHitsQueryRef MFSearchTopHitsSuggester::topHitsQueryWithPhraseManagerHandlerProgress(
    const MFSearchSuggestionPhraseManagerRef& phraseManager, const MFSearchSuggester::Handler& handler, const gnd::GndProgressRef& progress) {
    auto library = messageLibrary();
    auto indexer = library ? mail::MFLibraryIndexer::indexerForLibrary(library.get()) : nullptr;
    auto query = MFSeekwellTopHitsQuery::initWithSearchStringFilterQueriesKeyboardLanguageLimit(
        phraseManager->phrase(), phraseManager->seekwellQueryStrings(), phraseManager->keyboardLanguage(), kMFSearchTopHitsLimit,
        indexer ? indexer->index() : nullptr);
    progress->addChildWithPendingUnitCount(query->progress(), 1);

    auto mall = newTopHitsSuggesterMall();
    // Both references are weak to avoid cycles. The suggester keeps observed models, and the
    // progress keeps the model through its cancellation handler; the model's context in turn keeps
    // the completion, which would otherwise hold the suggester and the progress.
    std::weak_ptr<MFSearchTopHitsSuggester> weakSelf = self();
    std::weak_ptr<gnd::GndProgress> weakProgress = progress;
    // Every end of the generation comes through here, once: the handler is
    // taken from the model's context as it is called.
    auto completion = [weakSelf, weakProgress, handler](std::optional<std::vector<MFSearchSuggestionRef>> suggestions,
                                                        const std::shared_ptr<MessageMiniMall>& m, const std::string& reason) {
        if (auto self = weakSelf.lock()) self->invokeHandlerSuggestionsMallReason(handler, std::move(suggestions), m, reason);
        // Fills the progress up to its total whatever happened, since a generation that ends early
        // never attaches the search as the second child.
        if (auto p = weakProgress.lock()) p->setCompletedUnitCount(p->totalUnitCount());
    };
    auto context = std::make_shared<TopHitsMallContext>();
    context->handler = completion;
    // Must be in place before the cancellation handler and the future's callback are installed,
    // because both look for the completion in this context.
    mall->setContext(context);

    std::weak_ptr<MessageMiniMall> weakMall = mall;
    // The handler runs once: whichever end comes first takes it from the
    // model's context.
    auto takeHandler = [](const std::shared_ptr<MessageMiniMall>& m) -> Completion {
        if (!m) return nullptr;
        auto c = mallContext(*m);
        if (!c || !c->handler) return nullptr;
        // Returned as a copy, because calling it clears the model's context while the function is
        // still running.
        return c->handler;
    };
    progress->setCancellationHandler([mall, takeHandler] {
        // Moved to the main queue, where the query's callback also runs, so that the two cannot
        // look for the completion at the same moment.
        dispatch::Queue::main()->async([mall, takeHandler] {
            if (auto c = takeHandler(mall)) c(std::nullopt, mall, "progress.cancellationHandler");
        });
    });
    query->seekwellTopHitsQueryResultFuture().onComplete(dispatch::Queue::main(), [weakSelf, weakProgress, mall, takeHandler](
                                                                                       const prim::Result<MFSeekwellTopHitsQueryResultRef>& r) {
        auto self = weakSelf.lock();
        if (!r.ok()) {
            // A cancelled query stays silent here; telling the caller is left to the progress's
            // cancellation handler.
            if (prim::isCancellation(r.error())) return;
            if (auto c = takeHandler(mall)) c(std::nullopt, mall, "topHitsFuture failure");
            return;
        }
        const auto& result = *r;
        if (!result || result->libraryIdentifiers().empty()) {
            if (auto c = takeHandler(mall)) c(std::nullopt, mall, "topHitsFuture (libraryIdentifiers.count == 0)");
            return;
        }
        auto context = mallContext(*mall);
        // If a cancellation was delivered first, the context is already gone and no search may be
        // started for it.
        if (!self || !context || !context->handler) return;
        context->queryResult = result;
        auto search = self->performTopHitsMessageSearchUsingMallLibraryIdentifiers(mall, result->libraryIdentifiers());
        if (auto p = weakProgress.lock(); p && search) p->addChildWithPendingUnitCount(search, 1);
    });
    return query;
}

// A fresh model for each generation, with no primary sources chosen; the search criterion alone
// decides which messages appear in it.
std::shared_ptr<MessageMiniMall> MFSearchTopHitsSuggester::newTopHitsSuggesterMall() {
    auto mall = MessageMiniMall::initWithObserverTag(nullptr, kMFSearchTopHitsMallTag);
    mall->addSource(LibrarySearchSource::initWithLibraryPrimarySources(messageLibrary(), {}));
    return mall;
}

// The identifiers are set as a list of their own and not as the criterion's text. Coming from a
// std::set, they are ascending and without duplicates.
mail::MFMessageCriterionRef MFSearchTopHitsSuggester::topHitsMessageCriterionForLibraryIdentifiers(const std::set<uint32_t>& identifiers) {
    auto criterion = std::make_shared<mail::MFMessageCriterion>(mail::kMFCriterionTypeLibraryID, mail::kMFCriterionQualifierIsEqualTo, "");
    criterion->setLibraryIdentifiers(std::vector<uint32_t>(identifiers.begin(), identifiers.end()));
    return criterion;
}

// A null model is a programming error and ends the process. Otherwise the model is observed from
// here until its search finishes or the generation ends in another way.
SearchProgressRef MFSearchTopHitsSuggester::performTopHitsMessageSearchUsingMallLibraryIdentifiers(const std::shared_ptr<MessageMiniMall>& mall,
                                                                                                  const std::set<uint32_t>& identifiers) {
    if (!mall) {
        std::fprintf(stderr, "Assertion failure in performTopHitsMessageSearchUsingMallLibraryIdentifiers: mall\n");
        std::abort();
    }
    auto context = std::make_shared<MutableSourceSearchContext>();
    context->setCriterion(topHitsMessageCriterionForLibraryIdentifiers(identifiers));
    context->setShouldSearchAllMail(true);
    // Top hits are the library's messages only.
    context->setShouldSkipRemoteSearch(true);
    context->setShouldSkipLocalSearch(false);
    {
        std::lock_guard lock(mutex_);
        // Recorded before observing and searching, since stopObserving unregisters only models
        // found in this list. The lock ends with this block because a search that finished at once
        // on this thread would enter stopObserving and lock the same non-recursive mutex.
        observedMalls_.push_back(mall);
    }
    mall->addObserver(this);
    return mall->startSearchWithContext(context);
}

std::vector<MFSearchSuggestionRef> MFSearchTopHitsSuggester::topHitsSuggestionsFromMiniMallQueryResult(const std::shared_ptr<MessageMiniMall>& mall,
                                                                                                       const MFSeekwellTopHitsQueryResultRef& result) {
    std::vector<MFSearchSuggestionRef> out;
    // Each suggestion shares ownership of the model, which keeps it alive after the suggester has
    // let go. They come in the model's order; the index's order is available from rankingIndex().
    for (const auto& message : mall->messages()) out.push_back(MFSearchTopHitsSuggestion::initWithMallMessageQueryResult(mall, message, result));
    return out;
}

// Can be called twice for one model, first when its search finishes and again from
// invokeHandlerSuggestionsMallReason. Only the call that finds the model in the list removes the
// observer.
void MFSearchTopHitsSuggester::stopObserving(const std::shared_ptr<MessageMiniMall>& mall) {
    if (!mall) return;
    bool observed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find(observedMalls_.begin(), observedMalls_.end(), mall);
        if (it != observedMalls_.end()) {
            observed = true;
            observedMalls_.erase(it);
        }
    }
    if (observed) mall->removeObserver(this);
}

void MFSearchTopHitsSuggester::miniMallDidFinishSearch(const MessageMiniMallNotification& notification) {
    if (!notification.object) return;
    auto mall = notification.object->shared_from_this();
    stopObserving(mall);
    // This local reference keeps the query result and the completion alive when the completion
    // clears the context on the model.
    auto context = mallContext(*mall);
    if (!context || !context->handler) {
        MFSearchSuggestionsLog().error("#SearchSuggestions Expected handler for miniMallDidFinishSearch %p", static_cast<const void*>(mall.get()));
        return;
    }
    auto suggestions = topHitsSuggestionsFromMiniMallQueryResult(mall, context->queryResult);
    std::optional<std::vector<MFSearchSuggestionRef>> found;
    // A search that loaded no message is passed on as no value, the same as a failure, and never
    // as an empty list.
    if (!suggestions.empty()) found = std::move(suggestions);
    auto handler = context->handler;
    handler(std::move(found), mall, "miniMallDidFinishSearch");
}

// The common end of a generation. It clears the shared state first and calls the handler last,
// without the lock, so the handler may call back into the suggester. The model is null when the
// gate refused.
void MFSearchTopHitsSuggester::invokeHandlerSuggestionsMallReason(const MFSearchSuggester::Handler& handler,
                                                                  std::optional<std::vector<MFSearchSuggestionRef>> suggestions,
                                                                  const std::shared_ptr<MessageMiniMall>& mall, const std::string& reason) {
    MFSeekwellTopHitsQueryRef query;
    {
        std::lock_guard lock(mutex_);
        query = std::move(topHitsQuery_);
        topHitsQuery_.reset();
    }
    MFSearchSuggestionsLog().notice("#SearchSuggestions MFSearchTopHitsSuggester _invokeHandler:<%p> reason:'%{public}s' mall:<%p> query:<%p> suggestions:%lu",
                            static_cast<const void*>(&handler), reason, static_cast<const void*>(mall.get()),
                            static_cast<const void*>(query.get()), static_cast<unsigned long>(suggestions ? suggestions->size() : 0));
    if (mall) {
        // Needed for ends other than a finished search, such as a cancellation while the model is
        // still searching.
        stopObserving(mall);
        // A later search completion finds no handler.
        mall->setContext(nullptr);
    }
    if (handler) handler(true, std::move(suggestions));
}

} // namespace tessel::quillon
