// One token of the search bar: the suggestion the user chose, with the
// scope selected for it, and the text typed when it was chosen. Tokens
// leave the process (pasteboard, continuation on another device) as keyed
// archives, decoded only as tokens of the suggestion classes we know.
//
//   auto atom = MFSearchSuggestionAtom::atomWithSuggestionEditingString(scoped, "da");
//   auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(*atom);
#pragma once

#include <memory>
#include <string>

#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/values.h"

namespace tessel::quillon {

class MFSearchSuggestionAtom;
using MFSearchSuggestionAtomRef = prim::Ref<MFSearchSuggestionAtom>;

class MFSearchSuggestionAtom final : public gnd::GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }

    static MFSearchSuggestionAtomRef atomWithSuggestionEditingString(MFSearchScopedSuggestionRef suggestion,
                                                                     std::string editingString);
    static MFSearchSuggestionAtomRef initWithSuggestionEditingString(MFSearchScopedSuggestionRef suggestion,
                                                                     std::string editingString) {
        return atomWithSuggestionEditingString(std::move(suggestion), std::move(editingString));
    }

    const MFSearchScopedSuggestionRef& suggestion() const { return suggestion_; }
    const std::string& editingString() const { return editingString_; }
    // The suggestion's token title (empty without a suggestion).
    std::string displayName() const;

    // Keys "suggestion" (a scoped suggestion) and "editingString" (a
    // string). A token decodes only with a suggestion that could be made:
    // one that searches for nothing is no token.
    static bool supportsSecureCoding() { return true; }
    static const gnd::GndCodingClass& secureCodingClass();
    const gnd::GndCodingClass& codingClass() const override { return secureCodingClass(); }
    void encodeWithCoder(prim::Dictionary& coder) const override;
    static MFSearchSuggestionAtomRef initWithCoder(const prim::Dictionary& coder);

    // "<MFSearchSuggestionAtom: address> suggestion".
    std::string description() const override;
    // Immutable: a copy is the token itself.
    prim::Ref<prim::Value> deepCopy() const override;

private:
    MFSearchSuggestionAtom(MFSearchScopedSuggestionRef suggestion, std::string editingString)
        : suggestion_(std::move(suggestion)), editingString_(std::move(editingString)) {}
    MFSearchScopedSuggestionRef suggestion_;
    std::string editingString_;
};

} // namespace tessel::quillon
