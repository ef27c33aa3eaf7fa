// lockvaultctl: plays the user at the lock screen of $TESSEL_ROOT.
//   lockvaultctl unlock | lock | boot | state
#include <cstdio>
#include <string_view>

#include "platform/lockvault/lockvault.h"

using namespace tessel::lockvault;

// Exits with 0 when the command was carried out, 1 when the state could not be written and 2 when
// the command was not understood.
int main(int argc, char** argv) {
    const std::string_view command = argc == 2 ? argv[1] : "";
    bool ok = true;
    if (command == "unlock") {
        ok = setLockState(kLockStateUnlocked);
    } else if (command == "lock") {
        ok = setLockState(kLockStateLocked);
    } else if (command == "boot") {
        ok = simulateBoot();
    } else if (command == "state") {
        std::printf("%s, %s since boot\n", getLockState() == kLockStateLocked ? "locked" : "unlocked",
                    isUnlockedSinceBoot() ? "unlocked" : "not unlocked");
        // A query writes nothing, so it returns before the check for a failed write.
        return 0;
    } else {
        std::fprintf(stderr, "usage: lockvaultctl unlock|lock|boot|state\n");
        return 2;
    }
    // Only a failed write clears ok, so the message can name the state file as the cause.
    if (!ok) std::fprintf(stderr, "lockvaultctl: cannot write %s\n", statePath().c_str());
    return ok ? 0 : 1;
}
