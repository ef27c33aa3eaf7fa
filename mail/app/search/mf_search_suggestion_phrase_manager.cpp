/*
 * Answers what the search already holds, and turns its suggestions into index query strings and
 * mailbox URLs. The category checks, query strings and URLs run over one joined list, implicit
 * suggestions first, while hasPhraseOrSuggestions and hasSuggestionWithCriterion leave the
 * implicit ones out. The loops over suggestions skip null entries. A suggestion's category and
 * selected scope decide how it counts, so the same mailbox token can restrict the search or merely
 * add text to it.
 */
#include "mail/app/search/mf_search_suggestion_phrase_manager.h"

#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_criterion_index_query.h"
#include "platform/indexfeed/if_attributes.h"

namespace tessel::quillon {

namespace {

using indexfeed::IFAttributeAuthorEmailAddresses;
using indexfeed::IFAttributeAuthorNames;

} // namespace

std::shared_ptr<MFSearchSuggestionPhraseManager> MFSearchSuggestionPhraseManager::phraseManagerWithPhraseSelectedSuggestions(
    std::string phrase, std::vector<MFSearchScopedSuggestionRef> selectedSuggestions) {
    return std::make_shared<MFSearchSuggestionPhraseManager>(std::move(phrase), std::move(selectedSuggestions));
}

bool MFSearchSuggestionPhraseManager::hasPhraseOrSuggestions() const {
    return !phrase_.empty() || !selectedSuggestions_.empty();
}

std::vector<MFSearchScopedSuggestionRef> MFSearchSuggestionPhraseManager::_implicitAndSelectedSuggestions() const {
    std::vector<MFSearchScopedSuggestionRef> all = implicitSuggestions_;
    all.insert(all.end(), selectedSuggestions_.begin(), selectedSuggestions_.end());
    return all;
}

bool MFSearchSuggestionPhraseManager::hasCategoryAndScope(const MFSearchSuggestionCategoryRef& category,
                                                          const std::optional<std::string>& scopeIdentifier) const {
    for (const auto& s : _implicitAndSelectedSuggestions()) {
        if (!s) continue;
        auto c = s->category();
        // Grouping counts too: a suggestion of the contains category grouped under subject
        // satisfies a question about subject. A null category matches nothing.
        if (!c || !c->isGroupedInCategory(category.get())) continue;
        // Without a scope identifier the category alone is enough. With one, a suggestion that has
        // no selected scope does not match, and the search goes on to the next.
        if (!scopeIdentifier) return true;
        auto scope = s->selectedScope();
        if (scope && scope->identifier() == *scopeIdentifier) return true;
    }
    return false;
}

bool MFSearchSuggestionPhraseManager::hasSubjectSuggestion() const {
    return hasCategoryAndScope(MFSearchSuggestionCategory::subjectCategory(), std::string(MFSearchScopeIdentifierSubject));
}

bool MFSearchSuggestionPhraseManager::hasMailboxSuggestion() const {
    return hasCategoryAndScope(MFSearchSuggestionCategory::mailboxCategory(), std::string(MFSearchScopeIdentifierMailbox));
}

bool MFSearchSuggestionPhraseManager::hasTimePeriodSuggestion() const {
    // Passes no scope because the date category defines none; asking for one would miss its
    // suggestions.
    return hasCategoryAndScope(MFSearchSuggestionCategory::dateCategory(), std::nullopt);
}

bool MFSearchSuggestionPhraseManager::hasSuggestionWithCriterion(const mail::MFMessageCriterionRef& criterion) const {
    if (!criterion) return false;
    for (const auto& s : selectedSuggestions_) {
        if (!s) continue;
        auto c = s->criterion();
        // Compares by equivalence, so a separately built criterion with the same meaning is found
        // as well.
        if (c && c->isEquivalentToCriterion(*criterion)) return true;
    }
    return false;
}

std::optional<std::string> MFSearchSuggestionPhraseManager::_seekwellQueryStringForVIP() const {
    auto vips = MFVIPSendersLibrary::defaultInstance();
    return _seekwellQueryStringForVIPWithLibrary(vips.get());
}

std::optional<std::string> MFSearchSuggestionPhraseManager::_seekwellQueryStringForVIPWithLibrary(
    const MFVIPSendersLibrary* vips) const {
    // Each address makes one query that matches it against the author addresses or the author
    // names. Two VIP addresses make two such queries, joined so that either may match.
    if (!vips) return std::nullopt;
    std::vector<std::string> queries;
    for (const auto& address : vips->allVIPEmailAddresses())
        queries.push_back("(" + MFIndexQueryAttributeEquals(IFAttributeAuthorEmailAddresses, address, false, "cd") + ") || (" +
                          MFIndexQueryAttributeEquals(IFAttributeAuthorNames, address, false, "cd") + ")");
    return MFIndexQueryStringByJoiningQueries(queries, MFIndexQueryOperand::Any);
}

std::vector<std::string> MFSearchSuggestionPhraseManager::seekwellQueryStrings() const {
    std::vector<std::string> out;
    const auto mailbox = MFSearchSuggestionCategory::mailboxCategory();
    for (const auto& s : _implicitAndSelectedSuggestions()) {
        if (!s) continue;
        auto criterion = s->criterion();
        if (!criterion) continue;
        // The VIP test has to come first: such a query is built from the current VIP addresses,
        // not from the criterion itself.
        if (criterion->isVIPCriterion()) {
            if (auto q = _seekwellQueryStringForVIP()) out.push_back(*q);
        } else if (criterion->isFullTextSearchableCriterion() || s->category() == mailbox) {
            if (auto q = criterion->seekwellQueryString()) out.push_back(*q);
        }
    }
    return out;
}

// Being a set, the result names a mailbox once: an implicit suggestion for A and a token for A and
// B give A and B.
std::set<std::string> MFSearchSuggestionPhraseManager::mailboxURLs() const {
    std::set<std::string> urls;
    const auto mailbox = MFSearchSuggestionCategory::mailboxCategory();
    for (const auto& s : _implicitAndSelectedSuggestions()) {
        if (!s || s->category() != mailbox) continue;
        auto scope = s->selectedScope();
        // A mailbox token switched to the content scope searches for the title as text, so it must
        // not restrict the mailboxes.
        if (!scope || scope->identifier() != MFSearchScopeIdentifierMailbox) continue;
        auto criterion = s->criterion();
        if (!criterion) continue;
        if (criterion->criterionType() != mail::kMFCriterionTypeCompound) {
            if (!criterion->expression().empty()) urls.insert(criterion->expression());
        } else {
            // Reads one level down, which fits the mailbox scope's criterion: an or over one
            // criterion per mailbox, each with its URL as the expression.
            for (const auto& sub : criterion->criteria())
                if (sub && !sub->expression().empty()) urls.insert(sub->expression());
        }
    }
    return urls;
}

} // namespace tessel::quillon
