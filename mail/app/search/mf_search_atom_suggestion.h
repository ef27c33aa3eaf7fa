// A suggestion that can become a token in the search bar.
#pragma once

#include <memory>
#include <string>

#include "mail/app/search/mf_search_suggestion.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFSearchSuggestionCategoryScope;
class MFSearchAtomSuggestion;
using MFSearchAtomSuggestionRef = std::shared_ptr<MFSearchAtomSuggestion>;

class MFSearchAtomSuggestion : public MFSearchSuggestion {
public:
    // Every concrete class supplies these; the subtitle and the contact
    // identifier may be empty.
    virtual std::string title() const = 0;
    virtual std::string subtitle() const = 0;
    virtual std::string contactIdentifier() const = 0;
    // The token's text: the title unless a class says otherwise.
    virtual std::string atomTitle() const { return title(); }
    // The list icon and the token icon: the category's.
    virtual std::shared_ptr<tv::TVImage> image() const;
    virtual std::shared_ptr<tv::TVImage> atomImage() const;
    // The scope's criterion for this suggestion (its applier called with
    // it). A scope is required: without one this is a caller's fault, logged
    // as such, and there is no criterion.
    virtual mail::MFMessageCriterionRef criterionWithSelectedScope(const MFSearchSuggestionCategoryScope* scope) const;

    // "base - title" and " - subtitle" when there is one.
    std::string description() const override;
};

} // namespace tessel::quillon
