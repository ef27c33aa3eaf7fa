/*
 * Finds the address-book card that best fits a correspondent in one pass over all people, scoring
 * each by the addresses it shares and using the display name only between equal scores. The second
 * function runs the same search for one email address and reduces the result to a name.
 */
#include "platform/composesheet/mf_closest_person.h"

#include <algorithm>

namespace tessel::compose {

namespace {

std::string lower(std::string s) {
    // Taken as unsigned char because tolower is undefined for negative char values other than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

} // namespace

cardfile::CrdRecordRef MFCopyClosestMatchingExistingPersonUsingAddressesAndDisplayName(
    const cardfile::CrdCardfileRef& cardfile, const std::set<std::string>& addresses, cardfile::CrdProperty property,
    const std::string& displayName) {
    if (!cardfile || addresses.empty()) return nullptr;
    // Lowered entries that differ only in case merge into one, and empty ones are dropped so a
    // blank value on a card cannot match.
    std::set<std::string> wanted;
    for (const auto& a : addresses)
        if (!a.empty()) wanted.insert(lower(a));
    cardfile::CrdRecordRef best;
    size_t bestCount = 0;
    bool bestNamed = false;
    for (const auto& person : cardfile::CrdCardfileCopyArrayOfAllPeople(cardfile)) {
        size_t shared = 0;
        for (const auto& a : cardfile::CrdMultiValueCopyArrayOfAllValues(cardfile::CrdRecordCopyValue(person, property)))
            shared += wanted.count(lower(a));
        if (shared == 0) continue;
        bool named = !displayName.empty() && cardfile::CrdRecordCopyCompositeName(person) == displayName;
        // The strict comparisons keep the earlier of two equals. With two shared addresses each, a
        // named second person replaces an unnamed first, but a named third does not replace the
        // second.
        if (shared > bestCount || (shared == bestCount && named && !bestNamed)) {
            best = person;
            bestCount = shared;
            bestNamed = named;
        }
    }
    return best;
}

std::optional<std::string> MFPreferredCompositeNameForAddressAndDisplayName(const cardfile::CrdCardfileRef& cardfile,
                                                                            const std::string& address,
                                                                            const std::string& displayName) {
    auto person = MFCopyClosestMatchingExistingPersonUsingAddressesAndDisplayName(
        cardfile, {address}, cardfile::kCrdPersonEmailProperty, displayName);
    if (!person) return std::nullopt;
    std::string name = cardfile::CrdRecordCopyCompositeName(person);
    if (name.empty()) return std::nullopt;
    return name;
}

} // namespace tessel::compose
