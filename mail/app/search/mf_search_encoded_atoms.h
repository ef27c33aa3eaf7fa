// The search bar's represented objects (tokens and free-text strings) in
// the encoded form in which they leave the process, and back: an ordered
// array of items, each a dictionary from a type identifier to data or
// text. The form serves the pasteboard and the continuation payload.
//
//   [ {plain text: "hello Flagged"},                       the summary, when there is text
//     {display name: "hello"},                             one per non-empty string
//     {atom: <keyed archive>, display name: "Flagged"} ]   one per token that archives
//
// Decoding takes each item's token, else its display-name text, else the
// query string a search continued from the system-wide index carries; an
// item with none of them is dropped. Main thread only (the pasteboard).
#pragma once

#include <string>
#include <vector>

#include "mail/app/search/mf_search_suggestion_atom.h"
#include "platform/composesheet/mf_atom_text_view.h"
#include "platform/foundation/gnd_value_transformer.h"
#include "platform/primlib/values.h"
#include "platform/touchviews/tv_pasteboard.h"

namespace tessel::quillon {

inline constexpr const char* MFSearchAtomPasteboardType = "com.corvex.quillon.searchAtom";
inline constexpr const char* MFSearchAtomDisplayNamePasteboardType = "com.corvex.quillon.searchAtomDisplayName";

// A token (MFSearchSuggestionAtom) or a string (prim::String) of free text;
// other values are carried by the bar but never encoded.
using MFSearchRepresentedObject = prim::Ref<prim::Value>;
using MFSearchRepresentedObjects = std::vector<MFSearchRepresentedObject>;

// The token text view's represented objects and ours: its strings are our
// strings, its MFSearchSuggestionAtom objects our tokens (the same object);
// any other object of the text view has no counterpart (none).
compose::MFRepresentedObject MFSearchTextViewRepresentedObject(const MFSearchRepresentedObject& object);
MFSearchRepresentedObject MFSearchRepresentedObjectFromTextView(const compose::MFRepresentedObject& object);
std::vector<compose::MFRepresentedObject> MFSearchTextViewRepresentedObjects(const MFSearchRepresentedObjects& objects);
MFSearchRepresentedObjects MFSearchRepresentedObjectsFromTextView(const std::vector<compose::MFRepresentedObject>& objects);

// The encoded form of the objects, in their order (an empty array for none).
prim::Ref<prim::Array> MFSearchEncodedAtomsFromRepresentedObjects(const MFSearchRepresentedObjects& objects);
// The objects an encoded form holds; values that are not items are dropped.
MFSearchRepresentedObjects MFSearchRepresentedObjectsFromEncodedAtoms(const prim::Array& encodedAtoms);
// The summary item's plain text: the joined text of the encoded objects,
// or empty when the form has no summary.
std::string MFSearchEncodedAtomsSummaryText(const prim::Array& encodedAtoms);

// Represented objects (an array) to the encoded form (an array).
class MFSearchRepresentedObjectTransformer final : public gnd::GndValueTransformer {
public:
    prim::TypeID transformedValueClass() const override { return prim::Array::staticTypeID(); }
    prim::Ref<prim::Value> transformedValue(const prim::Ref<prim::Value>& value) const override;
};

// The encoded form (an array) to represented objects (an array).
class MFEncodedAtomTransformer final : public gnd::GndValueTransformer {
public:
    prim::TypeID transformedValueClass() const override { return prim::Array::staticTypeID(); }
    prim::Ref<prim::Value> transformedValue(const prim::Ref<prim::Value>& value) const override;
};

// The search bar's pasteboard, as its delegate answers for it: the plain
// text types, then the two token types.
std::vector<std::string> MFSearchSupportedPasteboardTypes();
// The tokens and strings of the items that carry a token type; when they
// give nothing, the pasteboard's plain strings.
MFSearchRepresentedObjects MFSearchRepresentedObjectsFromPasteboard(const tv::TVPasteboard& pasteboard);
// Replaces the pasteboard's items by the objects' encoded form and answers
// true; an empty form leaves the pasteboard alone and answers false.
bool MFSearchStoreRepresentedObjectsOnPasteboard(const MFSearchRepresentedObjects& objects,
                                                 tv::TVPasteboard& pasteboard);

} // namespace tessel::quillon
