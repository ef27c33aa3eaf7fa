// The contact card of a found contact: a new-contact card, or the card that
// adds what was found to the address-book contact it updates.
#pragma once

#include <memory>

#include "platform/contacts/cn_contacts.h"
#include "platform/hintminer/hm_realtime_suggestions.h"

namespace tessel::quillon {

// The found contact as an address-book contact (not saved).
contacts::CNContactRef MFContactFromSuggestion(const hintminer::HMContact& found);

// State 1: the new-contact card; state 2: the update card of the contact
// `cnContactIdentifier` names (none, logged, when it is not found); any
// other state: none, logged.
std::shared_ptr<contacts::CNContactViewController> mf_viewControllerForSuggestionRealtimeContact(
    const prim::Ref<hintminer::HMRealtimeContact>& realtimeContact);

} // namespace tessel::quillon
