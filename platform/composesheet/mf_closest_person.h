// The address-book person a set of addresses and a display name most
// likely belong to, for linking mail correspondents to their cards.
#pragma once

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

} // namespace tessel::compose
