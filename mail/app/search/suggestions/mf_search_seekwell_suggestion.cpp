/*
 * Implements the suggestion found for a person or subject: its construction, its VIP state and
 * images, and its stored form. Both factories end in one constructor, and decoding goes through
 * the same path. The category is not stored but worked out again from the attribute names, so
 * those names decide what a decoded suggestion is. VIP state is computed on first request, kept in
 * the object and then used to choose both images.
 */
#include "mail/app/search/suggestions/mf_search_seekwell_suggestion.h"

#include <cstdio>
#include <set>

#include "mail/app/model/mf_strings.h"
#include "mail/app/model/mf_vip_senders_library.h"
#include "mail/app/search/mf_search_suggestion_coding.h"
#include "mail/app/search/suggestions/mf_seekwell_suggester_collater.h"
#include "platform/primlib/texts.h"

namespace tessel::quillon {

namespace {

// Tolerates malformed input: a value that is not an array gives an empty list, and items that are
// not strings are skipped. An array of "a", 3, "b" gives "a", "b", so positions may shift.
std::vector<std::string> strings(const prim::Ref<prim::Value>& value) {
    std::vector<std::string> out;
    if (auto a = prim::cast<prim::Array>(value))
        for (const auto& item : *a)
            if (auto s = prim::cast<prim::String>(item)) out.push_back(s->value());
    return out;
}

prim::Ref<prim::Value> decodeValue(const prim::Dictionary& coder) {
    auto suggestion = MFSearchSeekwellSuggestion::initWithCoder(coder);
    // A failed decode must stay null here, rather than become a boxed value around a null
    // suggestion.
    if (!suggestion) return nullptr;
    return MFSearchSuggestionCodingValue::make(suggestion);
}

// Strings cover the title and contact identifier, numbers the two scores, and arrays the attribute
// names and values.
gnd::GndClassList memberClasses() { return {&gnd::GndStringClass(), &gnd::GndNumberClass(), &gnd::GndArrayClass()}; }

// Stored tokens may wrap people and subject suggestions.
[[maybe_unused]] const bool kRegistered = [] {
    MFSearchRegisterAtomSuggestionCodingClass(MFSearchSeekwellSuggestion::secureCodingClass());
    return true;
}();

} // namespace

// Takes its arguments as they are. An empty title is refused only in initWithCoder, and a null
// category is allowed, which is why the methods below test for it.
MFSearchSeekwellSuggestion::MFSearchSeekwellSuggestion(std::string title, MFSearchSuggestionCategoryRef category,
                                                       std::vector<std::string> attributeNames, std::vector<std::string> values,
                                                       std::string contactIdentifier, double alignmentScore,
                                                       uint64_t perfectAlignmentScore)
    : category_(std::move(category)), title_(std::move(title)), contactIdentifier_(std::move(contactIdentifier)),
      attributeNames_(std::move(attributeNames)), attributeValues_(std::move(values)), alignmentScore_(alignmentScore),
      perfectAlignmentScore_(perfectAlignmentScore) {}

MFSearchSeekwellSuggestionRef
MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
    std::string title, MFSearchSuggestionCategoryRef category, std::vector<std::string> attributeNames, std::vector<std::string> values,
    std::string contactIdentifier, double alignmentScore, uint64_t perfectAlignmentScore) {
    return std::make_shared<MFSearchSeekwellSuggestion>(std::move(title), std::move(category), std::move(attributeNames),
                                                        std::move(values), std::move(contactIdentifier), alignmentScore,
                                                        perfectAlignmentScore);
}

MFSearchSeekwellSuggestionRef
MFSearchSeekwellSuggestion::initWithTitleCategoryAttributeNamesValuesContactAlignmentScorePerfectAlignmentScore(
    std::string title, MFSearchSuggestionCategoryRef category, std::vector<std::string> attributeNames, std::vector<std::string> values,
    const contacts::CNContactRef& contact, double alignmentScore, uint64_t perfectAlignmentScore) {
    // A card with record id 42 gives "42". A null contact gives an empty identifier, which
    // encodeWithCoder leaves out.
    return initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
        std::move(title), std::move(category), std::move(attributeNames), std::move(values),
        contact ? std::to_string(contact->recordID) : std::string(), alignmentScore, perfectAlignmentScore);
}

bool MFSearchSeekwellSuggestion::isPersonSuggestion() const {
    // The people contains category passes too, since it is grouped in this one. A suggestion
    // without a category is not a person.
    return category_ && category_->isGroupedInCategory(MFSearchSuggestionCategory::peopleCategory().get());
}

bool MFSearchSeekwellSuggestion::isVIP() const {
    // The first answer holds for the life of the object, so a later change to the VIP list shows
    // only in newly made suggestions.
    if (vip_) return *vip_;
    bool vip = false;
    if (isPersonSuggestion()) {
        // Without a library the answer is false, and that is remembered as well.
        if (auto library = MFVIPSendersLibrary::defaultInstance()) {
            std::vector<std::string> names;
            if (!title_.empty()) names.push_back(title_);
            // Each value is asked about separately, together with the title, and the first hit
            // ends the search. With no values the library is not asked, so a title alone cannot
            // make a VIP.
            for (const auto& value : attributeValues_)
                if (library->vipForEmailAddressesAndDisplayNames({value}, names)) {
                    vip = true;
                    break;
                }
        }
    }
    vip_ = vip;
    return vip;
}

std::shared_ptr<tv::TVImage> MFSearchSeekwellSuggestion::image() const {
    // The VIP picture takes precedence over the inherited one. The first call to either image
    // method may query the VIP library.
    if (isVIP()) return tv::TVImage::imageNamed("MFSearchCategoryVIP");
    return MFSearchAtomSuggestion::image();
}

std::shared_ptr<tv::TVImage> MFSearchSeekwellSuggestion::atomImage() const {
    if (isVIP()) return tv::TVImage::imageNamed("MFSearchAtomVIP");
    return MFSearchAtomSuggestion::atomImage();
}

const gnd::GndCodingClass& MFSearchSeekwellSuggestion::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFSearchSeekwellSuggestion", &decodeValue, &memberClasses};
    return c;
}

// Neither the category nor the VIP state is written: the first is derived again from
// attributeNames, and the second is computed afresh after decoding.
void MFSearchSeekwellSuggestion::encodeWithCoder(prim::Dictionary& coder) const {
    coder.set("title", prim::String::make(title_));
    coder.set("alignmentScore", prim::Number::fromDouble(alignmentScore_));
    coder.set("perfectAlignmentScore", prim::Number::fromUInt(perfectAlignmentScore_));
    if (!contactIdentifier_.empty()) coder.set("contactIdentifier", prim::String::make(contactIdentifier_));
    coder.set("attributeNames", prim::stringArray(attributeNames_));
    coder.set("attributeValues", prim::stringArray(attributeValues_));
}

MFSearchSeekwellSuggestionRef MFSearchSeekwellSuggestion::initWithCoder(const prim::Dictionary& coder) {
    auto title = prim::cast<prim::String>(coder.get("title"));
    // The title is the one required member; the others have fallbacks.
    if (!title || title->value().empty()) return nullptr;
    double score = 0;
    if (auto n = prim::cast<prim::Number>(coder.get("alignmentScore"))) score = n->doubleValue();
    // A missing count reads as "no fuzzy comparison was made" rather than as a count of zero.
    uint64_t perfect = kMFSeekwellNoPerfectAlignment;
    if (auto n = prim::cast<prim::Number>(coder.get("perfectAlignmentScore"))) perfect = n->uint64Value();
    std::string contact;
    if (auto s = prim::cast<prim::String>(coder.get("contactIdentifier"))) contact = s->value();
    auto names = strings(coder.get("attributeNames"));
    // The set drops order and duplicates for the category lookup, while the vector keeps both for
    // the suggestion. This must come before names is moved from in the call below.
    auto category = MFSeekwellSuggesterCollater::categoryForAttributes(std::set<std::string>(names.begin(), names.end()));
    return initWithTitleCategoryAttributeNamesValuesContactIdentifierAlignmentScorePerfectAlignmentScore(
        title->value(), std::move(category), std::move(names), strings(coder.get("attributeValues")), std::move(contact), score, perfect);
}

std::string MFSearchSeekwellSuggestion::description() const {
    char scores[96];
    // A score of 0.5 with a count of 1 prints " align:0.500000 perfect:1". A very large score is
    // cut to fit the buffer, since %f writes out all its integer digits.
    std::snprintf(scores, sizeof scores, " align:%f perfect:%llu", alignmentScore_, static_cast<unsigned long long>(perfectAlignmentScore_));
    return "<" + std::string(className()) + ": " + MFPointerDescription(this) + "> " + (category_ ? category_->displayName() : "") +
           " - " + title_ + scores;
}

} // namespace tessel::quillon
