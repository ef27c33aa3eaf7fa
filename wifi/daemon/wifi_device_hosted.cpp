#include "wifi/daemon/wifi_device_hosted.h"

#include <chrono>

#include "platform/netstate/netstate.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/wifi_device_ip.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_requests.h"

namespace prim = tessel::prim;
using prim::Array;
using prim::Data;
using prim::Dictionary;
using prim::Number;
using prim::Object;
using prim::Ref;
using prim::String;
using prim::Value;

namespace {

WiFiVirtualInterface* asVirtualInterface(Object* object) {
    return object && object->typeID() == WiFiVirtualInterfaceGetTypeID() ? static_cast<WiFiVirtualInterface*>(object)
                                                                          : nullptr;
}

bool isDeviceItself(WiFiDevice* device, Object* object) { return object && object == device; }

int32_t deviceSet(WiFiDevice* device, uint32_t request, int32_t value, const void* argument, size_t size) {
    return WiFiDeviceRetryWhileBusy([&] { return Corvex80211Set(device->session, request, value, argument, size); });
}

double nowSince2001() { return prim::Date::now()->secondsSinceReferenceDate(); }

void reportVirtualInterfaceChange(WiFiDevice* device, const String* name, bool created) {
    device->vif.changedVirtualInterfaceName = Ref<String>::retain(const_cast<String*>(name));
    device->vif.virtualInterfaceCreated = created;
    if (device->vif.virtualInterfaceChangeSource) device->vif.virtualInterfaceChangeSource->signal();
    if (device->runLoop) device->runLoop->wakeUp();
}

// Hands the Pairlane interface's service events (52) to the device's
// peer-link event slot.
void pairlaneServiceEventRelay(WiFiDevice* device, String* interfaceName, Value* data, int32_t status, void* context) {
    auto* owner = static_cast<WiFiDevice*>(context);
    __WiFiDevicePairlaneEventRelay(owner ? owner : device, interfaceName, data, status);
}

WiFiCacheEntry* asCacheEntry(const Ref<Object>& object) {
    return object && object->typeID() == WiFiCacheEntryGetTypeID() ? static_cast<WiFiCacheEntry*>(object.get())
                                                                    : nullptr;
}

void dropOldGasEntries(WiFiDevice* device) {
    auto& cache = device->vif.gasCache;
    const double now = nowSince2001();
    std::erase_if(cache, [&](const Ref<Object>& object) {
        auto* entry = asCacheEntry(object);
        return !entry || now - WiFiCacheEntryGetTimestamp(entry) > kWiFiDeviceGasCacheMaxAge;
    });
}

Ref<Value> networkProperty(const Value* network, std::string_view key) {
    if (auto* record = WiFiNetworkFromValue(network)) return Ref<Value>::retain(WiFiNetworkGetProperty(record, key));
    if (auto* d = dynamic_cast<const Dictionary*>(network)) return d->get(key);
    return nullptr;
}

// A cached entry answers the request when every requested network with a
// BSSID has a result of that BSSID on the network's channel.
bool gasEntryMatches(const WiFiCacheEntry* entry, const Dictionary* request, const Array* networks) {
    auto* cachedRequest = WiFiCacheEntryGetRequest(entry);
    auto* results = WiFiCacheEntryGetResults(entry);
    if (!cachedRequest || !results) return false;
    auto protocol = cachedRequest->get("GAS_PROTOCOL");
    auto query = cachedRequest->get("GAS_QUERY");
    if (!protocol || !query || !protocol->isEqual(*request->get("GAS_PROTOCOL")) ||
        !query->isEqual(*request->get("GAS_QUERY")))
        return false;
    size_t withBssid = 0;
    for (const auto& network : *networks)
        if (networkProperty(network.get(), "BSSID")) ++withBssid;
    if (withBssid == 0 || results->size() < withBssid) return false;
    for (const auto& network : *networks) {
        auto bssid = networkProperty(network.get(), "BSSID");
        if (!bssid) continue;
        auto channel = networkProperty(network.get(), "CHANNEL");
        bool found = false;
        for (const auto& item : *results) {
            auto result = prim::cast<Dictionary>(item);
            auto resultBssid = result ? result->get("BSSID") : nullptr;
            auto resultChannel = result ? result->get("CHANNEL") : nullptr;
            if (!resultBssid || !resultChannel || !resultBssid->isEqual(*bssid)) continue;
            if (channel && !resultChannel->isEqual(*channel)) continue;
            found = true;
            break;
        }
        if (!found) return false;
    }
    return true;
}

// The cached results for the request's networks merged into them, or null.
Ref<Array> __WiFiDeviceCopyCachedGasResponse(WiFiDevice* device, const Dictionary* request) {
    dropOldGasEntries(device);
    auto& cache = device->vif.gasCache;
    auto networks = request->getArray("GAS_NETWORKS");
    if (!cache.empty() && networks && request->contains("GAS_QUERY") && request->contains("GAS_PROTOCOL")) {
        for (auto it = cache.rbegin(); it != cache.rend(); ++it) {
            auto* entry = asCacheEntry(*it);
            if (!entry || !gasEntryMatches(entry, request, networks.get())) continue;
            WiFiLoggingPrint(kWiFiLogNotice, "%s: found matching request. Using cached result",
                             "__WiFiDeviceCopyCachedGasResponse");
            auto bssids = Ref<Array>::adopt(__WiFiDeviceCopyNetworkBSSIDs(networks.get()));
            auto chosen = Array::make();
            for (const auto& item : *WiFiCacheEntryGetResults(entry)) {
                auto result = prim::cast<Dictionary>(item);
                auto bssid = result ? result->get("BSSID") : nullptr;
                if (bssid && bssids && bssids->contains(*bssid)) chosen->append(result);
            }
            __WiFiDeviceMergeGasResponses(networks.get(), chosen.get());
            return networks;
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: No matching cache entry found. Will send GAS request.",
                     "__WiFiDeviceCopyCachedGasResponse");
    return nullptr;
}

void __WiFiDeviceUpdateGasCache(WiFiDevice* device, const Array* results) {
    bool ok = true;
    for (const auto& item : *results) {
        auto result = prim::cast<Dictionary>(item);
        if (!result || !result->contains("ANQP_STATUS")) continue;
        auto status = result->getInt("ANQP_STATUS").value_or(-1);
        if (status != 0) ok = false;
        if (result->contains("CHANNEL") && result->contains("BSSID"))
            WiFiLoggingPrint(kWiFiLogNotice, "GAS response from %@ ch %3d status %d", result->get("BSSID").get(),
                             static_cast<int>(result->getInt("CHANNEL").value_or(0)), static_cast<int>(status));
    }
    if (!ok) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: One or more GAS results status is not OK.", "__WiFiDeviceUpdateGasCache");
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Adding GAS cache entry", "__WiFiDeviceUpdateGasCache");
    auto entry = Ref<WiFiCacheEntry>::adopt(WiFiCacheEntryCreateMutable(nullptr));
    if (!entry) return;
    WiFiCacheEntrySetRequest(entry.get(), device->vif.pendingGasRequest.get());
    WiFiCacheEntrySetResults(entry.get(), results);
    WiFiCacheEntrySetTimestampNow(entry.get());
    device->vif.gasCache.push_back(entry);
    dropOldGasEntries(device);
    if (device->vif.gasCacheTimer)
        device->vif.gasCacheTimer->setNextFireTime(
            tessel::runloop::Clock::now() +
            std::chrono::duration_cast<tessel::runloop::Duration>(std::chrono::duration<double>(kWiFiDeviceGasCacheMaxAge)));
}

} // namespace

// ---- Virtual interfaces -------------------------------------------------------------------

int32_t WiFiDeviceVirtualInterfaceCreate(WiFiDevice* device, const void*, Dictionary* creationDictionary,
                                         String** interfaceName) {
    if (interfaceName) *interfaceName = nullptr;
    if (!device || !creationDictionary) return kWiFiDeviceErrorBadArgument;
    int32_t err = deviceSet(device, CORVEX80211_IOC_VIRTUAL_IF_CREATE, 0, creationDictionary, 8);
    if (err != 0) {
        WiFiLoggingPrint(kWiFiLogError, "Error creating virtual interface %d", err);
        return err;
    }
    auto vif = Ref<WiFiVirtualInterface>::adopt(
        WiFiVirtualInterfaceCreate(device, nullptr, creationDictionary, device->runLoop));
    if (!vif) {
        WiFiLoggingPrint(kWiFiLogError, "Error creating virtual interface instance");
        return kWiFiDeviceErrorUnknown;
    }
    auto name = Ref<String>::retain(vif->name);
    if (!device->interfaces) device->interfaces = Dictionary::make();
    // An entry already under that name stays; the out name then belongs to
    // it, so that it outlives the object made here.
    String* tableName = vif->name;
    if (Object* existing = __WiFiDeviceVirtualInterfaceGet(device, name.get())) {
        if (auto* other = asVirtualInterface(existing)) tableName = other->name;
        else if (isDeviceItself(device, existing)) tableName = WiFiDeviceGetInterfaceName(device);
    } else {
        device->interfaces->set(name->view(), vif);
    }
    if (interfaceName) *interfaceName = tableName;
    WiFiLoggingPrint(kWiFiLogError, "%s: Created Virtual Interface %@ with role %@", "WiFiDeviceVirtualInterfaceCreate",
                     name.get(), WiFiVirtualInterfaceGetRole(vif.get()));
    reportVirtualInterfaceChange(device, name.get(), true);
    return 0;
}

int32_t WiFiDeviceDeleteWiFiDirectInterface(WiFiDevice* device, const String* interfaceName) {
    if (!device || !interfaceName) return kWiFiDeviceErrorBadArgument;
    Object* object = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!object) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@", interfaceName);
        return kWiFiDeviceErrorBadArgument;
    }
    auto* vif = asVirtualInterface(object);
    if (!vif) {
        WiFiLoggingPrint(kWiFiLogError, "%@ is not a virtual interface", interfaceName);
        return kWiFiDeviceErrorBadArgument;
    }
    auto parameters = Ref<Dictionary>::retain(WiFiVirtualInterfaceGetParameters(vif));
    if (!parameters) return kWiFiDeviceErrorBadArgument;
    int32_t err = deviceSet(device, CORVEX80211_IOC_VIRTUAL_IF_DELETE, 0, parameters.get(), 8);
    if (err != 0) return err;
    auto name = Ref<String>::retain(const_cast<String*>(interfaceName));
    WiFiLoggingPrint(kWiFiLogNotice, "WiFiDeviceDeleteWiFiDirectInterface: Deleting Virtual Interface %@ with role %@",
                     name.get(), WiFiVirtualInterfaceGetRole(vif));
    device->interfaces->remove(name->view());
    reportVirtualInterfaceChange(device, name.get(), false);
    return 0;
}

int32_t __WiFiDeviceCreatePairlaneInterface(WiFiDevice* device) {
    static const char* const fn = "__WiFiDeviceCreatePairlaneInterface";
    if (!device) return 0;
    auto creation = prim::dict({{"VIRT_IF_ROLE", int64_t{kWiFiVirtualInterfaceRolePairlane}}});
    String* name = nullptr;
    if (int32_t err = WiFiDeviceVirtualInterfaceCreate(device, nullptr, creation.get(), &name); err != 0) {
        WiFiLoggingPrint(kWiFiLogError, "Error creating Pairlane interface %d", err);
        return 0;
    }
    auto keepName = Ref<String>::retain(name);
    WiFiLoggingPrint(kWiFiLogError, "%s: Created Pairlane interface %@", fn, name);
    auto* vif = asVirtualInterface(__WiFiDeviceVirtualInterfaceGet(device, name));
    if (vif) WiFiVirtualInterfaceSetServiceEventCallback(vif, pairlaneServiceEventRelay, device);
    if (device->ip.dynamicStore && device->ip.notificationKeys) __WiFiDeviceWatchPairlaneLinkKey(device, name);
    if (vif) (void)WiFiVirtualInterfaceStopPairlane(vif, name);
    WiFiMetrics().collectPairlaneUsageAsync(device);
    Dictionary* capabilities = nullptr;
    if (Corvex80211CopyRangingCapabilities(device->session, &capabilities) == 0)
        device->vif.rangingCapabilities = Ref<Dictionary>::adopt(capabilities);
    else if (capabilities)
        capabilities->release();
    return 0;
}

String* WiFiDeviceGetPairlaneInterfaceName(WiFiDevice* device) {
    if (!device) return nullptr;
    if (!device->interfaces || device->interfaces->empty()) {
        WiFiLoggingPrint(kWiFiLogError, "%s: no virtual interfaces found.", "WiFiDeviceGetPairlaneInterfaceName");
        return nullptr;
    }
    auto* vif = __WiFiDeviceFindPairlaneInterface(device);
    return vif ? vif->name : nullptr;
}

WiFiVirtualInterface* __WiFiDeviceFindPairlaneInterface(WiFiDevice* device) {
    if (!device) return nullptr;
    if (!device->interfaces || device->interfaces->empty()) {
        WiFiLoggingPrint(kWiFiLogError, "No virtual interfaces found");
        return nullptr;
    }
    for (const auto& [key, value] : *device->interfaces) {
        auto* vif = asVirtualInterface(value.get());
        auto* role = vif ? WiFiVirtualInterfaceGetRole(vif) : nullptr;
        if (role && role->isEqual(*prim::num(kWiFiVirtualInterfaceRolePairlane))) return vif;
    }
    return nullptr;
}

// ---- Peer services and traffic ----------------------------------------------------------

namespace {
WiFiVirtualInterface* pairlaneOrLog(WiFiDevice* device) {
    auto* vif = __WiFiDeviceFindPairlaneInterface(device);
    if (!vif) WiFiLoggingPrintWithSystemLog(kWiFiLogError, "No Pairlane interface found.");
    return vif;
}
} // namespace

int32_t WiFiDeviceStartAdvertisingService(WiFiDevice* device, const Data* key, const Data* value) {
    auto* vif = pairlaneOrLog(device);
    return vif ? WiFiVirtualInterfaceStartAdvertisingService(vif, key, value) : kWiFiDeviceErrorUnsupported;
}
int32_t WiFiDeviceStopAdvertisingService(WiFiDevice* device, const Data* key, const Data* value) {
    auto* vif = pairlaneOrLog(device);
    return vif ? WiFiVirtualInterfaceStopAdvertisingService(vif, key, value) : kWiFiDeviceErrorUnsupported;
}
int32_t WiFiDeviceStartBrowsingForService(WiFiDevice* device, const Data* key) {
    auto* vif = pairlaneOrLog(device);
    return vif ? WiFiVirtualInterfaceStartBrowsingForService(vif, key) : kWiFiDeviceErrorUnsupported;
}
int32_t WiFiDeviceStopBrowsingForService(WiFiDevice* device, const Data* key) {
    auto* vif = pairlaneOrLog(device);
    return vif ? WiFiVirtualInterfaceStopBrowsingForService(vif, key) : kWiFiDeviceErrorUnsupported;
}
int32_t WiFiDeviceStartResolvingService(WiFiDevice* device, const Data* key, const Data* value) {
    auto* vif = pairlaneOrLog(device);
    return vif ? WiFiVirtualInterfaceStartResolvingService(vif, key, value) : kWiFiDeviceErrorUnsupported;
}
int32_t WiFiDeviceStopResolvingService(WiFiDevice* device, const Data* key, const Data* value) {
    auto* vif = pairlaneOrLog(device);
    return vif ? WiFiVirtualInterfaceStopResolvingService(vif, key, value) : kWiFiDeviceErrorUnsupported;
}
int32_t WiFiDeviceSetAppTrafficPolicy(WiFiDevice* device, const String* serviceIdentifier, bool active) {
    auto* vif = pairlaneOrLog(device);
    return vif ? WiFiVirtualInterfaceSetAppTrafficPolicy(vif, serviceIdentifier, active) : kWiFiDeviceErrorUnsupported;
}
int32_t WiFiDeviceTrafficRegistration(WiFiDevice* device, const Dictionary* registration) {
    auto* vif = pairlaneOrLog(device);
    if (!vif) return kWiFiDeviceErrorUnsupported;
    int32_t result = WiFiVirtualInterfaceTrafficRegistration(vif, registration);
    if (result != 0) WiFiLoggingPrint(kWiFiLogNotice, "Traffic Registration failed with error %d", result);
    return result;
}

// ---- Peer-link state ------------------------------------------------------------------

bool WiFiDeviceGetPairlaneAvailability(WiFiDevice* device, const String* interfaceName) {
    static const char* const fn = "WiFiDeviceGetPairlaneAvailability";
    if (!device || !interfaceName) return false;
    auto* pairlane = WiFiDeviceGetPairlaneInterfaceName(device);
    if (!pairlane || !pairlane->isEqual(*interfaceName)) return false;
    Ref<Dictionary> state;
    if (device->ip.dynamicStore) {
        auto key = tessel::netstate::networkInterfaceEntityKey(tessel::netstate::kDomainState, interfaceName->view(),
                                                               "Link");
        if (auto value = device->ip.dynamicStore->copyValue(key)) state = prim::cast<Dictionary>(*value);
    }
    if (!state) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null state dictRef.", fn);
        return false;
    }
    auto active = state->get("Active");
    if (!active) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null availabilityRef.", fn);
        return false;
    }
    return state->getBool("Active").value_or(false);
}

Value* WiFiDeviceCopyPairlanePeerList(WiFiDevice* device, const String* interfaceName) {
    Object* object = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (auto* vif = asVirtualInterface(object)) return WiFiVirtualInterfaceCopyPeerList(vif);
    if (isDeviceItself(device, object)) {
        Value* peers = nullptr;
        if (WiFiDeviceRetryWhileBusy([&] {
                return Corvex80211GetValueCopy(device->session, CORVEX80211_IOC_PAIRLANE_STATIONS, nullptr, &peers);
            }) != 0)
            return nullptr;
        return peers;
    }
    WiFiLoggingPrint(kWiFiLogError, "%s: unknown interface %@", "WiFiDeviceCopyPairlanePeerList", interfaceName);
    return nullptr;
}

uint8_t WiFiDeviceGetPairlaneSyncState(WiFiDevice* device, const String* interfaceName, uint32_t* scheduleState) {
    Object* object = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (auto* vif = asVirtualInterface(object)) return WiFiVirtualInterfaceGetPairlaneSyncState(vif, scheduleState);
    if (isDeviceItself(device, object)) {
        int32_t state = 0;
        (void)WiFiDeviceRetryWhileBusy([&] {
            return Corvex80211Get(device->session, CORVEX80211_IOC_PAIRLANE_SYNC_STATE, 0, &state, sizeof state);
        });
        return static_cast<uint8_t>(state & 0xff);
    }
    WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@", interfaceName);
    return 0;
}

int32_t WiFiDeviceSetPairlaneSyncState(WiFiDevice* device, const String* interfaceName, bool enabled) {
    Object* object = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (auto* vif = asVirtualInterface(object)) return WiFiVirtualInterfaceSetPairlaneSyncState(vif, enabled);
    if (isDeviceItself(device, object)) {
        int32_t flag = enabled ? 1 : 0;
        return deviceSet(device, CORVEX80211_IOC_PAIRLANE_SYNC_STATE, 0, &flag, sizeof flag);
    }
    WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@", interfaceName);
    return kWiFiDeviceErrorBadArgument;
}

// ---- Peer-link commands ---------------------------------------------------------------

int32_t WiFiDeviceStartPairlaneAsync(WiFiDevice* device, String* interfaceName, Dictionary* request,
                                     WiFiDeviceStatusCallback completion, void* context) {
    if (!device || !interfaceName) return kWiFiDeviceErrorBadArgument;
    interfaceName->retain();
    if (request) request->retain();
    int32_t result = __WiFiDeviceCommandEnqueue(device, kWiFiDeviceCommandStartPairlane, interfaceName,
                                                reinterpret_cast<uintptr_t>(request),
                                                reinterpret_cast<uintptr_t>(completion),
                                                reinterpret_cast<uintptr_t>(context), nullptr);
    if (result != 0) {
        interfaceName->release();
        if (request) request->release();
    }
    return result;
}

int32_t WiFiDeviceStopPairlaneAsync(WiFiDevice* device, String* interfaceName, WiFiDeviceStatusCallback completion,
                                    void* context) {
    if (!device || !interfaceName) return kWiFiDeviceErrorBadArgument;
    interfaceName->retain();
    int32_t result = __WiFiDeviceCommandEnqueue(device, kWiFiDeviceCommandStopPairlane, interfaceName,
                                                reinterpret_cast<uintptr_t>(completion),
                                                reinterpret_cast<uintptr_t>(context), 0, nullptr);
    if (result != 0) interfaceName->release();
    return result;
}

int32_t __WiFiDeviceStartPairlaneQueued(WiFiDevice* device, String* interfaceName, Dictionary* request,
                                        WiFiDeviceStatusCallback completion, void* context) {
    static const char* const fn = "__WiFiDeviceStartPairlaneQueued";
    auto name = Ref<String>::retain(interfaceName); // the record's reference goes with the command
    auto* vif = __WiFiDeviceFindPairlaneInterface(device);
    int32_t err = kWiFiDeviceErrorUnsupported;
    if (!vif) {
        WiFiLoggingPrint(kWiFiLogError, "%s: not an Pairlane interface.", fn);
    } else {
        device->vif.pairlaneStart = {completion, context};
        err = WiFiVirtualInterfaceStartPairlane(vif, interfaceName, request, __WiFiDeviceProcessPairlaneStartedEvent,
                                                device);
        if (err == 0) return 0;
        WiFiLoggingPrint(kWiFiLogError, "%s: WiFiVirtualInterfaceStartPairlane() returned error %d.", fn, err);
    }
    if (completion) completion(device, name.get(), err, context);
    WiFiDeviceCompleteCurrentCommand(device);
    device->vif.pairlaneStart.clear();
    return err;
}

int32_t __WiFiDeviceStopPairlaneQueued(WiFiDevice* device, String* interfaceName, WiFiDeviceStatusCallback completion,
                                       void* context) {
    auto name = Ref<String>::retain(interfaceName);
    auto* vif = __WiFiDeviceFindPairlaneInterface(device);
    if (!vif) {
        WiFiLoggingPrint(kWiFiLogError, "%s: not an Pairlane interface.", "__WiFiDeviceStopPairlaneQueued");
        WiFiDeviceCompleteCurrentCommand(device);
        return kWiFiDeviceErrorUnsupported;
    }
    int32_t result = WiFiVirtualInterfaceStopPairlane(vif, interfaceName);
    if (completion) completion(device, name.get(), result, context);
    WiFiDeviceCompleteCurrentCommand(device);
    return result;
}

void __WiFiDeviceProcessPairlaneStartedEvent(WiFiDevice* device, String* interfaceName, int32_t status) {
    static const char* const fn = "__WiFiDeviceProcessPairlaneStartedEvent";
    if (!device) return;
    auto name = Ref<String>::retain(interfaceName);
    if (status == 0)
        WiFiLoggingPrint(kWiFiLogNotice, "%s: successfully started Pairlane", fn);
    else
        WiFiLoggingPrint(kWiFiLogNotice, "%s: error %d bringing Pairlane up", fn, status);
    auto completion = device->vif.pairlaneStart;
    device->vif.pairlaneStart.clear();
    if (completion) completion.function(device, name.get(), status, completion.context);
    WiFiDeviceCompleteCurrentCommand(device);
}

// ---- Hosted network and Wi-Fi Direct group -----------------------------------------------

int32_t __WiFiDeviceStartNetworkTetheringQueued(WiFiDevice* device, String* interfaceName, Dictionary* parameters,
                                                WiFiDeviceStatusCallback completion, void* context) {
    auto name = Ref<String>::retain(interfaceName);
    Object* object = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (auto* vif = asVirtualInterface(object))
        return WiFiVirtualInterfaceStartHostedNetwork(vif, interfaceName, parameters, completion, context);
    if (!isDeviceItself(device, object)) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@", interfaceName);
        WiFiDeviceCompleteCurrentCommand(device);
        return kWiFiDeviceErrorBadArgument;
    }
    device->vif.hostedNetworkStart = {completion, context};
    int32_t err = deviceSet(device, 24, 1, parameters, 8);
    if (err != 0) __WiFiDeviceProcessHostApStateChange(device, name.get(), err);
    return err;
}

void __WiFiDeviceProcessHostApStateChange(WiFiDevice* device, String* interfaceName, int32_t status) {
    static const char* const fn = "__WiFiDeviceProcessHostApStateChange";
    if (!device) return;
    auto name = Ref<String>::retain(interfaceName);
    auto completion = device->vif.hostedNetworkStart;
    if (completion) WiFiDeviceCompleteCurrentCommand(device);
    device->vif.hostedNetworkStart.clear();
    if (completion) completion.function(device, name.get(), status, completion.context);
    auto& state = device->vif.hostApState;
    if (!state) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Error: null callback", fn);
        return;
    }
    int32_t mode = 0;
    int32_t err = WiFiDeviceRetryWhileBusy(
        [&] { return Corvex80211Get(device->session, CORVEX80211_IOC_OP_MODE, 0, &mode, sizeof mode); });
    if (err != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: WiFiError: %d ", fn, err);
        return;
    }
    if (!(mode & 8) && device->vif.wifiDirectGroupActive) {
        device->vif.wifiDirectGroupActive = false;
        state.function(device, nullptr, state.context, 0);
    }
}

int32_t __WiFiDeviceStartWiFiDirectGroupQueued(WiFiDevice* device, String* interfaceName, Dictionary* parameters,
                                               WiFiDeviceStatusCallback completion, void* context) {
    auto name = Ref<String>::retain(interfaceName);
    Object* object = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    device->vif.groupStart = {completion, context};
    int32_t err = kWiFiDeviceErrorBadArgument;
    if (asVirtualInterface(object)) {
        WiFiLoggingPrint(kWiFiLogError, "Start WiFi Direct Group is not supported by %@", interfaceName);
    } else if (!isDeviceItself(device, object)) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@", interfaceName);
    } else {
        err = deviceSet(device, CORVEX80211_IOC_HOST_AP_MODE, 1, parameters, 8);
        if (err == 0) return 0;
    }
    __WiFiDeviceProcessWiFiDirectGroupStartedEvent(device, name.get(), err);
    return err;
}

void __WiFiDeviceProcessWiFiDirectGroupStartedEvent(WiFiDevice* device, String* interfaceName, int32_t status) {
    if (!device) return;
    auto name = Ref<String>::retain(interfaceName);
    if (status != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "Error %d starting WiFi Direct Group", status);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "Successfully started WiFi Direct Group");
        device->vif.wifiDirectGroupActive = true;
    }
    auto completion = device->vif.groupStart;
    device->vif.groupStart.clear();
    if (completion) completion.function(device, name.get(), status, completion.context);
    WiFiDeviceCompleteCurrentCommand(device);
    auto& state = device->vif.hostApState;
    if (state) state.function(device, nullptr, state.context, device->vif.wifiDirectGroupActive ? 1 : 0);
}

int32_t WiFiDeviceStopWiFiDirectGroup(WiFiDevice* device, String* interfaceName, WiFiDeviceStatusCallback completion,
                                      void* context) {
    if (!device || !interfaceName) return kWiFiDeviceErrorBadArgument;
    if (device->vif.groupStart) {
        WiFiLoggingPrint(kWiFiLogError, "%s: hostap never started. Invoking error callback.",
                         "WiFiDeviceStopWiFiDirectGroup");
        __WiFiDeviceProcessWiFiDirectGroupStartedEvent(device, interfaceName, kWiFiDeviceErrorTimeout);
    }
    interfaceName->retain();
    int32_t result = __WiFiDeviceCommandEnqueue(device, kWiFiDeviceCommandStopWiFiDirectGroup, interfaceName,
                                                reinterpret_cast<uintptr_t>(completion),
                                                reinterpret_cast<uintptr_t>(context), 0, nullptr);
    if (result != 0) interfaceName->release();
    return result;
}

int32_t __WiFiDeviceStopWiFiDirectGroupQueued(WiFiDevice* device, String* interfaceName,
                                              WiFiDeviceStatusCallback completion, void* context) {
    auto name = Ref<String>::retain(interfaceName);
    Object* object = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    int32_t result = kWiFiDeviceErrorBadArgument;
    if (isDeviceItself(device, object)) {
        result = deviceSet(device, CORVEX80211_IOC_HOST_AP_MODE, 2, nullptr, 0);
        if (completion) completion(device, name.get(), result, context);
    } else if (asVirtualInterface(object)) {
        WiFiLoggingPrint(kWiFiLogError, "Stop WiFi Direct Group is not suported by %@", interfaceName);
    } else {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@", interfaceName);
    }
    WiFiDeviceCompleteCurrentCommand(device);
    return result;
}

// ---- GAS ------------------------------------------------------------------------------

int32_t __WiFiDeviceGasStartQueued(WiFiDevice* device, String* interfaceName, Dictionary* request,
                                   WiFiDeviceGasCallback completion, void* context) {
    auto name = Ref<String>::retain(interfaceName);
    Object* object = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!object) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@", interfaceName);
        WiFiDeviceCompleteCurrentCommand(device);
        return kWiFiDeviceErrorBadArgument;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Attempting Corvex80211GasRequest on %@", interfaceName);
    if (asVirtualInterface(object)) {
        WiFiLoggingPrint(kWiFiLogError, "Gas request is not supported on virtual interfaces.");
        WiFiDeviceCompleteCurrentCommand(device);
        return kWiFiDeviceErrorBadArgument;
    }
    device->vif.gas = {completion, context};
    if (request) {
        if (auto cached = __WiFiDeviceCopyCachedGasResponse(device, request)) {
            __WiFiDeviceSetPendingGasResults(device, cached.get());
            if (device->vif.gasResultsSource) device->vif.gasResultsSource->signal();
            if (device->runLoop) device->runLoop->wakeUp();
            return 0;
        }
    }
    auto networks = request ? request->getArray("GAS_NETWORKS") : nullptr;
    if (!networks) {
        __WiFiDeviceProcessGasDoneEvent(device, name.get(), nullptr, kWiFiDeviceErrorBadArgument);
        return kWiFiDeviceErrorBadArgument;
    }
    auto query = prim::deepCopy(Ref<Dictionary>::retain(request));
    query->set("GAS_NETWORKS", Ref<Array>::adopt(WiFiNetworkCopyRecordArray(networks.get())));
    // GAS requests are sent once.
    int32_t err = Corvex80211GasRequest(device->session, query.get());
    if (err != 0) {
        __WiFiDeviceProcessGasDoneEvent(device, name.get(), nullptr, err);
        return err;
    }
    __WiFiDeviceSetPendingGasRequest(device, request);
    return 0;
}

void __WiFiDeviceProcessGasDoneEvent(WiFiDevice* device, String* interfaceName, Value* results, int32_t status) {
    if (!device) return;
    auto name = Ref<String>::retain(interfaceName);
    auto completion = device->vif.gas;
    WiFiLoggingPrint(kWiFiLogNotice, "Completed Corvex80211GasRequest on %@ (%d)", interfaceName, status);
    device->vif.gas.clear();
    auto* array = dynamic_cast<Array*>(results);
    if (!array) {
        if (completion) completion.function(device, name.get(), nullptr, status, completion.context);
    } else {
        if (status == 0 && device->vif.pendingGasRequest && !device->vif.pendingGasResults && !array->empty() &&
            device->vif.gasCacheEnabled)
            __WiFiDeviceUpdateGasCache(device, array);
        if (completion) {
            if (auto request = device->vif.pendingGasRequest) {
                auto networks = request->getArray("GAS_NETWORKS");
                if (networks) __WiFiDeviceMergeGasResponses(networks.get(), array);
                completion.function(device, name.get(), networks.get(), status, completion.context);
                device->vif.pendingGasRequest.reset();
            } else {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: calling CB with cached GAS response",
                                 "__WiFiDeviceProcessGasDoneEvent");
                auto pending = device->vif.pendingGasResults;
                completion.function(device, name.get(), pending.get(), status, completion.context);
            }
        }
        device->vif.pendingGasResults.reset();
    }
    WiFiDeviceCompleteCurrentCommand(device);
}

void __WiFiDeviceMergeGasResponses(Array* networks, const Array* results) {
    if (!networks || !results) return;
    if (results->empty()) {
        WiFiLoggingPrint(kWiFiLogError, "No GAS responses found");
        return;
    }
    for (const auto& item : *results) {
        auto result = prim::cast<Dictionary>(item);
        auto bssid = result ? result->get("BSSID") : nullptr;
        if (!bssid) continue;
        for (const auto& value : *networks) {
            auto* network = WiFiNetworkFromValue(value.get());
            auto* own = network ? WiFiNetworkGetProperty(network, "BSSID") : nullptr;
            if (own && own->isEqual(*bssid)) {
                WiFiNetworkSetHS20GasResponse(network, result.get());
                break;
            }
        }
    }
}

void __WiFiDeviceSetPendingGasResults(WiFiDevice* device, Array* networks) {
    if (device) device->vif.pendingGasResults = Ref<Array>::retain(networks);
}

void __WiFiDeviceSetPendingGasRequest(WiFiDevice* device, Dictionary* request) {
    if (device) device->vif.pendingGasRequest = Ref<Dictionary>::retain(request);
}

Array* __WiFiDeviceCopyNetworkBSSIDs(const Array* networks) {
    auto bssids = Array::make();
    if (networks)
        for (const auto& network : *networks)
            if (auto bssid = networkProperty(network.get(), "BSSID")) bssids->append(bssid);
    return bssids.detach();
}

void __WiFiDeviceGasResultsSourceCallback(WiFiDevice* device) {
    if (!device || !device->vif.pendingGasResults) return;
    auto pending = device->vif.pendingGasResults;
    __WiFiDeviceProcessGasDoneEvent(device, WiFiDeviceGetInterfaceName(device), pending.get(), 0);
}

void __WiFiDeviceGasCacheTimerCallback(WiFiDevice* device) { __WiFiDevicePurgeGasCache(device); }

void __WiFiDevicePurgeGasCache(WiFiDevice* device) {
    if (!device) return;
    WiFiLoggingPrint(kWiFiLogNotice, "gasCache: Purging GAS cache");
    device->vif.gasCache.clear();
    device->vif.pendingGasRequest.reset();
    device->vif.pendingGasResults.reset();
}

// ---- Ranging ------------------------------------------------------------------------------

bool WiFiDeviceIsMultipleChannelRangingSupported(WiFiDevice* device) {
    static const char* const fn = "WiFiDeviceIsMultipleChannelRangingSupported";
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null device", fn);
        return true;
    }
    auto& caps = device->vif.rangingCapabilities;
    auto features = caps ? caps->getInt("RANGING_FEATURES") : std::nullopt;
    bool supported = !features || !(*features & 1);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: multiple channel ranging is %s", fn, supported ? "supported" : "not supported");
    return supported;
}

bool WiFiDeviceIsSWCorrectionRequiredForRanging(WiFiDevice* device) {
    static const char* const fn = "WiFiDeviceIsSWCorrectionRequiredForRanging";
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null device", fn);
        return false;
    }
    auto& caps = device->vif.rangingCapabilities;
    auto features = caps ? caps->getInt("RANGING_FEATURES") : std::nullopt;
    bool needed = features && (*features & 2);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: SW correction is %s for ranging on this device", fn,
                     needed ? "needed" : "not needed");
    return needed;
}

bool WiFiDeviceIsChannelSupportedForRanging(WiFiDevice* device, uint16_t channel, uint16_t* suggestedChannel) {
    static const char* const fn = "WiFiDeviceIsChannelSupportedForRanging";
    if (!device) {
        WiFiLoggingPrint(kWiFiLogError, "%s: null device", fn);
        return true;
    }
    auto& caps = device->vif.rangingCapabilities;
    auto list = caps ? caps->getArray("RANGING_SUPP_CHANNELS") : nullptr;
    if (!list || list->empty()) return true;
    bool supported = true;
    uint16_t suggestion = 0;
    for (const auto& item : *list) {
        auto entry = prim::cast<Dictionary>(item);
        auto listed = entry ? entry->getInt("RANGING_CHANNEL") : std::nullopt;
        if (!listed) continue;
        if (*listed == channel) {
            supported = true;
            break;
        }
        supported = false;
        if (suggestedChannel && suggestion == 0) suggestion = static_cast<uint16_t>(*listed);
    }
    if (suggestedChannel && !supported) *suggestedChannel = suggestion;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: channel %d is %s for ranging, suggested channel %d", fn, channel,
                     supported ? "supported" : "not supported", suggestedChannel ? suggestion : 0);
    return supported;
}

int32_t WiFiDeviceSetRangeable(WiFiDevice* device, const String* interfaceName, bool rangeable, const Array* peers) {
    if (!device || !interfaceName) return kWiFiDeviceErrorBadArgument;
    if (!WiFiDeviceIsRangingCapable(device)) return kWiFiDeviceErrorUnsupportedCapabilities;
    int32_t result = deviceSet(device, CORVEX80211_IOC_RANGING_PEERS, rangeable ? 1 : 0, peers,
                               peers ? peers->size() : 0);
    WiFiLoggingPrint(kWiFiLogNotice, "%s: ifName %@, set %d, error %d", "WiFiDeviceSetRangeable", interfaceName,
                     rangeable ? 1 : 0, result);
    return result;
}

int32_t __WiFiDeviceRangingStartAsyncQueued(WiFiDevice* device, String* interfaceName, Array* peers,
                                            WiFiDeviceRangingCallback completion, void* context) {
    static const char* const fn = "__WiFiDeviceRangingStartAsyncQueued";
    auto name = Ref<String>::retain(interfaceName);
    if (!interfaceName || !peers || peers->empty()) {
        WiFiLoggingPrint(kWiFiLogNotice, !interfaceName ? "%s: null ifName." : "%s: empty peers.", fn);
        WiFiDeviceCompleteCurrentCommand(device);
        return kWiFiDeviceErrorBadArgument;
    }
    device->vif.ranging = {completion, context};
    WiFiLoggingPrint(kWiFiLogNotice, "Attempting CORVEX80211_IOC_RANGING_START on %@ to %ld peers", interfaceName,
                     static_cast<long>(peers->size()));
    int32_t err = WiFiDeviceRetryWhileBusy([&] { return Corvex80211RangingStart(device->session, peers, 0); });
    if (err != 0) __WiFiDeviceProcessRangingDoneEvent(device, name.get(), nullptr, err);
    return err;
}

void __WiFiDeviceProcessRangingDoneEvent(WiFiDevice* device, String* interfaceName, Array* results, int32_t status) {
    if (!device) return;
    auto name = Ref<String>::retain(interfaceName);
    WiFiLoggingPrint(kWiFiLogNotice, "Completed CORVEX80211_IOC_RANGING_START on %@ (%d)", interfaceName, status);
    if (results)
        for (const auto& item : *results)
            if (auto result = prim::cast<Dictionary>(item))
                WiFiLoggingPrint(kWiFiLogNotice, "%s: peer %@ status %@ distance %@m",
                                 "__WiFiDeviceProcessRangingDoneEvent", result->get("STATION_MAC").get(),
                                 result->get("RANGING_STATUS").get(), result->get("RANGING_DISTANCE").get());
    auto& report = device->vif.rangingResult;
    if (report) report.function(device, name.get(), results, report.context);
    auto completion = device->vif.ranging;
    device->vif.ranging.clear();
    if (completion) completion.function(device, name.get(), results, status, completion.context);
    WiFiDeviceCompleteCurrentCommand(device);
}

// ---- Other ---------------------------------------------------------------------------------

void WiFiDeviceSetControllerTerminatedCallback(WiFiDevice* device, WiFiDeviceControllerTerminatedCallback callback,
                                               void* context) {
    if (device) device->vif.controllerTerminated = {callback, context};
}

bool WiFiDeviceIsEAPIdle(WiFiDevice* device) {
    if (!device) return false;
    // No supplicant control object: nothing can be running.
    return !device->eap || WiFiDeviceEAPGetState(device->eap.get()) == kWiFiDeviceEAPStateIdle;
}
