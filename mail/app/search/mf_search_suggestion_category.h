// A suggestion category: the group a suggestion is listed under, its icons
// and the scopes its tokens offer. The standard categories are made once
// per process and compared by identity; copying a category gives the same
// object, so categories are handed around by reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category_scope.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

class MFSearchSuggestionCategory : public std::enable_shared_from_this<MFSearchSuggestionCategory> {
public:
    // No plain initialiser: a category always has its display name (which
    // may be empty, as the raw category's).
    static MFSearchSuggestionCategoryRef initWithDisplayName(std::string displayName);
    static MFSearchSuggestionCategoryRef initWithDisplayNameGroupingCategory(std::string displayName,
                                                                            const MFSearchSuggestionCategoryRef& grouping);

    // The standard categories, each built on first use.
    static MFSearchSuggestionCategoryRef rawCategory();
    static MFSearchSuggestionCategoryRef mailboxCategory();
    static MFSearchSuggestionCategoryRef dateCategory();
    static MFSearchSuggestionCategoryRef otherCategory();
    static MFSearchSuggestionCategoryRef cannedCategory();
    static MFSearchSuggestionCategoryRef topHitsCategory();
    // The people and subject categories (and the contains categories
    // grouped under them) of the index suggestions; they are built with
    // the contains suggestions, in suggestions/.
    static MFSearchSuggestionCategoryRef peopleCategory();
    static MFSearchSuggestionCategoryRef peopleContainsCategory();
    static MFSearchSuggestionCategoryRef subjectCategory();
    static MFSearchSuggestionCategoryRef subjectContainsCategory();

    const std::string& displayName() const { return displayName_; }
    const std::shared_ptr<tv::TVImage>& image() const { return image_; }
    void setImage(std::shared_ptr<tv::TVImage> image) { image_ = std::move(image); }
    const std::shared_ptr<tv::TVImage>& atomImage() const { return atomImage_; }
    void setAtomImage(std::shared_ptr<tv::TVImage> image) { atomImage_ = std::move(image); }
    const std::vector<MFSearchSuggestionCategoryScopeRef>& scopes() const { return scopes_; }
    void setScopes(std::vector<MFSearchSuggestionCategoryScopeRef> scopes) { scopes_ = std::move(scopes); }

    // The grouping category, or this category itself when none is set.
    MFSearchSuggestionCategoryRef groupingCategory() const;
    void setGroupingCategory(const MFSearchSuggestionCategoryRef& grouping) { grouping_ = grouping; }
    // This category is `category`, or is grouped under it.
    bool isGroupedInCategory(const MFSearchSuggestionCategory* category) const;
    // The first scope with that identifier; kMFSearchNotFound when none.
    int64_t indexOfScopeWithIdentifier(const std::string& identifier) const;

    // "<MFSearchSuggestionCategory: address> name" and " (n scopes)".
    std::string description() const;

    explicit MFSearchSuggestionCategory(std::string displayName) : displayName_(std::move(displayName)) {}

private:
    std::string displayName_;
    std::shared_ptr<tv::TVImage> image_;
    std::shared_ptr<tv::TVImage> atomImage_;
    std::vector<MFSearchSuggestionCategoryScopeRef> scopes_;
    std::weak_ptr<MFSearchSuggestionCategory> grouping_;
};

} // namespace tessel::quillon
