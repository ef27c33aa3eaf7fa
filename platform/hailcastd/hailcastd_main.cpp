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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
std::atomic<bool> ending = false;

// Empty when the state is in the store, else why it is not.
std::string publish(netstate::Session& store) {
    std::lock_guard guard(stateLock);
    auto r = store.setValue(kDebugStateKey, prim::dict({{"VerboseLogging", verbose}, {"Toggles", toggles}}));
    if (r.ok()) return {};
    return r.error() ? r.error()->description() : std::string("unknown error");
}

// After the store went: a new one may not answer yet (busy starting), so a
// state it did not take is offered again on `queue`, each pause twice the
// last up to a second, until it is in or the daemon ends.
void republish(const std::weak_ptr<netstate::Session>& weak, const dispatch::QueuePtr& queue,
               std::chrono::milliseconds pause) {
    auto store = weak.lock();
    if (!store || ending || publish(*store).empty()) return;
    queue->asyncAfter(pause, [weak, queue, pause] {
        republish(weak, queue, std::min(pause * 2, std::chrono::milliseconds(1000)));
    });
}

} // namespace

int main(int argc, char** argv) {
    if (!paths::takeRootArgument(argc, argv, "hailcastd")) return 2;
    ::signal(SIGUSR1, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);

    auto store = netstate::Session::create("hailcastd");
    if (!store) return 1;
    auto queue = dispatch::Queue::create("com.corvex.hailcastd");
    store->setDisconnectCallback([weak = std::weak_ptr<netstate::Session>(store), queue](netstate::Session&) {
        republish(weak, queue, std::chrono::milliseconds(20));
    });
    (void)store->setDispatchQueue(queue);

    const auto pidFile = paths::runDir() / "hailcastd.pid";
    std::atomic<bool> done = false;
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
    auto terminate = dispatch::Source::createSignal(SIGTERM, queue);
    terminate->setEventHandler([&] {
        (void)store->removeValue(kDebugStateKey);
        std::error_code ec;
        std::filesystem::remove(pidFile, ec);
        ending = true;
        done = true;
        done.notify_all();
    });
    terminate->resume();

    // The store starts on demand and may not answer yet (busy starting, or
    // restarting): the daemon waits for it, as one that lives in it must,
    // rather than exit and be started again a second later.
    auto pause = std::chrono::milliseconds(20);
    for (bool told = false; !done;) {
        const std::string why = publish(*store);
        if (why.empty()) break;
        if (!told) std::fprintf(stderr, "hailcastd: waiting for the store to publish the debug state: %s\n", why.c_str());
        told = true;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
    }
    if (done) {
        toggle->cancel();
        terminate->cancel();
        return 0;
    }

    {
        std::ofstream out(pidFile.string() + ".tmp");
        out << ::getpid() << "\n";
    }
    std::filesystem::rename(pidFile.string() + ".tmp", pidFile);

    std::printf("ready\n");
    std::fflush(stdout);
    done.wait(false);
    toggle->cancel();
    terminate->cancel();
    // A SIGTERM that came while the file was being written finds it only now.
    std::error_code ec;
    std::filesystem::remove(pidFile, ec);
    return 0;
}
