// RingtoneShelf stand-in: tone alerts. A caller describes the alert it
// wants (a type and a topic that picks the tone, such as an account whose
// new-mail sound the user chose); playing it here records it under
// TESSEL_ROOT instead of driving a speaker, so tools and tests hear what
// would have sounded:
//
//   ringtoneshelf::ToneAlertConfiguration c{ringtoneshelf::kToneAlertTypeNewMail, "account-1"};
//   ringtoneshelf::playToneAlert(c, "noticehubd");
//   for (const auto& t : ringtoneshelf::copyPlayedToneAlerts()) ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/primlib/error.h"

namespace tessel::ringtoneshelf {

// The alert type of new-mail sounds.
inline constexpr int64_t kToneAlertTypeNewMail = 5;

struct ToneAlertConfiguration {
    int64_t type = 0;
    std::string topic;
    bool operator==(const ToneAlertConfiguration&) const = default;
};

struct PlayedToneAlert {
    ToneAlertConfiguration configuration;
    std::chrono::system_clock::time_point when;
    pid_t pid = 0;
    std::string player; // who played it (a process name)
};

// Plays (records) the alert. A topic or player holding control characters
// has them replaced by blanks, so one record stays one line.
prim::Result<void> playToneAlert(const ToneAlertConfiguration& configuration, const std::string& player);
// Every alert played under this root, oldest first; lines that are not
// well formed are skipped.
std::vector<PlayedToneAlert> copyPlayedToneAlerts();
// var/mobile/Library/RingtoneShelf/played.log
std::filesystem::path playedToneAlertsPath();

} // namespace tessel::ringtoneshelf
