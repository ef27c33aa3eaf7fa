#include "bluetooth/server/clients/hopwire_registry.h"

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Hopwire");
}

HopwireServiceRegistry* HopwireServiceRegistry::instance() {
    static HopwireServiceRegistry* registry = new HopwireServiceRegistry();
    return registry;
}

bool HopwireServiceRegistry::start() {
    std::lock_guard<std::mutex> lock(mu_);
    bool all = true;
    for (const char* name : {kAttService, kPipeService, kGeneralService}) {
        if (listeners_.count(name)) continue;
        int status = 0;
        auto listener = tessel::hopwire::Listener::create(name, tessel::dispatch::Queue::main(), &status);
        if (!listener) {
            kLog.error("Failed to create Hopwire listener %{public}s: %d", name, status);
            all = false;
            continue;
        }
        // The LE client interfaces take the connections over; until then a
        // connection is refused by dropping it.
        listener->setEventHandler([](const tessel::hopwire::ListenerEvent&) {});
        listener->resume();
        listeners_[name] = std::move(listener);
    }
    return all;
}

tessel::hopwire::ListenerPtr HopwireServiceRegistry::listener(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = listeners_.find(name);
    return it == listeners_.end() ? nullptr : it->second;
}

} // namespace kelp
