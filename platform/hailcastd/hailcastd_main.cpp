// hailcastd: stand-in of the platform's DNS daemon, for what the system
// asks of it: its debug state in the dynamic store, which SIGUSR1 toggles.
//
//   hailcastd [--root DIR]
//
// At start it writes its pid to var/run/hailcastd.pid (so that the
// platform's killall can find it) and publishes
//   State:/Network/hailcastd/DebugState = {"VerboseLogging": false, "Toggles": 0}
// Each SIGUSR1 flips "VerboseLogging" and counts in "Toggles". SIGTERM
// removes the value and the pid file and ends it. It prints "ready" once the
// state is published.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/base/paths.h"
#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"

namespace {

using namespace tessel;

constexpr const char* kDebugStateKey = "State:/Network/hailcastd/DebugState";

std::mutex stateLock;
bool verbose = false;
int64_t toggles = 0;

bool publish(netstate::Session& store) {
    std::lock_guard guard(stateLock);
    return store.setValue(kDebugStateKey, prim::dict({{"VerboseLogging", verbose}, {"Toggles", toggles}})).ok();
}

} // namespace

int main(int argc, char** argv) {
    if (!paths::takeRootArgument(argc, argv, "hailcastd")) return 2;
    ::signal(SIGUSR1, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);

    auto store = netstate::Session::create("hailcastd");
    if (!store) return 1;
    auto queue = dispatch::Queue::create("com.corvex.hailcastd");
    store->setDisconnectCallback([](netstate::Session& s) { (void)publish(s); });
    (void)store->setDispatchQueue(queue);
    if (!publish(*store)) {
        std::fprintf(stderr, "hailcastd: cannot publish the debug state\n");
        return 1;
    }

    const auto pidFile = paths::runDir() / "hailcastd.pid";
    {
        std::ofstream out(pidFile.string() + ".tmp");
        out << ::getpid() << "\n";
    }
    std::filesystem::rename(pidFile.string() + ".tmp", pidFile);

    auto toggle = dispatch::Source::createSignal(SIGUSR1, queue);
    toggle->setEventHandler([&store] {
        {
            std::lock_guard guard(stateLock);
            verbose = !verbose;
            ++toggles;
        }
        (void)publish(*store);
    });
    toggle->resume();

    std::atomic<bool> done = false;
    auto terminate = dispatch::Source::createSignal(SIGTERM, queue);
    terminate->setEventHandler([&] {
        (void)store->removeValue(kDebugStateKey);
        std::error_code ec;
        std::filesystem::remove(pidFile, ec);
        done = true;
        done.notify_all();
    });
    terminate->resume();

    std::printf("ready\n");
    std::fflush(stdout);
    done.wait(false);
    toggle->cancel();
    terminate->cancel();
    return 0;
}
