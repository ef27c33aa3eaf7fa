#include "platform/networkkit/networkkit.h"

#include <algorithm>
#include <mutex>

namespace tessel::networkkit {

// ---- Networks of interest ------------------------------------------------------------

struct NWNetworkOfInterestManager::State {
    std::mutex mu; // guards the fields below; taken after the framework's lock
    dispatch::QueuePtr queue;
    NWNetworkOfInterestManagerDelegate* delegate = nullptr;
    int64_t trackedType = -1; // -1: not tracking
    std::vector<NOIPtr> tracked;

    // Runs `call` with the delegate on the manager's queue, if both are set then.
    void deliver(std::function<void(NWNetworkOfInterestManagerDelegate&)> call) {
        dispatch::QueuePtr q;
        {
            std::lock_guard<std::mutex> g(mu);
            q = queue;
        }
        if (!q) return;
        q->async([self = this, call = std::move(call), keep = q] {
            (void)keep;
            NWNetworkOfInterestManagerDelegate* d;
            {
                std::lock_guard<std::mutex> g(self->mu);
                d = self->delegate;
            }
            if (d) call(*d);
        });
    }
};

namespace {

struct Framework {
    std::mutex mu;
    bool available = true;
    std::vector<NOIPtr> builtin;
    std::vector<std::weak_ptr<NWNetworkOfInterestManager::State>> managers;
    int tracks = 0, stops = 0;

    static Framework& shared() {
        static Framework* f = new Framework; // replies may come after main() returns
        return *f;
    }
    std::vector<std::shared_ptr<NWNetworkOfInterestManager::State>> live() {
        std::vector<std::shared_ptr<NWNetworkOfInterestManager::State>> out;
        std::erase_if(managers, [](const auto& w) { return w.expired(); });
        for (auto& w : managers)
            if (auto s = w.lock()) out.push_back(std::move(s));
        return out;
    }
};

} // namespace

std::shared_ptr<NWNetworkOfInterestManager> NWNetworkOfInterestManager::create() {
    Framework& f = Framework::shared();
    std::lock_guard<std::mutex> g(f.mu);
    if (!f.available) return nullptr;
    std::shared_ptr<NWNetworkOfInterestManager> m(new NWNetworkOfInterestManager);
    m->state_ = std::make_shared<State>();
    f.managers.push_back(m->state_);
    return m;
}

NWNetworkOfInterestManager::~NWNetworkOfInterestManager() = default;

void NWNetworkOfInterestManager::setQueue(dispatch::QueuePtr queue) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->queue = std::move(queue);
}

void NWNetworkOfInterestManager::setDelegate(NWNetworkOfInterestManagerDelegate* delegate) {
    std::lock_guard<std::mutex> g(state_->mu);
    state_->delegate = delegate;
}

void NWNetworkOfInterestManager::trackAllBuiltinNOIsForInterfaceTypeOptions(int64_t interfaceType,
                                                                            const prim::Dictionary*) {
    Framework& f = Framework::shared();
    std::vector<NOIPtr> started;
    {
        std::lock_guard<std::mutex> g(f.mu);
        ++f.tracks;
        std::lock_guard<std::mutex> s(state_->mu);
        state_->trackedType = interfaceType;
        for (const auto& n : f.builtin)
            if (n->interfaceType == interfaceType &&
                std::find(state_->tracked.begin(), state_->tracked.end(), n) == state_->tracked.end()) {
                state_->tracked.push_back(n);
                started.push_back(n);
            }
    }
    for (auto& n : started) state_->deliver([n](auto& d) { d.didStartTrackingNOI(n); });
}

void NWNetworkOfInterestManager::stopTrackingNOIs(const std::vector<NOIPtr>& nois) {
    Framework& f = Framework::shared();
    std::vector<NOIPtr> stopped;
    {
        std::lock_guard<std::mutex> g(f.mu);
        ++f.stops;
        std::lock_guard<std::mutex> s(state_->mu);
        for (const auto& n : nois) {
            auto it = std::find(state_->tracked.begin(), state_->tracked.end(), n);
            if (it == state_->tracked.end()) continue;
            state_->tracked.erase(it);
            stopped.push_back(n);
        }
        // Asked to stop, the framework reports no new NOIs to this manager.
        state_->trackedType = -1;
    }
    for (auto& n : stopped) state_->deliver([n](auto& d) { d.didStopTrackingNOI(n); });
}

void NWNetworkOfInterestManager::networkAttachmentInfoForScopedNOIReply(const NOIPtr& noi, AttachmentReply reply) {
    if (!reply) return;
    dispatch::QueuePtr q;
    {
        std::lock_guard<std::mutex> s(state_->mu);
        q = state_->queue;
    }
    if (!q) return;
    q->async([noi, reply = std::move(reply)] {
        if (!noi || noi->attachmentFails) {
            auto error = prim::Error::make(kNWErrorDomain, 1, "no attachment statistics");
            reply(nullptr, error.get());
            return;
        }
        auto info = prim::Dictionary::make();
        for (const auto& [name, value] : noi->attachmentInfo) info->set(name, prim::num(value));
        reply(info.get(), nullptr);
    });
}

namespace noi {

void setAvailable(bool available) {
    Framework& f = Framework::shared();
    std::lock_guard<std::mutex> g(f.mu);
    f.available = available;
}

NOIPtr addBuiltinNOI(NWNetworkOfInterest noi) {
    auto n = std::make_shared<const NWNetworkOfInterest>(std::move(noi));
    Framework& f = Framework::shared();
    std::vector<std::shared_ptr<NWNetworkOfInterestManager::State>> tell;
    {
        std::lock_guard<std::mutex> g(f.mu);
        f.builtin.push_back(n);
        for (auto& s : f.live()) {
            std::lock_guard<std::mutex> l(s->mu);
            if (s->trackedType != n->interfaceType) continue;
            s->tracked.push_back(n);
            tell.push_back(s);
        }
    }
    for (auto& s : tell) s->deliver([n](auto& d) { d.didStartTrackingNOI(n); });
    return n;
}

void removeBuiltinNOI(const NOIPtr& noi) {
    Framework& f = Framework::shared();
    std::vector<std::shared_ptr<NWNetworkOfInterestManager::State>> tell;
    {
        std::lock_guard<std::mutex> g(f.mu);
        std::erase(f.builtin, noi);
        for (auto& s : f.live()) {
            std::lock_guard<std::mutex> l(s->mu);
            auto it = std::find(s->tracked.begin(), s->tracked.end(), noi);
            if (it == s->tracked.end()) continue;
            s->tracked.erase(it);
            tell.push_back(s);
        }
    }
    for (auto& s : tell) s->deliver([noi](auto& d) { d.didStopTrackingNOI(noi); });
}

void stopAll(const std::string& reason) {
    Framework& f = Framework::shared();
    std::vector<std::shared_ptr<NWNetworkOfInterestManager::State>> tell;
    {
        std::lock_guard<std::mutex> g(f.mu);
        for (auto& s : f.live()) {
            std::lock_guard<std::mutex> l(s->mu);
            s->trackedType = -1;
            s->tracked.clear();
            tell.push_back(s);
        }
    }
    for (auto& s : tell) s->deliver([reason](auto& d) { d.didStopTrackingAllNOIs(reason); });
}

int trackRequests() {
    Framework& f = Framework::shared();
    std::lock_guard<std::mutex> g(f.mu);
    return f.tracks;
}

int stopRequests() {
    Framework& f = Framework::shared();
    std::lock_guard<std::mutex> g(f.mu);
    return f.stops;
}

void reset() {
    Framework& f = Framework::shared();
    std::lock_guard<std::mutex> g(f.mu);
    f.available = true;
    f.builtin.clear();
    f.tracks = f.stops = 0;
}

} // namespace noi

// ---- Network agents --------------------------------------------------------------------

struct NWNetworkAgentRegistration::State {
    std::string domain, type;
    NWNetworkAgent* agent = nullptr; // registered
    std::string ifName;
    int updates = 0;
    bool publishedActive = false;
};

namespace {

struct AgentService {
    std::mutex mu;
    bool available = true;
    bool failRegistration = false;
    std::vector<std::weak_ptr<NWNetworkAgentRegistration::State>> registrations;
    // Asserts reach agents on the service's own thread, in order.
    dispatch::QueuePtr queue = dispatch::Queue::create("com.corvex.networkkit.agents");

    static AgentService& shared() {
        static AgentService* s = new AgentService;
        return *s;
    }
    // The registered state of the class; caller holds `mu`.
    std::shared_ptr<NWNetworkAgentRegistration::State> find(const std::string& domain, const std::string& type) {
        std::erase_if(registrations, [](const auto& w) { return w.expired(); });
        for (auto& w : registrations)
            if (auto s = w.lock(); s && s->agent && s->domain == domain && s->type == type) return s;
        return nullptr;
    }
    template <class F>
    auto with(const std::string& domain, const std::string& type, F f) {
        std::lock_guard<std::mutex> g(mu);
        return f(find(domain, type));
    }
};

} // namespace

std::shared_ptr<NWNetworkAgentRegistration> NWNetworkAgentRegistration::initWithNetworkAgentClass(
    const std::string& domain, const std::string& type) {
    AgentService& s = AgentService::shared();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.available) return nullptr;
    std::shared_ptr<NWNetworkAgentRegistration> r(new NWNetworkAgentRegistration);
    r->state_ = std::make_shared<State>();
    r->state_->domain = domain;
    r->state_->type = type;
    s.registrations.push_back(r->state_);
    return r;
}

NWNetworkAgentRegistration::~NWNetworkAgentRegistration() = default;

bool NWNetworkAgentRegistration::registerNetworkAgent(NWNetworkAgent* agent) {
    AgentService& s = AgentService::shared();
    std::lock_guard<std::mutex> g(s.mu);
    if (!agent || s.failRegistration || state_->agent) return false;
    if (s.find(state_->domain, state_->type)) return false; // one agent per class
    state_->agent = agent;
    return true;
}

bool NWNetworkAgentRegistration::addNetworkAgentToInterfaceNamed(const std::string& ifName) {
    std::lock_guard<std::mutex> g(AgentService::shared().mu);
    if (!state_->agent || ifName.empty()) return false;
    state_->ifName = ifName;
    return true;
}

bool NWNetworkAgentRegistration::removeNetworkAgentFromInterfaceNamed(const std::string& ifName) {
    std::lock_guard<std::mutex> g(AgentService::shared().mu);
    if (!state_->agent || state_->ifName != ifName) return false;
    state_->ifName.clear();
    return true;
}

bool NWNetworkAgentRegistration::updateNetworkAgent(NWNetworkAgent* agent) {
    std::lock_guard<std::mutex> g(AgentService::shared().mu);
    if (!agent || agent != state_->agent) return false;
    ++state_->updates;
    state_->publishedActive = agent->isActive();
    return true;
}

bool NWNetworkAgentRegistration::unregisterNetworkAgent() {
    AgentService& s = AgentService::shared();
    {
        std::lock_guard<std::mutex> g(s.mu);
        if (!state_->agent) return false;
        state_->agent = nullptr;
        state_->ifName.clear();
    }
    // An assert already running on the service's thread ends before the
    // caller may free the agent.
    s.queue->sync([] {});
    return true;
}

namespace agents {

void setAvailable(bool available) {
    AgentService& s = AgentService::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.available = available;
}

void failRegistration(bool fail) {
    AgentService& s = AgentService::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.failRegistration = fail;
}

namespace {
bool deliver(const std::string& domain, const std::string& type, bool assert) {
    AgentService& s = AgentService::shared();
    bool found = false;
    // On the service's thread; an unregistration waits for the call to end.
    s.queue->sync([&] {
        NWNetworkAgent* agent = nullptr;
        {
            std::lock_guard<std::mutex> g(s.mu);
            if (auto r = s.find(domain, type)) agent = r->agent;
        }
        if (!agent) return;
        found = true;
        if (assert)
            agent->assertAgentWithOptions(nullptr);
        else
            agent->unassertAgentWithOptions(nullptr);
    });
    return found;
}
} // namespace

bool assertAgent(const std::string& domain, const std::string& type) { return deliver(domain, type, true); }
bool unassertAgent(const std::string& domain, const std::string& type) { return deliver(domain, type, false); }

bool isRegistered(const std::string& domain, const std::string& type) {
    return AgentService::shared().with(domain, type, [](const auto& r) { return r != nullptr; });
}

std::string attachedInterface(const std::string& domain, const std::string& type) {
    return AgentService::shared().with(domain, type, [](const auto& r) { return r ? r->ifName : std::string(); });
}

int updateCount(const std::string& domain, const std::string& type) {
    return AgentService::shared().with(domain, type, [](const auto& r) { return r ? r->updates : 0; });
}

bool publishedActive(const std::string& domain, const std::string& type) {
    return AgentService::shared().with(domain, type, [](const auto& r) { return r && r->publishedActive; });
}

void reset() {
    AgentService& s = AgentService::shared();
    std::lock_guard<std::mutex> g(s.mu);
    s.available = true;
    s.failRegistration = false;
}

} // namespace agents
} // namespace tessel::networkkit
