// The interface routines of "com.corvex.wifi.manager": properties, power,
// the current network, disassociation, client scans and joins, started
// networks, virtual interfaces, Wi-Fi Direct, the peer-link sync state,
// GAS and ranging. Every asynchronous request holds one reference on its
// client from the moment the device manager is asked until its completion
// (or the refusal) gives it back, so a completion never addresses a
// released client.
#include "wifi/daemon/manager/wifi_routines_device.h"

#include <utility>

#include "platform/kdebug/kdebug.h"

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/manager/wifi_client_record.h"
#include "wifi/daemon/manager/wifi_known_networks.h"
#include "wifi/daemon/manager/wifi_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_power.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

namespace prim = tessel::prim;
using prim::Ref;

namespace {

constexpr int32_t kMissingArgument = 72;
constexpr int32_t kNoDeviceManager = 74;
constexpr int32_t kAlreadyPending = 37;
constexpr int32_t kNoData = 5;
constexpr int32_t kNotEntitled = 1;

// Trace marks of the peer-link start, rangeability and ranging requests.
constexpr uint32_t kTracePairlaneStart = 0x2B980018;
constexpr uint32_t kTraceSetRangeable = 0x2B980024;
constexpr uint32_t kTraceRangingStart = 0x2B980028;
constexpr uint32_t kTraceRangingDone = 0x2B980034;

// The interface name and its device manager through the client's interface map.
struct Target {
    Ref<prim::String> name;
    WiFiDeviceManager* deviceManager = nullptr;
};
Target targetOf(const WiFiRoutineCall& call, WiFiClient* client, bool logMissing = false) {
    Target t;
    t.name = call.plistAs<prim::String>(0);
    if (t.name) t.deviceManager = WiFiClientGetDeviceManagerForInterface(client, t.name.get());
    if (t.name && !t.deviceManager && logMissing)
        WiFiLoggingPrint(kWiFiLogError, "%s: unable to find device manager for interface %@\n", call.info.name,
                         t.name.get());
    return t;
}

prim::String* nameOf(WiFiClient* client) { return WiFiClientGetProcessName(client); }

// The pending bit of one kind, and the client reference that goes with it.
void holdFor(WiFiClient* client, uint32_t bit) {
    WiFiClientSetPendingRequests(client, WiFiClientGetPendingRequests(client) | bit);
    (void)Ref<WiFiClient>::retain(client).detach();
}
// Clears the bit; true when it was set (the caller then owns the release).
bool clearPending(WiFiClient* client, uint32_t bit) {
    const uint32_t pending = WiFiClientGetPendingRequests(client);
    WiFiClientSetPendingRequests(client, pending & ~bit);
    return pending & bit;
}
void release(WiFiClient* client) { Ref<WiFiClient>::adopt(client); }
void refuse(WiFiClient* client, uint32_t bit) {
    clearPending(client, bit);
    release(client);
}
// Sets the bit and takes the reference before the device manager is asked
// (its completion may run inside the call); a refusal gives both back.
template <class F>
void startHeld(WiFiRoutineCall& call, WiFiClient* client, uint32_t bit, F&& start) {
    holdFor(client, bit);
    const int32_t err = start();
    call.setResult(err);
    if (err) refuse(client, bit);
}

// ---- Completions -------------------------------------------------------------------

void scanCompleted(WiFiDeviceManager* dm, prim::String* interfaceName, prim::Array* networks, int32_t code,
                   void* context) {
    auto* client = static_cast<WiFiClient*>(context);
    WiFiLoggingPrint(kWiFiLogNotice, "Async scan request completed for \"%@\" (%d), found %ld networks\n",
                     nameOf(client), code, long(networks ? networks->size() : 0));
    WiFiClientDispatchScanResultEvent(client, dm, Ref<prim::String>::retain(interfaceName), networks, code);
    if (clearPending(client, kWiFiClientPendingScan)) release(client);
}

void associationCompleted(WiFiDeviceManager* dm, prim::String* interfaceName, WiFiNetwork* network,
                          prim::Dictionary* extra, int32_t code, void* context) {
    auto* client = static_cast<WiFiClient*>(context);
    WiFiLoggingPrint(kWiFiLogNotice, "Async association request completed for \"%@\" (%d)\n", nameOf(client), code);
    WiFiClientDispatchAssociationResult(client, dm, Ref<prim::String>::retain(interfaceName), network,
                                        Ref<prim::Value>::retain(extra), code);
    if (clearPending(client, kWiFiClientPendingAssociation)) release(client);
}

void gasCompleted(WiFiDeviceManager* dm, prim::String* interfaceName, prim::Array* results, int32_t code,
                  void* context) {
    auto* client = static_cast<WiFiClient*>(context);
    WiFiLoggingPrint(kWiFiLogNotice, "Gas request completed for \"%@\" (%d)\n", nameOf(client), code);
    WiFiClientDispatchGasResult(client, dm, Ref<prim::String>::retain(interfaceName), results, code);
    if (clearPending(client, kWiFiClientPendingGas)) release(client);
}

void rangingCompleted(WiFiDeviceManager* dm, prim::String* interfaceName, prim::Array* results, int32_t code,
                      void* context) {
    auto* client = static_cast<WiFiClient*>(context);
    tessel::kdebug::trace(kTraceRangingDone);
    WiFiLoggingPrint(kWiFiLogNotice, "Ranging request completed for \"%@\" (%d)\n", nameOf(client), code);
    WiFiClientDispatchRangingResult(client, dm, Ref<prim::String>::retain(interfaceName),
                                    Ref<prim::Value>::retain(results), code);
    if (clearPending(client, kWiFiClientPendingRanging)) release(client);
}

void networkStarted(WiFiDeviceManager* dm, prim::String* interfaceName, int32_t code, WiFiNetwork* network,
                    prim::Dictionary* extra, void* context) {
    auto* client = static_cast<WiFiClient*>(context);
    if (code) {
        WiFiLoggingPrint(kWiFiLogNotice, "Failed to start network requested by \"%@\", %d\n", nameOf(client), code);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "Started network \"%@\" requested by %@\"\n",
                         network ? WiFiNetworkGetSSID(network) : nullptr, nameOf(client));
        if (network) {
            auto started = prim::Array::make();
            if (const prim::Array* old = WiFiClientGetStartedNetworks(client))
                for (const auto& item : *old) started->append(item);
            started->append(Ref<prim::Value>::retain(network));
            WiFiClientSetStartedNetworks(client, started.get());
        }
    }
    clearPending(client, kWiFiClientPendingNetworkStart);
    WiFiClientDispatchStartNetworkResult(client, dm, Ref<prim::String>::retain(interfaceName), code, network,
                                         Ref<prim::Value>::retain(extra));
    release(client);
}

// The stop the handler has in the device manager's call right now (the
// manager thread's only): the peer link answers its refusals through the
// completion inside that call, which then gave the reference back.
struct StopInCall {
    WiFiClient* client = nullptr;
    bool answered = false;
};
StopInCall* gStopInCall = nullptr;

void networkStopped(WiFiDeviceManager* dm, prim::String* interfaceName, int32_t code, prim::Dictionary* extra,
                    void* context) {
    auto* client = static_cast<WiFiClient*>(context);
    if (gStopInCall && gStopInCall->client == client) gStopInCall->answered = true;
    WiFiClientDispatchStopNetworkResult(client, dm, Ref<prim::String>::retain(interfaceName), code,
                                        Ref<prim::Value>::retain(extra));
    release(client);
}

} // namespace

prim::Dictionary* WiFiRoutineCopyScanRequest(const prim::Dictionary* request, const prim::String* clientName,
                                             uint32_t pid) {
    if (!request) return nullptr;
    auto copy = prim::cast<prim::Dictionary>(prim::deepCopy(Ref<prim::Dictionary>::retain(
        const_cast<prim::Dictionary*>(request))));
    if (!copy) return nullptr;
    if (clientName) copy->set("ScanReqClientName", Ref<prim::String>::retain(const_cast<prim::String*>(clientName)));
    copy->set("ScanReqClientPid", int32_t(pid));
    copy->set("ScanReqReceiptTimestamp", prim::Date::now());
    return copy.detach();
}

prim::Dictionary* WiFiRoutineCopyGasRequest(const prim::Dictionary* parameters, const prim::Array* networks) {
    if (!parameters || !networks) return nullptr;
    auto records = Ref<prim::Array>::adopt(WiFiNetworkCreateArrayFromRecords(networks));
    auto copy = prim::cast<prim::Dictionary>(prim::deepCopy(Ref<prim::Dictionary>::retain(
        const_cast<prim::Dictionary*>(parameters))));
    if (!records || !copy) return nullptr;
    copy->set("GAS_NETWORKS", records);
    return copy.detach();
}

// ---- Properties and power ---------------------------------------------------------------

void _wifi_device_copy_property(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    auto key = call.plist(1);
    if (!t.deviceManager || !key) return;
    auto value = Ref<prim::Value>::adopt(
        WiFiDeviceCopyProperty(WiFiDeviceManagerGetDevice(t.deviceManager), t.name.get(), key.get()));
    call.setPlist(value.get());
}

void _wifi_device_set_property(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    auto key = call.plist(1);
    auto value = call.plist(2);
    if (!t.deviceManager || !key || !value) return;
    WiFiLoggingPrint(kWiFiLogNotice, "DeviceClient[\"%@\"] setProperty[\"%@\"] = %@\n", nameOf(client.get()),
                     key.get(), value.get());
    WiFiDeviceSetProperty(WiFiDeviceManagerGetDevice(t.deviceManager), t.name.get(), key.get(), value);
}

void _wifi_device_set_coex_parameters(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    auto key = call.plist(1);
    auto value = call.plist(2);
    if (!t.deviceManager || !key || !value) return;
    WiFiDeviceSetProperty(WiFiDeviceManagerGetDevice(t.deviceManager), t.name.get(), key.get(), value);
    auto keyText = prim::cast<prim::String>(key);
    if (keyText && keyText->value() == "MWS_Blacklisted_Channels")
        WiFiDeviceManagerSetCoexBlacklistedChannels(t.deviceManager, value.get());
}

void _wifi_device_get_power(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client || !WiFiClientGetManager(client.get())) return;
    Target t = targetOf(call, client.get());
    if (t.deviceManager) call.setResult(int32_t(WiFiDeviceManagerGetPower(t.deviceManager)));
}

void _wifi_device_set_power(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled);
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return;
    const int32_t on = call.integer(0);
    WiFiLoggingPrint(kWiFiLogNotice, "Device power %s requested by \"%@\"\n", on ? "ON" : "OFF", nameOf(client.get()));
    if (int32_t err = WiFiDeviceManagerSetPower(t.deviceManager, uint32_t(on)))
        WiFiLoggingPrint(kWiFiLogError, "Unable to set power state(%d) to %d. deviceManager=%p\n", err, on,
                         static_cast<void*>(t.deviceManager));
}

// ---- The current network and leaving it --------------------------------------------------

void _wifi_device_copy_current_network(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return;
    auto network = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(t.deviceManager, t.name.get()));
    if (!network) return;
    int32_t status =
        WiFiDeviceManagerAddShareableStatusOfNetworkForNearbyDeviceSetupToNetwork(t.deviceManager, network.get());
    const uint32_t both = kWiFiClientEntitlementAccess | kWiFiClientEntitlementEapCopy;
    if (status == 1 && WiFiNetworkIsEAP(network.get()) && (WiFiClientGetEntitlements(client.get()) & both) == both &&
        WiFiDeviceManagerAppendEAPInformationForNearbyDeviceSetup(t.deviceManager, network.get()) == 0)
        WiFiNetworkSetIntProperty(network.get(), "ShareableStatus", 4);
    auto record = Ref<prim::Dictionary>::adopt(WiFiNetworkCopyRecord(network.get()));
    call.setPlist(record.get());
}

void _wifi_device_disassociate(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Disassociation requested by \"%@\"\n", nameOf(client.get()));
    WiFiDeviceManagerDisassociate(t.deviceManager, WiFiDeviceManagerGetDevice(t.deviceManager), 7);
}

void _wifi_device_disassociate_with_reason(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Disassociation requested by \"%@\"\n", nameOf(client.get()));
    // Reason 1 keeps the link; any other leaves with the client-request reason.
    if (call.integer(0) != 1) {
        WiFiDeviceManagerDisassociate(t.deviceManager, WiFiDeviceManagerGetDevice(t.deviceManager), 7);
    } else if (!WiFiClientGetManager(client.get())) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is null\n", call.info.name);
    }
}

// ---- Scans and joins ----------------------------------------------------------------------

void _wifi_device_scan_async(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    auto request = call.plistAs<prim::Dictionary>(1);
    Target t = targetOf(call, client.get(), request != nullptr);
    if (!t.name || !request || !t.deviceManager) return;
    const int32_t maxAge = int32_t(request->getInt("SCAN_MAXAGE").value_or(0));
    const long iterations = long(request->getInt("SCAN_NUM_SCANS").value_or(0));
    const char* priority = request->getInt("SCAN_LOW_PRIORITY").value_or(0) ? "low" : "normal";
    if (auto ssid = request->get<prim::String>("SSID_STR"))
        WiFiLoggingPrint(kWiFiLogNotice,
                         "Async directed scan for \"%@\" requested by \"%@\" for %ld iterations with maxage=%d "
                         "priority %s on %@\n",
                         ssid.get(), nameOf(client.get()), iterations, maxAge, priority, t.name.get());
    else
        WiFiLoggingPrint(kWiFiLogNotice,
                         "Async scan requested by \"%@\" for %ld iterations with maxage=%d priority %s on %@\n",
                         nameOf(client.get()), iterations, maxAge, priority, t.name.get());
    call.setResult(0);
    if (WiFiClientGetPendingRequests(client.get()) & kWiFiClientPendingScan) {
        WiFiLoggingPrint(kWiFiLogError, "Already scanning, will not queue request. \n");
        WiFiClientDispatchScanResultEvent(client.get(), t.deviceManager, t.name, nullptr, kAlreadyPending);
        return;
    }
    auto copy = Ref<prim::Dictionary>::adopt(
        WiFiRoutineCopyScanRequest(request.get(), nameOf(client.get()), WiFiClientGetPid(client.get())));
    if (!copy) return call.setResult(kWiFiDeviceErrorNoMemory);
    startHeld(call, client.get(), kWiFiClientPendingScan, [&] {
        return WiFiDeviceManagerScanAsync(t.deviceManager, t.name.get(), copy.get(), scanCompleted, client.get());
    });
}

void _wifi_device_assoc_async(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled);
    if (!client) return;
    Target t = targetOf(call, client.get());
    auto network = call.network(1);
    if (!t.name || !network || !t.deviceManager) return;
    // A password the client sends is for this join alone: it leaves the
    // record that is logged and handed around, and is never stored (only
    // adding or updating a known network changes what Credstore keeps).
    WiFiNetworkTakeJoinPassword(network.get());
    WiFiLoggingPrint(kWiFiLogNotice, "Async association requested by \"%@\"\n", nameOf(client.get()));
    if (WiFiClientGetPendingRequests(client.get()) & kWiFiClientPendingAssociation) {
        WiFiLoggingPrint(kWiFiLogError, "Already associating, will not queue request. \n");
        WiFiClientDispatchAssociationResult(client.get(), t.deviceManager, t.name, network.get(), nullptr,
                                            kAlreadyPending);
        return;
    }
    holdFor(client.get(), kWiFiClientPendingAssociation);
    if (int32_t err = WiFiDeviceManagerAssociateAsync(t.deviceManager, t.name.get(), network.get(),
                                                      associationCompleted, client.get(), 14)) {
        WiFiLoggingPrint(kWiFiLogError, "Error returned by Associate Async %d\n", err);
        // A policy refusal is also answered through the completion, which
        // gives the reference back; for any other refusal none follows. A
        // completion that ran already gave the reference back.
        if (err != kWiFiDeviceManagerErrorPolicy && clearPending(client.get(), kWiFiClientPendingAssociation))
            release(client.get());
    }
}

// ---- Started networks --------------------------------------------------------------------------

void _wifi_device_start_network(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled, kNoDeviceManager);
    if (!client) return;
    const int32_t role = call.integer(0);
    auto name = call.plistAs<prim::String>(0);
    auto network = call.plistAs<prim::Dictionary>(1);
    if (!name || (!network && role != 4)) return call.setResult(kMissingArgument);
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return call.setResult(kNoDeviceManager);
    if (role == 4) {
        tessel::kdebug::trace(kTracePairlaneStart);
        WiFiLoggingPrint(kWiFiLogNotice, "\"%@\" starting Pairlane\n", nameOf(client.get()));
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "\"%@\" starting network role (%d)\n", nameOf(client.get()), role);
    }
    if (WiFiClientGetPendingRequests(client.get()) & kWiFiClientPendingNetworkStart) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: client %@ has already requested hosted network.\n", call.info.name,
                         nameOf(client.get()));
        WiFiClientDispatchStartNetworkResult(client.get(), t.deviceManager, t.name, kAlreadyPending, nullptr, nullptr);
        return;
    }
    if (const prim::Array* started = WiFiClientGetStartedNetworks(client.get())) {
        for (const auto& item : *started) {
            WiFiNetwork* n = WiFiNetworkFromValue(item.get());
            if (n && WiFiNetworkGetIntProperty(n, "networkRole") == role) {
                WiFiLoggingPrint(kWiFiLogNotice, "%s: client %@ has already brought up network of role %ld\n",
                                 call.info.name, nameOf(client.get()), long(role));
                WiFiClientDispatchStartNetworkResult(client.get(), t.deviceManager, t.name, kAlreadyPending, n,
                                                     nullptr);
                return;
            }
        }
    }
    holdFor(client.get(), kWiFiClientPendingNetworkStart);
    int32_t err =
        WiFiDeviceManagerStartNetwork(t.deviceManager, t.name.get(), role, network.get(), networkStarted, client.get());
    call.setResult(err);
    // Roles 1 to 3 run no completion after a refusal; the peer link reports
    // its refusals through the completion, which then cleared the bit and
    // gave the reference back. A refusal that ran none gives them back here.
    if (err && (WiFiClientGetPendingRequests(client.get()) & kWiFiClientPendingNetworkStart))
        refuse(client.get(), kWiFiClientPendingNetworkStart);
}

void _wifi_device_stop_network(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled, kNoDeviceManager);
    if (!client) return;
    auto name = call.plistAs<prim::String>(0);
    auto network = call.network(1);
    if (!name || !network) return call.setResult(kMissingArgument);
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return call.setResult(kNoDeviceManager);
    WiFiLoggingPrint(kWiFiLogNotice, "\"%@\" stopping network \"%@\"\n", nameOf(client.get()),
                     WiFiNetworkGetSSID(network.get()));
    if (const prim::Array* started = WiFiClientGetStartedNetworks(client.get())) {
        for (size_t i = 0; i < started->size(); ++i) {
            WiFiNetwork* n = WiFiNetworkFromValue(started->at(i).get());
            if (!n || !WiFiNetworkIsEqual(n, network.get())) continue;
            WiFiLoggingPrint(kWiFiLogNotice, "%s: removing network %@ for client %@ started network list.\n",
                             call.info.name, WiFiNetworkGetSSID(n), nameOf(client.get()));
            auto shortened = prim::Array::make();
            for (size_t j = 0; j < started->size(); ++j)
                if (j != i) shortened->append(started->at(j));
            WiFiClientSetStartedNetworks(client.get(), shortened.get());
            break;
        }
    }
    (void)Ref<WiFiClient>::retain(client.get()).detach();
    StopInCall inCall{client.get()};
    StopInCall* outer = std::exchange(gStopInCall, &inCall);
    int32_t err =
        WiFiDeviceManagerStopNetwork(t.deviceManager, t.name.get(), network.get(), networkStopped, client.get());
    gStopInCall = outer;
    call.setResult(err);
    // Only a refusal that ran no completion gives the reference back here.
    if (err && !inCall.answered) release(client.get());
}

void _wifi_device_copy_networks(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled, kNoDeviceManager);
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return call.setResult(kNoDeviceManager);
    auto started = Ref<prim::Array>::adopt(WiFiDeviceManagerCopyStartedNetworks(t.deviceManager));
    auto records = started ? Ref<prim::Array>::adopt(WiFiNetworkCopyRecordArray(started.get())) : nullptr;
    if (!records) return call.setResult(kNoData);
    call.setPlist(records.get());
}

void _wifi_device_set_wifi_direct_state(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled, kNoDeviceManager);
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return call.setResult(kNoDeviceManager);
    const int32_t state = call.integer(0);
    WiFiLoggingPrint(kWiFiLogNotice, "WiFi Direct Mode %s, requested by \"%@\"\n", state ? "enabled" : "disabled",
                     nameOf(client.get()));
    int32_t err = WiFiDeviceManagerSetWiFiDirectState(t.deviceManager, t.name.get(), uint8_t(state));
    if (err)
        WiFiLoggingPrint(kWiFiLogError, "Unable to set WiFi Direct state to 0x%X, 0x%X. deviceManager=%p\n",
                         unsigned(state), unsigned(err), static_cast<void*>(t.deviceManager));
    call.setResult(err);
}

// ---- Virtual interfaces -----------------------------------------------------------------------

namespace {
template <class F>
void forEachMappedClient(WiFiClient* client, F&& f) {
    WiFiManager* manager = WiFiClientGetManager(client);
    if (!manager) return;
    std::vector<Ref<WiFiClient>> clients;
    for (const auto& c : manager->clients) clients.push_back(c);
    for (const auto& c : clients) f(c.get());
}
} // namespace

void _wifi_device_create_virtual_if(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    auto parameters = call.plistAs<prim::Dictionary>(1);
    if (!t.deviceManager || !parameters) return;
    if (int32_t status = WiFiDeviceManagerCreateVirtualInterface(t.deviceManager, t.name.get(), parameters.get())) {
        WiFiLoggingPrint(kWiFiLogError, "Unable to create virtual interface. Status %d\n", status);
        return;
    }
    if (auto created = parameters->get<prim::String>("VIRT_IF_NAME")) {
        forEachMappedClient(client.get(), [&](WiFiClient* c) {
            if (!WiFiClientGetDeviceManagerForInterface(c, created.get()))
                WiFiClientAddVirtualInterface(c, created.get(), t.deviceManager);
        });
    } else {
        WiFiLoggingPrint(kWiFiLogError, "Creating virtual interface failed - no new interface name\n");
    }
    call.setPlist(parameters.get());
}

void _wifi_device_delete_virtual_if(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return;
    (void)WiFiDeviceManagerDeleteVirtualInterface(t.deviceManager, t.name.get());
    forEachMappedClient(client.get(), [&](WiFiClient* c) { WiFiClientRemoveVirtualInterface(c, t.name.get()); });
}

void _wifi_device_copy_interface_state_info(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled, kNoDeviceManager);
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return call.setResult(kNoDeviceManager);
    auto info = Ref<prim::Dictionary>::adopt(WiFiDeviceManagerCopyInterfaceStateInfo(t.deviceManager, t.name.get()));
    if (!info) return call.setResult(kNoData);
    call.setPlist(info.get());
}

// ---- Peer link, GAS and ranging ------------------------------------------------------------------

void _wifi_device_get_pairlane_sync_state(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (t.deviceManager) call.setResult(WiFiDeviceManagerGetPairlaneSyncState(t.deviceManager, t.name.get()));
}

void _wifi_device_set_pairlane_sync_state(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled);
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return;
    const int32_t state = call.integer(0);
    if (int32_t err = WiFiDeviceManagerSetPairlaneSyncState(t.deviceManager, t.name.get(), uint8_t(state)))
        WiFiLoggingPrint(kWiFiLogError,
                         "Unable to set Pairlane Sync state(%d) to %d. deviceManager=%p, interface %@\n", err, state,
                         static_cast<void*>(t.deviceManager), t.name.get());
}

void _wifi_device_gas_start_async(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    auto networks = call.plistAs<prim::Array>(1);
    auto parameters = call.plistAs<prim::Dictionary>(2);
    Target t = targetOf(call, client.get(), networks && parameters);
    if (!t.name || !networks || !parameters || !t.deviceManager) return;
    auto copy = Ref<prim::Dictionary>::adopt(WiFiRoutineCopyGasRequest(parameters.get(), networks.get()));
    if (!copy) return;
    WiFiLoggingPrint(kWiFiLogNotice, "Async GAS query requested by \"%@\" on %@\n", nameOf(client.get()),
                     t.name.get());
    call.setResult(0);
    if (WiFiClientGetPendingRequests(client.get()) & kWiFiClientPendingGas) {
        WiFiLoggingPrint(kWiFiLogError, "Already GAS querying, will not queue request. \n");
        WiFiClientDispatchGasResult(client.get(), t.deviceManager, t.name, nullptr, kAlreadyPending);
        return;
    }
    startHeld(call, client.get(), kWiFiClientPendingGas, [&] {
        return WiFiDeviceManagerGasStartAsync(t.deviceManager, t.name.get(), copy.get(), gasCompleted, client.get());
    });
}

void _wifi_device_set_rangeable(WiFiRoutineCall& call) {
    auto client = call.entitledClientOr(kNotEntitled);
    if (!client) return;
    Target t = targetOf(call, client.get());
    if (!t.deviceManager) return;
    const int32_t on = call.integer(0);
    tessel::kdebug::trace(kTraceSetRangeable);
    WiFiLoggingPrint(kWiFiLogNotice, "Set device rangeable %s requested by \"%@\"\n", on ? "ON" : "OFF",
                     nameOf(client.get()));
    auto parameters = call.plistAs<prim::Array>(1);
    int32_t err = WiFiDeviceManagerSetRangeable(t.deviceManager, t.name.get(), uint8_t(on), parameters.get());
    if (err)
        WiFiLoggingPrint(kWiFiLogError, "Unable to set rangeable state(%d) to %d. deviceManager=%p\n", err, on,
                         static_cast<void*>(t.deviceManager));
    call.setResult(err);
}

void _wifi_device_ranging_start_async(WiFiRoutineCall& call) {
    auto client = call.entitledClient();
    if (!client) return;
    auto parameters = call.plist(1);
    Target t = targetOf(call, client.get(), true);
    if (!t.deviceManager || !parameters) return;
    tessel::kdebug::trace(kTraceRangingStart);
    WiFiLoggingPrint(kWiFiLogNotice, "Async ranging requested by \"%@\" on %@\n", nameOf(client.get()), t.name.get());
    call.setResult(0);
    if (WiFiClientGetPendingRequests(client.get()) & kWiFiClientPendingRanging) {
        WiFiLoggingPrint(kWiFiLogError, "Already ranging, will not queue request.\n");
        WiFiClientDispatchRangingResult(client.get(), t.deviceManager, t.name, nullptr, kAlreadyPending);
        return;
    }
    startHeld(call, client.get(), kWiFiClientPendingRanging, [&] {
        return WiFiDeviceManagerRangingStartAsync(t.deviceManager, t.name.get(), parameters.get(), rangingCompleted,
                                                  client.get(), 0);
    });
}

// ---- Table -------------------------------------------------------------------------------------------

WiFiRoutineHandler WiFiDeviceRoutineHandler(int32_t id) {
#define ROUTINE(n, f)                                                                                                  \
    case n: return WiFiRoutineTrampoline<n, f>
    switch (id) {
        ROUTINE(69729, _wifi_device_copy_property);
        ROUTINE(69730, _wifi_device_set_property);
        ROUTINE(69731, _wifi_device_set_coex_parameters);
        ROUTINE(69732, _wifi_device_get_power);
        ROUTINE(69733, _wifi_device_set_power);
        ROUTINE(69734, _wifi_device_copy_current_network);
        ROUTINE(69735, _wifi_device_disassociate);
        ROUTINE(69736, _wifi_device_disassociate_with_reason);
        ROUTINE(69737, _wifi_device_scan_async);
        ROUTINE(69738, _wifi_device_assoc_async);
        ROUTINE(69739, _wifi_device_start_network);
        ROUTINE(69740, _wifi_device_stop_network);
        ROUTINE(69741, _wifi_device_copy_networks);
        ROUTINE(69742, _wifi_device_set_wifi_direct_state);
        ROUTINE(69751, _wifi_device_create_virtual_if);
        ROUTINE(69752, _wifi_device_delete_virtual_if);
        ROUTINE(69761, _wifi_device_get_pairlane_sync_state);
        ROUTINE(69762, _wifi_device_set_pairlane_sync_state);
        ROUTINE(69763, _wifi_device_gas_start_async);
        ROUTINE(69764, _wifi_device_set_rangeable);
        ROUTINE(69765, _wifi_device_ranging_start_async);
        ROUTINE(69770, _wifi_device_copy_interface_state_info);
    default: return nullptr;
    }
#undef ROUTINE
}
