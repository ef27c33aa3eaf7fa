// Suggestions in keyed archives (stored tokens for state restoration and
// hand-off). A suggestion stands in an archive as a codable value whose
// class is the suggestion's own; a stored token is a scoped suggestion whose
// wrapped suggestion may be of any atom class registered here.
//
//   auto bytes = MFSearchArchivedSuggestion(token);              // Result<vector<uint8_t>>
//   auto token = MFSearchUnarchivedScopedSuggestion(bytes);      // none when undecodable
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mail/app/search/mf_search_scoped_suggestion.h"
#include "platform/foundation/gnd_secure_coding.h"
#include "platform/primlib/error.h"

namespace tessel::quillon {

// A suggestion as a value of an archive. Decoding a suggestion that its
// class cannot make gives a value without a suggestion, so the object that
// holds it still decodes (without it).
class MFSearchSuggestionCodingValue final : public gnd::GndSecureCodingObject {
public:
    static prim::TypeID staticTypeID();
    prim::TypeID typeID() const override { return staticTypeID(); }
    static prim::Ref<MFSearchSuggestionCodingValue> make(MFSearchSuggestionRef suggestion);
    const MFSearchSuggestionRef& suggestion() const { return suggestion_; }

    const gnd::GndCodingClass& codingClass() const override;
    void encodeWithCoder(prim::Dictionary& coder) const override;
    std::string description() const override;
    prim::Ref<prim::Value> deepCopy() const override { return make(suggestion_); }

private:
    explicit MFSearchSuggestionCodingValue(MFSearchSuggestionRef s) : suggestion_(std::move(s)) {}
    MFSearchSuggestionRef suggestion_;
};

// The suggestion a decoded member stands for; none for any other value.
MFSearchSuggestionRef MFSearchSuggestionFromCodingValue(const prim::Value* value);

// The atom suggestion classes a stored token may wrap. This area's classes
// are in the list from the start; other classes add theirs once.
void MFSearchRegisterAtomSuggestionCodingClass(const gnd::GndCodingClass& codingClass);
gnd::GndClassList MFSearchAtomSuggestionCodingClasses();

// A stored token and back. Damaged or foreign bytes give none.
prim::Result<std::vector<uint8_t>> MFSearchArchivedSuggestion(const MFSearchScopedSuggestionRef& suggestion);
MFSearchScopedSuggestionRef MFSearchUnarchivedScopedSuggestion(std::span<const uint8_t> bytes);

} // namespace tessel::quillon
