// The other process of the preferences tests.
//   preferences_test_helper FILE
// Takes the lock of FILE and writes "L" (or "E" when it cannot) to standard
// output, then waits for a byte on standard input; then sets AirplaneMode,
// commits, applies and unlocks. Exit status: 0 done, 3 no go-ahead, 4 a
// step failed, 2 bad arguments.
#include <unistd.h>

#include "platform/netstate/preferences.h"

using namespace tessel;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto settings = netstate::Preferences::create("settings", argv[1]);
    bool ok = settings && settings->lock(true).ok();
    char c = ok ? 'L' : 'E';
    if (::write(1, &c, 1) != 1 || ::read(0, &c, 1) != 1) return 3;
    ok = ok && settings->setValue("AirplaneMode", true).ok() && settings->commitChanges().ok() &&
         settings->applyChanges().ok() && settings->unlock().ok();
    return ok ? 0 : 4;
}
