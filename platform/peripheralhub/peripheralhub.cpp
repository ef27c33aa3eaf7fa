#include "platform/peripheralhub/peripheralhub.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace tessel::peripheralhub {
namespace {

struct Endpoint {
    EndpointState state;
    DataHandler handler;
};
struct Connection {
    ConnectionState state; // its endpoints are kept in `endpoints`
    std::vector<Endpoint> endpoints;
};

std::mutex gLock;
std::vector<Connection> gConnections;
std::map<std::string, PropertyHandler> gPropertyHandlers;
uint64_t gNextId = 1;

std::string newId(const char* kind) { return std::string(kind) + "-" + std::to_string(gNextId++); }

Connection* findConnection(const std::string& id) {
    for (Connection& c : gConnections)
        if (c.state.id == id) return &c;
    return nullptr;
}

// The endpoint and its connection.
std::pair<Connection*, Endpoint*> findEndpoint(const std::string& id) {
    for (Connection& c : gConnections)
        for (Endpoint& e : c.endpoints)
            if (e.state.id == id) return {&c, &e};
    return {nullptr, nullptr};
}

} // namespace

std::string acc_transportClient_createConnection(int transportType, const std::string& identifier) {
    if (transportType != kTransportTypeBluetooth || identifier.empty()) return std::string();
    std::lock_guard<std::mutex> guard(gLock);
    Connection c;
    c.state.id = newId("connection");
    c.state.identifier = identifier;
    c.state.properties = prim::Dictionary::make();
    gConnections.push_back(std::move(c));
    return gConnections.back().state.id;
}

std::string acc_transportClient_createEndpoint(const std::string& connection, int transportType, int protocol,
                                               const std::string& protocolName, DataHandler handler, int) {
    std::lock_guard<std::mutex> guard(gLock);
    Connection* c = findConnection(connection);
    if (!c || transportType != kTransportTypeBluetooth) return std::string();
    Endpoint e;
    e.state.id = newId("endpoint");
    e.state.protocol = protocol;
    e.state.protocolName = protocolName;
    e.state.info = prim::Dictionary::make();
    e.state.properties = prim::Dictionary::make();
    e.handler = std::move(handler);
    c->endpoints.push_back(std::move(e));
    return c->endpoints.back().state.id;
}

bool acc_transportClient_setAccessoryInfo(const std::string& endpoint, prim::Ref<prim::Dictionary> info) {
    std::lock_guard<std::mutex> guard(gLock);
    Endpoint* e = findEndpoint(endpoint).second;
    if (!e || !info) return false;
    e->state.info = prim::cast<prim::Dictionary>(info->deepCopy());
    return true;
}

bool acc_transportClient_setPropertyForEndpointWithUUID(const std::string& property, prim::ValueArg value,
                                                        const std::string& endpoint) {
    std::lock_guard<std::mutex> guard(gLock);
    Endpoint* e = findEndpoint(endpoint).second;
    if (!e) return false;
    e->state.properties->set(property, std::move(value));
    return true;
}

bool acc_transportClient_setPropertyForConnectionWithUUID(const std::string& property, prim::ValueArg value,
                                                          const std::string& connection) {
    std::lock_guard<std::mutex> guard(gLock);
    Connection* c = findConnection(connection);
    if (!c) return false;
    c->state.properties->set(property, std::move(value));
    return true;
}

void acc_transportClient_setEndpointPropertyDidChangeHandler(PropertyHandler handler, const std::string& property) {
    std::lock_guard<std::mutex> guard(gLock);
    gPropertyHandlers[property] = std::move(handler);
}

bool acc_transportClient_publishConnection(const std::string& connection) {
    std::lock_guard<std::mutex> guard(gLock);
    Connection* c = findConnection(connection);
    if (!c) return false;
    c->state.published = true;
    return true;
}

bool acc_transportClient_destroyConnection(const std::string& connection) {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = std::find_if(gConnections.begin(), gConnections.end(),
                           [&](const Connection& c) { return c.state.id == connection; });
    if (it == gConnections.end()) return false;
    gConnections.erase(it);
    return true;
}

bool acc_transportClient_processIncomingData(const std::vector<uint8_t>& data, const std::string& endpoint) {
    std::lock_guard<std::mutex> guard(gLock);
    Endpoint* e = findEndpoint(endpoint).second;
    if (!e) return false;
    e->state.received.insert(e->state.received.end(), data.begin(), data.end());
    return true;
}

std::vector<ConnectionState> copyConnections() {
    std::lock_guard<std::mutex> guard(gLock);
    std::vector<ConnectionState> out;
    for (const Connection& c : gConnections) {
        ConnectionState s = c.state;
        s.properties = prim::cast<prim::Dictionary>(c.state.properties->deepCopy());
        for (const Endpoint& e : c.endpoints) {
            EndpointState es = e.state;
            es.info = prim::cast<prim::Dictionary>(e.state.info->deepCopy());
            es.properties = prim::cast<prim::Dictionary>(e.state.properties->deepCopy());
            s.endpoints.push_back(std::move(es));
        }
        out.push_back(std::move(s));
    }
    return out;
}

bool setEndpointProperty(const std::string& endpoint, const std::string& property, prim::ValueArg value) {
    PropertyHandler handler;
    std::string connection;
    prim::Ref<prim::Value> v;
    {
        std::lock_guard<std::mutex> guard(gLock);
        auto [c, e] = findEndpoint(endpoint);
        if (!e) return false;
        e->state.properties->set(property, std::move(value));
        v = e->state.properties->get(property);
        connection = c->state.id;
        auto it = gPropertyHandlers.find(property);
        if (it != gPropertyHandlers.end()) handler = it->second;
    }
    // Handlers run without the framework's lock: they may call back in.
    if (handler) handler(endpoint, v, connection);
    return true;
}

bool writeToEndpoint(const std::string& endpoint, const std::vector<uint8_t>& data) {
    DataHandler handler;
    std::string connection;
    {
        std::lock_guard<std::mutex> guard(gLock);
        auto [c, e] = findEndpoint(endpoint);
        if (!e || !e->handler) return false;
        handler = e->handler;
        connection = c->state.id;
    }
    handler(connection, endpoint, data);
    return true;
}

void resetForTesting() {
    std::lock_guard<std::mutex> guard(gLock);
    gConnections.clear();
    gPropertyHandlers.clear();
}

} // namespace tessel::peripheralhub
