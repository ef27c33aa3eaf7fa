/*
 * Pairs an atom suggestion with the index of a chosen scope and answers in its place. Titles,
 * images and category are passed through, while the criterion goes through selectedScope(), which
 * looks the index up in the wrapped suggestion's category on each call. Encoding turns that index
 * into the scope's identifier, and decoding looks the identifier up again in the decoded
 * suggestion's category. The wrapped suggestion may be null after decoding, so the forwarding
 * methods test for it first.
 */
#include "mail/app/search/mf_search_scoped_suggestion.h"

#include "mail/app/search/mf_search_suggestion_category.h"
#include "mail/app/search/mf_search_suggestion_coding.h"

namespace tessel::quillon {

namespace {
constexpr const char* kSuggestionKey = "suggestion";
constexpr const char* kSelectedScopeIdentifierKey = "selectedScopeIdentifier";

prim::Ref<prim::Value> scopedWithCoder(const prim::Dictionary& coder) {
    return MFSearchSuggestionCodingValue::make(MFSearchScopedSuggestion::initWithCoder(coder));
}

gnd::GndClassList scopedMembers() { return MFSearchAtomSuggestionCodingClasses(); }
} // namespace

// Removes one layer only. A wrapper that holds nothing is returned as it is, so callers may still
// receive a scoped suggestion. The result is a reference into the argument's ownership and must
// not outlive it.
const MFSearchSuggestion& MFSearchUnwrappedSuggestion(const MFSearchSuggestion& suggestion) {
    if (const auto* scoped = dynamic_cast<const MFSearchScopedSuggestion*>(&suggestion))
        if (scoped->suggestion()) return *scoped->suggestion();
    return suggestion;
}

MFSearchScopedSuggestionRef MFSearchScopedSuggestion::scopedSuggestion(MFSearchAtomSuggestionRef suggestion) {
    return std::make_shared<MFSearchScopedSuggestion>(std::move(suggestion));
}

// The index is stored unchecked; selectedScope() tests its range at each use.
MFSearchScopedSuggestionRef MFSearchScopedSuggestion::scopedSuggestionSelectedScopeIndex(
    MFSearchAtomSuggestionRef suggestion, int64_t selectedScopeIndex) {
    return std::make_shared<MFSearchScopedSuggestion>(std::move(suggestion), selectedScopeIndex);
}

MFSearchSuggestionCategoryScopeRef MFSearchScopedSuggestion::selectedScope() const {
    auto c = category();
    // The category may be null, since category() gives none without a wrapped suggestion. With
    // three scopes, index 2 gives the last one and index 3 gives none.
    if (!c || c->scopes().empty() || selectedScopeIndex_ == kMFSearchNotFound) return nullptr;
    // A stored index past the category's scopes selects nothing.
    if (selectedScopeIndex_ < 0 || uint64_t(selectedScopeIndex_) >= c->scopes().size()) return nullptr;
    return c->scopes()[size_t(selectedScopeIndex_)];
}

mail::MFMessageCriterionRef MFSearchScopedSuggestion::criterion() const {
    if (!suggestion_) return nullptr;
    // A stale or missing index makes selectedScope() null, so the search falls back to the
    // unscoped criterion instead of failing.
    if (auto s = selectedScope()) return suggestion_->criterionWithSelectedScope(s.get());
    return suggestion_->criterion();
}

MFSearchSuggestionCategoryRef MFSearchScopedSuggestion::category() const {
    return suggestion_ ? suggestion_->category() : nullptr;
}
std::string MFSearchScopedSuggestion::title() const { return suggestion_ ? suggestion_->title() : ""; }
std::string MFSearchScopedSuggestion::subtitle() const { return suggestion_ ? suggestion_->subtitle() : ""; }
std::string MFSearchScopedSuggestion::contactIdentifier() const {
    return suggestion_ ? suggestion_->contactIdentifier() : "";
}
std::shared_ptr<tv::TVImage> MFSearchScopedSuggestion::image() const {
    return suggestion_ ? suggestion_->image() : nullptr;
}
std::string MFSearchScopedSuggestion::atomTitle() const { return suggestion_ ? suggestion_->atomTitle() : ""; }
std::shared_ptr<tv::TVImage> MFSearchScopedSuggestion::atomImage() const {
    return suggestion_ ? suggestion_->atomImage() : nullptr;
}

const gnd::GndCodingClass& MFSearchScopedSuggestion::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFSearchScopedSuggestion", &scopedWithCoder, &scopedMembers};
    return c;
}

// Either key may be left out. An index that selects nothing, say 5 with two scopes, writes no
// identifier and so decodes as kMFSearchNotFound.
void MFSearchScopedSuggestion::encodeWithCoder(prim::Dictionary& coder) const {
    if (suggestion_) coder.set(kSuggestionKey, MFSearchSuggestionCodingValue::make(suggestion_));
    if (auto s = selectedScope()) coder.set(kSelectedScopeIdentifierKey, s->identifier());
}

MFSearchScopedSuggestionRef MFSearchScopedSuggestion::initWithCoder(const prim::Dictionary& coder) {
    auto wrapped = std::dynamic_pointer_cast<MFSearchAtomSuggestion>(
        MFSearchSuggestionFromCodingValue(coder.get(kSuggestionKey).get()));
    int64_t index = kMFSearchNotFound;
    // The identifier means something only within the wrapped suggestion's category, so that
    // suggestion has to be decoded first. If "people-to" was stored from index 1 and now stands
    // first, the index becomes 0.
    if (auto identifier = coder.getString(kSelectedScopeIdentifierKey); identifier && wrapped)
        if (auto c = wrapped->category()) index = c->indexOfScopeWithIdentifier(*identifier);
    return std::make_shared<MFSearchScopedSuggestion>(std::move(wrapped), index);
}

std::string MFSearchScopedSuggestion::description() const {
    auto s = selectedScope();
    return "<MFSearchScopedSuggestion: " + MFSearchPointerText(this) + "> " +
           (suggestion_ ? suggestion_->description() : "(null)") + " scope:" + (s ? s->description() : "(null)");
}

} // namespace tessel::quillon
