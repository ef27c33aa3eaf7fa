/*
 * Turns a search phrase into ranked people and subject suggestions by running an index query and a
 * recents lookup side by side and feeding both into one collater. A shared Generation object ties
 * the callbacks together: one lock guards the collater and the stage of the run, a second one
 * orders the interim and the final delivery. The user's own addresses go in first, then recents,
 * then index items, because the score of an added address falls with each candidate already
 * present. The completion of the index query ends the run, with a list on success and none on
 * error.
 */
#include "mail/app/search/suggestions/mf_seekwell_suggester.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mail/app/list/mf_search_log.h"
#include "mail/app/model/mail_app_services.h"
#include "mail/app/model/mf_strings.h"
#include "mail/app/search/mf_common_search_words.h"
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"
#include "mail/app/search/suggestions/mf_contains_suggestion.h"
#include "mail/app/search/execution/mf_levenshtein.h"
#include "platform/base/paths.h"
#include "platform/composesheet/mf_address_atom.h"
#include "platform/dispatch/dispatch.h"
#include "platform/indexfeed/if_attributes.h"
#include "platform/indexfeed/if_search_query.h"
#include "platform/latelyused/latelyused.h"
#include "platform/mailengine/mf_library_index.h"
#include "platform/mailengine/support/mf_email_set.h"

namespace tessel::quillon {

namespace {

// The recents store's entry points, bound by name once per process.
struct LatelyUsedContacts {
    decltype(&LURecentContactsLibraryDefaultInstance) defaultInstance = nullptr;
    decltype(&LURecentContactsLibraryPerformContactsSearch) performContactsSearch = nullptr;
    const char* domainMail = nullptr;
    const char* addressKindEmail = nullptr;
    // A single unbound symbol makes the whole table count as not loaded, so callers need no null
    // test per entry.
    bool loaded() const { return defaultInstance && performContactsSearch && domainMail && addressKindEmail; }
};

// The load is tried at the first call, and call_once makes concurrent first callers wait for its
// outcome. A failed load is not tried again in this process: later calls get the same empty table.
const LatelyUsedContacts& latelyUsed() {
    static LatelyUsedContacts lib;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string path = paths::resolve(kMFSeekwellLatelyUsedPath).string();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            // Never closed: the process keeps the store for its life.
            lib.defaultInstance = reinterpret_cast<decltype(lib.defaultInstance)>(dlsym(handle, "LURecentContactsLibraryDefaultInstance"));
            lib.performContactsSearch =
                reinterpret_cast<decltype(lib.performContactsSearch)>(dlsym(handle, "LURecentContactsLibraryPerformContactsSearch"));
            lib.domainMail = static_cast<const char*>(dlsym(handle, "LURecentsDomainMail"));
            lib.addressKindEmail = static_cast<const char*>(dlsym(handle, "LUAddressKindEmail"));
        }
        // The table is cleared when a symbol could not be bound, so it is either complete or
        // entirely null.
        if (!lib.loaded()) {
            MFSearchSuggestionsLog().error("### Failed to Soft Linked: /%{public}s", kMFSeekwellLatelyUsedPath);
            lib = LatelyUsedContacts{};
        }
    });
    return lib;
}

prim::Ref<prim::Error> recentsError(const std::string& text) { return prim::Error::make("com.corvex.mail.suggestions", 1, text); }

// Raises only an ASCII first letter: "me" becomes "Me", while a word that starts with a digit, a
// capital or a multi-byte character such as "é" comes back unchanged.
std::string capitalized(const std::string& word) {
    std::string out = word;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Where the collater stands: 0 nothing arrived, 1 recents added, 2 index
// items added, 3 finished.
struct Generation {
    // Guards condition, recentsDone and the collater, which has no lock of its own. It is not held
    // while a handler runs, so a slow handler does not keep recents or index items from being
    // added.
    std::mutex lock;
    std::condition_variable changed;
    int condition = 0;
    bool recentsDone = false; // added, failed, or given up on
    MFSeekwellSuggesterCollaterRef collater;
    // Deliveries: the interim one never after the final one.
    std::mutex deliver;
    // Read and written under deliver. Once it is set, the half-second timer can still fire but
    // hands nothing over.
    bool interimCancelled = false;
    // Set before the callbacks are registered and not changed afterwards, so they read it without
    // the lock.
    MFSearchSuggester::Handler handler;
    std::string logName;
};

} // namespace

MFSeekwellSuggesterRef MFSeekwellSuggester::suggester() { return std::make_shared<MFSeekwellSuggester>(); }

MFSeekwellSuggester::MFSeekwellSuggester()
    : attributeNames_(defaultAttributeNames()),
      basePredicate_(std::string(indexfeed::IFAttributeContentType) + " = \"" +
                     indexfeed::IFQueryEscapedString(indexfeed::IFContentTypeEmailMessage) + "\"") {}

// Position carries meaning here: the collater maps bit i of an item's relevance back to name i.
// With this list, relevance 17 (bits 0 and 4) stands for author names and subject.
std::vector<std::string> MFSeekwellSuggester::defaultAttributeNames() {
    return {indexfeed::IFAttributeAuthorNames, indexfeed::IFAttributeAuthorEmailAddresses, indexfeed::IFAttributeRecipientNames,
            indexfeed::IFAttributeRecipientEmailAddresses, indexfeed::IFAttributeSubject};
}

MFSearchSuggesterRef MFSeekwellSuggester::copy() {
    auto c = std::make_shared<MFSeekwellSuggester>();
    c->attributeNames_ = attributeNames_;
    c->basePredicate_ = basePredicate_;
    c->disableLatelyUsed_ = disableLatelyUsed_;
    return c;
}

std::vector<MFSearchSuggestionCategoryRef> MFSeekwellSuggester::categories() const {
    return {MFSearchSuggestionCategory::peopleCategory(), MFSearchSuggestionCategory::subjectCategory()};
}

std::string MFSeekwellSuggester::queryStringUsingPhraseManagerAttributesBaseQuery(const MFSearchSuggestionPhraseManager& phraseManager,
                                                                                   const std::vector<std::string>& attributes,
                                                                                   const std::string& baseQuery) const {
    std::vector<std::string> parts = phraseManager.seekwellQueryStrings();
    if (!phraseManager.phrase().empty()) {
        auto q = mail::MFLibraryIndexQueryStringForPhrase(phraseManager.phrase(), attributes, mail::kMFIndexQueryAllModifiers);
        if (!q.empty()) parts.push_back(q);
    }
    // Empty parts have to go before the test below. An empty token string would otherwise yield
    // "()" and, with nothing else to search for, let the base query through on its own.
    std::erase_if(parts, [](const std::string& p) { return p.empty(); });
    std::string query;
    if (!parts.empty()) {
        if (!baseQuery.empty()) parts.push_back(baseQuery);
        // The parentheses keep an OR inside one part from binding to its neighbours. Parts a and b
        // with base c give "(a) && (b) && (c)".
        for (size_t k = 0; k < parts.size(); ++k) query += (k ? " && (" : "(") + parts[k] + ")";
    }
    MFSearchSuggestionsLog().debug("#SearchSuggestions Seekwell Query for Suggestions:%@", query);
    return query;
}

// The result has one entry per attribute in the same order, and an empty query string keeps its
// place. Dropping one would shift the later bits: without entry 1 of the five defaults, a subject
// match would set bit 3 and be read as recipient addresses.
std::vector<std::string> MFSeekwellSuggester::matchedFieldsQueryStringsForPhraseAttributes(const std::string& phrase,
                                                                                           const std::vector<std::string>& attributes) {
    std::vector<std::string> queries;
    queries.reserve(attributes.size());
    for (const auto& attribute : attributes)
        queries.push_back(mail::MFLibraryIndexQueryStringForPhrase(phrase, {attribute}, mail::kMFIndexQueryAllModifiers));
    return queries;
}

// Wraps the store's C callback in a promise. The future is already settled when recents are
// switched off or the store is not loaded; otherwise the callback settles it with contacts or an
// error.
prim::Future<std::vector<MFSeekwellRecentContact>> MFSeekwellSuggester::queryRecentsUsingPhraseManager(
    const MFSearchSuggestionPhraseManager& phraseManager) const {
    using Contacts = std::vector<MFSeekwellRecentContact>;
    if (disableLatelyUsed_) return prim::Future<Contacts>::ready(Contacts{});
    prim::Promise<Contacts> promise;
    auto future = promise.future();
    const auto& lu = latelyUsed();
    if (!lu.loaded()) {
        // Without the store there are simply no recents.
        promise.succeed(Contacts{});
        return future;
    }
    // Kept in a local because the query below stores raw pointers into it; those into a temporary
    // would dangle before the call.
    const std::string phrase = phraseManager.phrase();
    const char* kinds[] = {lu.addressKindEmail};
    const char* domains[] = {lu.domainMail};
    LUContactsSearchQuery query{kinds, 1, domains, 1, phrase.c_str(), phrase.c_str()};
    // The promise may have been given up on (cancelled): the search's
    // completion still finds it alive.
    auto* held = new prim::Promise<Contacts>(promise);
    // A lambda without captures converts to the C function pointer the store takes, so the promise
    // has to travel as the context argument.
    lu.performContactsSearch(
        lu.defaultInstance(), &query,
        [](void* context, const LURecentContact* found, size_t count, const char* error) {
            // Takes ownership of the heap copy, so it is freed on both the error and the success
            // path. This relies on the store calling back exactly once per search.
            std::unique_ptr<prim::Promise<Contacts>> p(static_cast<prim::Promise<Contacts>*>(context));
            if (error) {
                p->fail(recentsError(error));
                return;
            }
            Contacts contacts;
            contacts.reserve(count);
            // A null address or name becomes an empty string, since std::string must not be built
            // from a null pointer. The collater later skips entries with an empty address and
            // shows the address when the name is empty.
            for (size_t i = 0; i < count; ++i)
                contacts.push_back({found[i].address ? found[i].address : "", found[i].displayName ? found[i].displayName : ""});
            p->succeed(std::move(contacts));
        },
        held);
    return future;
}

// A name that is already part of an account's address is dropped and the given one put in its
// place. Accounts whose address cannot be reduced to a bare one are left out.
std::vector<std::string> MFSeekwellSuggester::accountEmailAddressesByReplacingName(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& address : MFUserAccountsEmailAddresses()) {
        auto bare = mail::mf_uncommentedAddress(address);
        if (bare) out.push_back(compose::mf_formattedAddressWithNameEmailUseQuotes(name, *bare, true));
    }
    return out;
}

// The whole phrase must equal one of the words after folding; a phrase that only begins with such
// a word gives nothing. The first matching word decides the result, and later words are not tried.
std::vector<std::string> MFSeekwellSuggester::myAddressesForPhrase(const std::string& phrase) const {
    const std::string folded = mf_foldedStringWithLocale(phrase, nullptr);
    for (const auto& word : MFCommonSearchWordsForKey("WORDS_FOR_ME")) {
        if (mf_foldedStringWithLocale(word, nullptr) != folded) continue;
        auto services = MailAppServices::shared();
        auto card = services ? services->userContact() : std::nullopt;
        if (card) {
            // A card without a name of its own goes by the word itself.
            const std::string name = card->fullName.empty() ? capitalized(word) : card->fullName;
            std::vector<std::string> out;
            // Card addresses come before account addresses. One that is in both lists is not
            // removed here; the collater drops repeated values when it merges candidates.
            for (const auto& address : card->emailAddresses) out.push_back(compose::mf_formattedAddressWithNameEmailUseQuotes(name, address, true));
            auto accounts = accountEmailAddressesByReplacingName(name);
            out.insert(out.end(), accounts.begin(), accounts.end());
            return out;
        }
        return accountEmailAddressesByReplacingName(capitalized(word));
    }
    return {};
}

// With nothing to search for, the handler runs before this method returns, with the final flag and
// no list, and the progress comes back already complete.
gnd::GndProgressRef MFSeekwellSuggester::generateSuggestionsUsingPhraseManagerHandler(const MFSearchSuggestionPhraseManagerRef& phraseManager,
                                                                                    MFSearchSuggester::Handler handler) {
    if (!phraseManager || !phraseManager->hasPhraseOrSuggestions()) {
        auto progress = gnd::GndProgress::progressWithTotalUnitCount(2);
        progress->setCompletedUnitCount(2);
        if (handler) handler(true, std::nullopt);
        return progress;
    }
    return doGenerateSuggestionsUsingPhraseManagerHandler(phraseManager, std::move(handler));
}

// Sets up one run. One of the two progress units belongs to the index query and the other to the
// collater. The callbacks hold the shared state and not this suggester, so a run can outlive it.
gnd::GndProgressRef MFSeekwellSuggester::doGenerateSuggestionsUsingPhraseManagerHandler(const MFSearchSuggestionPhraseManagerRef& phraseManager,
                                                                                      MFSearchSuggester::Handler handler) {
    auto progress = gnd::GndProgress::progressWithTotalUnitCount(2);
    const std::string phrase = phraseManager->phrase();
    // One copy serves the fetch list, the ranking queries and the collater, so that they agree on
    // which bit means which attribute.
    const auto attributes = attributeNames_;
    const std::string query = queryStringUsingPhraseManagerAttributesBaseQuery(*phraseManager, attributes, basePredicate_);
    if (query.empty()) {
        progress->setCompletedUnitCount(2);
        if (handler) handler(true, std::nullopt);
        return progress;
    }

    indexfeed::IFSearchQueryContext context;
    context.fetchAttributes = attributes;
    // Fetched in addition because the collater reads the matched attributes out of this number; an
    // item without it adds no candidates.
    context.fetchAttributes.push_back(indexfeed::IFAttributeQueryResultRelevance);
    context.rankingQueries = matchedFieldsQueryStringsForPhraseAttributes(phrase, attributes);
    auto indexQuery = indexfeed::IFSearchQuery::initWithQueryStringQueryContext(query, std::move(context));

    auto recents = queryRecentsUsingPhraseManager(*phraseManager);
    const auto me = myAddressesForPhrase(phrase);

    auto state = std::make_shared<Generation>();
    state->handler = std::move(handler);
    state->collater = MFSeekwellSuggesterCollater::collaterWithPhraseManagerAttributes(phraseManager, attributes);
    state->logName = std::string("<MFSeekwellSuggester: ") + MFPointerDescription(this) + ">";
    // No lock is needed yet, as no callback that could see the state has been registered. The
    // condition stays 0, so these addresses alone do not cause an interim list.
    state->collater->addEmailAddresses(me);

    const auto queue = dispatch::Queue::global(dispatch::QoS::UserInitiated);
    // The timer is not withdrawn when the run ends early; it looks at the state when it fires. If
    // the index finished after 300 ms, the condition is 3 and nothing is sent. If recents have
    // arrived and no index items yet, it is 1 and the list so far goes out.
    queue->asyncAfter(std::chrono::milliseconds(500), [state] {
        std::optional<std::vector<MFSearchSuggestionRef>> list;
        {
            std::lock_guard lock(state->lock);
            if (state->condition == 1 || state->condition == 2) list = state->collater->sortedSuggestions();
        }
        if (!list) return;
        // The list was taken under the other lock, so the run may have finished since. This lock
        // is held through the handler call, which makes a finishing query wait until the interim
        // delivery is over.
        std::lock_guard deliver(state->deliver);
        if (!state->interimCancelled && state->handler) state->handler(false, list);
    });
    auto cancelInterim = [state] {
        std::lock_guard deliver(state->deliver);
        state->interimCancelled = true;
    };

    // A failure also marks recents as done and wakes the index handler, which would otherwise wait
    // out its full second for nothing. The condition is raised only from 0, so a late result
    // cannot move it back.
    recents.onComplete(queue, [state](const prim::Result<std::vector<MFSeekwellRecentContact>>& r) {
        std::lock_guard lock(state->lock);
        // Too late (the index did not wait any longer) or failed: no recents.
        if (r && !state->recentsDone) {
            state->collater->addRecentContacts(*r);
            if (state->condition < 1) state->condition = 1;
        }
        state->recentsDone = true;
        state->changed.notify_all();
    });

    indexQuery->setFoundItemsHandler([state, recents](const std::vector<indexfeed::IFSearchableItemRef>& items) {
        MFSearchSuggestionsLog().debug("#SearchSuggestions Seekwell Query Results %{public}s found %lu items", state->logName,
                               static_cast<unsigned long>(items.size()));
        // The wait gives up the lock, which lets the recents callback and the timer get in. Once a
        // batch has waited, recentsDone is true whichever way the wait ended, so later batches go
        // straight on.
        std::unique_lock lock(state->lock);
        // Recents go first, but only for a second.
        if (!state->changed.wait_for(lock, std::chrono::seconds(1), [&] { return state->recentsDone; })) {
            // Set under the lock so that a result already on its way sees the flag and adds
            // nothing, even when the cancel comes too late to stop it.
            state->recentsDone = true;
            recents.cancel();
        }
        // Adding items before recents would lower the scores of the recents: with 20 index
        // candidates present, the next address would get 130 (150 less 20).
        state->collater->addSearchableItems(items);
        state->condition = 2;
        state->changed.notify_all();
    });

    auto queryProgress = gnd::GndProgress::progressWithTotalUnitCount(1);
    indexQuery->setCompletionHandler([state, recents, cancelInterim, queryProgress](const prim::Ref<prim::Error>& error) {
        // Has to come before the final handler call: it waits for an interim delivery in progress
        // and blocks a later one.
        cancelInterim();
        queryProgress->setCompletedUnitCount(1);
        if (!error) {
            MFSearchSuggestionsLog().debug("#SearchSuggestions Seekwell Query Completed %{public}s", state->logName);
            std::vector<MFSearchSuggestionRef> list;
            {
                std::lock_guard lock(state->lock);
                list = state->collater->sortedSuggestions();
                state->condition = 3;
                state->changed.notify_all();
            }
            if (state->handler) state->handler(true, list);
            return;
        }
        // An error still leads to a final call, with no list, so the caller is not left waiting.
        // Recents are dropped because the collater will not be read again.
        recents.cancel();
        MFSearchSuggestionsLog().debug("#SearchSuggestions Seekwell Query Cancelled %{public}s %@", state->logName, error->description());
        {
            std::lock_guard lock(state->lock);
            state->condition = 3;
            state->changed.notify_all();
        }
        if (state->handler) state->handler(true, std::nullopt);
    });

    // Weak because the query keeps its completion handler, that handler keeps queryProgress, and
    // queryProgress keeps this handler: a strong reference would close the circle and keep them
    // all alive. If the query is already gone, cancelling does nothing.
    std::weak_ptr<indexfeed::IFSearchQuery> weakQuery = indexQuery;
    queryProgress->setCancellationHandler([weakQuery] {
        if (auto q = weakQuery.lock()) q->cancel();
    });
    progress->addChildWithPendingUnitCount(queryProgress, 1);
    progress->addChildWithPendingUnitCount(state->collater->progress(), 1);
    // Started last, so that early results and an early cancel find the handlers and both child
    // progresses in place.
    indexQuery->start();
    return progress;
}

} // namespace tessel::quillon
