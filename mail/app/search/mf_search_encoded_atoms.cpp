/*
 * Converts the search bar's objects, tokens or text, between counted values, the text view's
 * represented objects and arrays of dictionaries for a pasteboard or an activity. Encoding writes
 * at most one item per object and puts a plain-text summary of them all in front; decoding reads
 * the items by other keys than the summary's. The transformers and the pasteboard functions share
 * this one encoder and decoder, so a change to the item keys must be made in both.
 */
#include "mail/app/search/mf_search_encoded_atoms.h"

#include "mail/app/list/mf_search_log.h"
#include "mail/app/model/mf_user_activity_keys.h"
#include "platform/foundation/gnd_keyed_archiver.h"
#include "platform/primlib/plist_check.h"

namespace tessel::quillon {

namespace {

// An archive that cannot be written (a string the archive cannot hold)
// stands as none: the token then travels only by its name in the summary.
std::vector<uint8_t> archivedAtom(const MFSearchSuggestionAtom& atom) {
    auto bytes = gnd::GndKeyedArchiver::archivedDataRequiringSecureCoding(atom);
    return bytes ? std::move(bytes.value()) : std::vector<uint8_t>{};
}

prim::Ref<prim::Data> utf8Data(const std::string& text) { return prim::Data::make(text.data(), text.size()); }

void appendJoined(std::string& joined, const std::string& text) {
    if (!joined.empty()) joined += ' ';
    joined += text;
}

// The token of an item, when its token data decodes as one.
MFSearchSuggestionAtomRef atomOfItem(const prim::Dictionary& item) {
    auto data = item.getData(MFSearchAtomPasteboardType);
    // Missing or empty data just means the item has no token, so nothing is logged.
    if (!data || data->size() == 0) return nullptr;
    // The bytes may come from a pasteboard or another device, so the unarchiver is told the one
    // class it may give back.
    auto decoded = gnd::GndKeyedUnarchiver::unarchivedObjectOfClasses({&MFSearchSuggestionAtom::secureCodingClass()},
                                                                     data->bytes());
    if (!decoded) {
        MFSearchViewsLog().error("error decoding atom data: %{public}s", decoded.error()->description());
        // Not the end for the item: objectOfItem goes on to its display name.
        return nullptr;
    }
    return prim::cast<MFSearchSuggestionAtom>(decoded.value());
}

// The display name's text: UTF-8 bytes, or a string from a writer that
// stored it as text. Bytes that are not UTF-8 are no text.
prim::Ref<prim::String> displayNameOfItem(const prim::Dictionary& item) {
    auto value = item.get(MFSearchAtomDisplayNamePasteboardType);
    // A string value settles the matter: an empty one gives no text, and the bytes are not tried.
    if (auto text = prim::cast<prim::String>(value)) return text->value().empty() ? nullptr : text;
    auto data = prim::cast<prim::Data>(value);
    if (!data || data->size() == 0) return nullptr;
    std::string text(data->begin(), data->end());
    if (!prim::detail::isValidUtf8(text)) return nullptr;
    return prim::String::make(std::move(text));
}

MFSearchRepresentedObject objectOfItem(const prim::Dictionary& item) {
    // The token has to be tried first, because a token's item carries its display name too and
    // would otherwise come back as plain text. The name then serves as the fallback: an item named
    // "Anna" whose token data does not decode becomes the text "Anna".
    if (auto atom = atomOfItem(item)) return atom;
    if (auto text = displayNameOfItem(item)) return text;
    // Only text can stand in the bar for a continued index query; an empty
    // one is no text to search for.
    if (auto query = item.get<prim::String>(MFSearchQueryStringKey); query && !query->value().empty()) return query;
    return nullptr;
}

} // namespace

compose::MFRepresentedObject MFSearchTextViewRepresentedObject(const MFSearchRepresentedObject& object) {
    if (auto atom = prim::cast<MFSearchSuggestionAtom>(object)) {
        // The text view holds tokens by shared pointer; ours hold their own
        // count, kept alive by the pointer's deleter.
        MFSearchSuggestionAtom* raw = atom.get();
        return compose::MFRepresentedObject::withObject(
            std::shared_ptr<MFSearchSuggestionAtom>(raw, [keep = std::move(atom)](MFSearchSuggestionAtom*) {}));
    }
    if (auto text = prim::cast<prim::String>(object)) return compose::MFRepresentedObject(text->value());
    // Nothing stands as empty text, which encodes to nothing; other values
    // ride along as themselves.
    if (!object) return compose::MFRepresentedObject();
    // Shared the same way as a token, but under the base type, which is how the way back asks for
    // it.
    prim::Value* raw = object.get();
    return compose::MFRepresentedObject::withObject(std::shared_ptr<prim::Value>(raw, [keep = object](prim::Value*) {}));
}

MFSearchRepresentedObject MFSearchRepresentedObjectFromTextView(const compose::MFRepresentedObject& object) {
    if (object.isString()) return prim::String::make(object.string());
    // The new count keeps the object alive after the text view lets go of its shared pointer.
    // Tokens are asked for under the type they were wrapped with, then other values under theirs.
    if (auto atom = object.object<MFSearchSuggestionAtom>()) return MFSearchSuggestionAtomRef::retain(atom.get());
    if (auto value = object.object<prim::Value>()) return prim::Ref<prim::Value>::retain(value.get());
    return nullptr;
}

std::vector<compose::MFRepresentedObject> MFSearchTextViewRepresentedObjects(const MFSearchRepresentedObjects& objects) {
    std::vector<compose::MFRepresentedObject> out;
    out.reserve(objects.size());
    for (const auto& o : objects) out.push_back(MFSearchTextViewRepresentedObject(o));
    return out;
}

MFSearchRepresentedObjects MFSearchRepresentedObjectsFromTextView(const std::vector<compose::MFRepresentedObject>& objects) {
    MFSearchRepresentedObjects out;
    out.reserve(objects.size());
    // Each object keeps its position: one that does not convert is held as null, which the encoder
    // passes over.
    for (const auto& o : objects) out.push_back(MFSearchRepresentedObjectFromTextView(o));
    return out;
}

prim::Ref<prim::Array> MFSearchEncodedAtomsFromRepresentedObjects(const MFSearchRepresentedObjects& objects) {
    // One place more than the objects, for the summary. A token "Anna" and the text "lunch" give
    // three items: the summary "Anna lunch", the token's item and the text's item.
    auto encoded = prim::Array::make(objects.size() + 1);
    std::string joined;
    for (const auto& object : objects) {
        if (auto atom = prim::cast<MFSearchSuggestionAtom>(object)) {
            const std::string name = atom->displayName();
            auto archive = archivedAtom(*atom);
            if (!archive.empty()) {
                auto item = prim::Dictionary::make(2);
                item->set(MFSearchAtomPasteboardType, prim::Data::make(archive));
                item->set(MFSearchAtomDisplayNamePasteboardType, utf8Data(name));
                encoded->append(item);
            }
            // Outside the archive test on purpose: the name reaches the summary whether or not the
            // token got an item.
            if (!name.empty()) appendJoined(joined, name);
        } else if (auto text = prim::cast<prim::String>(object); text && !text->value().empty()) {
            appendJoined(joined, text->value());
            auto item = prim::Dictionary::make(1);
            item->set(MFSearchAtomDisplayNamePasteboardType, utf8Data(text->value()));
            encoded->append(item);
        }
    }
    // The summary is complete only after the loop, yet it goes to the front. Without any text it
    // is left out, so null objects, empty strings and values of other kinds alone give an empty
    // array, which the callers read as nothing to search or store.
    if (!joined.empty()) {
        auto summary = prim::Dictionary::make(1);
        summary->set(tv::kUTTypePlainText, prim::String::make(std::move(joined)));
        encoded->insert(0, summary);
    }
    return encoded;
}

MFSearchRepresentedObjects MFSearchRepresentedObjectsFromEncodedAtoms(const prim::Array& encodedAtoms) {
    MFSearchRepresentedObjects objects;
    for (const auto& value : encodedAtoms) {
        auto item = prim::cast<prim::Dictionary>(value);
        // Values of the wrong kind, and items that give no object, are skipped one by one; the
        // rest keep their order.
        if (!item) continue;
        if (auto object = objectOfItem(*item)) objects.push_back(std::move(object));
    }
    return objects;
}

std::string MFSearchEncodedAtomsSummaryText(const prim::Array& encodedAtoms) {
    // Finds the first item with a plain-text string wherever it stands, so the summary need not be
    // at index 0.
    for (const auto& value : encodedAtoms)
        if (auto item = prim::cast<prim::Dictionary>(value))
            if (auto text = item->getString(tv::kUTTypePlainText)) return *text;
    return {};
}

prim::Ref<prim::Value> MFSearchRepresentedObjectTransformer::transformedValue(
    const prim::Ref<prim::Value>& value) const {
    auto array = prim::cast<prim::Array>(value);
    // Null tells a value of the wrong kind from an empty array, which encodes to an empty array.
    if (!array) return nullptr;
    return MFSearchEncodedAtomsFromRepresentedObjects(MFSearchRepresentedObjects(array->begin(), array->end()));
}

// The way back from MFSearchRepresentedObjectTransformer, with the same rule for input. The result
// can be shorter than the input, since the summary and items that do not decode give no object.
prim::Ref<prim::Value> MFEncodedAtomTransformer::transformedValue(const prim::Ref<prim::Value>& value) const {
    auto array = prim::cast<prim::Array>(value);
    if (!array) return nullptr;
    auto objects = MFSearchRepresentedObjectsFromEncodedAtoms(*array);
    auto out = prim::Array::make(objects.size());
    for (auto& o : objects) out->append(o);
    return out;
}

std::vector<std::string> MFSearchSupportedPasteboardTypes() {
    // The text types are in the list because pasting also takes plain strings, when no item
    // decodes as a search object.
    std::vector<std::string> types = tv::TVPasteboardTypeListString();
    types.push_back(MFSearchAtomPasteboardType);
    types.push_back(MFSearchAtomDisplayNamePasteboardType);
    return types;
}

MFSearchRepresentedObjects MFSearchRepresentedObjectsFromPasteboard(const tv::TVPasteboard& pasteboard) {
    auto items = pasteboard.itemsWithTypes({MFSearchAtomPasteboardType, MFSearchAtomDisplayNamePasteboardType});
    auto encoded = prim::Array::make(items.size());
    for (auto& item : items) encoded->append(item);
    auto objects = MFSearchRepresentedObjectsFromEncodedAtoms(*encoded);
    // Strings are read only when no item gave an object. A copied search also carries its summary
    // as plain text, so reading both could paste "Anna" as a token and again as text.
    if (!objects.empty()) return objects;
    // An empty string is no text to search for: pasting it adds no object.
    for (auto& s : pasteboard.strings())
        if (!s.empty()) objects.push_back(prim::String::make(std::move(s)));
    return objects;
}

bool MFSearchStoreRepresentedObjectsOnPasteboard(const MFSearchRepresentedObjects& objects,
                                                 tv::TVPasteboard& pasteboard) {
    auto encoded = MFSearchEncodedAtomsFromRepresentedObjects(objects);
    // Returns before the pasteboard is touched, so its earlier content stays when there is nothing
    // to store.
    if (encoded->empty()) return false;
    std::vector<tv::TVPasteboard::Item> items;
    // The cast holds for every value, since the encoder puts only dictionaries in its array.
    for (const auto& value : *encoded) items.push_back(prim::cast<prim::Dictionary>(value));
    pasteboard.setItems(items);
    return true;
}

} // namespace tessel::quillon
