// MFSoundController: the mail sounds. Headless: a play is recorded (and
// logged), so that tests can see which sound was asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::compose {

struct MFSoundPlay {
    std::string sound;     // "sent-mail" or "new-mail"
    int64_t style = 0;     // new-mail sound style
    std::string accountID; // new-mail: the account
};

class MFSoundController {
public:
    static void playSentMailSound();
    static void playNewMailSoundStyleForAccount(int64_t style, const std::string& accountIdentifier);

    // The plays of this process, oldest first.
    static std::vector<MFSoundPlay> recordedPlays();
    static void clearRecordedPlays();
};

} // namespace tessel::compose
