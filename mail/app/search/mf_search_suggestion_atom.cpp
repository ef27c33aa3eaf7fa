/*
 * Builds, archives and restores a search bar token, which holds a scoped suggestion and its typed
 * text. Encoding nests the suggestion as a coding value, and decoding goes back through the same
 * factory that new tokens use. Decoding is stricter than building: the factory accepts a null
 * suggestion, initWithCoder does not.
 */
#include "mail/app/search/mf_search_suggestion_atom.h"

#include "mail/app/search/mf_search_suggestion_coding.h"

namespace tessel::quillon {

namespace {
constexpr const char* kSuggestionKey = "suggestion";
constexpr const char* kEditingStringKey = "editingString";

prim::Ref<prim::Value> atomWithCoder(const prim::Dictionary& coder) {
    return MFSearchSuggestionAtom::initWithCoder(coder);
}

gnd::GndClassList atomMembers() { return {&MFSearchScopedSuggestion::secureCodingClass()}; }
} // namespace

prim::TypeID MFSearchSuggestionAtom::staticTypeID() {
    static const prim::TypeID id = prim::registerType("MFSearchSuggestionAtom");
    return id;
}

MFSearchSuggestionAtomRef MFSearchSuggestionAtom::atomWithSuggestionEditingString(
    MFSearchScopedSuggestionRef suggestion, std::string editingString) {
    return MFSearchSuggestionAtomRef::adopt(new MFSearchSuggestionAtom(std::move(suggestion), std::move(editingString)));
}

std::string MFSearchSuggestionAtom::displayName() const { return suggestion_ ? suggestion_->atomTitle() : ""; }

const gnd::GndCodingClass& MFSearchSuggestionAtom::secureCodingClass() {
    static const gnd::GndCodingClass c{"MFSearchSuggestionAtom", &atomWithCoder, &atomMembers};
    return c;
}

void MFSearchSuggestionAtom::encodeWithCoder(prim::Dictionary& coder) const {
    if (suggestion_) coder.set(kSuggestionKey, MFSearchSuggestionCodingValue::make(suggestion_));
    coder.set(kEditingStringKey, prim::String::make(editingString_));
}

MFSearchSuggestionAtomRef MFSearchSuggestionAtom::initWithCoder(const prim::Dictionary& coder) {
    auto suggestion = std::dynamic_pointer_cast<MFSearchScopedSuggestion>(
        MFSearchSuggestionFromCodingValue(coder.get(kSuggestionKey).get()));
    // Both tests are needed, because a scoped suggestion decodes even when the one it wraps could
    // not be made.
    if (!suggestion || !suggestion->suggestion()) return nullptr;
    std::string editingString;
    // A missing editing string leaves the text empty, but a value of another type rejects the
    // whole token.
    if (auto value = coder.get(kEditingStringKey)) {
        auto text = prim::cast<prim::String>(value);
        if (!text) return nullptr;
        editingString = text->value();
    }
    return atomWithSuggestionEditingString(std::move(suggestion), std::move(editingString));
}

std::string MFSearchSuggestionAtom::description() const {
    return "<MFSearchSuggestionAtom: " + MFSearchPointerText(this) + "> " +
           (suggestion_ ? suggestion_->description() : "(null)");
}

// Adds a reference to this token, so both holders also share its scoped suggestion, and a scope
// index set on that shows in both. The const_cast is needed because the Ref type points to a
// non-const token.
prim::Ref<prim::Value> MFSearchSuggestionAtom::deepCopy() const {
    return MFSearchSuggestionAtomRef::retain(const_cast<MFSearchSuggestionAtom*>(this));
}

} // namespace tessel::quillon
