// The parts a participant header block is made of (labelled address atoms,
// contact pictures, the collapsed row's indicator rule), and the hook by
// which the content area asks for them: the conversation area owns the
// atoms, the pictures and the rule, and installs its maker at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mail/app/content/mf_header_atom_list.h"
#include "mail/app/content/message_status_indicators.h"
#include "platform/contacts/cn_contacts.h"
#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// What the block takes from the areas that own the sender atoms, the
// avatar and the collapsed row's indicator rule.
struct MFConversationItemHeaderParts {
    MFHeaderAtomListMaker atomListMaker;
    // The contact picture view, and showing the person of an address (none: no person).
    std::function<tv::TVViewPtr()> makeAvatarView;
    std::function<void(tv::TVView& avatar, const std::optional<std::string>& address)> showAvatarForAddress;
    // The indicator option word for a message (flags, conversation flags, has attachments).
    std::function<MessageStatusIndicatorOptions(uint64_t, uint64_t, bool)> statusIndicatorOptions;
};

class MFParticipantHeaderParts {
public:
    // `picturesShowContactOnTap`: a tapped picture shows its person's card
    // (off where the header is only a picture of a message).
    using Source = std::function<MFConversationItemHeaderParts(std::shared_ptr<contacts::CNContactStore> store,
                                                               bool picturesShowContactOnTap)>;
    static void setSource(Source source);
    // The installed maker's parts; while none is installed, empty parts (a
    // block of plain views: no atoms, no picture, no indicators).
    static MFConversationItemHeaderParts forContactStore(std::shared_ptr<contacts::CNContactStore> store,
                                                         bool picturesShowContactOnTap);
};

} // namespace tessel::quillon
