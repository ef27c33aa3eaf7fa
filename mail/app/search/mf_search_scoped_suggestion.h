// What a search-bar token holds: an atom suggestion together with the scope
// the user chose for it. Its criterion follows the selected scope.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category_scope.h"

namespace tessel::quillon {

class MFSearchScopedSuggestion;
using MFSearchScopedSuggestionRef = std::shared_ptr<MFSearchScopedSuggestion>;

class MFSearchScopedSuggestion : public MFSearchAtomSuggestion {
public:
    static MFSearchScopedSuggestionRef scopedSuggestion(MFSearchAtomSuggestionRef suggestion);
    static MFSearchScopedSuggestionRef scopedSuggestionSelectedScopeIndex(MFSearchAtomSuggestionRef suggestion,
                                                                         int64_t selectedScopeIndex);

    // No scope selected.
    explicit MFSearchScopedSuggestion(MFSearchAtomSuggestionRef suggestion)
        : MFSearchScopedSuggestion(std::move(suggestion), kMFSearchNotFound) {}
    MFSearchScopedSuggestion(MFSearchAtomSuggestionRef suggestion, int64_t selectedScopeIndex)
        : suggestion_(std::move(suggestion)), selectedScopeIndex_(selectedScopeIndex) {}

    // None when a stored token's suggestion could not be decoded.
    const MFSearchAtomSuggestionRef& suggestion() const { return suggestion_; }
    int64_t selectedScopeIndex() const { return selectedScopeIndex_; }
    void setSelectedScopeIndex(int64_t index) { selectedScopeIndex_ = index; }
    // The wrapped suggestion's category's scope at the selected index; none
    // without scopes, without a selection or past the end.
    MFSearchSuggestionCategoryScopeRef selectedScope() const;

    // The selected scope's criterion for the wrapped suggestion, or the
    // wrapped suggestion's own criterion when its category has no scopes or
    // none is selected.
    mail::MFMessageCriterionRef criterion() const override;

    // Forwarded to the wrapped suggestion (none without one).
    MFSearchSuggestionCategoryRef category() const override;
    std::string title() const override;
    std::string subtitle() const override;
    std::string contactIdentifier() const override;
    std::shared_ptr<tv::TVImage> image() const override;
    std::string atomTitle() const override;
    std::shared_ptr<tv::TVImage> atomImage() const override;

    // Keys "suggestion" and "selectedScopeIdentifier": the scope is stored
    // by identifier, so a token survives a change of the scopes' order.
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    // Always a scoped suggestion; without a wrapped suggestion when the
    // stored one could not be made.
    static MFSearchScopedSuggestionRef initWithCoder(const prim::Dictionary& coder);

    // "<MFSearchScopedSuggestion: address> suggestion scope:scope".
    std::string description() const override;
    const char* className() const override { return "MFSearchScopedSuggestion"; }

private:
    MFSearchAtomSuggestionRef suggestion_;
    int64_t selectedScopeIndex_;
};

// The suggestion a scope's applier works on: the wrapped one of a scoped
// suggestion (the wrapper's own criterionWithSelectedScope hands the
// wrapper itself), the suggestion itself otherwise.
const MFSearchSuggestion& MFSearchUnwrappedSuggestion(const MFSearchSuggestion& suggestion);

} // namespace tessel::quillon
