// The triage actions by number: the one numbering of the swipe settings,
// the list's menus and the notifications' actions, with the setting key,
// default colour and destructiveness of each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/touchviews/tv_view.h"

namespace tessel::quillon {

// One numbering for the swipe settings, the list's menus and the utilities.
enum MFTriageAction : uint64_t {
    MFTriageActionNone = 0,
    MFTriageActionMore = 1,
    MFTriageActionRead = 2,
    MFTriageActionFlag = 3,
    MFTriageActionMove = 4,
    MFTriageActionTrash = 5,
    MFTriageActionArchive = 6,
    MFTriageActionNotify = 7,
    MFTriageActionMute = 8,
    MFTriageActionReply = 9,
    MFTriageActionReplyAll = 10,
    MFTriageActionForward = 11,
    MFTriageActionJunk = 12,
    MFTriageActionAlternateDestructive = 13,
};

class MFTriageActionUtilities {
public:
    // 0 for a key that names no action.
    static uint64_t triageActionForActionKey(const std::string& key);
    // The one key of the action; none for actions no setting offers.
    static std::optional<std::string> actionKeyForTriageAction(uint64_t action);
    static std::optional<tv::TVColor> defaultColorForTriageAction(uint64_t action);
    static bool isActionDestructive(uint64_t action);
};

} // namespace tessel::quillon
