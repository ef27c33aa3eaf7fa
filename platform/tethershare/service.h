// The stand-in sharing daemon's state and its answer to each request,
// apart from the connections that carry them (so that the fuzz target
// reaches it without sockets).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/hopwire/values.h"

namespace tessel::tethershare {

struct ServiceSettings {
    uint32_t maxHosts = 5;
    uint64_t state = 1023;
    std::string externalName = "wan0";
};

class Service {
public:
    explicit Service(ServiceSettings settings = {}) : settings_(std::move(settings)) {}

    // What one request led to, besides the reply.
    struct Outcome {
        hopwire::Ref<hopwire::Dictionary> reply; // always set
        std::string connectEndpoint;             // a new client's endpoint to connect to
        bool notifyAll = false;                  // the global state changed
    };
    // `connection` identifies the peer's connection: a client id is only
    // honoured on the connection that created it.
    Outcome handle(const hopwire::Dictionary& request, const void* connection);
    // The peer's connection closed: its clients and their hosts go.
    void connectionClosed(const void* connection);

    // The notification that follows a state change.
    hopwire::Ref<hopwire::Dictionary> stateNotification() const;

    struct Client {
        const void* connection = nullptr;
        std::string endpoint;
        bool started = false;
        std::string interfaceName;
        uint64_t opMode = 0, bridgeType = 0, natType = 0;
        std::map<uint64_t, uint32_t> hosts; // by host type
    };
    const std::map<std::string, Client>& clients() const { return clients_; }
    uint64_t state() const { return settings_.state; }
    uint32_t currentHosts() const;

private:
    ServiceSettings settings_;
    std::map<std::string, Client> clients_;
    uint64_t nextClient_ = 1;
    uint16_t lowPort_ = 0, highPort_ = 0;
};

} // namespace tessel::tethershare
