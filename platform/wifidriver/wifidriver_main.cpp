// wifidriver: the simulated 802.11 driver (README.md).
//   wifidriver [--fixture FILE] [--interface NAME[,MAC]]... [--publish-interfaces]
//              [--assign-addresses]
//   wifidriver --control COMMAND...   (one line to the running driver)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/netstate/netstate.h"
#include "platform/primlib/values.h"
#include "platform/warden/warden.h"

#include "platform/wifidriver/lease.h"
#include "platform/wifidriver/roam_params.h"
#include "platform/wifidriver/server.h"
#include "platform/wifidriver/stats_publisher.h"
#include "platform/wifidriver/wifidriver.h"

namespace {

using SessionRef = std::weak_ptr<tessel::netstate::Session>;
using ListRef = tessel::prim::Ref<tessel::prim::Dictionary>;

// Runs `then` once wardend answers in the root (the store comes back with
// it), checking every second. The driver never starts a system itself: a
// store that went with a system being stopped stays gone until someone
// starts the system again.
void onceTheSystemRuns(const SessionRef& session, const tessel::dispatch::QueuePtr& queue,
                       const std::function<void()>& then) {
    if (session.expired()) return;
    if (tessel::warden::launcherRunning()) return then();
    queue->asyncAfter(std::chrono::seconds(1), [=] { onceTheSystemRuns(session, queue, then); });
}

// Sets the interface list in the store; when the store cannot be reached,
// again a second later with a system running. On the store's queue, so
// that the driver's ticks never wait for the store.
void publishInterfaceList(const SessionRef& session, const tessel::dispatch::QueuePtr& queue, const ListRef& list) {
    auto store = session.lock();
    if (!store || store->setValue(tessel::netstate::networkInterfaceKey(tessel::netstate::kDomainState), list)) return;
    std::fprintf(stderr, "wifidriver: cannot publish the interface list\n");
    queue->asyncAfter(std::chrono::seconds(1),
                      [=] { onceTheSystemRuns(session, queue, [=] { publishInterfaceList(session, queue, list); }); });
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--control") {
        std::string line;
        for (size_t k = 1; k < args.size(); ++k) line += (k > 1 ? " " : "") + args[k];
        std::string reply;
        int err = tessel::wifidriver::control(line, &reply);
        std::printf("%s\n", reply.c_str());
        return err == 0 ? 0 : 1;
    }
    // Playing the kernel's interface agent as well: the 802.11 interfaces
    // go into the dynamic store's interface list while the driver runs.
    auto publishFlag = std::find(args.begin(), args.end(), "--publish-interfaces");
    const bool publish = publishFlag != args.end();
    if (publish) args.erase(publishFlag);
    // And the networks' address servers: an interface associated for a
    // second (the lease's exchange) gets an address and is the primary IPv4
    // interface of the dynamic store until it is no longer associated.
    auto assignFlag = std::find(args.begin(), args.end(), "--assign-addresses");
    const bool assign = assignFlag != args.end();
    if (assign) args.erase(assignFlag);
    tessel::wifidriver::ServerOptions options;
    tessel::wifidriver::Environment env;
    std::string error;
    if (!tessel::wifidriver::parseOptions(args, &options, &error) ||
        !tessel::wifidriver::buildEnvironment(options, &env, &error)) {
        std::fprintf(stderr, "wifidriver: %s\n", error.c_str());
        return 2;
    }
    std::vector<std::string> stations;  // the 802.11 interfaces, in the fixture's order
    for (const auto& i : env.interfaces)
        if (i.type == tessel::wifidriver::InterfaceType::IEEE80211) stations.push_back(i.name);
    auto names = tessel::prim::Array::make();
    for (const auto& name : stations) names->append(name);
    const auto interfaceList = tessel::prim::dict({{"Interfaces", names}});
    tessel::netstate::SessionPtr store;
    const auto storeQueue = tessel::dispatch::Queue::create("com.corvex.wifidriver.store");
    // What the driver published goes with a store that goes away (it is
    // started again on demand): the list is published again at once, the
    // lease by the next tick.
    const auto storeLost = std::make_shared<std::atomic<bool>>(false);
    if (publish || assign) {
        store = tessel::netstate::Session::create("wifidriver");
        std::weak_ptr<tessel::netstate::Session> session = store;
        store->setDisconnectCallback([=](tessel::netstate::Session&) {
            onceTheSystemRuns(session, storeQueue, [=] {
                *storeLost = true;
                if (publish) publishInterfaceList(session, storeQueue, interfaceList);
            });
        });
        // Scheduled, so that the store's going is noticed without a call.
        (void)store->setDispatchQueue(storeQueue);
    }
    // Published from the first tick, once the request socket listens: a
    // daemon that sees the list at once must be able to open the interfaces.
    bool published = !publish;
    auto publishInterfaces = [&] {
        published = true;
        std::weak_ptr<tessel::netstate::Session> session = store;
        storeQueue->async([=] { publishInterfaceList(session, storeQueue, interfaceList); });
    };
    tessel::wifidriver::RoamParamsWatcher roamParams;
    // The controller's statistics, published before the driver says it is
    // ready (every core starts from the same legend and counters); the
    // core's counters follow on every tick.
    tessel::wifidriver::StatsPublisher stats;
    if (!stats.start(tessel::wifidriver::ControllerStats()))
        std::fprintf(stderr, "wifidriver: cannot serve the statistics hub\n");
    constexpr double kLeaseSeconds = 1.0;
    std::optional<tessel::wifidriver::Lease> held;  // the lease published, if any
    std::string leasing;  // the associated interface whose lease is under way
    double leasingSince = 0;
    int status = tessel::wifidriver::serve(std::move(env), [&](tessel::wifidriver::Driver& driver, double now) {
        if (!published) publishInterfaces();
        if (storeLost->exchange(false)) held.reset();
        roamParams.poll(driver, now);
        stats.poll(driver.stats());
        if (!assign || !store) return;
        const auto associated = driver.associatedInterfaces();
        const std::string current = associated.empty() ? std::string() : associated.front();
        if (current != leasing) {
            leasing = current;
            leasingSince = now;
        }
        if (current == (held ? held->interface : std::string())) return;
        if (!current.empty() && now - leasingSince < kLeaseSeconds) return;
        // The old lease ends in the same change the new one starts in.
        std::vector<std::string> gone = held ? tessel::wifidriver::leaseKeys(*held) : std::vector<std::string>();
        std::optional<tessel::wifidriver::Lease> next;
        if (!current.empty()) {
            const auto at = std::find(stations.begin(), stations.end(), current);
            next = tessel::wifidriver::leaseFor(current, size_t(at - stations.begin()));
        }
        auto values = next ? tessel::wifidriver::leaseValues(*next) : tessel::prim::Dictionary::make();
        std::erase_if(gone, [&](const std::string& key) { return values->get(key) != nullptr; });
        if (store->setMultiple(*values, gone)) held = next;
    });
    stats.stop();
    return status;
}
