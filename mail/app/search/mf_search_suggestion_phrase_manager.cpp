#include "mail/app/search/mf_search_suggestion_phrase_manager.h"

#include <cstdint>
#include <cstdlib>

#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_criterion_index_query.h"

namespace tessel::quillon {

namespace {

// The index's attributes of a message's sender.
constexpr const char* kAuthorEmailAddresses = "authorEmailAddresses";
constexpr const char* kAuthorNames = "authorNames";

// The mailbox URL a mailbox criterion names: its expression, or, for the
// engine's criterion by mailbox ID, the URL of the library's mailbox.
std::optional<std::string> mailboxURLOf(const mail::MFMessageCriterion& c) {
    if (c.expression().empty()) return std::nullopt;
    if (c.criterionType() != mail::kMFCriterionTypeMailboxID) return c.expression();
    char* end = nullptr;
    const unsigned long id = std::strtoul(c.expression().c_str(), &end, 10);
    if (!end || *end || id > UINT32_MAX) return std::nullopt;
    auto library = mail::MFMailMessageLibrary::defaultInstance();
    auto mailbox = library ? library->mailboxUidForMailboxID(uint32_t(id)) : nullptr;
    if (!mailbox) return std::nullopt;
    return mailbox->URLString();
}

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
        if (!c || !c->isGroupedInCategory(category.get())) continue;
        if (!scopeIdentifier) return true;
        auto scope = s->selectedScope();
        if (scope && scope->identifier() == *scopeIdentifier) return true;
    }
    return false;
}

bool MFSearchSuggestionPhraseManager::hasMailboxSuggestion() const {
    return hasCategoryAndScope(MFSearchSuggestionCategory::mailboxCategory(), std::string(MFSearchScopeIdentifierMailbox));
}

bool MFSearchSuggestionPhraseManager::hasTimePeriodSuggestion() const {
    return hasCategoryAndScope(MFSearchSuggestionCategory::dateCategory(), std::nullopt);
}

bool MFSearchSuggestionPhraseManager::hasSuggestionWithCriterion(const mail::MFMessageCriterionRef& criterion) const {
    if (!criterion) return false;
    for (const auto& s : selectedSuggestions_) {
        if (!s) continue;
        auto c = s->criterion();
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
    if (!vips) return std::nullopt;
    std::vector<std::string> queries;
    for (const auto& address : vips->allVIPEmailAddresses())
        queries.push_back("(" + MFIndexQueryAttributeEquals(kAuthorEmailAddresses, address, false, "cd") + ") || (" +
                          MFIndexQueryAttributeEquals(kAuthorNames, address, false, "cd") + ")");
    return MFIndexQueryStringByJoiningQueries(queries, MFIndexQueryOperand::Any);
}

std::vector<std::string> MFSearchSuggestionPhraseManager::seekwellQueryStrings() const {
    std::vector<std::string> out;
    const auto mailbox = MFSearchSuggestionCategory::mailboxCategory();
    for (const auto& s : _implicitAndSelectedSuggestions()) {
        if (!s) continue;
        auto criterion = s->criterion();
        if (!criterion) continue;
        if (MFCriterionIsVIPCriterion(*criterion)) {
            if (auto q = _seekwellQueryStringForVIP()) out.push_back(*q);
        } else if (MFCriterionIsFullTextSearchableCriterion(*criterion) || s->category() == mailbox) {
            if (auto q = MFCriterionSeekwellQueryString(*criterion)) out.push_back(*q);
        }
    }
    return out;
}

std::set<std::string> MFSearchSuggestionPhraseManager::mailboxURLs() const {
    std::set<std::string> urls;
    const auto mailbox = MFSearchSuggestionCategory::mailboxCategory();
    for (const auto& s : _implicitAndSelectedSuggestions()) {
        if (!s || s->category() != mailbox) continue;
        auto scope = s->selectedScope();
        if (!scope || scope->identifier() != MFSearchScopeIdentifierMailbox) continue;
        auto criterion = s->criterion();
        if (!criterion) continue;
        if (criterion->criterionType() != mail::kMFCriterionTypeCompound) {
            if (auto url = mailboxURLOf(*criterion)) urls.insert(*url);
        } else {
            for (const auto& sub : criterion->criteria())
                if (sub)
                    if (auto url = mailboxURLOf(*sub)) urls.insert(*url);
        }
    }
    return urls;
}

} // namespace tessel::quillon
