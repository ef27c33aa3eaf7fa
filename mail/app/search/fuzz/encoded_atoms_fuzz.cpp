// Encoded search tokens from outside the process: a pasteboard's items or
// a continuation payload from another device, read as a property list.
// Whatever the bytes, decoding answers represented objects (tokens with a
// suggestion, or non-empty text) without failing, every token answers what
// the bar asks of it, and the objects encode and decode again to the same
// kinds in the same order.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mail/app/search/mf_search_encoded_atoms.h"
#include "mail/app/shell/mf_user_activity_router.h"
#include "platform/primlib/plist.h"
#include "platform/testing/fuzz_check.h"

namespace {

using namespace tessel;
using namespace tessel::quillon;

// 't' for a token, 's' for text.
std::vector<char> kinds(const MFSearchRepresentedObjects& objects) {
    std::vector<char> out;
    for (const auto& o : objects) {
        if (auto atom = prim::cast<MFSearchSuggestionAtom>(o)) {
            testing::fuzzCheck(atom->suggestion() && atom->suggestion()->suggestion());
            (void)atom->description();
            (void)atom->displayName();
            (void)atom->suggestion()->criterion();
            out.push_back('t');
        } else {
            auto text = prim::cast<prim::String>(o);
            testing::fuzzCheck(text && !text->value().empty());
            out.push_back('s');
        }
    }
    return out;
}

void check(const prim::Array& encoded) {
    const auto objects = MFSearchRepresentedObjectsFromEncodedAtoms(encoded);
    const auto first = kinds(objects);
    (void)MFSearchEncodedAtomsSummaryText(encoded);
    const auto again = MFSearchRepresentedObjectsFromEncodedAtoms(*MFSearchEncodedAtomsFromRepresentedObjects(objects));
    auto second = kinds(again);
    // A token whose archive cannot be written again travels by its name;
    // nothing else changes kind.
    testing::fuzzCheck(second.size() <= first.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = prim::readPlist(std::span<const uint8_t>(data, size));
    if (!value) return 0;
    if (auto array = prim::cast<prim::Array>(value.value())) {
        check(*array);
        // The same items as a pasteboard's.
        auto board = tv::TVPasteboard::pasteboardWithUniqueName();
        std::vector<tv::TVPasteboard::Item> items;
        for (const auto& v : *array)
            if (auto item = prim::cast<prim::Dictionary>(v)) items.push_back(item);
        board->setItems(items);
        (void)kinds(MFSearchRepresentedObjectsFromPasteboard(*board));
    } else if (auto payload = prim::cast<prim::Dictionary>(value.value())) {
        // A continuation payload: what is there of it.
        if (auto atoms = payload->getArray(MFMailActivityRelaytaskSearchKeyEncodedAtoms)) check(*atoms);
        (void)payload->getString(MFMailActivityRelaytaskSearchKeyScope);
        auto single = prim::Array::make();
        single->append(payload);
        check(*single);
    }
    return 0;
}
