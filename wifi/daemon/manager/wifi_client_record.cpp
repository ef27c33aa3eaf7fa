#include "wifi/daemon/manager/wifi_client_record.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/mach/port.h"
#include "platform/security/security.h"
#include "wifi/client/skein_wire.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/manager/wifi_manager_system_state.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_message_plists.h"

namespace mach = tessel::mach;
namespace prim = tessel::prim;

prim::TypeID WiFiClient::staticTypeID() {
    static const prim::TypeID id = prim::registerType("WiFiClient");
    return id;
}

prim::TypeID WiFiClientGetTypeID() { return WiFiClient::staticTypeID(); }

namespace {

// Port handlers: the client outlives each call.
void __WiFiClientPortMessage(WiFiMIGMachPort*, mach::MessageHeader* request, mach::MessageHeader* reply,
                             void* context) {
    auto* client = static_cast<WiFiClient*>(context);
    if (!client) return;
    prim::Ref<WiFiClient> hold = prim::Ref<WiFiClient>::retain(client);
    if (client->messageCallback) client->messageCallback(client, request, reply, client->messageContext);
}

void __WiFiClientPortInvalidated(WiFiMIGMachPort* port, void* context) {
    auto* client = static_cast<WiFiClient*>(context);
    if (!client || !client->invalidationCallback) return;
    prim::Ref<WiFiClient> hold = prim::Ref<WiFiClient>::retain(client);
    WiFiMIGMachPortSetNoSendersCallback(port, nullptr, nullptr);
    client->invalidationCallback(client, client->invalidationContext);
}

// The process's command name, only while `pid` still names the process
// that sent the token.
prim::Ref<prim::String> processNameFor(uint32_t pid, const tessel::AuditToken& token) {
    if (uint32_t(token.pid()) != pid || pid == 0) return nullptr;
    auto path = tessel::security::executablePath(token);
    if (!path) return nullptr;
    std::string name = std::filesystem::path(*path).filename().string();
    if (name.empty()) return nullptr;
    return prim::str(name);
}

bool nameEquals(const WiFiClient* client, const char* name, bool ignoreCase) {
    if (!client || !client->processName) return false;
    const std::string& s = client->processName->value();
    return ignoreCase ? ::strcasecmp(s.c_str(), name) == 0 : s == name;
}

// A binary property list in a fresh region, marked to go with the message.
skein::wire::Region serializeToRegion(const prim::Value* value) {
    skein::wire::Region r;
    WiFiCopyToOutOfLineMemory(value, &r.address, &r.size);
    return r;
}

skein::wire::Region copyToRegion(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return {};
    uint64_t address = 0;
    if (mach::vmAllocate(&address, bytes.size()) != mach::kSuccess) return {};
    std::memcpy(reinterpret_cast<void*>(address), bytes.data(), bytes.size());
    return {address, uint32_t(bytes.size())};
}

prim::Ref<prim::Value> recordOf(WiFiNetwork* network) {
    if (!network) return nullptr;
    return prim::Ref<prim::Value>::adopt(WiFiNetworkCopyRecord(network));
}

prim::Ref<prim::Value> recordsOf(const prim::Array* networks) {
    if (!networks) return nullptr;
    return prim::Ref<prim::Value>::adopt(WiFiNetworkCopyRecordArray(networks));
}

prim::Ref<prim::Value> ifNameOf(WiFiDeviceManager* deviceManager) {
    if (!deviceManager) return nullptr;
    return prim::Ref<prim::Value>::retain(WiFiDeviceManagerGetInterfaceName(deviceManager));
}

void send(WiFiClient* client, int32_t id, const std::vector<WiFiCallbackArg>& args) {
    if (!client || !client->callbackPort) return;
    WiFiClientCallbackSend(id, client->callbackPort, args);
}

} // namespace

// ---- Record ---------------------------------------------------------------------

WiFiClient::~WiFiClient() {
    // A record released while still registered must not be found again.
    if (serverPort) WiFiPortRegistryRemoveObject(WiFiMIGMachPortGetPort(serverPort), this);
    if (serverPort) {
        WiFiMIGMachPortSetNoSendersCallback(serverPort, nullptr, nullptr);
        WiFiMIGMachPortSetDemuxCallback(serverPort, nullptr, nullptr);
        serverPort->release();
        serverPort = nullptr;
    }
    if (receiveRight) mach::portDestroy(receiveRight);
    if (callbackPort) mach::portDeallocate(callbackPort);
    if (processName) WiFiLoggingPrint(kWiFiLogNotice, "Removing client for \"%@\"\n", processName);
}

WiFiClient* WiFiClientCreate(const void*, uint32_t clientType, WiFiManager* manager, uint32_t pid,
                             uint32_t maxMessageSize, mach::PortName callbackPort,
                             const tessel::AuditToken& auditToken) {
    if (maxMessageSize == 0) return nullptr;
    auto client = prim::Ref<WiFiClient>::adopt(new (std::nothrow) WiFiClient);
    if (!client) {
        WiFiLoggingPrint(kWiFiLogError, "Failed to create WiFiClientRef in PlbRuntime\n");
        return nullptr;
    }
    client->clientType = clientType;

    mach::PortName right = mach::kPortNull;
    if (mach::portAllocate(mach::kRightReceive, &right) != mach::kSuccess) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to allocate client port\n");
        return nullptr;
    }
    client->receiveRight = right; // dropped with the record on every failure below
    mach::PortName previous = mach::kPortNull;
    if (mach::portRequestNotification(right, mach::kNotifyNoSenders, 1, right, mach::kMakeSendOnce, &previous) !=
        mach::kSuccess) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to request MACH_NOTIFY_NO_SENDERS\n");
        return nullptr;
    }
    client->serverPort = WiFiMIGMachPortCreate(nullptr, int32_t(maxMessageSize), right);
    if (!client->serverPort) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to allocate client port\n");
        return nullptr;
    }
    if (mach::portInsertRight(right, right, mach::kMakeSend) != mach::kSuccess) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to allocate client port\n");
        return nullptr;
    }
    // Queue limits are not modelled by the port layer: a client's queue
    // holds what its connection holds.
    WiFiMIGMachPortSetDemuxCallback(client->serverPort, __WiFiClientPortMessage, client.get());
    WiFiMIGMachPortSetNoSendersCallback(client->serverPort, __WiFiClientPortInvalidated, client.get());
    client->callbackPort = callbackPort;
    client->manager = manager;
    client->pid = pid;
    client->processName = processNameFor(pid, auditToken);
    WiFiLoggingPrint(kWiFiLogNotice, "Creating client for \"%@\"\n", client->processName);
    client->auditToken = auditToken;
    client->deviceEventMasks = prim::Dictionary::make();
    client->bgScanNetworks = prim::Array::make();
    client->hostedNetworks = prim::Array::make();
    return client.detach();
}

int WiFiClientCheckEntitlements(WiFiClient* client) {
    if (!client) return 0;
    auto access = tessel::security::copyEntitlementValue(client->auditToken, kWiFiManagerAccessEntitlement);
    auto accessBool = prim::cast<prim::Boolean>(access);
    if (accessBool && accessBool->value()) {
        client->entitlements = kWiFiClientEntitlementAccess;
        if (tessel::security::hasEntitlement(client->auditToken, kWiFiEapNearbySetupEntitlement))
            client->entitlements |= kWiFiClientEntitlementEapCopy;
        return 1;
    }
    if (!access) WiFiLoggingPrint(kWiFiLogError, "Client \"%@\" has no entitlement\n", client->processName);
    WiFiLoggingPrint(kWiFiLogNotice, "Clearing replyPort for Client \"%@\"\n", client->processName);
    client->callbackPort = mach::kPortNull; // no longer ours to use or drop
    return 0;
}

void WiFiClientSetMessageCallback(WiFiClient* client, WiFiClientMessageCallback callback, void* context) {
    if (!client) return;
    client->messageCallback = callback;
    client->messageContext = context;
}

void WiFiClientSetInvalidationCallback(WiFiClient* client, WiFiClientInvalidationCallback callback, void* context) {
    if (!client) return;
    client->invalidationCallback = callback;
    client->invalidationContext = context;
}

void WiFiClientScheduleWithRunLoop(WiFiClient* client, tessel::runloop::RunLoop* runLoop,
                                   const tessel::runloop::Mode& mode) {
    if (client) WiFiMIGMachPortScheduleWithRunLoop(client->serverPort, runLoop, mode);
}

void WiFiClientUnscheduleFromRunLoop(WiFiClient* client, tessel::runloop::RunLoop* runLoop,
                                     const tessel::runloop::Mode& mode) {
    if (client) WiFiMIGMachPortUnscheduleFromRunLoop(client->serverPort, runLoop, mode);
}

void WiFiClientInvalidate(WiFiClient* client) {
    if (!client || !client->invalidationCallback) return;
    prim::Ref<WiFiClient> hold = prim::Ref<WiFiClient>::retain(client);
    WiFiMIGMachPortSetNoSendersCallback(client->serverPort, nullptr, nullptr);
    client->invalidationCallback(client, client->invalidationContext);
}

uint32_t WiFiClientGetType(const WiFiClient* c) { return c ? c->clientType : 0; }
void WiFiClientSetType(WiFiClient* c, uint32_t type) {
    if (c) c->clientType = type;
}
WiFiManager* WiFiClientGetManager(const WiFiClient* c) { return c ? c->manager : nullptr; }
mach::PortName WiFiClientGetPort(const WiFiClient* c) { return c ? WiFiMIGMachPortGetPort(c->serverPort) : 0; }
uint32_t WiFiClientGetPid(const WiFiClient* c) { return c ? c->pid : 0; }
prim::String* WiFiClientGetProcessName(const WiFiClient* c) { return c ? c->processName.get() : nullptr; }
uint32_t WiFiClientGetEntitlements(const WiFiClient* c) { return c ? c->entitlements : 0; }
void WiFiClientSetEntitlements(WiFiClient* c, uint32_t e) {
    if (c) c->entitlements = e;
}
uint32_t WiFiClientGetEventMask(const WiFiClient* c) { return c ? c->eventMask : 0; }
void WiFiClientSetEventMask(WiFiClient* c, uint32_t mask) {
    if (c) c->eventMask = mask;
}
uint32_t WiFiClientGetPendingRequests(const WiFiClient* c) { return c ? c->pendingRequests : 0; }
void WiFiClientSetPendingRequests(WiFiClient* c, uint32_t pending) {
    if (c) c->pendingRequests = pending;
}
const std::map<WiFiDeviceManager*, prim::Ref<WiFiNetwork>>* WiFiClientGetEapPendingNetworks(const WiFiClient* c) {
    return c ? &c->eapPendingNetworks : nullptr;
}

namespace {
void replaceContents(prim::Array* target, const prim::Array* source) {
    if (!target) return;
    target->clear();
    if (!source) return;
    for (const auto& item : *source) target->append(item);
}
} // namespace

const prim::Array* WiFiClientGetBgScanNetworks(const WiFiClient* c) { return c ? c->bgScanNetworks.get() : nullptr; }
void WiFiClientSetBgScanNetworks(WiFiClient* c, const prim::Array* networks) {
    if (c) replaceContents(c->bgScanNetworks.get(), networks);
}
const prim::Array* WiFiClientGetHostedNetworks(const WiFiClient* c) { return c ? c->hostedNetworks.get() : nullptr; }
void WiFiClientSetHostedNetworks(WiFiClient* c, const prim::Array* networks) {
    if (c) replaceContents(c->hostedNetworks.get(), networks);
}

bool WiFiClientIsHomedeck(const WiFiClient* c) { return nameEquals(c, "Homedeck", false); }
bool WiFiClientIsPreferences(const WiFiClient* c) { return nameEquals(c, "Preferences", true); }
bool WiFiClientIsSharingService(const WiFiClient* c) { return nameEquals(c, "sharingd", true); }
bool WiFiClientIsTestTool(const WiFiClient* c) { return nameEquals(c, "wifitool", true); }

// ---- Event masks ------------------------------------------------------------------

uint32_t WiFiClientGetDeviceEventMask(const WiFiClient* client, WiFiDeviceManager* deviceManager) {
    if (!client || !client->deviceEventMasks) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: invalid wifi client ref\n", __func__);
        return 0;
    }
    if (!deviceManager) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device.\n", __func__);
        return 0;
    }
    if (!WiFiDeviceManagerGetDevice(deviceManager)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceRef.\n", __func__);
        return 0;
    }
    prim::String* ifName = WiFiDeviceManagerGetInterfaceName(deviceManager);
    if (!ifName) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null ifName.\n", __func__);
        return 0;
    }
    auto mask = client->deviceEventMasks->get<prim::Number>(ifName->view());
    return mask ? uint32_t(mask->int64Value()) : 0;
}

void WiFiClientSetDeviceEventMask(WiFiClient* client, const prim::Ref<prim::String>& interfaceName, uint32_t mask) {
    if (!client || !interfaceName || !client->deviceEventMasks) return;
    client->deviceEventMasks->set(interfaceName->view(), prim::num(mask));
}

// ---- Virtual interfaces -----------------------------------------------------------

namespace {

// Rebuilds the client's interface map from what `lister` gives per device.
prim::Ref<prim::Array> rebuildInterfaceMap(WiFiClient* client, const std::vector<WiFiDeviceManager*>& deviceManagers,
                                           prim::Array* (*lister)(const WiFiDevice*)) {
    auto result = prim::Array::make();
    if (!client) return result;
    client->virtualInterfaces.clear();
    client->hasVirtualInterfaces = true;
    for (WiFiDeviceManager* dm : deviceManagers) {
        if (!dm) continue;
        auto list = prim::Ref<prim::Array>::adopt(lister(WiFiDeviceManagerGetDevice(dm)));
        if (!list) continue;
        for (const auto& item : *list) {
            auto entry = prim::cast<prim::Dictionary>(item);
            if (!entry) continue;
            result->append(entry);
            if (auto name = entry->getString("VIRT_IF_NAME")) client->virtualInterfaces[*name] = dm;
        }
    }
    return result;
}

} // namespace

prim::Ref<prim::Array> WiFiClientUpdateVirtualInterfaces(WiFiClient* client,
                                                         const std::vector<WiFiDeviceManager*>& deviceManagers) {
    return rebuildInterfaceMap(client, deviceManagers, WiFiDeviceCopyVirtualInterfaces);
}

prim::Ref<prim::Array> WiFiClientCopyInterfaceList(WiFiClient* client,
                                                   const std::vector<WiFiDeviceManager*>& deviceManagers) {
    return rebuildInterfaceMap(client, deviceManagers, WiFiDeviceCopyVirtualInterfaceList);
}

WiFiDeviceManager* WiFiClientGetDeviceManagerForVirtualInterface(const WiFiClient* client, const prim::String* name) {
    if (!client || !name || !client->hasVirtualInterfaces) return nullptr;
    auto it = client->virtualInterfaces.find(name->value());
    return it == client->virtualInterfaces.end() ? nullptr : it->second;
}

void WiFiClientAddVirtualInterface(WiFiClient* client, const prim::String* name, WiFiDeviceManager* deviceManager) {
    if (!client || !name || !client->hasVirtualInterfaces) return;
    client->virtualInterfaces[name->value()] = deviceManager;
}

void WiFiClientRemoveVirtualInterface(WiFiClient* client, const prim::String* name) {
    if (!client || !name || !client->hasVirtualInterfaces) return;
    client->virtualInterfaces.erase(name->value());
}

// ---- Sending ------------------------------------------------------------------------

mach::KernReturn WiFiClientCallbackSend(int32_t messageId, mach::PortName port,
                                        const std::vector<WiFiCallbackArg>& arguments) {
    const char* kinds = skein::wire::callbackKinds(messageId);
    if (!kinds || std::strlen(kinds) != arguments.size()) return mach::kInvalidArgument;
    if (!mach::portValid(port)) return mach::kSendInvalidDest;
    skein::wire::Fields fields;
    for (const auto& a : arguments) {
        if (a.kind == WiFiCallbackArg::Kind::Integer)
            fields.ints.push_back(a.integer);
        else
            fields.plists.push_back(a.raw ? copyToRegion(a.bytes) : serializeToRegion(a.object.get()));
    }
    const auto layout = skein::wire::layoutOf(kinds, false);
    std::vector<uint64_t> buffer((layout.size + 7) / 8 + 1, 0);
    auto* msg = reinterpret_cast<mach::MessageHeader*>(buffer.data());
    msg->bits = mach::msgBits(mach::kCopySend, 0);
    msg->remotePort = port;
    msg->localPort = mach::kPortNull;
    msg->id = messageId;
    skein::wire::encode(msg, kinds, fields, false, true);
    mach::KernReturn kr = mach::msg(msg, mach::kSendMsg | mach::kSendTimeout, msg->size, 0, mach::kPortNull, 0);
    if (kr != mach::kSuccess) {
        // Nothing was consumed: the regions are still ours.
        for (const auto& r : fields.plists)
            if (r.address) mach::vmDeallocate(r.address, r.size);
    }
    return kr;
}

int32_t WiFiClientDispatchUserNotification(WiFiClient* client, const prim::Ref<prim::String>& ifName,
                                           uint32_t promptId, uint32_t promptType, WiFiNetwork* network,
                                           const prim::Ref<prim::Dictionary>& extra) {
    if (!client || !(client->eventMask & kWiFiClientEventUserNotification)) return kWiFiClientNotInterested;
    send(client, kWiFiCallbackUserNotification,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::i32(int32_t(promptId)),
          WiFiCallbackArg::i32(int32_t(promptType)), WiFiCallbackArg::obj(recordOf(network)),
          WiFiCallbackArg::obj(extra)});
    return 0;
}

void WiFiClientDispatchScanResult(WiFiClient* client, WiFiDeviceManager*, const prim::Ref<prim::String>& ifName,
                                  const prim::Array* networks, int32_t status) {
    send(client, kWiFiCallbackScanResult,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::obj(recordsOf(networks)), WiFiCallbackArg::i32(status)});
}

void WiFiClientDispatchAssociationResult(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                         const prim::Ref<prim::String>& ifName, WiFiNetwork* network,
                                         const prim::Ref<prim::Value>& extra, int32_t status) {
    if (!client) return;
    if (network && status == kWiFiAssociationEapPending)
        client->eapPendingNetworks[deviceManager] = prim::Ref<WiFiNetwork>::retain(network);
    else
        client->eapPendingNetworks.erase(deviceManager);
    send(client, kWiFiCallbackAssociationResult,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::obj(recordOf(network)), WiFiCallbackArg::obj(extra),
          WiFiCallbackArg::i32(status)});
}

void WiFiClientDispatchStartNetworkResult(WiFiClient* client, WiFiDeviceManager*,
                                          const prim::Ref<prim::String>& ifName, int32_t status, WiFiNetwork* network,
                                          const prim::Ref<prim::Value>& extra) {
    // A missing interface name travels as empty data: the client still
    // learns how its request ended.
    send(client, kWiFiCallbackStartNetworkResult,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::i32(status), WiFiCallbackArg::obj(recordOf(network)),
          WiFiCallbackArg::obj(extra)});
}

void WiFiClientDispatchStopNetworkResult(WiFiClient* client, WiFiDeviceManager*,
                                         const prim::Ref<prim::String>& ifName, int32_t status,
                                         const prim::Ref<prim::Value>& extra) {
    send(client, kWiFiCallbackStopNetworkResult,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::i32(status), WiFiCallbackArg::obj(extra)});
}

void WiFiClientDispatchDeviceEvent(WiFiClient* client, WiFiDeviceManager* deviceManager, int32_t type,
                                   const WiFiCallbackArg& payload) {
    if (!client || type < 0 || type > 31) return;
    const uint32_t bit = 1u << uint32_t(type);
    bool allowed;
    if (type == 2 || type == 16 || type == 17)
        allowed = true;
    else if (type == 9 || type == 21 || type == 25)
        allowed = (client->eventMask & bit) != 0;
    else
        allowed = (WiFiClientGetDeviceEventMask(client, deviceManager) & bit) != 0;
    if (!allowed) return;
    send(client, kWiFiCallbackDeviceEvent,
         {WiFiCallbackArg::obj(ifNameOf(deviceManager)), WiFiCallbackArg::i32(type), payload});
}

void WiFiClientDispatchWoWStateChange(WiFiClient* client, uint8_t state) {
    send(client, kWiFiCallbackWoWStateChange, {WiFiCallbackArg::i32(int32_t(state))});
}

void WiFiClientDispatchPeerLinkEvent(WiFiClient* client, const prim::Ref<prim::Value>& first,
                                     const prim::Ref<prim::Value>& second, int32_t value) {
    send(client, kWiFiCallbackPeerLinkEvent,
         {WiFiCallbackArg::obj(first), WiFiCallbackArg::obj(second), WiFiCallbackArg::i32(value)});
}

void WiFiClientDispatchGasResult(WiFiClient* client, WiFiDeviceManager*, const prim::Ref<prim::String>& ifName,
                                 const prim::Array* networks, int32_t status) {
    send(client, kWiFiCallbackGasResult,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::obj(recordsOf(networks)), WiFiCallbackArg::i32(status)});
}

void WiFiClientDispatchRangingResult(WiFiClient* client, WiFiDeviceManager*, const prim::Ref<prim::String>& ifName,
                                     const prim::Ref<prim::Value>& results, int32_t status) {
    send(client, kWiFiCallbackRangingResult,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::obj(results), WiFiCallbackArg::i32(status)});
}

void WiFiClientDispatchAddNetworkAsyncResult(WiFiClient* client, WiFiNetwork* network, int32_t code) {
    send(client, kWiFiCallbackAddNetworkAsyncResult,
         {WiFiCallbackArg::obj(recordOf(network)), WiFiCallbackArg::i32(code)});
}

void WiFiClientDispatchUserAutoJoinStateChange(WiFiClient* client, int32_t state,
                                               const prim::Ref<prim::Value>& details) {
    if (!client || !(client->eventMask & kWiFiClientEventUserAutoJoinState)) return;
    send(client, kWiFiCallbackUserAutoJoinStateChange, {WiFiCallbackArg::i32(state), WiFiCallbackArg::obj(details)});
}

void WiFiClientDispatchNetworksChangedEvent(WiFiClient* client, const prim::Ref<prim::Dictionary>& change) {
    if (!client || !(client->eventMask & kWiFiClientEventNetworksChanged)) return;
    send(client, kWiFiCallbackNetworksChanged, {WiFiCallbackArg::obj(change)});
}

void WiFiClientDispatchRangingReportEvent(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                          const prim::Ref<prim::String>& ifName, const prim::Ref<prim::Value>& report) {
    if (!client || !deviceManager || !ifName) return;
    if (!client->deviceEventMasks) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: null deviceEventMasks\n", __func__);
        return;
    }
    auto mask = client->deviceEventMasks->get<prim::Number>(ifName->view());
    if (!mask || !(uint32_t(mask->int64Value()) & (1u << 24))) return;
    if (client->pendingRequests & kWiFiClientPendingRanging) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Already ranging, will not dispatch report.\n");
        return;
    }
    send(client, kWiFiCallbackDeviceEvent,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::i32(24), WiFiCallbackArg::obj(report)});
}

void WiFiClientDispatchVirtInterfaceStateChangeEvent(WiFiClient* client, WiFiDeviceManager* deviceManager,
                                                     const prim::Ref<prim::String>& ifName,
                                                     const prim::Ref<prim::Value>& state) {
    if (!client || !deviceManager || !ifName) return;
    if (!client->deviceEventMasks) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null deviceEventMasks\n", __func__);
        return;
    }
    auto mask = client->deviceEventMasks->get<prim::Number>(ifName->view());
    if (!mask || !(uint32_t(mask->int64Value()) & (1u << 22))) return;
    send(client, kWiFiCallbackDeviceEvent,
         {WiFiCallbackArg::obj(ifName), WiFiCallbackArg::i32(22), WiFiCallbackArg::obj(state)});
}

void WiFiClientDispatchBackgroundScanStateEvent(WiFiClient* client, WiFiDeviceManager* deviceManager, bool resumed) {
    WiFiClientDispatchDeviceEvent(client, deviceManager, 12, WiFiCallbackArg::obj(prim::num(resumed ? 1 : 0)));
}

// ---- Device attached ------------------------------------------------------------

void WiFiClientDispatchDeviceAttached(WiFiClient* client, WiFiDeviceManager* deviceManager) {
    if (!client) return;
    WiFiManager* manager = client->manager;
    if (!manager) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Error gettitng manager\n");
    } else {
        std::vector<WiFiDeviceManager*> deviceManagers;
        for (const auto& dm : manager->deviceManagers) deviceManagers.push_back(dm.get());
        (void)WiFiClientUpdateVirtualInterfaces(client, deviceManagers);
    }
    WiFiClientDispatchDeviceEvent(client, deviceManager, 2, WiFiCallbackArg::obj(nullptr));
}

void WiFiManagerDisableAutoJoinForClient(WiFiManager* manager, WiFiClient* client) {
    if (!manager || !client) return;
    manager->autoJoinDisablingClients.add(client);
    __WiFiManagerSetEnableState(manager, manager->enable.state);
}

void WiFiManagerReleaseAutoJoinForClient(WiFiManager* manager, WiFiClient* client) {
    if (!manager || !client) return;
    // An 802.1X session waiting on this client's input has nobody to answer it.
    for (const auto& [deviceManager, network] : client->eapPendingNetworks)
        if (WiFiDevice* device = WiFiDeviceManagerGetDevice(deviceManager))
            WiFiDeviceCancelEAP(device, network.get(), 1);
    client->eapPendingNetworks.clear();
    manager->autoJoinDisablingClients.remove(client);
    __WiFiManagerSetEnableState(manager, manager->enable.state);
}
