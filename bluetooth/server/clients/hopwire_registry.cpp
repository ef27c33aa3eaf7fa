#include "bluetooth/server/clients/hopwire_registry.h"

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Hopwire");
namespace hw = tessel::hopwire;
} // namespace

HopwireListenerSet* HopwireListenerSet::instance() {
    static HopwireListenerSet* set = new HopwireListenerSet();
    return set;
}

void HopwireListenerSet::setSessionFactory(const std::string& service, SessionFactory factory) {
    std::lock_guard<std::mutex> lock(mu_);
    factories_[service] = std::move(factory);
}

hw::ListenerPtr HopwireListenerSet::createListener(const std::string& name) {
    auto listener = hw::Listener::create(name, tessel::dispatch::Queue::main());
    if (!listener) return nullptr;
    kLog.notice("Registering Hopwire service \"%{public}s\"", name.c_str());
    listener->setEventHandler([this, name](const hw::ListenerEvent& event) { handleListenerEvent(name, event); });
    listener->resume();
    return listener;
}

bool HopwireListenerSet::start() {
    bool all = true;
    for (const char* name : {kAttService, kPipeService, kGeneralService}) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (listeners_.count(name)) continue;
        }
        auto listener = createListener(name);
        std::lock_guard<std::mutex> lock(mu_);
        if (listener)
            listeners_[name] = std::move(listener);
        else
            all = false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    nextSessionId_ = 0;
    return all;
}

hw::ListenerPtr HopwireListenerSet::listener(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = listeners_.find(name);
    return it == listeners_.end() ? nullptr : it->second;
}

void HopwireListenerSet::handleListenerEvent(const std::string& name, const hw::ListenerEvent& event) {
    if (event.connection) {
        acceptConnection(event.connection, name);
    } else if (event.error) {
        kLog.error("Hopwire service \"%{public}s\" server error: %{public}s", name.c_str(),
                   event.error->description().c_str());
    } else {
        kLog.error("Unexpected Hopwire service \"%{public}s\" server event: %{public}s", name.c_str(), "(empty)");
    }
}

HopwireListenerSet::ClientProcess& HopwireListenerSet::acquireClientProcess(const hw::ConnectionPtr& connection) {
    const pid_t pid = connection->peerPid();
    ClientProcess& record = clientProcesses_[pid];
    if (!record.queue) {
        // The peer's bundle identifier comes from the platform's record of
        // its executable, never from what the peer says.
        const std::string bundle = connection->peerBundleIdentifier().value_or("Shoalkit");
        record.queue = tessel::dispatch::Queue::create(bundle + "-" + std::to_string(pid));
    }
    return record;
}

void HopwireListenerSet::acceptConnection(const hw::ConnectionPtr& connection, const std::string& service) {
    if (!connection) return;
    SessionFactory factory;
    tessel::dispatch::QueuePtr queue;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = factories_.find(service);
        if (it == factories_.end() || !it->second) {
            // No session class serves this service yet: the peer is refused.
            kLog.error("No Hopwire session for service \"%{public}s\"", service.c_str());
            connection->cancel();
            return;
        }
        factory = it->second;
        ClientProcess& record = acquireClientProcess(connection);
        queue = record.queue;
        id = nextSessionId_++;
        ++record.refCount;
    }
    factory(id, connection, queue);
}

void HopwireListenerSet::releaseClientProcess(pid_t pid) {
    tessel::dispatch::Queue::main()->async([this, pid] {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = clientProcesses_.find(pid);
        if (it == clientProcesses_.end()) return;
        if (it->second.refCount-- == 1) clientProcesses_.erase(it);
    });
}

tessel::dispatch::QueuePtr HopwireListenerSet::queueOf(pid_t pid) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = clientProcesses_.find(pid);
    return it == clientProcesses_.end() ? nullptr : it->second.queue;
}

int32_t HopwireListenerSet::refCountOf(pid_t pid) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = clientProcesses_.find(pid);
    return it == clientProcesses_.end() ? 0 : it->second.refCount;
}

uint64_t HopwireListenerSet::nextSessionId() const {
    std::lock_guard<std::mutex> lock(mu_);
    return nextSessionId_;
}

} // namespace kelp
