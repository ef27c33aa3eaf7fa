#include "platform/airwavearbiter/airwavearbiter.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/hopwire/hopwire.h"

namespace tessel::airwavearbiter {

namespace {
std::atomic<bool> gLibraryPresent{false};
} // namespace

bool AWAEnabled() { return gLibraryPresent.load(); }
void setLibraryPresent(bool present) { gLibraryPresent.store(present); }

struct Arbiter::State {
    mutable std::mutex mu;
    hopwire::ListenerPtr listener;
    std::vector<hopwire::ConnectionPtr> clients;
    std::vector<Registration> registrations;
    size_t refused = 0;

    void received(const hopwire::ConnectionPtr& from, const hopwire::Ref<hopwire::Object>& event) {
        auto message = prim::cast<hopwire::Dictionary>(event);
        std::lock_guard<std::mutex> g(mu);
        if (!message) { // the connection ended
            std::erase(clients, from);
            return;
        }
        auto args = message->getDictionary(kMessageArgsKey);
        if (message->getUInt64(kMessageIdKey) != kMessageRegisterProcess || !args ||
            !prim::cast<hopwire::UInt64>(args->get(kRegisterProcessIdKey))) {
            ++refused;
            return;
        }
        registrations.push_back({from->peerPid(), args->getUInt64(kRegisterProcessIdKey)});
    }
};

std::shared_ptr<Arbiter> Arbiter::start(int* status) {
    auto state = std::make_shared<State>();
    auto queue = dispatch::Queue::create("com.corvex.AirwaveArbiter.service");
    auto listener = hopwire::Listener::create(kServiceName, queue, status);
    if (!listener) return nullptr;
    std::weak_ptr<State> weak = state;
    listener->setEventHandler([weak](const hopwire::ListenerEvent& e) {
        auto s = weak.lock();
        if (!s || !e.connection) return;
        std::weak_ptr<hopwire::Connection> connection = e.connection;
        e.connection->setEventHandler([weak, connection](const hopwire::Ref<hopwire::Object>& event) {
            auto st = weak.lock();
            auto c = connection.lock();
            if (st && c) st->received(c, event);
        });
        {
            std::lock_guard<std::mutex> g(s->mu);
            s->clients.push_back(e.connection);
        }
        e.connection->resume();
    });
    listener->resume();
    state->listener = listener;
    auto arbiter = std::shared_ptr<Arbiter>(new Arbiter);
    arbiter->state_ = state;
    return arbiter;
}

Arbiter::~Arbiter() {
    dropClients();
    hopwire::ListenerPtr listener;
    {
        std::lock_guard<std::mutex> g(state_->mu);
        listener = std::move(state_->listener);
    }
    if (listener) listener->cancel();
}

std::vector<Arbiter::Registration> Arbiter::registrations() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->registrations;
}

size_t Arbiter::refusedCount() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->refused;
}

size_t Arbiter::clientCount() const {
    std::lock_guard<std::mutex> g(state_->mu);
    return state_->clients.size();
}

void Arbiter::dropClients() {
    std::vector<hopwire::ConnectionPtr> clients;
    {
        std::lock_guard<std::mutex> g(state_->mu);
        clients.swap(state_->clients);
    }
    for (auto& c : clients) c->cancel();
}

} // namespace tessel::airwavearbiter
