// The operations on a sharing client and the wrappers the device manager
// calls. Each operation checks its arguments on the caller's thread, hops
// onto the framework queue to build and send its request, and the waiting
// ones block their caller until the reply handler has run.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hopwire/hopwire.h"
#include "platform/tethershare/protocol.h"
#include "platform/wifidriver/wifidriver.h"
#include "wifi/daemon/tethershare/tethershare_internal.h"

using namespace tessel;
using hopwire::Dictionary;
using hopwire::Ref;
namespace ts = tessel::tethershare;
using namespace tethershare_detail;

const char* const tetherhubClientDeviceType = ts::kKeyDeviceType;
const char* const tetherhubClientInterfaceName = ts::kKeyInterfaceName;
const char* const tetherhubClientInterfaceMTU = ts::kKeyInterfaceMTU;
const char* const tetherhubClientInterfaceInstance = ts::kKeyInterfaceInstance;
const char* const tetherhubClientInterfaceStartAddress = ts::kKeyStartAddress;
const char* const tetherhubClientInterfaceEndAddress = ts::kKeyEndAddress;
const char* const tetherhubClientInterfaceNetworkMask = ts::kKeyNetworkMask;
const char* const tetherhubClientNatType = ts::kKeyNatType;
const char* const tetherhubClientNat64Param = ts::kKeyNat64Param;
const char* const tetherhubClientDns64Prefix = ts::kKeyDns64Prefix;
const char* const tetherhubClientRaPrefix = ts::kKeyRaPrefix;
const char* const tetherhubClientAnyExternal = ts::kAnyExternal;
const char* const tetherhubClientForwardedLowPort = ts::kKeyLowPort;
const char* const tetherhubClientForwardedHighPort = "forwardedHighPort";
const char* const tetherhubClientNotificationKey = ts::kKeyClientResponse;

namespace {

// The system's network interfaces are those of the platform's interface list.
bool interfaceExists(const char* name) {
    std::vector<wifidriver::InterfaceAddress> list;
    if (!name || !*name || wifidriver::getInterfaceAddresses(&list) != 0) return false;
    return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.name == name; });
}

dispatch::QueuePtr queueOrLog() {
    auto fq = frameworkQueue();
    if (!fq) TetherHubErrorLog("unable to create a queue");
    return fq;
}

dispatch::SemaphorePtr newSemaphore() {
    auto s = dispatch::Semaphore::create(0);
    if (!s) TetherHubErrorLog("unable to create semaphore");
    return s;
}

Ref<Dictionary> newRequest(TetherHubClient* client, uint64_t code) {
    auto request = Dictionary::make();
    request->setUInt64(ts::kKeyCode, code);
    request->setString(ts::kKeyClientId, client->clientId);
    return request;
}

// One waiting operation: `fill` adds the request's values, `read` takes the
// reply's when it carries 2001. True exactly when the response was 2001.
struct Waiting {
    const char* name;
    uint64_t code;
    std::function<void(Dictionary&)> fill;
    std::function<void(const Dictionary&)> read;
};

bool wait(TetherHubClient* client, const Waiting& op, bool* sentOut = nullptr) {
    auto fq = queueOrLog();
    if (!fq) return false;
    auto done = newSemaphore();
    if (!done) return false;
    uint64_t response = ts::kResponseNone;
    bool sent = false;
    fq->sync([&] {
        if (validityCheck(client) != 0) return TetherHubErrorLog("invalid client %p", client);
        auto request = newRequest(client, op.code);
        if (op.fill) op.fill(*request);
        TetherHubInfoLog("client %p hopwire send -> %{public}s", client, op.name);
        sent = setupAndSend(request, [&, client](const Ref<Dictionary>& reply) {
            TetherHubInfoLog("client %p %{public}s hopwire response received", client, op.name);
            if (reply) {
                response = reply->getUInt64(ts::kKeyResponse);
                if (response == ts::kResponseSuccess && op.read) op.read(*reply);
            }
            done->signal();
            client->release();
        });
        if (sent) client->retain();
    });
    if (sentOut) *sentOut = sent;
    if (!sent) return false;
    done->wait();
    return response == ts::kResponseSuccess;
}

bool nullClient(const TetherHubClient* client) {
    if (client) return false;
    TetherHubErrorLog("client handle cannot be NULL");
    return true;
}

// A waiting operation that reads two 32-bit values: the outputs receive
// them (0 unless the reply carried 2001) whenever the request was sent.
struct PairQuery {
    const char* name;
    uint64_t code;
    const char* firstKey;
    const char* secondKey;
    const char* firstMissing;
    const char* secondMissing;
};

bool getPair(TetherHubClient* client, const PairQuery& q, uint32_t* first, uint32_t* second) {
    if (nullClient(client)) return false;
    for (auto [out, complaint] : {std::pair{first, q.firstMissing}, std::pair{second, q.secondMissing}})
        if (!out) {
            TetherHubErrorLog("%{public}s", complaint);
            return false;
        }
    uint32_t a = 0, b = 0;
    bool sent = false;
    const bool ok = wait(client,
                         {q.name, q.code, nullptr,
                          [&](const Dictionary& r) {
                              a = static_cast<uint32_t>(r.getUInt64(q.firstKey));
                              b = static_cast<uint32_t>(r.getUInt64(q.secondKey));
                          }},
                         &sent);
    if (sent) {
        *first = a;
        *second = b;
    }
    return ok;
}

bool hostTypeValid(uint32_t type) {
    if (type >= 2 && type <= 5) return true;
    TetherHubErrorLog("incorrect device type value %d", int(type));
    return false;
}

// Copies an optional value of the interface object; false when it has the
// wrong type.
template <class T>
bool copyOptional(const Dictionary& from, Dictionary& to, const char* key, const char* complaint) {
    auto value = from.get(key);
    if (!value) return true;
    if (!prim::cast<T>(value)) {
        TetherHubErrorLog("%{public}s", complaint);
        return false;
    }
    to.set(key, value);
    return true;
}

// The checked interface parameters, or null (logged).
Ref<Dictionary> interfaceParameters(uint32_t mode, const Dictionary* interface) {
    auto param = Dictionary::make();
    if (!interface) {
        TetherHubErrorLog("incorrect interface object");
        return nullptr;
    }
    auto deviceType = interface->get<hopwire::UInt64>(ts::kKeyDeviceType);
    if (!deviceType || deviceType->value() >= 6) {
        TetherHubErrorLog("device type is incorrect");
        return nullptr;
    }
    param->setUInt64(ts::kKeyDeviceType, deviceType->value());
    if (deviceType->value() != 1) {
        const char* name = interface->getString(ts::kKeyInterfaceName);
        if (!interfaceExists(name)) {
            TetherHubErrorLog("interface name is incorrect");
            return nullptr;
        }
        param->setString(ts::kKeyInterfaceName, name);
    }
    if (!copyOptional<hopwire::UInt64>(*interface, *param, ts::kKeyInterfaceMTU, "incorrect format for interface mtu") ||
        !copyOptional<hopwire::UInt64>(*interface, *param, ts::kKeyInterfaceInstance,
                                       "incorrect format for interface instance") ||
        !copyOptional<hopwire::String>(*interface, *param, ts::kKeyStartAddress,
                                       "incorrect format for interface start address") ||
        !copyOptional<hopwire::String>(*interface, *param, ts::kKeyEndAddress,
                                       "incorrect format for interface end address") ||
        !copyOptional<hopwire::String>(*interface, *param, ts::kKeyNetworkMask,
                                       "incorrect format for interface network mask"))
        return nullptr;
    uint64_t nat = mode == 201 ? 500 : 501;
    if (auto value = interface->get(ts::kKeyNatType)) {
        auto number = prim::cast<hopwire::UInt64>(value);
        if (!number) {
            TetherHubErrorLog("incorrect format for nat type");
            return nullptr;
        }
        nat = number->value();
        if (nat < 500 || nat > 502) {
            TetherHubErrorLog("incorrect nat type %d", int(nat));
            return nullptr;
        }
    }
    param->setUInt64(ts::kKeyNatType, nat);
    if (nat == 502 && interface->contains(ts::kKeyNat64Param)) {
        auto given = interface->getDictionary(ts::kKeyNat64Param);
        if (!given) {
            TetherHubErrorLog("incorrect format for nat64 param dictionary");
            return nullptr;
        }
        auto nat64 = Dictionary::make();
        if (!copyOptional<hopwire::String>(*given, *nat64, ts::kKeyDns64Prefix, "incorrect format for dns64 prefix") ||
            !copyOptional<hopwire::String>(*given, *nat64, ts::kKeyRaPrefix, "incorrect format for RA prefix"))
            return nullptr;
        param->set(ts::kKeyNat64Param, nat64);
    }
    return param;
}

} // namespace

// ---- Client operations ---------------------------------------------------------------

TetherHubClient* _TetherHubClientCreate(dispatch::QueuePtr queue, TetherHubClientHandler handler) {
    uint64_t response = ts::kResponseNone;
    bool sent = false;
    if (TetherHubLogCreate() != 0) return nullptr;
    auto done = newSemaphore();
    if (!done) return nullptr;
    auto client = prim::Ref<TetherHubClient>::adopt(new TetherHubClient());
    if (queue) {
        client->queue = std::move(queue);
        if (handler) client->handler = std::move(handler);
    }
    auto fq = frameworkQueue();
    if (!fq) return nullptr;
    TetherHubClient* raw = client.get();
    fq->sync([&] {
        if (!openConnectionsOrAppend(raw)) return;
        auto request = Dictionary::make();
        request->setUInt64(ts::kKeyCode, ts::kCreateClient);
        TetherHubInfoLog("client %p hopwire send -> client create", raw);
        sent = setupAndSend(request, [&, raw](const Ref<Dictionary>& reply) {
            TetherHubInfoLog("client %p create hopwire response received", raw);
            if (reply) response = reply->getUInt64(ts::kKeyResponse);
            const char* id = reply ? reply->getString(ts::kKeyClientId) : nullptr;
            if (response == ts::kResponseSuccess && id) {
                std::snprintf(raw->clientId, sizeof raw->clientId, "%s", id);
                raw->registered = true;
            } else {
                removeClient(raw);
            }
            done->signal();
        });
        if (!sent) removeClient(raw);
    });
    if (!sent) return nullptr;
    done->wait();
    if (response == ts::kResponseNone || response == ts::kResponseFailure) return nullptr;
    return client.detach();
}

bool _TetherHubClientDestroy(TetherHubClient* client) {
    if (nullClient(client)) return false;
    auto fq = queueOrLog();
    if (!fq) return false;
    auto done = newSemaphore();
    if (!done) return false;
    uint64_t response = ts::kResponseNone;
    bool sent = false, valid = false;
    fq->sync([&] {
        if (validityCheck(client) != 0) return TetherHubErrorLog("invalid client %p", client);
        valid = true;
        client->registered = false;
        auto request = newRequest(client, ts::kDestroyClient);
        TetherHubInfoLog("client %p hopwire send -> destroy client", client);
        sent = setupAndSend(request, [&, client](const Ref<Dictionary>& reply) {
            TetherHubInfoLog("client %p destroy hopwire response received", client);
            if (reply) response = reply->getUInt64(ts::kKeyResponse);
            removeClient(client);
            done->signal();
            client->release();
        });
        if (!sent) {
            removeClient(client);
            client->release();
        }
    });
    if (!valid || !sent) return false;
    done->wait();
    return response == ts::kResponseSuccess;
}

bool _TetherHubClientStartService(TetherHubClient* client, const char* externalName, uint32_t mode, uint32_t bridge,
                                  const Dictionary* interface) {
    if (nullClient(client)) return false;
    if ((mode & ~3u) != 200) {
        TetherHubErrorLog("incorrect operation mode %d", int(mode));
        return false;
    }
    if ((bridge & ~3u) != 300) {
        TetherHubErrorLog("incorrect bridge type %d", int(bridge));
        return false;
    }
    const bool hasExternal = externalName && *externalName;
    if (hasExternal && std::strncmp(externalName, ts::kAnyExternal, 16) != 0 && !interfaceExists(externalName)) {
        TetherHubErrorLog("incorrect external interface name %{public}s", externalName);
        return false;
    }
    auto param = interfaceParameters(mode, interface);
    if (!param) return false;
    auto fq = queueOrLog();
    if (!fq) return false;
    bool sent = false;
    fq->sync([&] {
        if (validityCheck(client) != 0) return TetherHubErrorLog("invalid client %p", client);
        if (client->serviceId[0]) return TetherHubErrorLog("client already started a service");
        auto request = newRequest(client, ts::kStartService);
        request->setUInt64(ts::kKeyOpMode, mode);
        request->setUInt64(ts::kKeyBridgeType, bridge);
        request->set(ts::kKeyInterfaceParam, param);
        if (hasExternal) request->setString(ts::kKeyExtName, externalName);
        TetherHubInfoLog("client %p hopwire send -> start service", client);
        writeServiceIdentifier(client);
        sent = setupAndSend(request, [client](const Ref<Dictionary>& reply) {
            deliverResult(client, ts::kStartService, reply);
        });
        if (sent) client->retain();
        else client->serviceId[0] = 0;
    });
    return sent;
}

bool _TetherHubClientStopService(TetherHubClient* client) {
    if (nullClient(client)) return false;
    auto fq = queueOrLog();
    if (!fq) return false;
    bool sent = false;
    fq->sync([&] {
        if (validityCheck(client) != 0) return TetherHubErrorLog("invalid client %p", client);
        if (!client->serviceId[0]) return TetherHubErrorLog("no service to stop");
        auto request = newRequest(client, ts::kStopService);
        TetherHubInfoLog("client %p hopwire send -> stop service", client);
        client->serviceId[0] = 0;
        sent = setupAndSend(request, [client](const Ref<Dictionary>& reply) {
            deliverResult(client, ts::kStopService, reply);
        });
        if (sent) client->retain();
    });
    return sent;
}

bool _TetherHubClientGetDynamicStoreKey(TetherHubClient* client, char* key) {
    if (nullClient(client)) return false;
    if (!key) {
        TetherHubErrorLog("key cannot be NULL");
        return false;
    }
    auto fq = queueOrLog();
    if (!fq) return false;
    bool ok = false;
    fq->sync([&] {
        if (validityCheck(client) != 0) return TetherHubErrorLog("invalid client %p", client);
        std::snprintf(key, 256, "%s", ts::kServiceName);
        ok = true;
    });
    return ok;
}

bool _TetherHubClientGetGlobalServiceState(TetherHubClient* client, uint32_t* state, uint32_t* reason) {
    return getPair(client, {"get state", ts::kGetState, ts::kKeyState, ts::kKeyReason, "state cannot be NULL",
                            "reason cannot be NULL"},
                   state, reason);
}

bool _TetherHubClientSetGlobalServiceState(TetherHubClient* client, uint32_t state) {
    if (nullClient(client)) return false;
    if ((state & ~3u) != ts::kStateFirst) {
        TetherHubErrorLog("incorrect state %d", int(state));
        return false;
    }
    return wait(client, {"set state", ts::kSetState, [&](Dictionary& r) { r.setUInt64(ts::kKeyState, state); }, nullptr});
}

bool _TetherHubClientGetExtName(TetherHubClient* client, char* name) {
    if (nullClient(client)) return false;
    if (!name) {
        TetherHubErrorLog("external name cannot be NULL");
        return false;
    }
    return wait(client, {"get external name", ts::kGetExtName, nullptr, [&](const Dictionary& r) {
                             const char* ext = r.getString(ts::kKeyExtName);
                             std::snprintf(name, 16, "%s", ext ? ext : "");
                         }});
}

Ref<Dictionary> _TetherHubClientCopyFixtureForwardedPorts(TetherHubClient* client) {
    if (nullClient(client)) return nullptr;
    Ref<Dictionary> ports;
    wait(client, {"get forwarded ports", ts::kGetForwardedPorts, nullptr, [&](const Dictionary& r) {
             ports = hopwire::dict({{tetherhubClientForwardedLowPort, uint64_t(uint16_t(r.getUInt64(ts::kKeyLowPort)))},
                                    {tetherhubClientForwardedHighPort,
                                     uint64_t(uint16_t(r.getUInt64(ts::kKeyWireHighPort)))}});
         }});
    return ports;
}

bool _TetherHubClientSetFixtureForwardedPorts(TetherHubClient* client, const Dictionary* ports) {
    if (nullClient(client)) return false;
    if (!ports) {
        TetherHubErrorLog("forwarded ports should be a hopwire dictionary");
        return false;
    }
    const uint64_t low = ports->getUInt64(tetherhubClientForwardedLowPort);
    const uint64_t high = ports->getUInt64(tetherhubClientForwardedHighPort);
    return wait(client, {"set forwarded ports", ts::kSetForwardedPorts, [&](Dictionary& r) {
                             r.setUInt64(ts::kKeyLowPort, low);
                             r.setUInt64(ts::kKeyWireHighPort, high);
                         },
                         nullptr});
}

bool _TetherHubClientIsAllowedMoreHost(TetherHubClient* client) {
    if (nullClient(client)) return false;
    return wait(client, {"allowed more host", ts::kAllowedMoreHost, nullptr, nullptr});
}

namespace {
bool hostOperation(TetherHubClient* client, const char* name, uint64_t code, uint32_t hostType,
                   std::function<void(Dictionary&)> more = nullptr) {
    if (nullClient(client) || !hostTypeValid(hostType)) return false;
    return wait(client, {name, code, [&](Dictionary& r) {
                             r.setUInt64(ts::kKeyHostType, hostType);
                             if (more) more(r);
                         },
                         nullptr});
}
} // namespace

bool _TetherHubClientAddHost(TetherHubClient* client, uint32_t hostType) {
    return hostOperation(client, "add host", ts::kAddHost, hostType);
}

bool _TetherHubClientRemoveHost(TetherHubClient* client, uint32_t hostType) {
    return hostOperation(client, "remove host", ts::kRemoveHost, hostType);
}

bool _TetherHubClientSetHostCount(TetherHubClient* client, uint32_t hostType, uint32_t count) {
    return hostOperation(client, "set host count", ts::kSetHostCount, hostType,
                         [count](Dictionary& r) { r.setUInt64(ts::kKeyHosts, count); });
}

bool _TetherHubClientGetHostCount(TetherHubClient* client, uint32_t* maximum, uint32_t* current) {
    return getPair(client, {"get host count", ts::kGetHostCount, ts::kKeyMaxHosts, ts::kKeyCurrentHosts,
                            "max cannot be NULL", "current cannot be NULL"},
                   maximum, current);
}

// ---- Wrappers ------------------------------------------------------------------------------

namespace {

dispatch::QueuePtr wrapperQueue() {
    static const dispatch::QueuePtr queue = [] {
        static dispatch::QueuePtr* anchor = nullptr;
        char label[64];
        std::snprintf(label, sizeof label, "com.corvex.tetherd.%p", static_cast<void*>(&anchor));
        return dispatch::Queue::create(label);
    }();
    return queue;
}

// Results and notifications of wrapper clients are dropped.
int32_t wrapperHandler(int32_t, Dictionary*) { return 0; }

int32_t result(bool ok) { return ok ? 0 : 22; }

// The wrapper host type as the client operations take it: 1 to 4 become 2
// to 5, anything else 0 (which they refuse).
uint32_t mappedHostType(int32_t hostType) { return hostType >= 1 && hostType <= 4 ? uint32_t(hostType + 1) : 0; }

int32_t startDHCP(TetherHubClient* client, uint32_t mode, const Ref<Dictionary>& interface, uint8_t* service) {
    if (!client) return 22;
    if (!interface) return 12;
    if (service) std::memset(service, 0, 256);
    return result(_TetherHubClientStartService(client, nullptr, mode, 302, interface.get()));
}

} // namespace

int32_t _THQAttach(TetherHubClient** client) {
    if (!client) return 22;
    auto queue = wrapperQueue();
    if (!queue) return 12;
    *client = _TetherHubClientCreate(queue, wrapperHandler);
    return *client ? 0 : 12;
}

int32_t _THQDetach(TetherHubClient* client) { return client ? result(_TetherHubClientDestroy(client)) : 22; }

bool _THQIsServiceAvailable(TetherHubClient* client) {
    if (!client) return false;
    uint32_t state = 0, reason = 0;
    if (!_TetherHubClientGetGlobalServiceState(client, &state, &reason)) return false;
    if (state == ts::kStateUnavailable) return false;
    if (state == ts::kStateAvailable) return true;
    auto probe = hopwire::dict({{tetherhubClientDeviceType, uint64_t(1)}});
    if (!_TetherHubClientStartService(client, nullptr, 201, 301, probe.get())) return false;
    if (!_TetherHubClientGetGlobalServiceState(client, &state, &reason)) return false;
    return state == ts::kStateAvailable;
}

int32_t _THQGetGlobalServiceState(TetherHubClient* client, uint32_t* state, uint32_t* reason) {
    if (!client) return 22;
    uint32_t scratch = 0;
    return result(_TetherHubClientGetGlobalServiceState(client, state, reason ? reason : &scratch));
}

int32_t _THQSetGlobalServiceState(TetherHubClient* client, uint32_t state) {
    return client ? result(_TetherHubClientSetGlobalServiceState(client, state)) : 22;
}

int32_t _THQGetDynamicStoreKey(TetherHubClient* client, char* key) {
    if (!client) return 22;
    char scratch[256] = {};
    if (!_TetherHubClientGetDynamicStoreKey(client, scratch)) return 22;
    if (key) std::memcpy(key, scratch, sizeof scratch);
    return 0;
}

int32_t _THQStartServiceDHCP(TetherHubClient* client, const char* interfaceName, uint8_t* service) {
    if (!client) return 22;
    auto interface = hopwire::dict({{tetherhubClientInterfaceName, interfaceName ? interfaceName : ""},
                                    {tetherhubClientDeviceType, uint64_t(0)}});
    return startDHCP(client, 201, interface, service);
}

int32_t _THQStartServiceDHCPLocal(TetherHubClient* client, const char* interfaceName, uint8_t* service) {
    if (!client) return 22;
    auto interface = hopwire::dict({{tetherhubClientInterfaceName, interfaceName ? interfaceName : ""},
                                    {tetherhubClientDeviceType, uint64_t(0)}});
    return startDHCP(client, 203, interface, service);
}

int32_t _THQStartServiceDHCPCustom(TetherHubClient* client, const char* interfaceName, uint32_t mtu,
                                   uint32_t instance, int local, uint8_t* service) {
    return _THQStartServiceDHCPWithOptions(client, interfaceName, 0, mtu, instance, local, nullptr, nullptr, service);
}

int32_t _THQStartServiceDHCPWithOptions(TetherHubClient* client, const char* interfaceName, uint32_t deviceType,
                                        uint32_t mtu, uint32_t instance, int local, const void*, const void*,
                                        uint8_t* service) {
    if (!client) return 22;
    auto interface = hopwire::dict({{tetherhubClientInterfaceName, interfaceName ? interfaceName : ""},
                                    {tetherhubClientDeviceType, uint64_t(deviceType)},
                                    {tetherhubClientInterfaceMTU, uint64_t(mtu)},
                                    {tetherhubClientInterfaceInstance, uint64_t(instance)}});
    return startDHCP(client, local == 1 ? 203 : 201, interface, service);
}

int32_t _THQStopService(TetherHubClient* client, uint8_t*) {
    return client ? result(_TetherHubClientStopService(client)) : 22;
}

int32_t _THQSetFixtureForwardedPorts(TetherHubClient* client, uint16_t low, uint16_t high) {
    if (!client) return 22;
    auto ports = hopwire::dict({{tetherhubClientForwardedLowPort, uint64_t(low)},
                                {tetherhubClientForwardedHighPort, uint64_t(high)}});
    if (!ports) return 12;
    return result(_TetherHubClientSetFixtureForwardedPorts(client, ports.get()));
}

int32_t _THQGetFixtureForwardedPorts(TetherHubClient* client, uint16_t* low, uint16_t* high) {
    if (!client) return 22;
    auto ports = _TetherHubClientCopyFixtureForwardedPorts(client);
    if (!ports) return 22;
    if (low) *low = static_cast<uint16_t>(ports->getUInt64(tetherhubClientForwardedLowPort));
    if (high) *high = static_cast<uint16_t>(ports->getUInt64(tetherhubClientForwardedHighPort));
    return 0;
}

int32_t _THQIsAllowedMoreHost(TetherHubClient* client) {
    return client ? (_TetherHubClientIsAllowedMoreHost(client) ? 1 : 0) : 22;
}

int32_t _THQAddHost(TetherHubClient* client, int32_t hostType) {
    return client ? result(_TetherHubClientAddHost(client, mappedHostType(hostType))) : 22;
}

int32_t _THQRemoveHost(TetherHubClient* client, int32_t hostType) {
    return client ? result(_TetherHubClientRemoveHost(client, mappedHostType(hostType))) : 22;
}

int32_t _THQGetHostCount(TetherHubClient* client, uint32_t* maximum, uint32_t* current) {
    return client ? result(_TetherHubClientGetHostCount(client, maximum, current)) : 22;
}

int32_t _THQSetHostCount(TetherHubClient* client, int32_t hostType, uint32_t count) {
    return client ? result(_TetherHubClientSetHostCount(client, mappedHostType(hostType), count)) : 22;
}

int32_t _THQGetExt(TetherHubClient* client, char* name) {
    if (!client) return 22;
    char scratch[16] = {};
    if (!_TetherHubClientGetExtName(client, scratch)) return 22;
    if (name) std::memcpy(name, scratch, sizeof scratch);
    return 0;
}
