// The swipe settings as the user defaults hold them: any property list (the
// domain's file) or any text gives each swipe an action it offers, or the
// default; never an action outside the settings' table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/app/list/mf_swipe_settings.h"
#include "mail/app/conversation/mf_triage_interaction.h"
#include "mail/app/model/mf_mail_preferences.h"
#include "platform/primlib/plist.h"

namespace {

using namespace tessel;
using namespace tessel::quillon;

bool namesSettingAction(uint64_t action) {
    switch (action) {
    case MFTriageActionNone: case MFTriageActionRead: case MFTriageActionFlag: case MFTriageActionMove:
    case MFTriageActionTrash: case MFTriageActionArchive: case MFTriageActionAlternateDestructive:
        return true;
    default:
        return false;
    }
}

void check(const prim::Ref<prim::Value>& stored, int64_t direction, const char* defaultValue) {
    const std::string setting = MFSwipeSettingFromStoredValue(stored, direction);
    const uint64_t action = MFSwipeTriageActionForSetting(setting, defaultValue);
    if (!namesSettingAction(action)) __builtin_trap();
    if (action == MFTriageActionNone && setting != SwipeActionNone) __builtin_trap();
    // What the list makes of the raw text agrees with the screen's reading.
    if (auto text = prim::cast<prim::String>(stored))
        if (MFSwipeTriageActionForSetting(text->value(), defaultValue) != action) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    prim::Ref<prim::Value> left, right;
    auto parsed = prim::readPlist(bytes);
    if (parsed.ok()) {
        if (auto domain = prim::cast<prim::Dictionary>(*parsed)) {
            left = domain->get(LeftSwipeActionKey);
            right = domain->get(RightSwipeActionKey);
        } else {
            left = right = *parsed;
        }
    } else {
        left = right = prim::str(std::string(bytes));
    }
    check(left, kSwipeSettingLeft, SwipeActionFlag);
    check(right, kSwipeSettingRight, SwipeActionRead);
    return 0;
}
