// The search road of the search screen, as plain functions over the bar's
// items: the criterion the bar's tokens and free text make, the search
// text, the search context, the engagement type codes and the indexed
// percentage the session reports. The screen gathers its state into these
// arguments, so every rule is testable without a screen.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mail/app/model/mini_mall_source.h"
#include "mail/app/model/source_search_context.h"
#include "mail/app/search/mf_search_encoded_atoms.h"
#include "platform/composesheet/mf_atom_text_view.h"
#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

// One represented object of the bar: a token (its scoped suggestion and
// the text typed when it was chosen), a string of free text, or something
// else, known only by its class name.
struct MFSearchBarItem {
    MFSearchScopedSuggestionRef token;
    std::string editingString;
    std::optional<std::string> text;
    std::string className;
    // The bar's own object (a token or a string) when the item came from it.
    MFSearchRepresentedObject object;

    static MFSearchBarItem atom(MFSearchScopedSuggestionRef suggestion, std::string editingString = {}) {
        return {std::move(suggestion), std::move(editingString), std::nullopt, {}, nullptr};
    }
    static MFSearchBarItem string(std::string text) { return {nullptr, {}, std::move(text), {}, nullptr}; }
    static MFSearchBarItem other(std::string className) { return {nullptr, {}, std::nullopt, std::move(className), nullptr}; }
    bool isAtom() const { return token != nullptr; }
    bool isString() const { return !token && text.has_value(); }
};

// The bar's represented objects as items, and back (a token item without
// its object becomes a new token).
std::vector<MFSearchBarItem> MFSearchBarItemsFromRepresentedObjects(const MFSearchRepresentedObjects& objects);
MFSearchRepresentedObjects MFSearchRepresentedObjectsFromBarItems(const std::vector<MFSearchBarItem>& items);

// The token bar's objects: strings as text, tokens (and anything else) as
// the bar object holding the represented object.
std::vector<MFSearchBarItem> MFSearchBarItemsFromBarObjects(const std::vector<compose::MFRepresentedObject>& objects);
std::vector<compose::MFRepresentedObject> MFSearchBarObjectsFromBarItems(const std::vector<MFSearchBarItem>& items);

// White space and new lines off both ends.
std::string MFSearchTrimmed(const std::string& text);

// The token's category (none for strings and others).
MFSearchSuggestionCategoryRef MFSearchBarItemCategory(const MFSearchBarItem& item);
// The token's selected scope identifier, "" when it has none.
std::string MFSearchBarItemSelectedScopeIdentifier(const MFSearchBarItem& item);

// The OR compound of the sources' equivalent criteria; none when no source
// has one.
mail::MFMessageCriterionRef MFSearchLocalMailboxCriterion(const std::vector<MiniMallSourceRef>& sources);

// The OR compound of the first three ranked people suggestions (exact
// matches first), each scoped to `peopleScopeIndex`; none when there are
// none.
mail::MFMessageCriterionRef MFSearchCriterionForTopSuggestedPeople(const std::vector<MFSearchSuggestionRef>& peopleSuggestions,
                                                                   int64_t peopleScopeIndex);

// The bar's criterion: the AND compound of the tokens' criteria and the
// free text (the last free text ORed with the top people when no people
// token is present), plus the local mailbox criterion when searching the
// current mailbox only. An empty bar yields none.
mail::MFMessageCriterionRef MFSearchCriterionForBarItems(const std::vector<MFSearchBarItem>& items,
                                                         const mail::MFMessageCriterionRef& topPeopleCriterion,
                                                         bool currentMailboxOnly,
                                                         const mail::MFMessageCriterionRef& localMailboxCriterion);

// Tokens of a basic category give their display name (else their editing
// string), strings themselves; joined with one space.
std::string MFSearchBasicSearchText(const std::vector<MFSearchBarItem>& items,
                                    const std::vector<MFSearchSuggestionCategoryRef>& basicCategories);

// The search context of a search: the criterion, the search text, all mail
// unless the current mailbox only, errors suppressed, the presenting
// sources' mailboxes as the current ones; every other field at its default.
SourceSearchContextRef MFSearchContextForCriterion(const mail::MFMessageCriterionRef& criterion, std::string searchText,
                                                   bool currentMailboxOnly,
                                                   const std::vector<MiniMallSourceRef>& presentingSources);

// The engagement type codes of the bar's items, in order; items that give
// none are skipped (an item neither token nor string is logged).
std::vector<int64_t> MFSearchEngagementAtomTypes(const std::vector<MFSearchBarItem>& items);

// 100 with nothing pending or nothing cached; else the indexed share,
// truncated (0 when more is pending than is cached).
uint64_t MFSearchPercentOfMessagesIndexed(uint64_t pending, uint64_t cachedMessages);

// Whether the bar holds a token grouped in the category.
bool MFSearchBarHasAtomFromCategory(const std::vector<MFSearchBarItem>& items, const MFSearchSuggestionCategory* category);
// Whether the bar holds a token whose selected scope is `identifier`.
bool MFSearchBarHasAtomWithSelectedScopeIdentifier(const std::vector<MFSearchBarItem>& items, const std::string& identifier);

// The people scope of a search from these mailboxes: "people-to" without an
// alternative from a sent mailbox (types 4 and 104), else "people-from" with
// the alternative "people-to".
std::string MFSearchDefaultPersonScopeIdentifier(const std::vector<mail::MFMailboxUidRef>& mailboxes,
                                                 std::string* alternative);

} // namespace tessel::quillon
