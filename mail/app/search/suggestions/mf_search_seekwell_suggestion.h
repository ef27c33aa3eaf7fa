// A person or subject the on-device index (or the recents store, or the
// user's own card) offered for the typed phrase: a token suggestion with the
// index attributes it was found in, the values (addresses or subjects) its
// category's scopes search for, and its ranking scores.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/app/search/mf_search_atom_suggestion.h"
#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/suggestions/mf_contains_suggestion.h"
#include "platform/contacts/cn_contact.h"

namespace tessel::quillon {

class MFSearchSeekwellSuggestion;
using MFSearchSeekwellSuggestionRef = std::shared_ptr<MFSearchSeekwellSuggestion>;

// The perfect-alignment count of a candidate that came without a fuzzy
// comparison.
inline constexpr uint64_t kMFSeekwellNoPerfectAlignment = static_cast<uint64_t>(kMFSearchNotFound);

class MFSearchSeekwellSuggestion : public MFSearchAtomSuggestion, public MFSearchAttributeValuesProviding {
public:
    static MFSearchSeekwellSuggestionRef initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
        std::string title, MFSearchSuggestionCategoryRef category, std::vector<std::string> attributeNames,
        std::vector<std::string> values, std::string contactIdentifier, double alignmentScore, uint64_t perfectAlignmentScore);
    // The card's identifier (its record id in decimal); none without a card.
    static MFSearchSeekwellSuggestionRef initWithTitleCategoryAttributeNamesValuesContactAlignmentScorePerfectAlignmentScore(
        std::string title, MFSearchSuggestionCategoryRef category, std::vector<std::string> attributeNames,
        std::vector<std::string> values, const contacts::CNContactRef& contact, double alignmentScore, uint64_t perfectAlignmentScore);

    MFSearchSuggestionCategoryRef category() const override { return category_; }
    std::string title() const override { return title_; }
    std::string subtitle() const override { return {}; }
    std::string contactIdentifier() const override { return contactIdentifier_; }
    const std::vector<std::string>& attributeNames() const { return attributeNames_; }
    std::vector<std::string> attributeValues() const override { return attributeValues_; }
    double alignmentScore() const { return alignmentScore_; }
    void setAlignmentScore(double score) { alignmentScore_ = score; }
    uint64_t perfectAlignmentScore() const { return perfectAlignmentScore_; }

    // The category is the people category or grouped in it.
    bool isPersonSuggestion() const;
    // Computed once: a person suggestion one of whose values the VIP
    // library knows (with the title as display name).
    bool isVIP() const;
    std::shared_ptr<tv::TVImage> image() const override;
    std::shared_ptr<tv::TVImage> atomImage() const override;

    bool supportsRanking() const override { return true; }
    double ranking() const override { return alignmentScore_; }
    bool exactMatch() const override { return perfectAlignmentScore_ == 1; }

    // Keys "title", "alignmentScore", "perfectAlignmentScore",
    // "contactIdentifier", "attributeNames", "attributeValues"; the
    // category comes back from the attribute names. An empty title does not
    // decode.
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static MFSearchSeekwellSuggestionRef initWithCoder(const prim::Dictionary& coder);

    // "<class: address> category - title align:score perfect:count".
    std::string description() const override;
    const char* className() const override { return "MFSearchSeekwellSuggestion"; }

    MFSearchSeekwellSuggestion(std::string title, MFSearchSuggestionCategoryRef category, std::vector<std::string> attributeNames,
                               std::vector<std::string> values, std::string contactIdentifier, double alignmentScore,
                               uint64_t perfectAlignmentScore);

private:
    MFSearchSuggestionCategoryRef category_;
    std::string title_;
    std::string contactIdentifier_;
    std::vector<std::string> attributeNames_;
    std::vector<std::string> attributeValues_;
    double alignmentScore_;
    uint64_t perfectAlignmentScore_;
    mutable std::optional<bool> vip_; // hasCalculatedVIPState / isVIP
};

} // namespace tessel::quillon
