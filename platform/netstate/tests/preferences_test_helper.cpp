// The other process of the preferences tests.
//   preferences_test_helper FILE
// Takes the lock of FILE and prints "locked" (or "error" when it cannot),
// then waits for SIGUSR1; then sets AirplaneMode, commits, applies and
// unlocks. Exit status: 0 done, 4 a step failed, 2 bad arguments.
#include <signal.h>

#include <cstdio>

#include "platform/netstate/preferences.h"

using namespace tessel;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Blocked before the line goes out, so a go-ahead sent on reading it
    // waits for sigwait.
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go, nullptr);
    auto settings = netstate::Preferences::create("settings", argv[1]);
    bool ok = settings && settings->lock(true).ok();
    std::printf("%s\n", ok ? "locked" : "error");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&go, &sig);
    ok = ok && settings->setValue("AirplaneMode", true).ok() && settings->commitChanges().ok() &&
         settings->applyChanges().ok() && settings->unlock().ok();
    return ok ? 0 : 4;
}
