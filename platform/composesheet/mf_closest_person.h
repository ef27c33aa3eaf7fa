// The address-book person a set of addresses and a display name most
// likely belong to, for linking mail correspondents to their cards.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/cardfile/cardfile.h"

namespace tessel::compose {

// Of the people with at least one of `addresses` (compared without case)
// under `property`, the one sharing most of them; on a tie the first whose
// composite name equals `displayName`, else the first by record
// identifier. Null when nobody shares an address, or without a cardfile.
cardfile::CrdRecordRef MFCopyClosestMatchingExistingPersonUsingAddressesAndDisplayName(
    const cardfile::CrdCardfileRef& cardfile, const std::set<std::string>& addresses, cardfile::CrdProperty property,
    const std::string& displayName);

// The name the address book prefers for a correspondent: the composite name
// of the closest person with `address` (by the rule above, with
// `displayName` breaking ties); none when nobody has the address or the
// person has no name.
std::optional<std::string> MFPreferredCompositeNameForAddressAndDisplayName(const cardfile::CrdCardfileRef& cardfile,
                                                                            const std::string& address,
                                                                            const std::string& displayName);

} // namespace tessel::compose
