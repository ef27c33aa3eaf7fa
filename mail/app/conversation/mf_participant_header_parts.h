// The parts a participant header block is made of wherever one stands
// (a message, a picker's snapshot, a card of the move screen): labelled
// address atoms, contact pictures from one contact store, and the message
// list's status indicators.
#pragma once

#include <memory>

#include "mail/app/content/mf_conversation_item_header_block.h"
#include "platform/contacts/cn_contacts.h"

namespace tessel::quillon {

// `picturesShowContactOnTap`: a tapped picture shows its person's card
// (off where the header is only a picture of a message).
MFConversationItemHeaderParts MFParticipantHeaderPartsForContactStore(std::shared_ptr<contacts::CNContactStore> store,
                                                                      bool picturesShowContactOnTap);
// Makes these the parts the content area's participant headers (a message's,
// a message snapshot's) are made of; Quillon's start-up installs it.
void MFInstallParticipantHeaderPartsForMessageViews();

} // namespace tessel::quillon
