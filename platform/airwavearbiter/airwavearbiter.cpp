#include "platform/airwavearbiter/airwavearbiter.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"
#include "platform/warden/warden.h"

namespace tessel::airwavearbiter {

namespace {
std::atomic<bool> gLibraryPresent{false};
} // namespace

bool AWAEnabled() { return gLibraryPresent.load(); }
void setLibraryPresent(bool present) { gLibraryPresent.store(present); }

// The name stays with the process once checked in (warden has no
// check-out), so the listener is the process's; an Arbiter is a serving
// period of it.
struct Arbiter::State {
    mutable std::mutex mu;
    hopwire::ListenerPtr listener;
    bool serving = false;
    uint64_t period = 0; // of the arbiter serving now, or of the gap after one
    struct Client {
        hopwire::ConnectionPtr connection;
        uint64_t period;
    };
    std::vector<Client> clients;
    std::vector<Registration> registrations;
    size_t refused = 0;

    static State& shared() {
        static State* s = new State; // the listener's handlers may run after main() returns
        return *s;
    }

    void received(const hopwire::ConnectionPtr& from, const hopwire::Ref<hopwire::Object>& event) {
        auto message = prim::cast<hopwire::Dictionary>(event);
        std::lock_guard<std::mutex> g(mu);
        auto it = std::find_if(clients.begin(), clients.end(), [&](const Client& c) { return c.connection == from; });
        if (!message) { // the connection ended
            if (it != clients.end()) clients.erase(it);
            return;
        }
        // Only what the serving arbiter's own clients send counts.
        if (!serving || it == clients.end() || it->period != period) return;
        auto args = message->getDictionary(kMessageArgsKey);
        if (message->getUInt64(kMessageIdKey) != kMessageRegisterProcess || !args ||
            !prim::cast<hopwire::UInt64>(args->get(kRegisterProcessIdKey))) {
            ++refused;
            return;
        }
        registrations.push_back({from->peerPid(), args->getUInt64(kRegisterProcessIdKey)});
    }

    void accepted(const hopwire::ConnectionPtr& connection) {
        std::weak_ptr<hopwire::Connection> weak = connection;
        connection->setEventHandler([weak](const hopwire::Ref<hopwire::Object>& event) {
            if (auto c = weak.lock()) shared().received(c, event);
        });
        {
            std::lock_guard<std::mutex> g(mu);
            clients.push_back({connection, period});
        }
        connection->resume();
    }

    // Caller holds `mu`.
    // Checks the name in again each time: a launcher that was restarted
    // knows nothing of the earlier check-in (the earlier launcher answers
    // kNameInUse, and the listener stays).
    int listenLocked() {
        int status = 0;
        auto queue = dispatch::Queue::create("com.corvex.AirwaveArbiter.service");
        auto fresh = hopwire::Listener::create(kServiceName, queue, &status);
        if (!fresh) return listener && status == warden::kNameInUse ? 0 : (status ? status : -1);
        if (listener) listener->cancel();
        listener = fresh;
        listener->setEventHandler([](const hopwire::ListenerEvent& e) {
            if (e.connection) shared().accepted(e.connection);
        });
        listener->resume();
        return 0;
    }

    void dropClients() {
        std::vector<Client> dropped;
        {
            std::lock_guard<std::mutex> g(mu);
            dropped.swap(clients);
        }
        for (auto& c : dropped) c.connection->cancel();
    }
};

std::shared_ptr<Arbiter> Arbiter::start(int* status) {
    State& s = State::shared();
    int result = 0;
    {
        std::lock_guard<std::mutex> g(s.mu);
        result = s.serving ? warden::kNameInUse : s.listenLocked();
        if (result == 0) {
            s.serving = true;
            ++s.period;
            s.registrations.clear();
            s.refused = 0;
        }
    }
    if (status) *status = result;
    if (result != 0) return nullptr;
    // Connections of a period nobody served belong to no arbiter.
    s.dropClients();
    auto arbiter = std::shared_ptr<Arbiter>(new Arbiter);
    arbiter->state_ = std::shared_ptr<State>(&s, [](State*) {});
    return arbiter;
}

Arbiter::~Arbiter() {
    {
        std::lock_guard<std::mutex> g(state_->mu);
        state_->serving = false;
        ++state_->period;
    }
    state_->dropClients();
}

std::vector<Arbiter::Registration> Arbiter::registrations() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->registrations;
}

size_t Arbiter::refusedCount() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->refused;
}

size_t Arbiter::clientCount() const { return connectionsOpen(); }

size_t Arbiter::connectionsOpen() {
    State& s = State::shared();
    std::lock_guard<std::mutex> g(s.mu);
    return s.clients.size();
}

void Arbiter::dropClients() { state_->dropClients(); }

} // namespace tessel::airwavearbiter
