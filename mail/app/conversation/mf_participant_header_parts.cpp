/*
 * Builds the set of callbacks a participant header is made from and registers the function that
 * does so as their source. The callbacks hold by value what they need, so they can outlive the
 * call that makes them.
 */
#include "mail/app/conversation/mf_participant_header_parts.h"

#include "mail/app/content/mf_conversation_item_header_parts.h"
#include "mail/app/conversation/mf_avatar_view.h"
#include "mail/app/conversation/mf_collapsed_message_cell.h"
#include "mail/app/conversation/mf_header_labelled_atom_list.h"

namespace tessel::quillon {

MFConversationItemHeaderParts MFParticipantHeaderPartsForContactStore(std::shared_ptr<contacts::CNContactStore> store,
                                                                      bool picturesShowContactOnTap) {
    MFConversationItemHeaderParts parts;
    parts.atomListMaker = MFHeaderLabelledAtomList::maker();
    parts.makeAvatarView = [picturesShowContactOnTap] {
        auto avatar = std::make_shared<MFAvatarView>();
        if (picturesShowContactOnTap) avatar->setShowsContactOnTap(true);
        return avatar;
    };
    // The callback shares ownership of the store. A view that is not an MFAvatarView is left
    // untouched; a missing address still goes to the lookup.
    parts.showAvatarForAddress = [store](tv::TVView& view, const std::optional<std::string>& address) {
        if (auto* avatar = dynamic_cast<MFAvatarView*>(&view))
            avatar->setDisplayedContact(avatar->displayPersonForEmailAddressUsingContactStore(address, store));
    };
    parts.statusIndicatorOptions = &MFCollapsedMessageCell::statusIndicatorOptionsForMessage;
    return parts;
}

void MFInstallParticipantHeaderPartsForMessageViews() {
    // The function itself is handed over, so store and tap choice are given when it is called.
    MFParticipantHeaderParts::setSource(&MFParticipantHeaderPartsForContactStore);
}

} // namespace tessel::quillon
