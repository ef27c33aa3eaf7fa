// The tones the user chose per alert type and topic (an account's new-mail
// sound, say), kept in a property list under TESSEL_ROOT:
//
//   ringtoneshelf::setToneIdentifierForAlertType("tone.chime", kToneAlertTypeNewMail, "account-1");
//   auto tone = ringtoneshelf::currentToneIdentifierForAlertType(kToneAlertTypeNewMail, "account-1");
//   ringtoneshelf::setToneIdentifierForAlertType(std::nullopt, kToneAlertTypeNewMail, "account-1"); // back to none
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/primlib/error.h"

namespace tessel::ringtoneshelf {

// Sets the tone of the alert type for the topic; none removes the choice.
prim::Result<void> setToneIdentifierForAlertType(const std::optional<std::string>& toneIdentifier, int64_t type,
                                                 const std::string& topic);
// The tone chosen, or none (nothing chosen, or the store unreadable).
std::optional<std::string> currentToneIdentifierForAlertType(int64_t type, const std::string& topic);
// var/mobile/Library/RingtoneShelf/tones.plist
std::filesystem::path toneChoicesPath();

} // namespace tessel::ringtoneshelf
