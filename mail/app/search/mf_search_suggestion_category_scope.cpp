/*
 * Makes a scope from a title and an identifier, and later has the scope's applier, which is set
 * separately, turn a suggestion into a message criterion.
 */
#include "mail/app/search/mf_search_suggestion_category_scope.h"

#include "mail/app/search/mf_search_suggestion.h"

namespace tessel::quillon {

MFSearchSuggestionCategoryScopeRef MFSearchSuggestionCategoryScope::scopeWithTitleIdentifier(std::string title,
                                                                                           std::string identifier) {
    auto scope = std::make_shared<MFSearchSuggestionCategoryScope>();
    scope->title_ = std::move(title);
    scope->identifier_ = std::move(identifier);
    return scope;
}

mail::MFMessageCriterionRef MFSearchSuggestionCategoryScope::criterionForSuggestion(
    const MFSearchSuggestion& suggestion) const {
    // Calling an empty std::function would throw, so it is tested first. An applier may itself
    // return null for a suggestion it does not handle.
    return applier_ ? applier_(suggestion) : nullptr;
}

std::string MFSearchSuggestionCategoryScope::description() const {
    return "<MFSearchSuggestionCategoryScope: " + MFSearchPointerText(this) + "> " + identifier_;
}

} // namespace tessel::quillon
