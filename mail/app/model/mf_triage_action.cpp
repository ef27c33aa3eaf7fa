#include "mail/app/model/mf_triage_action.h"

#include <map>

#include "mail/app/model/mf_mail_preferences.h"
#include "mail/app/model/tv_color_quillon.h"

namespace tessel::quillon {

namespace {

const std::map<std::string, uint64_t>& actionKeys() {
    static const auto* keys = new std::map<std::string, uint64_t>{
        {SwipeActionNone, MFTriageActionNone},       {SwipeActionRead, MFTriageActionRead},
        {SwipeActionFlag, MFTriageActionFlag},       {SwipeActionMove, MFTriageActionMove},
        {SwipeActionTrash, MFTriageActionTrash},     {SwipeActionArchive, MFTriageActionArchive},
        {SwipeActionAlternateDestructiveAction, MFTriageActionAlternateDestructive},
    };
    return *keys;
}

} // namespace

uint64_t MFTriageActionUtilities::triageActionForActionKey(const std::string& key) {
    auto it = actionKeys().find(key);
    return it == actionKeys().end() ? MFTriageActionNone : it->second;
}

std::optional<std::string> MFTriageActionUtilities::actionKeyForTriageAction(uint64_t action) {
    std::optional<std::string> found;
    int matches = 0;
    for (const auto& [key, value] : actionKeys()) {
        if (value == action) {
            found = key;
            ++matches;
        }
    }
    if (matches != 1) return std::nullopt;
    return found;
}

std::optional<tv::TVColor> MFTriageActionUtilities::defaultColorForTriageAction(uint64_t action) {
    switch (action) {
    case MFTriageActionMore: return TVColorQuillon::mailMoreButtonGrayColor();
    case MFTriageActionRead: return TVColorQuillon::mailInteractiveColor();
    case MFTriageActionFlag: return TVColorQuillon::mailFlaggedColor();
    case MFTriageActionMove: return TVColorQuillon::mailMoveMessageColor();
    case MFTriageActionTrash: return TVColorQuillon::mailDestructiveActionColor();
    case MFTriageActionArchive: return TVColorQuillon::mailArchiveActionColor();
    default: return std::nullopt;
    }
}

bool MFTriageActionUtilities::isActionDestructive(uint64_t action) {
    return action == MFTriageActionTrash || action == MFTriageActionArchive;
}

} // namespace tessel::quillon
