// One scope of a suggestion category: the button the user picks under a
// token, and how it turns the token's suggestion into a criterion.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/mailengine/mf_library.h"

namespace tessel::quillon {

class MFSearchSuggestion;
class MFSearchSuggestionCategoryScope;
using MFSearchSuggestionCategoryScopeRef = std::shared_ptr<MFSearchSuggestionCategoryScope>;

// The scope identifiers.
inline constexpr const char* MFSearchScopeIdentifierPeopleTo = "people-to";
inline constexpr const char* MFSearchScopeIdentifierPeopleFrom = "people-from";
inline constexpr const char* MFSearchScopeIdentifierMailbox = "mailbox";
inline constexpr const char* MFSearchScopeIdentifierSubject = "subject";
inline constexpr const char* MFSearchScopeIdentifierContent = "content";

class MFSearchSuggestionCategoryScope {
public:
    using Applier = std::function<mail::MFMessageCriterionRef(const MFSearchSuggestion& suggestion)>;

    static MFSearchSuggestionCategoryScopeRef scopeWithTitleIdentifier(std::string title, std::string identifier);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
    const Applier& applier() const { return applier_; }
    void setApplier(Applier applier) { applier_ = std::move(applier); }

    // The applier called with the suggestion; none without an applier.
    mail::MFMessageCriterionRef criterionForSuggestion(const MFSearchSuggestion& suggestion) const;

    // "<MFSearchSuggestionCategoryScope: address> identifier".
    std::string description() const;

private:
    std::string title_;
    std::string identifier_;
    Applier applier_;
};

} // namespace tessel::quillon
