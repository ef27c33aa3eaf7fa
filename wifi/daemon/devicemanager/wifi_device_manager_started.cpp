// Networks a client starts on an interface: tethering networks, Wi-Fi
// Direct groups and the daemon's one Pairlane session, which many clients
// share by reference count. Auto-join stands aside while the interface hosts
// something and is restarted when it stops.
#include <memory>
#include <new>
#include <string>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_commands.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;
using prim::String;

namespace {

constexpr const char* kRoleKey = "networkRole";

std::string nameText(const String* name) { return name ? std::string(name->view()) : std::string(); }

struct StartRequest {
    Ref<WiFiDeviceManager> deviceManager; // kept until the device answers
    WiFiDeviceManagerStartNetworkCompletion callback = nullptr;
    void* context = nullptr;
    Ref<prim::Dictionary> properties; // tethering and groups
    Ref<WiFiNetwork> network;         // Pairlane: the requested network, if any
    Ref<String> interfaceName;        // Pairlane waiting for the power budget
    int32_t role = 0;
};

struct StopRequest {
    Ref<WiFiDeviceManager> deviceManager;
    WiFiDeviceManagerStopNetworkCompletion callback = nullptr;
    Ref<WiFiNetwork> network;
    void* context = nullptr;
};

StartRequest* newStartRequest(WiFiDeviceManager* dm, WiFiDeviceManagerStartNetworkCompletion callback,
                              void* context, int32_t role) {
    auto* r = new (std::nothrow) StartRequest;
    if (!r) return nullptr;
    r->deviceManager = Ref<WiFiDeviceManager>::retain(dm);
    r->callback = callback;
    r->context = context;
    r->role = role;
    return r;
}

StopRequest* newStopRequest(WiFiDeviceManager* dm, WiFiNetwork* network,
                            WiFiDeviceManagerStopNetworkCompletion callback, void* context) {
    auto* r = new (std::nothrow) StopRequest;
    if (!r) return nullptr;
    r->deviceManager = Ref<WiFiDeviceManager>::retain(dm);
    r->callback = callback;
    r->network = Ref<WiFiNetwork>::retain(network);
    r->context = context;
    return r;
}

prim::Array& startedSet(WiFiDeviceManager* dm) {
    if (!dm->startedNetworks) dm->startedNetworks = prim::Array::make();
    return *dm->startedNetworks;
}

// The started network's record: the start's properties without the
// hosting key, since started networks are listed to clients.
Ref<WiFiNetwork> recordWithRole(const prim::Dictionary* properties, int32_t role) {
    auto record =
        Ref<WiFiNetwork>::adopt(WiFiNetworkCreate(nullptr, properties ? properties : prim::Dictionary::make().get()));
    if (record) WiFiNetworkSetProperty(record.get(), "AP_MODE_KEY", nullptr);
    if (record) WiFiNetworkSetIntProperty(record.get(), kRoleKey, role);
    return record;
}

// The interface's current network as the Pairlane session's record.
Ref<WiFiNetwork> currentPairlaneNetwork(WiFiDeviceManager* dm, const String* interfaceName, int32_t role = 4) {
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(dm->device.get(), interfaceName));
    if (current) WiFiNetworkSetIntProperty(current.get(), kRoleKey, role);
    return current;
}

// Stop completions of all three kinds: the requester hears, the network
// leaves the set.
void networkStopped(WiFiDevice*, String* name, int32_t status, void* context) {
    std::unique_ptr<StopRequest> r(static_cast<StopRequest*>(context));
    auto* dm = r->deviceManager.get();
    if (r->callback) r->callback(dm, name, status, nullptr, r->context);
    if (r->network && dm->startedNetworks) __WiFiDeviceManagerSetRemoveNetwork(dm->startedNetworks.get(), r->network.get());
}

void tetheringStarted(WiFiDevice*, String* name, int32_t status, void* context) {
    std::unique_ptr<StartRequest> r(static_cast<StartRequest*>(context));
    auto* dm = r->deviceManager.get();
    auto record = recordWithRole(r->properties.get(), r->role);
    if (status != 0) {
        WiFiDeviceManagerStopTetheringNetwork(dm, name, record.get(), nullptr, nullptr);
    } else if (record) {
        __WiFiDeviceManagerSetAddNetwork(&startedSet(dm), record.get());
    }
    if (r->callback) r->callback(dm, name, status, record.get(), nullptr, r->context);
}

void groupStarted(WiFiDevice*, String* name, int32_t status, void* context) {
    std::unique_ptr<StartRequest> r(static_cast<StartRequest*>(context));
    auto* dm = r->deviceManager.get();
    auto record = recordWithRole(r->properties.get(), r->role);
    if (status != 0)
        WiFiDeviceManagerSubmitHostedNetworkMetric(dm, 16);
    else if (record)
        __WiFiDeviceManagerSetAddNetwork(&startedSet(dm), record.get());
    if (r->callback) r->callback(dm, name, status, record.get(), nullptr, r->context);
}

// The device's answer to a Pairlane bring-up: a failed one gives the
// holder's count back; a started one is hosted with the request's role.
void pairlaneStarted(WiFiDevice*, String* name, int32_t status, void* context) {
    std::unique_ptr<StartRequest> r(static_cast<StartRequest*>(context));
    auto* dm = r->deviceManager.get();
    Ref<WiFiNetwork> record;
    if (status != 0) {
        WiFiDeviceManagerStopPairlane(dm, name, nullptr, nullptr, nullptr);
    } else if ((record = currentPairlaneNetwork(dm, name, r->role))) {
        __WiFiDeviceManagerSetAddNetwork(&startedSet(dm), record.get());
    }
    if (r->callback) r->callback(dm, name, status, record.get(), nullptr, r->context);
}

// The device logs a stop it could not queue; the requester still hears once.
void stopNotQueued(WiFiDeviceManager* dm, String* name, int32_t err, StopRequest* r) {
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unable to stop network (%d). deviceManager=%p\n", err,
                                  static_cast<const void*>(dm));
    networkStopped(dm->device.get(), name, err, r);
}

// Step 6 of a Pairlane start: the first client brings the session up.
int32_t requestPairlaneBringup(WiFiDeviceManager* dm, String* name, StartRequest** request) {
    const char* fn = "__WiFiDeviceManagerRequestPairlaneBringup";
    if (!WiFiDeviceGetPairlaneAvailability(dm->device.get(), name)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unable to bring up Pairlane, interface not available.\n", fn);
        return kWiFiDeviceErrorNotPowered;
    }
    auto* r = *request;
    r->role = 4;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: hosting Pairlane session. Aborting auto-join\n", fn);
    WiFiDeviceManagerAbortAutoJoin(dm);
    const int32_t err = WiFiDeviceStartPairlaneAsync(dm->device.get(), name, nullptr, pairlaneStarted, r);
    if (err != 0) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: error bringing up Pairlane session. Re-enabling auto-join\n", fn);
        dm->autoJoinTrigger = 10;
        WiFiDeviceManagerTriggerAutoJoin(dm, 2);
        return err;
    }
    *request = nullptr; // the device's now
    return 0;
}

} // namespace

// ---- Dispatch by role -----------------------------------------------------------------------

int32_t WiFiDeviceManagerStartNetwork(WiFiDeviceManager* dm, const String* interfaceName, int32_t role,
                                      const prim::Dictionary* properties,
                                      WiFiDeviceManagerStartNetworkCompletion completion, void* context) {
    switch (role) {
    case 1: return WiFiDeviceManagerStartTetheringNetwork(dm, interfaceName, properties, completion, context);
    case 2:
    case 3: return WiFiDeviceManagerStartWiFiDirectGroup(dm, interfaceName, properties, completion, context);
    case 4: return WiFiDeviceManagerStartPairlane(dm, interfaceName, nullptr, completion, context);
    default: return kWiFiDeviceErrorBadArgument;
    }
}

int32_t WiFiDeviceManagerStopNetwork(WiFiDeviceManager* dm, const String* interfaceName, WiFiNetwork* network,
                                     WiFiDeviceManagerStopNetworkCompletion completion, void* context) {
    auto* stored = dm && network ? __WiFiDeviceManagerSetMemberOf(dm->startedNetworks.get(), network) : nullptr;
    if (!stored) return kWiFiDeviceErrorBadArgument;
    // The role is the stored record's: a client's copy may carry none.
    if (!WiFiNetworkGetProperty(stored, kRoleKey)) return kWiFiDeviceErrorUnknown;
    switch (WiFiNetworkGetIntProperty(stored, kRoleKey)) {
    case 1: WiFiDeviceManagerStopTetheringNetwork(dm, interfaceName, stored, completion, context); return 0;
    case 2:
    case 3: WiFiDeviceManagerStopWiFiDirectGroup(dm, interfaceName, stored, completion, context); return 0;
    case 4: return WiFiDeviceManagerStopPairlane(dm, interfaceName, stored, completion, context);
    default: return kWiFiDeviceErrorBadArgument;
    }
}

int32_t WiFiDeviceManagerStopNetworks(WiFiDeviceManager* dm, const prim::Array* networks) {
    if (!dm || !networks) return 0;
    int32_t result = 0;
    for (const auto& item : *networks) {
        auto* network = dynamic_cast<WiFiNetwork*>(item.get());
        if (!network) continue;
        auto* name = WiFiNetworkGetIntProperty(network, kRoleKey) == 4
                         ? WiFiDeviceGetPairlaneInterfaceName(dm->device.get())
                         : WiFiDeviceManagerGetInterfaceName(dm);
        result = WiFiDeviceManagerStopNetwork(dm, name, network, nullptr, nullptr);
    }
    return result;
}

int32_t WiFiDeviceManagerRemoveHostedNetworks(WiFiDeviceManager* dm, const prim::Array* networks) {
    return WiFiDeviceManagerStopNetworks(dm, networks);
}

// ---- Tethering ---------------------------------------------------------------------------------

int32_t WiFiDeviceManagerStartTetheringNetwork(WiFiDeviceManager* dm, const String* interfaceName,
                                               const prim::Dictionary* properties,
                                               WiFiDeviceManagerStartNetworkCompletion completion, void* context) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    auto* r = newStartRequest(dm, completion, context, 1);
    if (!r) return kWiFiDeviceErrorNoMemory;
    WiFiDeviceManagerAbortAutoJoin(dm);
    dm->disassociationDisabled = true;
    r->properties = Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(properties));
    const int32_t err = WiFiDeviceStartNetworkTetheringAsync(dm->device.get(), interfaceName, properties,
                                                             tetheringStarted, r);
    if (err != 0) {
        delete r;
        (void)WiFiDeviceStopNetworkTetheringAsync(dm->device.get(), interfaceName, nullptr, nullptr);
        // Nothing is hosted: a later disassociation must not be ignored.
        dm->disassociationDisabled = false;
    }
    return err;
}

int32_t WiFiDeviceManagerStopTetheringNetwork(WiFiDeviceManager* dm, const String* interfaceName,
                                              WiFiNetwork* network, WiFiDeviceManagerStopNetworkCompletion completion,
                                              void* context) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    dm->disassociationDisabled = false;
    auto* name = const_cast<String*>(interfaceName);
    if (auto* r = newStopRequest(dm, network, completion, context)) {
        const int32_t err = WiFiDeviceStopNetworkTetheringAsync(dm->device.get(), interfaceName, networkStopped, r);
        if (err != 0) stopNotQueued(dm, name, err, r);
    } else {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unable to stop network (%d). deviceManager=%p\n",
                                      kWiFiDeviceErrorNoMemory, static_cast<const void*>(dm));
    }
    dm->autoJoinTrigger = 8;
    WiFiDeviceManagerTriggerAutoJoin(dm, 2);
    return 0;
}

// ---- Wi-Fi Direct groups ---------------------------------------------------------------------

int32_t WiFiDeviceManagerStartWiFiDirectGroup(WiFiDeviceManager* dm, const String* interfaceName,
                                              const prim::Dictionary* properties,
                                              WiFiDeviceManagerStartNetworkCompletion completion, void* context) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    auto* r = newStartRequest(dm, completion, context, 3);
    if (!r) return kWiFiDeviceErrorNoMemory;
    r->properties = Ref<prim::Dictionary>::retain(const_cast<prim::Dictionary*>(properties));
    const int32_t err =
        WiFiDeviceStartWiFiDirectGroupAsync(dm->device.get(), interfaceName, properties, groupStarted, r);
    if (err != 0) {
        WiFiDeviceManagerSubmitHostedNetworkMetric(dm, 15);
        delete r;
    }
    return err;
}

int32_t WiFiDeviceManagerStopWiFiDirectGroup(WiFiDeviceManager* dm, const String* interfaceName,
                                             WiFiNetwork* network, WiFiDeviceManagerStopNetworkCompletion completion,
                                             void* context) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    auto* name = const_cast<String*>(interfaceName);
    auto* r = newStopRequest(dm, network, completion, context);
    if (!r) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unable to stop network (%d). deviceManager=%p\n",
                                      kWiFiDeviceErrorNoMemory, static_cast<const void*>(dm));
        return 0;
    }
    const int32_t err = WiFiDeviceStopWiFiDirectGroup(dm->device.get(), name, networkStopped, r);
    if (err != 0) stopNotQueued(dm, name, err, r);
    return 0;
}

// ---- Pairlane ------------------------------------------------------------------------------------

int32_t WiFiDeviceManagerStartPairlane(WiFiDeviceManager* dm, const String* interfaceName, WiFiNetwork* network,
                                       WiFiDeviceManagerStartNetworkCompletion completion, void* context) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    auto name = Ref<String>::retain(const_cast<String*>(interfaceName));
    StartRequest* r = nullptr;
    const std::string ifText = nameText(name.get());
    auto fail = [&](int32_t err) {
        if (completion) completion(dm, name.get(), err, nullptr, nullptr, context);
        delete r;
        return err;
    };
    if (!WiFiDeviceGetPairlaneAvailability(dm->device.get(), interfaceName)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: unable to start Pairlane, interface not available.\n", ifText.c_str());
        return fail(kWiFiDeviceErrorNotPowered);
    }
    if (dm->thermalIndex == 0) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: unable to start Pairlane, thermal index (%d) is below disabled threshold (%d).\n",
                         ifText.c_str(), 0, 0);
        return fail(kWiFiDeviceManagerErrorPolicy);
    }
    if (dm->voltraClient && !WiFiDeviceManagerIsVoltraResourceAvailable(dm, 1)) {
        if (!(r = newStartRequest(dm, completion, context, 4))) return fail(kWiFiDeviceErrorNoMemory);
        r->interfaceName = name;
        r->network = Ref<WiFiNetwork>::retain(network);
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: Voltra is attached - checking for resource availability before starting Pairlane.\n",
                         ifText.c_str());
        const int32_t err = WiFiDeviceManagerRequestVoltraResource(dm, 1, r);
        if (err != 0) {
            // The budget refused to decide: no answer will consume the record.
            auto& pending = dm->voltraPendingRequests;
            std::erase_if(pending, [r](const auto& p) { return p.context == r; });
            WiFiLoggingPrint(kWiFiLogNotice, "%s: error bringing up Pairlane (=%d)\n", ifText.c_str(), err);
            return fail(err);
        }
        return 0;
    }
    if (WiFiDeviceManagerGetPairlaneSyncState(dm, interfaceName) != 0 && dm->hostingPairlaneSession != 0) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: Pairlane is already started. Refcount=%d. Invoking client network started callback.\n",
                         ifText.c_str(), int(dm->hostingPairlaneSession));
        // The requester hears after this call has returned, as from the device.
        __WiFiDeviceManagerPerformLater(dm, [self = Ref<WiFiDeviceManager>::retain(dm), name, completion, context] {
            auto current = currentPairlaneNetwork(self.get(), name.get());
            if (completion)
                completion(self.get(), name.get(), current ? 0 : kWiFiDeviceErrorNoMemory, current.get(), nullptr,
                           context);
        });
    } else {
        if (!(r = newStartRequest(dm, completion, context, 4))) return fail(kWiFiDeviceErrorNoMemory);
        r->network = Ref<WiFiNetwork>::retain(network);
        if (const int32_t err = requestPairlaneBringup(dm, name.get(), &r); err != 0) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: error bringing up Pairlane (=%d)\n", ifText.c_str(), err);
            return fail(err);
        }
    }
    ++dm->hostingPairlaneSession;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Pairlane refCount is now [%d].\n", ifText.c_str(), int(dm->hostingPairlaneSession));
    return 0;
}

void __WiFiDeviceManagerContinuePairlaneStart(WiFiDeviceManager* dm, void* context, bool admitted) {
    std::unique_ptr<StartRequest> r(static_cast<StartRequest*>(context));
    if (!r) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null request.\n", __func__);
        return;
    }
    if (!admitted) {
        if (r->callback) r->callback(dm, r->interfaceName.get(), -3906, nullptr, nullptr, r->context);
        return;
    }
    // Admitted now: the start runs again from the top with the same requester.
    (void)WiFiDeviceManagerStartPairlane(dm, r->interfaceName.get(), r->network.get(), r->callback, r->context);
}

int32_t WiFiDeviceManagerStopPairlane(WiFiDeviceManager* dm, const String* interfaceName, WiFiNetwork* network,
                                      WiFiDeviceManagerStopNetworkCompletion completion, void* context) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    auto* name = const_cast<String*>(interfaceName);
    const std::string ifText = nameText(name);
    int32_t result = kWiFiDeviceErrorBadArgument;
    if (dm->hostingPairlaneSession != 0) {
        --dm->hostingPairlaneSession;
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Pairlane refCount is now [%d].\n", ifText.c_str(),
                         int(dm->hostingPairlaneSession));
        result = 0;
        if (dm->hostingPairlaneSession == 0) {
            result = __WiFiDeviceManagerRequestPairlaneTeardown(dm, interfaceName, network, completion, context);
            if (result == 0) return 0; // the teardown completion answers
            WiFiLoggingPrint(kWiFiLogNotice, "%s: error tearing down Pairlane (=%d)\n", ifText.c_str(), result);
        }
    }
    if (completion) completion(dm, name, result, nullptr, context);
    return result;
}

void WiFiDeviceManagerPairlaneTeardownCallback(WiFiDevice* device, String* name, int32_t status, void* context) {
    auto* dm = static_cast<StopRequest*>(context)->deviceManager.get();
    auto keep = Ref<WiFiDeviceManager>::retain(dm);
    networkStopped(device, name, status, context);
    if (dm->voltraClient) WiFiDeviceManagerReleaseVoltraResource(dm);
}

int32_t __WiFiDeviceManagerRequestPairlaneTeardown(WiFiDeviceManager* dm, const String* interfaceName,
                                                   WiFiNetwork* network,
                                                   WiFiDeviceManagerStopNetworkCompletion completion, void* context) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    auto* r = newStopRequest(dm, network, completion, context);
    if (!r) return kWiFiDeviceErrorNoMemory;
    auto* name = const_cast<String*>(interfaceName);
    const int32_t err = WiFiDeviceStopPairlaneAsync(dm->device.get(), name, WiFiDeviceManagerPairlaneTeardownCallback, r);
    dm->autoJoinTrigger = 11;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: hosted Pairlane session is down. Triggering auto-join\n",
                     nameText(name).c_str());
    WiFiDeviceManagerTriggerAutoJoin(dm, 2);
    if (err != 0) delete r;
    return err;
}

int32_t WiFiDeviceManagerSetDeviceOverrides(WiFiDeviceManager* dm, const prim::Dictionary* overrides) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    auto value = overrides ? Ref<prim::Value>::retain(const_cast<prim::Dictionary*>(overrides))
                           : Ref<prim::Value>(prim::Dictionary::make());
    if (!value) return kWiFiDeviceErrorNoMemory;
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), "IO80211InterfaceDeviceOverrides",
                          value);
    return 0;
}

// A group start's failure ends the hosting session's metric with its result.
void WiFiDeviceManagerSubmitHostedNetworkMetric(WiFiDeviceManager* dm, int32_t result) {
    WiFiLoggingPrint(kWiFiLogNotice, "%s: hosted network result %d deviceManager=%p\n", __func__, result,
                     static_cast<const void*>(dm));
    __WiFiDeviceManagerRecordTHQSessionMetric(dm, 0, result, 0, 0);
}

prim::Array* WiFiDeviceManagerCopyStartedNetworks(const WiFiDeviceManager* dm) {
    if (!dm || !dm->startedNetworks || dm->startedNetworks->empty()) return nullptr;
    auto copy = prim::Array::make();
    for (const auto& n : *dm->startedNetworks) copy->append(n);
    return copy.detach();
}
