// Typed calls of the routines of "com.corvex.wifi.manager" beyond the
// session and known-network ones: each names its routine id and the
// arguments in the order of the routine table.
#include "wifi/client/skein_client.h"

namespace skein {

namespace prim = tessel::prim;
using prim::Ref;

namespace {

using Objects = std::vector<Ref<prim::Value>>;

Ref<prim::Value> ref(const prim::Value& v) { return Ref<prim::Value>::retain(const_cast<prim::Value*>(&v)); }
Ref<prim::Value> ref(const prim::Value* v) { return v ? ref(*v) : nullptr; }
Ref<prim::Value> text(const std::string& s) { return prim::str(s); }

} // namespace

static Reply run(Client& c, int32_t id, const Objects& objects, const std::vector<int32_t>& integers = {},
                 const std::vector<double>& doubles = {}, const std::vector<uint64_t>& addresses = {}) {
    Reply reply;
    Callback out;
    reply.kr = c.call(id, objects, integers, &out, doubles, kCallTimeoutMs, addresses);
    reply.integers = std::move(out.integers);
    reply.objects = std::move(out.objects);
    return reply;
}

// ---- Manager routines ------------------------------------------------------------------

// The service-reference routines take the reference as an address.
Reply Client::retainService(uint64_t service) { return run(*this, 69759, {}, {}, {}, {service}); }
Reply Client::releaseService(uint64_t service) { return run(*this, 69760, {}, {}, {}, {service}); }

Reply Client::copyDevices() { return run(*this, 69692, {}); }
Reply Client::copyProperty(const std::string& key) { return run(*this, 69694, {text(key)}); }
Reply Client::setProperty(const std::string& key, const Value& value) { return run(*this, 69695, {text(key), ref(value)}); }
Reply Client::removeProperty(const std::string& key) { return run(*this, 69695, {text(key), nullptr}); }
Reply Client::setPower(int32_t on) { return run(*this, 69706, {}, {on}); }
Reply Client::getPower() { return run(*this, 69707, {}); }
Reply Client::getTHQState() { return run(*this, 69711, {}); }
Reply Client::setTHQDiscoveryState(int32_t enable, int32_t disableImmediately) {
    return run(*this, 69712, {}, {enable, disableImmediately});
}
Reply Client::setQuiesceState(int32_t quiesce) { return run(*this, 69716, {}, {quiesce}); }
Reply Client::getQuiesceState() { return run(*this, 69717, {}); }
Reply Client::setAssociationMode(int32_t mode) { return run(*this, 69722, {}, {mode}); }
Reply Client::thqSetPassword(const std::string& password) { return run(*this, 69727, {text(password)}); }
Reply Client::copyClientNames() { return run(*this, 69749, {}); }
Reply Client::startAdvertisingService(const Value& key, const Value& value) {
    return run(*this, 69753, {ref(key), ref(value)});
}
Reply Client::stopAdvertisingService(const Value& key, const Value& value) {
    return run(*this, 69754, {ref(key), ref(value)});
}
Reply Client::startBrowsingForService(const Value& key) { return run(*this, 69755, {ref(key)}); }
Reply Client::stopBrowsingForService(const Value* key) { return run(*this, 69756, {ref(key)}); }
Reply Client::startResolvingService(const Value& key, const Value& value) {
    return run(*this, 69757, {ref(key), ref(value)});
}
Reply Client::stopResolvingService(const Value& key, const Value& value) {
    return run(*this, 69758, {ref(key), ref(value)});
}

// ---- Interface routines ------------------------------------------------------------------

Reply Client::deviceCopyProperty(const std::string& ifName, const Value& key) {
    return run(*this, 69729, {text(ifName), ref(key)});
}
Reply Client::deviceGetPower(const std::string& ifName) { return run(*this, 69732, {text(ifName)}); }
Reply Client::deviceSetPower(const std::string& ifName, int32_t on) { return run(*this, 69733, {text(ifName)}, {on}); }
Reply Client::deviceCopyCurrentNetwork(const std::string& ifName) { return run(*this, 69734, {text(ifName)}); }
Reply Client::deviceDisassociate(const std::string& ifName) { return run(*this, 69735, {text(ifName)}); }
Reply Client::deviceScanAsync(const std::string& ifName, const Dict& request) {
    return run(*this, 69737, {text(ifName), ref(request)});
}
Reply Client::deviceAssocAsync(const std::string& ifName, const Dict& network) {
    return run(*this, 69738, {text(ifName), ref(network)});
}
Reply Client::deviceStartNetwork(const std::string& ifName, int32_t role, const Dict* network) {
    return run(*this, 69739, {text(ifName), ref(network)}, {role});
}
Reply Client::deviceStopNetwork(const std::string& ifName, const Dict& network) {
    return run(*this, 69740, {text(ifName), ref(network)});
}
Reply Client::deviceCopyNetworks(const std::string& ifName) { return run(*this, 69741, {text(ifName)}, {0}); }
Reply Client::deviceCreateVirtualInterface(const std::string& ifName, const Dict& parameters) {
    return run(*this, 69751, {text(ifName), ref(parameters)});
}
Reply Client::deviceDeleteVirtualInterface(const std::string& ifName) { return run(*this, 69752, {text(ifName)}); }
Reply Client::deviceGasStartAsync(const std::string& ifName, const prim::Array& networks, const Dict& parameters) {
    return run(*this, 69763, {text(ifName), ref(networks), ref(parameters)});
}
Reply Client::deviceSetRangeable(const std::string& ifName, int32_t on, const prim::Array* parameters) {
    return run(*this, 69764, {text(ifName), ref(parameters)}, {on});
}
Reply Client::deviceRangingStartAsync(const std::string& ifName, const Value& parameters) {
    return run(*this, 69765, {text(ifName), ref(parameters)}, {0});
}
Reply Client::deviceDebugCommand(const std::string& ifName, const Dict& command) {
    return run(*this, 69766, {text(ifName), ref(command)});
}
Reply Client::deviceCopyRoamStats(const std::string& ifName) { return run(*this, 69767, {text(ifName)}); }
Reply Client::deviceBGScanBlacklistCommand(const std::string& ifName, const Dict& request) {
    return run(*this, 69779, {text(ifName), ref(request)});
}
Reply Client::deviceSoftErrorNotification(const std::string& ifName, const Dict& notification) {
    return run(*this, 69785, {text(ifName), ref(notification)});
}

// ---- Policy, diagnostics and maintenance routines ------------------------------------------

Reply Client::addPolicy(const Dict& policy) { return run(*this, 69772, {ref(policy)}, {0}); }
Reply Client::removePolicy(const Value& policyOrUUID) { return run(*this, 69773, {ref(policyOrUUID)}, {0}); }
Reply Client::copyPolicies() { return run(*this, 69774, {}); }
Reply Client::isRestrictionPolicyActive() { return run(*this, 69775, {}); }
Reply Client::copySoftErrorCounters() { return run(*this, 69786, {}); }
Reply Client::submitQueryableMetric(int32_t metric) { return run(*this, 69788, {}, {metric}); }
Reply Client::setNetworkProperty(const Dict& network, const std::string& key, const Value* value) {
    return run(*this, 69795, {ref(network), text(key), ref(value)});
}

// ---- Location, geotags, scores and maintenance ------------------------------------------------

Reply Client::copyLeechedLocation() { return run(*this, 69780, {}); }
Reply Client::copyGeoTagsForNetwork(const Dict& network) { return run(*this, 69781, {ref(network)}); }
Reply Client::setGeoTagForNetwork(const Dict& network, double latitude, double longitude) {
    return run(*this, 69782, {ref(network)}, {}, {latitude, longitude});
}
Reply Client::copyNetworksAtLocation(double latitude, double longitude) {
    return run(*this, 69783, {}, {}, {latitude, longitude});
}
Reply Client::copyScoreForNetwork(const Dict& network) { return run(*this, 69784, {ref(network)}); }
Reply Client::copyCurrentSessionBasedNetwork() { return run(*this, 69787, {}); }
Reply Client::removeOrphanedNetworkSets() { return run(*this, 69791, {}); }
Reply Client::removeUnusedNetworkGeotags(double retentionSeconds) {
    return run(*this, 69792, {}, {}, {retentionSeconds});
}
Reply Client::scheduleUnusedNetworkGeotagsRemovalTest(double retentionSeconds, int32_t intervalMinutes) {
    return run(*this, 69793, {}, {intervalMinutes}, {retentionSeconds});
}
Reply Client::unscheduleUnusedNetworkGeotagsRemovalTest() { return run(*this, 69794, {}); }

} // namespace skein
