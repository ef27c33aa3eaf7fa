#include "wifi/daemon/wifi_device_association.h"

#include <atomic>

#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_metrics_hooks.h"
#include "wifi/daemon/wifi_network.h"
#include "wifi/daemon/wifi_virtual_interface.h"
#include "wifi/driverapi/corvex80211.h"
#include "wifi/driverapi/corvex80211_requests.h"

using namespace tessel;
using prim::Dictionary;
using prim::Ref;

namespace {

std::atomic<WiFiAssociationChangeObserver> gAssociationChangeObserver{nullptr};

} // namespace

void WiFiSetAssociationChangeObserver(WiFiAssociationChangeObserver observer) {
    gAssociationChangeObserver.store(observer);
}

void WiFiNotifyAssociationChange(bool associated, WiFiNetwork* network, uint32_t reason) {
    if (auto observer = gAssociationChangeObserver.load()) observer(associated, network, reason);
}

namespace {

double now() { return prim::Date::now()->secondsSinceReferenceDate(); }

void logUnknownInterface(const prim::String* name) {
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Unknown interface %@\n", name);
}

WiFiDeviceEAP* eapOf(WiFiDevice* device) {
    auto* object = device ? device->eap.get() : nullptr;
    return object && object->typeID() == WiFiDeviceEAPGetTypeID() ? static_cast<WiFiDeviceEAP*>(object) : nullptr;
}

// The head command, when it is an association the executor started.
bool associationExecuting(WiFiDevice* device) {
    if (!device->commandQueue) return false;
    void* payload = nullptr;
    WiFiDeviceCommandRecord head;
    size_t length = sizeof head;
    uint64_t sequence = 0;
    if (WiFiCommandQueuePeek(device->commandQueue.get(), &payload, &length, &sequence) != 0 || !payload ||
        length < sizeof head)
        return false;
    std::memcpy(&head, payload, sizeof head);
    return head.inProgress && head.kind == kWiFiDeviceCommandAssociation;
}

Ref<Dictionary> associationRequest(WiFiDevice* device, WiFiNetwork* network) {
    auto request = Ref<Dictionary>::adopt(WiFiNetworkCopyMutableRecord(network));
    if (!request) return nullptr;
    request->set("FT_ENABLED", WiFiDeviceIsFTCapable(device));
    request->set("80211W_ENABLED", WiFiDeviceIs80211wCapable(device));
    request->set("FAST_ENTERPRISE_NETWORK_SUPPORTED_DEVICE", WiFiDeviceIsFastEnterpriseCapable(device));
    request->set("DASHLINK_NETWORK", WiFiNetworkSupportsDashlink(network));
    return request;
}

} // namespace

void __WiFiDeviceResetCurrentNetworkCache(WiFiDevice* device) {
    if (!device) return;
    device->currentNetworkTime = 0;
    device->cachedCurrentNetwork = nullptr;
}

int32_t __WiFiDeviceMapDisassociationReason(int32_t reason) {
    static constexpr int32_t kCodes[19] = {9, 10, 10, 10, 10, 10, 9, 8, 5, 9, 6, 1, 7, 7, 8, 9, 9, 10, 3};
    return reason >= 0 && reason < 19 ? kCodes[reason] : 10;
}

// ---- Queuing -------------------------------------------------------------------------

int32_t WiFiDeviceAssociateAsyncWithCommand(WiFiDevice* device, const prim::String* interfaceName,
                                            WiFiNetwork* network, uint32_t reason,
                                            WiFiDeviceCommandAssociationCallback callback, void* context,
                                            uint64_t* commandId) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    device->associationReason = reason;
    if (network && WiFiNetworkIsWAPI(network) && !device->settings.wapiEnabled) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: WAPI support is disabled. Error connecting to %@ \n",
                                      __func__, WiFiNetworkGetSSID(network));
        return kWiFiDeviceErrorUnsupported;
    }
    if (interfaceName) interfaceName->retain();
    if (network) network->retain();
    const int32_t rc = __WiFiDeviceCommandEnqueueAssociation(device, interfaceName, {network, callback, context}, commandId);
    if (rc != 0) {
        if (interfaceName) interfaceName->release();
        if (network) network->release();
    }
    return rc;
}

int32_t WiFiDeviceAssociateAsync(WiFiDevice* device, const prim::String* interfaceName, WiFiNetwork* network,
                                 WiFiDeviceCommandAssociationCallback callback, void* context) {
    if (!device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null device\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    return WiFiDeviceAssociateAsyncWithCommand(device, interfaceName, network, 0, callback, context, nullptr);
}

// ---- Running kind 1 ------------------------------------------------------------------

int32_t __WiFiDeviceAssociateAsyncQueued(WiFiDevice* device, const WiFiDeviceCommandRecord& record) {
    auto* name = record.interfaceName;
    auto* network = record.association.network;
    device->link.queuedAssociation = {record.association.callback, record.association.context};
    WiFiLoggingPrint(kWiFiLogNotice, "Attempting Corvex80211AssociateAsync\n");
    int32_t status = 0;
    if (!network) {
        status = kWiFiDeviceErrorBadArgument;
    } else {
        auto* ssid = WiFiNetworkGetSSID(network);
        const bool needsPassword = WiFiNetworkRequiresPassword(network);
        if (!WiFiNetworkIsEAP(network)) {
            if (!needsPassword) {
                status = __WiFiDeviceAssociateWithPassword(device, name, network, nullptr,
                                                           __WiFiDeviceAssociationDoneCallback, nullptr);
            } else {
                auto password = Ref<prim::String>::adopt(WiFiNetworkCopyJoinPassword(network));
                if (!password) {
                    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "No password for %@ \n", ssid);
                    status = kCorvex80211ErrAuthParam;
                } else {
                    auto flags = WiFiNetworkGetProperty(network, "WEP_AUTH_Flags");
                    if (WiFiNetworkIsWPA(network)) {
                        WiFiLoggingPrint(kWiFiLogNotice, "Attempting to join WPA network: %@\n", ssid);
                    } else if (WiFiNetworkIsWEP(network) && flags) {
                        const int64_t f = WiFiNetworkGetIntProperty(network, "WEP_AUTH_Flags");
                        WiFiLoggingPrint(kWiFiLogNotice, "Attempting to join %s %s %s (0x%lx) WEP network: %@\n",
                                         (f & 1) ? "40 Bit" : "104 Bit", (f & 4) ? "Open" : "Shared",
                                         (f & 2) ? "Hashed" : "Unhashed", f, ssid);
                    } else if (WiFiNetworkIsWEP(network)) {
                        WiFiLoggingPrint(kWiFiLogNotice, "Attempting to join WEP network: %@\n", ssid);
                    } else {
                        WiFiLoggingPrint(kWiFiLogNotice, "Attempting to join: %@\n", ssid);
                    }
                    status = __WiFiDeviceAssociateWithPassword(device, name, network, password.get(),
                                                               __WiFiDeviceAssociationDoneCallback, nullptr);
                }
            }
        } else {
            bool ok = true;
            if (needsPassword && WiFiNetworkRequiresOneTimePassword(network)) {
                auto password = Ref<prim::String>::adopt(WiFiNetworkCopyJoinPassword(network));
                if (!password) {
                    WiFiLoggingPrintWithSystemLog(kWiFiLogError, "No password for one time password network %@ \n",
                                                  ssid);
                    status = kCorvex80211ErrAuthParam;
                    ok = false;
                }
            }
            if (ok) {
                WiFiLoggingPrint(kWiFiLogNotice, "Attempting to join EAP network: %@\n", ssid);
                auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, name));
                auto* eap = eapOf(device);
                const bool waitingForInput = eap && WiFiDeviceEAPGetState(eap) == kWiFiDeviceEAPStateUserInput;
                if ((current && !WiFiNetworkIsEqual(current.get(), network)) || !waitingForInput)
                    __WiFiDeviceDisassociate(device, name);
                status = eap ? WiFiDeviceEAPAssociate(eap, network) : kWiFiDeviceErrorUnknown;
            }
        }
    }
    if (status != 0) __WiFiDeviceDispatchQueuedAssociationEvent(device, name, network, nullptr, status);
    return status;
}

int32_t __WiFiDeviceAssociateWithPassword(WiFiDevice* device, prim::String* interfaceName, WiFiNetwork* network,
                                          const prim::String* password,
                                          WiFiDeviceCommandAssociationCallback completion, void* context) {
    if (!device || !network) return kWiFiDeviceErrorBadArgument;
    auto request = associationRequest(device, network);
    if (!request) return kWiFiDeviceErrorBadArgument;
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!target) {
        logUnknownInterface(interfaceName);
        return kWiFiDeviceErrorBadArgument;
    }
    int32_t rc;
    if (target != static_cast<prim::Object*>(device)) {
        rc = WiFiVirtualInterfaceAssociateAsync(static_cast<WiFiVirtualInterface*>(target), interfaceName,
                                                request.get(), password, true, completion, context);
    } else {
        device->link.driverAssociation = {completion, context};
        rc = WiFiDeviceRetryWhileBusy(
            [&] { return Corvex80211AssociateAsync(device->session, request.get(), password); });
        if (rc != 0) device->link.driverAssociation.clear();
    }
    __WiFiDeviceRecordLastSSIDInfo(device, network, 0);
    if (rc != 0) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to associate with %@: %d\n", WiFiNetworkGetSSID(network),
                                      rc);
        WiFiMetrics().submitAssociationFailure(device, rc, network);
    }
    return rc;
}

int32_t __WiFiDeviceAssociate(WiFiDevice* device, prim::String* interfaceName, WiFiNetwork* network,
                              WiFiDeviceCommandAssociationCallback completion, void* context) {
    return __WiFiDeviceAssociateWithPassword(device, interfaceName, network, nullptr, completion, context);
}

void __WiFiDeviceAssociationDoneCallback(WiFiDevice* device, prim::String* interfaceName, WiFiNetwork* network,
                                         Dictionary* report, int32_t error, void*) {
    __WiFiDeviceDispatchQueuedAssociationEvent(device, interfaceName, network, report, error);
}

void __WiFiDeviceDispatchQueuedAssociationEvent(WiFiDevice* device, prim::String* interfaceName,
                                                WiFiNetwork* network, Dictionary* report, int32_t error) {
    if (!device) return;
    auto keep = Ref<WiFiDevice>::retain(device);
    auto completion = device->link.queuedAssociation;
    // An EAP result after its command already ended (it waited for user
    // input) must not end whatever command runs now.
    const bool ownsHead = associationExecuting(device);
    WiFiLoggingPrint(kWiFiLogNotice, "Completed Corvex80211AssociateAsync (%d - 0x%X)\n", error,
                     static_cast<uint32_t>(error));
    if (!network || error != 0) {
        __WiFiDeviceResetCurrentNetworkCache(device);
        if (network)
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to join(%d - 0x%X): %@\n", error,
                                          static_cast<uint32_t>(error), WiFiNetworkGetSSID(network));
        else
            WiFiLoggingPrintWithSystemLog(kWiFiLogError, "Failed to join(%d - 0x%X)\n", error,
                                          static_cast<uint32_t>(error));
        if (error != 0) WiFiMetrics().submitAssociationFailure(device, error, network);
    } else {
        WiFiLoggingPrint(kWiFiLogNotice, "Joined: %@\n", WiFiNetworkGetSSID(network));
    }
    if (ownsHead) {
        device->link.queuedAssociation.clear();
        if (completion) completion.function(device, interfaceName, network, report, error, completion.context);
    }
    WiFiLoggingPrint(kWiFiLogNotice, "Calling OneStats function [AssocComplete] here: %s\n", __func__);
    WiFiMetrics().recordAssocStats(device, 2);
    __WiFiDeviceRecordLastSSIDInfo(device, network, error == 0 ? 1 : 0);
    if (ownsHead) WiFiDeviceCompleteCurrentCommand(device);
}

void __WiFiDeviceRecordLastSSIDInfo(WiFiDevice* device, WiFiNetwork* network, unsigned success) {
    if (!device || !network) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: %s is NULL\n", __func__, !device ? "Device" : "Network");
        return;
    }
    if (auto* ssid = WiFiNetworkGetSSIDData(network)) {
        device->settings.lastAttemptedSSID = prim::Data::make(ssid->vector());
        if (success == 1) device->settings.lastJoinedSSID = prim::Data::make(ssid->vector());
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network:%@ assocSuccess:%u \n", __func__, WiFiNetworkGetSSID(network),
                     success);
}

// ---- Leaving -------------------------------------------------------------------------

int32_t WiFiDeviceDisassociateAsync(WiFiDevice* device, const prim::String* interfaceName, uint32_t value,
                                    int32_t reason) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    device->lastDisassociationReason = reason;
    __WiFiDeviceResetCurrentNetworkCache(device);
    if (interfaceName) interfaceName->retain();
    const int32_t rc =
        __WiFiDeviceCommandEnqueue(device, kWiFiDeviceCommandDisassociation, interfaceName, value, 0, 0, nullptr);
    if (rc != 0 && interfaceName) interfaceName->release();
    return rc;
}

int32_t __WiFiDeviceDisassociate(WiFiDevice* device, const prim::String* interfaceName) {
    if (!device) return kWiFiDeviceErrorBadArgument;
    __WiFiDeviceResetCurrentNetworkCache(device);
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!target) {
        logUnknownInterface(interfaceName);
        return kWiFiDeviceErrorBadArgument;
    }
    if (target != static_cast<prim::Object*>(device))
        return WiFiVirtualInterfaceDisassociate(static_cast<WiFiVirtualInterface*>(target));
    auto reason = prim::dict({{"DISASSOC_REASON", __WiFiDeviceMapDisassociationReason(device->lastDisassociationReason)}});
    return WiFiDeviceRetryWhileBusy([&] { return Corvex80211DisassociateExt(device->session, reason.get()); });
}

// ---- Reading -------------------------------------------------------------------------

WiFiNetwork* WiFiDeviceCopyCurrentNetwork(WiFiDevice* device, const prim::String* interfaceName) {
    if (!device) return nullptr;
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!target) {
        logUnknownInterface(interfaceName);
        return nullptr;
    }
    Ref<Dictionary> answer;
    if (target != static_cast<prim::Object*>(device)) {
        Dictionary* raw = nullptr;
        if (WiFiVirtualInterfaceCopyCurrentNetwork(static_cast<WiFiVirtualInterface*>(target), &raw) != 0 || !raw) {
            if (raw) raw->release();
            return nullptr;
        }
        answer = Ref<Dictionary>::adopt(raw);
    } else {
        const double t = now();
        if (device->ipParamsInitialised && device->currentNetworkTime != 0 && t > device->currentNetworkTime &&
            t - device->currentNetworkTime < 1.0) {
            if (!device->cachedCurrentNetwork) return nullptr;
            answer = prim::cast<Dictionary>(device->cachedCurrentNetwork->deepCopy());
        } else {
            Dictionary* raw = nullptr;
            const int32_t rc = WiFiDeviceRetryWhileBusy([&] {
                if (raw) {
                    raw->release();
                    raw = nullptr;
                }
                return Corvex80211CopyCurrentNetwork(device->session, &raw);
            });
            auto read = Ref<Dictionary>::adopt(raw);
            device->cachedCurrentNetwork = read ? prim::cast<Dictionary>(read->deepCopy()) : nullptr;
            device->currentNetworkTime = now();
            if (rc != 0 || !read) return nullptr;
            answer = read;
        }
    }
    auto* network = WiFiNetworkCreate(nullptr, answer.get());
    if (network) WiFiNetworkSetProperty(network, "WiFiNetworkIsAutoJoined", prim::boolean(device->associationReason == 1).get());
    return network;
}

Dictionary* WiFiDeviceCopyDeauthInfo(WiFiDevice* device, const prim::String* interfaceName) {
    if (!device) return nullptr;
    auto* target = __WiFiDeviceVirtualInterfaceGet(device, interfaceName);
    if (!target) {
        WiFiLoggingPrint(kWiFiLogError, "Unknown interface %@\n", interfaceName);
        return nullptr;
    }
    prim::Value* raw = nullptr;
    int32_t rc;
    if (target != static_cast<prim::Object*>(device)) {
        rc = WiFiVirtualInterfaceCopyValue(static_cast<WiFiVirtualInterface*>(target), 29, &raw);
    } else {
        rc = WiFiDeviceRetryWhileBusy([&] {
            if (raw) {
                raw->release();
                raw = nullptr;
            }
            return Corvex80211GetValueCopy(device->session, 29, nullptr, &raw);
        });
    }
    auto value = Ref<prim::Value>::adopt(raw);
    if (rc != 0) return nullptr;
    return prim::cast<Dictionary>(value).detach();
}
