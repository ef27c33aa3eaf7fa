/*
 * Takes a suggestion's icons from its category and its criterion from the selected scope, and
 * extends the base description with the title and subtitle.
 */
#include "mail/app/search/mf_search_atom_suggestion.h"

#include "mail/app/list/mf_search_log.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_category_scope.h"

namespace tessel::quillon {

std::shared_ptr<tv::TVImage> MFSearchAtomSuggestion::image() const {
    // A suggestion without a category has no icon, so callers must accept null.
    auto c = category();
    return c ? c->image() : nullptr;
}

std::shared_ptr<tv::TVImage> MFSearchAtomSuggestion::atomImage() const {
    auto c = category();
    return c ? c->atomImage() : nullptr;
}

mail::MFMessageCriterionRef MFSearchAtomSuggestion::criterionWithSelectedScope(
    const MFSearchSuggestionCategoryScope* scope) const {
    if (!scope) {
        MFSearchSuggestionsLog().fault("#SearchSuggestions criterionWithSelectedScope asked of %{public}s without a scope",
                               className());
        return nullptr;
    }
    // The suggestion passes itself to the scope, so one suggestion can give different criteria
    // under different scopes.
    return scope->criterionForSuggestion(*this);
}

std::string MFSearchAtomSuggestion::description() const {
    std::string out = MFSearchSuggestion::description() + " - " + title();
    const std::string sub = subtitle();
    if (!sub.empty()) out += " - " + sub;
    return out;
}

} // namespace tessel::quillon
