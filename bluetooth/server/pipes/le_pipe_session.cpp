#include "bluetooth/server/pipes/le_pipe_session.h"

#include "bluetooth/server/apps/apps.h"
#include "bluetooth/server/clients/hopwire_registry.h"
#include "bluetooth/server/clients/le_hopwire_session.h"
#include "bluetooth/server/gatt/gatt_server.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Hopwire");

constexpr const char* kNames[] = {
    "SHLePipeMsgIdInvalidMin",       "SHLePipeMsgIdCheckIn",          "SHLePipeMsgIdCheckOut",
    "SHLePipeMsgIdFinalized",        "SHLePipeMsgIdStateUpdated",     "SHLePipeMsgIdAddEndpoint",
    "SHLePipeMsgIdRemoveEndpoint",   "SHLePipeMsgIdSetLinkRequirements", "SHLePipeMsgIdSetLinkRequirementsWithLatency",
    "SHLePipeMsgIdEndpointAdded",    "SHLePipeMsgIdEndpointRemoved",  "SHLePipeMsgIdPipeConnected",
    "SHLePipeMsgIdPipeDisconnected", "SHLePipeMsgIdHostStateUpdated", "SHLePipeMsgIdInvalidMax",
};
static_assert(std::size(kNames) == kSHLePipeMsgIdInvalidMax + 1);

// The manager is still unregistering an endpoint of that name.
constexpr int32_t kStillUnregistering = 10;
} // namespace

void addDeviceUuidAndMtu(const hw::Ref<hw::Dictionary>& dictionary, const LePeerId& device) {
    dictionary->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    dictionary->setInt64(kSHMsgArgATTMTU, GattServer::instance()->getMtuForDevice(device));
}

void LePipeHopwireSession::registerWithListenerSet() {
    HopwireListenerSet::instance()->setSessionFactory(
        HopwireListenerSet::kPipeService,
        [](uint64_t id, const hw::ConnectionPtr& connection, tessel::dispatch::QueuePtr queue) {
            new LePipeHopwireSession(id, connection, std::move(queue));
        });
}

LePipeHopwireSession::LePipeHopwireSession(uint64_t sessionId, const hw::ConnectionPtr& connection,
                                           tessel::dispatch::QueuePtr queue)
    : LeHopwireSessionBase(sessionId, connection, std::move(queue)) {
    activate();
}

const char* LePipeHopwireSession::messageName(uint16_t id) const {
    return id <= kSHLePipeMsgIdInvalidMax ? kNames[id] : "SHLePipeMsgIdUnknown";
}

LePipeHopwireSession::Handler LePipeHopwireSession::handlerFor(uint16_t id) const {
    switch (id) {
    case kSHLePipeMsgIdCheckIn: return static_cast<Handler>(&LePipeHopwireSession::checkIn);
    case kSHLePipeMsgIdCheckOut: return static_cast<Handler>(&LePipeHopwireSession::checkOut);
    case kSHLePipeMsgIdAddEndpoint: return static_cast<Handler>(&LePipeHopwireSession::addEndpoint);
    case kSHLePipeMsgIdRemoveEndpoint: return static_cast<Handler>(&LePipeHopwireSession::removeEndpoint);
    case kSHLePipeMsgIdSetLinkRequirements: return static_cast<Handler>(&LePipeHopwireSession::setLinkRequirements);
    case kSHLePipeMsgIdSetLinkRequirementsWithLatency:
        return static_cast<Handler>(&LePipeHopwireSession::setLinkRequirementsWithLatency);
    default:
        kLog.error("Unknown SH MsgID %d", int(id));
        return nullptr;
    }
}

void LePipeHopwireSession::connectionInvalidated() {
    if (managerSession() == nullptr) return;
    LeHopwireSession::onManagerQueue([this] { ScalablePipeManager::instance()->unregisterSession(this); });
    setManagerSession(nullptr);
}

void LePipeHopwireSession::checkIn(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto clientName = hopwireGetString(args, "kSHMsgArgName");
    int64_t type = 0, version = 0;
    hw::Object* options = nullptr;
    if (clientName && unpackHopwireArgs(args, true,
                                        {{"kSHMsgArgType", hopwireToInteger, &type},
                                         {"kSHMsgArgVersion", hopwireToInteger, &version},
                                         {"kSHMsgArgOptions", hopwireToObject, &options}}) == 0) {
        if (type != 2) {
            kLog.error("Ignoring mismatched check-in from client \"%{public}s\"", clientName->value().c_str());
            return;
        }
        setName(clientName->value() + "-scalablePipe-" + std::to_string(pid()) + "-" + std::to_string(sessionId()));
        kLog.notice("Received Hopwire check-in from session \"%{public}s\"", name().c_str());
        if (version == kShoalkitProtocolVersion) {
            void* record = nullptr;
            const std::string client = clientName->value(), sessionName = name();
            LeHopwireSession::onManagerQueue([&] {
                record = ScalablePipeManager::instance()->registerSession(this, client, sessionName, pid());
            });
            // A repeated check-in is refused by the manager, which keeps the
            // first record: so does the session, or its check-out would
            // leave that record behind with a listener that is gone.
            if (record != nullptr || managerSession() == nullptr) setManagerSession(record);
        } else {
            kLog.error("Shoalkit version %d differs from kelpd version %d", int(version), int(kShoalkitProtocolVersion));
        }
    }
    if (managerSession() != nullptr)
        powerStateChanged(AppManager::instance()->powerState());
    else
        updateState(kManagerStateUnsupported);
}

void LePipeHopwireSession::checkOut(const hw::Ref<hw::Dictionary>&) {
    connectionInvalidated();
    sendMessage(kSHLePipeMsgIdFinalized, nullptr);
}

void LePipeHopwireSession::addEndpoint(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto endpointName = hopwireGetString(args, "kSHMsgArgName");
    int64_t type = 0, priority = 0, options = 0, encryption = 0, disableReliability = 0, stayConnected = 0;
    const int status = unpackHopwireArgs(args, true,
                                         {{"kSHMsgArgType", hopwireToInteger, &type},
                                          {"kSHLePipeMsgArgPriority", hopwireToInteger, &priority},
                                          {"kSHMsgArgOptions", hopwireToInteger, &options},
                                          {"kSHMsgArgRequiresEncryption", hopwireToInteger, &encryption},
                                          {"kSHDisableBluetoothReliability", hopwireToInteger, &disableReliability},
                                          {"kSHOptionStayConnectedWhenIdle", hopwireToInteger, &stayConnected}});
    // Only internal clients may ask for an unreliable or unencrypted pipe.
    if (accessLevel() != 2) {
        disableReliability = 0;
        encryption = 1;
    }
    if (status != 0) return sendResult(kSHLePipeMsgIdEndpointAdded, request, status);
    if (!endpointName) return sendResult(kSHLePipeMsgIdEndpointAdded, request, kHopwireBadArgument);
    ScalablePipeEndpoint endpoint;
    endpoint.name = endpointName->value();
    endpoint.type = type;
    endpoint.priority = priority;
    endpoint.options = options;
    endpoint.requiresEncryption = encryption != 0;
    endpoint.disableReliability = disableReliability != 0;
    endpoint.stayConnectedWhenIdle = stayConnected != 0;
    int32_t result = 0;
    void* record = managerSession();
    LeHopwireSession::onManagerQueue([&] { result = ScalablePipeManager::instance()->registerEndpoint(record, endpoint); });
    if (result == kStillUnregistering) {
        kLog.notice("Delaying registration of endpoint \"%{public}s\" as it is currently being unregistered",
                    endpoint.name.c_str());
        return;
    }
    sendResult(kSHLePipeMsgIdEndpointAdded, request, result);
}

void LePipeHopwireSession::removeEndpoint(const hw::Ref<hw::Dictionary>& request) {
    auto endpointName = hopwireGetString(request->getDictionary(kSHMsgArgs), "kSHMsgArgName");
    if (!endpointName) return sendResult(kSHLePipeMsgIdEndpointRemoved, request, kHopwireBadArgument);
    int32_t result = 0;
    void* record = managerSession();
    const std::string n = endpointName->value();
    LeHopwireSession::onManagerQueue([&] { result = ScalablePipeManager::instance()->unregisterEndpoint(record, n); });
    if (result == kStillUnregistering) return;
    sendResult(kSHLePipeMsgIdEndpointRemoved, request, result);
}

void LePipeHopwireSession::setLinkRequirements(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = hopwireGetUuid(args, kSHMsgArgDeviceUUID);
    auto clientName = hopwireGetString(args, "kSHMsgArgClientName");
    int64_t pps = 0, input = 0, output = 0;
    const int status = unpackHopwireArgs(args, true,
                                         {{"kSHMsgArgPacketsPerSecond", hopwireToInteger, &pps},
                                          {"kSHMsgArgInputBytesPerSecond", hopwireToInteger, &input},
                                          {"kSHMsgArgOutputBytesPerSecond", hopwireToInteger, &output}});
    if (pps < 0 || input < 0 || output < 0) {
        kLog.error("Invalid input to SetLinkRequirementsForPeer pps %lld input %lld output %lld", (long long)pps,
                   (long long)input, (long long)output);
        return;
    }
    const std::string client = clientName && !clientName->value().empty() ? clientName->value() : "default";
    kLog.notice("SetLinkRequirementsForPeer received for %{public}s", client.c_str());
    if (!device || status != 0) return;
    void* record = managerSession();
    const LePeerId peer = device->bytes();
    LeHopwireSession::onManagerQueueAsync([=] {
        ScalablePipeManager::instance()->setLinkRequirements(record, peer, pps, input, output, client);
    });
}

void LePipeHopwireSession::setLinkRequirementsWithLatency(const hw::Ref<hw::Dictionary>& request) {
    auto args = request->getDictionary(kSHMsgArgs);
    auto device = hopwireGetUuid(args, kSHMsgArgDeviceUUID);
    int64_t latency = 0, input = 0, output = 0;
    const int status = unpackHopwireArgs(args, true,
                                         {{"kSHMsgArgLatencyInMs", hopwireToInteger, &latency},
                                          {"kSHMsgArgInputBytesPerSecond", hopwireToInteger, &input},
                                          {"kSHMsgArgOutputBytesPerSecond", hopwireToInteger, &output}});
    if (latency < 0 || input < 0 || output < 0) {
        kLog.error("Invalid input to SetLinkRequirementsForPeer latency %lld input %lld output %lld",
                   (long long)latency, (long long)input, (long long)output);
        return;
    }
    if (!device || status != 0) return;
    void* record = managerSession();
    const LePeerId peer = device->bytes();
    LeHopwireSession::onManagerQueueAsync([=] {
        ScalablePipeManager::instance()->setLinkRequirementsWithLatency(record, peer, latency, input, output);
    });
}

void LePipeHopwireSession::pipeConnected(const std::string& endpoint, const LePeerId& device, int64_t type,
                                         int64_t priority, const hw::Ref<hw::Object>& socket, uint16_t mtu,
                                         bool unreliable) {
    auto args = hw::Dictionary::make();
    addDeviceUuidAndMtu(args, device);
    args->setString("kSHMsgArgName", endpoint);
    args->setInt64("kSHMsgArgType", type);
    args->setInt64("kSHLePipeMsgArgPriority", priority);
    args->set("kSHLePipeMsgArgSocket", socket);
    args->setInt64("kSHLePipeMsgArgmtu", mtu);
    args->setInt64("kSHLePipeMsgArgReliable", unreliable ? 0 : 1);
    sendMessage(kSHLePipeMsgIdPipeConnected, args);
}

void LePipeHopwireSession::pipeConnectedWithSocket(const std::string& endpoint, const LePeerId& device, int64_t type,
                                                   int64_t priority, int socket, uint16_t mtu, bool unreliable) {
    pipeConnected(endpoint, device, type, priority, hw::Fd::make(socket), mtu, unreliable);
}

void LePipeHopwireSession::pipeConnectedWithChannel(const std::string& endpoint, const LePeerId& device, int64_t type,
                                                    int64_t priority, const std::array<uint8_t, 16>& channel,
                                                    uint16_t mtu, bool unreliable) {
    pipeConnected(endpoint, device, type, priority, hw::UUID::make(channel), mtu, unreliable);
}

void LePipeHopwireSession::pipeDisconnected(const std::string& endpoint, const LePeerId& device) {
    auto args = hw::Dictionary::make();
    addDeviceUuidAndMtu(args, device);
    args->setString("kSHMsgArgName", endpoint);
    sendMessage(kSHLePipeMsgIdPipeDisconnected, args);
}

void LePipeHopwireSession::endpointAdded(const std::string& endpoint, int32_t status) {
    auto args = hw::Dictionary::make();
    args->setString("kSHMsgArgName", endpoint);
    args->setInt64(kSHMsgArgResult, status);
    sendMessage(kSHLePipeMsgIdEndpointAdded, args);
}

void LePipeHopwireSession::endpointRemoved(const std::string& endpoint) {
    auto args = hw::Dictionary::make();
    args->setString("kSHMsgArgName", endpoint);
    sendMessage(kSHLePipeMsgIdEndpointRemoved, args);
}

void LePipeHopwireSession::powerStateChanged(int32_t powerState) {
    updateStateForPower(powerState);
}

void LePipeHopwireSession::hostStateChanged(const std::string& name, const LePeerId& device, bool active) {
    auto args = hw::Dictionary::make();
    args->setString("kSHMsgArgName", name);
    args->set(kSHMsgArgDeviceUUID, hw::UUID::make(device));
    args->setInt64(kSHMsgArgState, active ? 2 : 1);
    sendMessage(kSHLePipeMsgIdHostStateUpdated, args);
}

} // namespace kelp
