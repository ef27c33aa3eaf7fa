// Client scans and joins on one interface: the refusals, the join's policy
// check, keeping or leaving the current link, and what a finished join
// clears and publishes (blacklists, interface rank, network type).
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/netstate/netstate.h"
#include "wifi/daemon/devicemanager/autojoin/wifi_autojoin.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_command_queue.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_eap.h"
#include "wifi/daemon/wifi_device_events.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_scan.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_manager_hooks.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// The join-reason word (the reason's bit, 0x10000 for a disabled network,
// 0x200000 for a delayed auto-join, the problematic-state reason bits) is
// the device layer's: its link-up hands it to the link-change metric and
// clears it.
uint32_t& joinReasonWord() { return *WiFiDeviceLinkUpFlagsWord(); }

uint32_t reasonMetricBit(int32_t reason) {
    switch (reason) {
    case kWiFiAssociationReasonClient: return 0x80000;
    case kWiFiAssociationReasonUserForced: return 0x40000;
    case kWiFiAssociationReasonHomeNetwork: return 0x20000;
    default: return 0x100000;
    }
}

constexpr int32_t kCriticalPhaseBusy = 16;
constexpr int32_t kMaxDashlinkDwellMs = 40;
constexpr int32_t kWeakJoinRssi = -75;
constexpr int32_t kAutoJoinStateWaitingForUserInput = 14;

// The failures of this file go to the system log too.
void logError(const char* format, const char* function) {
    WiFiLoggingPrintWithSystemLog(kWiFiLogError, (std::string(format) + "\n").c_str(), function);
}

bool isTrue(const prim::Value* value) {
    auto* flag = dynamic_cast<const prim::Boolean*>(value);
    return flag && flag->value();
}


// The scan's context: the command owns the block (malloc): the completion
// frees it, and so does a cancellation.
struct ScanRequest {
    WiFiDeviceManager* deviceManager;
    WiFiDeviceManagerScanCompletion completion;
    void* context;
};

void WiFiDeviceManagerClientScanCallback(WiFiDevice*, prim::String* name, prim::Array* results, int32_t error,
                                         void* context) {
    auto* request = static_cast<ScanRequest*>(context);
    if (!request) {
        logError("%s: null scanData", __func__);
        return;
    }
    ScanRequest copy = *request;
    std::free(request);
    if (copy.completion) copy.completion(copy.deviceManager, name, results, error, copy.context);
}

bool isPolicyCompliant(WiFiDeviceManager* dm, WiFiNetwork* network) {
    const auto* policies = dm->policies.get();
    if (!network || !policies || policies->empty()) return true;
    auto* uuid = dynamic_cast<prim::String*>(WiFiNetworkGetProperty(network, "PolicyUUID"));
    bool compliant = true;
    for (const auto& item : *policies) {
        auto* policy = dynamic_cast<const WiFiPolicy*>(item.get());
        if (!policy || WiFiPolicyGetType(policy) != 1) continue;
        if (!uuid) {
            compliant = false;
            break;
        }
        auto* policyUUID = WiFiPolicyGetUUID(policy);
        if (policyUUID && uuid->isEqual(*policyUUID) && !WiFiNetworkIsCarrierBundleBased(network)) {
            compliant = true;
            break;
        }
        compliant = false;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: network %@ is %scompliant with the active policies!\n", __func__,
                     WiFiNetworkGetSSID(network), compliant ? "" : "NOT ");
    return compliant;
}


// The client's name when the join came from a client record (only client
// joins carry one as their context).
prim::String* clientNameOf(void* context, int32_t reason) {
    if (reason != kWiFiAssociationReasonClient || !context) return nullptr;
    return WiFiManagerCalls().clientName(static_cast<WiFiClient*>(context));
}

bool isPreferencesClient(void* context, int32_t reason) {
    auto* name = clientNameOf(context, reason);
    return name && name->value() == "Preferences";
}

bool isUserSwitchClient(void* context, int32_t reason) {
    if (reason != kWiFiAssociationReasonClient || !context) return false;
    auto* client = static_cast<WiFiClient*>(context);
    return WiFiManagerCalls().clientIsPreferences(client) || WiFiManagerCalls().clientIsTestTool(client);
}

int32_t rssiOf(const WiFiNetwork* network) {
    auto* rssi = dynamic_cast<prim::Number*>(WiFiNetworkGetProperty(network, "RSSI"));
    return rssi ? static_cast<int32_t>(rssi->int64Value()) : 0;
}

// The first known record equal to the network: visible, hidden, then
// switched off.
WiFiNetwork* findKnown(const WiFiDeviceManager* dm, const WiFiNetwork* network) {
    for (const auto* list : {dm->broadcastNetworks.get(), dm->directedNetworks.get(), dm->disabledNetworks.get()})
        if (auto* known = __WiFiDeviceManagerSetMemberOf(list, network)) return known;
    return nullptr;
}

void considerDelayedAutoJoin(WiFiDeviceManager* dm, WiFiNetwork* network, void* context, int32_t reason,
                             bool wasAssociated) {
    const char* fn = "WiFiDeviceManagerAssociateAsync";
    const int32_t rssi = rssiOf(network);
    if (WiFiNetworkIsCorvexPersonalHotspot(network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: not considering personal hotspot network %@ for delayed auto-join\n", fn,
                         WiFiNetworkGetSSID(network));
        return;
    }
    if (__WiFiDeviceManagerIsNetworkAutoJoinBlackListedDueToTriggeredDisconnect(dm, network) || rssi < kWeakJoinRssi) {
        WiFiLoggingPrint(kWiFiLogNotice,
                         "%s: joining weak/trigger-disconnected network at %d, not considering for slow auto-join\n", fn,
                         rssi);
        return;
    }
    const bool preferences = isPreferencesClient(context, reason);
    if (!WiFiNetworkIsEnabled(network)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Network not enabled!. Requested association by Preferences:%u\n", fn,
                         preferences ? 1u : 0u);
        return;
    }
    const char* known = "__WiFiDeviceManagerIsNetworkKnown";
    if (!context) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Client is NULL!\n", known);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Client is %@\n", known, clientNameOf(context, reason));
    if (!preferences) return;
    WiFiNetwork* found = __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), network);
    if (!found) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network not in known broadcast list\n", known);
        found = __WiFiDeviceManagerSetMemberOf(dm->directedNetworks.get(), network);
        if (!found) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s:network not in known directed list\n", known);
            return;
        }
    }
    if (!found) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network is NULL!\n", known);
        return;
    }
    if (__WiFiDeviceManagerKnownNetworkSuitabilityCheck(dm, found, false) != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: network NOT suitable for AutoJoin\n", known);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Network is Known and is Suitable for AutoJoin\n", known);
    if (wasAssociated) return;
    joinReasonWord() |= 0x200000;
    __WiFiDeviceManagerPerformLater(dm, [keep = Ref<WiFiDeviceManager>::retain(dm)] {
        __WiFiDeviceManagerDelayedAutoJoinNotification(keep.get());
    });
}

void __WiFiDeviceManagerClientAssociateCallback(WiFiDevice* device, prim::String* name, WiFiNetwork* network,
                                                prim::Dictionary* result, int32_t error, void* context) {
    std::unique_ptr<WiFiDeviceManagerAssociationRequest> request(
        static_cast<WiFiDeviceManagerAssociationRequest*>(context));
    if (!request || !request->deviceManager) return; // the manager went away first
    auto* dm = request->deviceManager;
    __WiFiDeviceManagerForgetAssociation(dm, request.get());
    dm->autoJoinCommandId = 0; // no longer withdrawable
    if (network && error == 0) {
        dm->currentNetwork = Ref<WiFiNetwork>::retain(network);
        __WiFiDeviceManagerManageProblematicNetworks(dm, network, false, 0, 0);
        if (!dm->blacklistingDisabled) __WiFiDeviceManagerSetRemoveNetwork(dm->userCanceledNetworks.get(), network);
        __WiFiDeviceManagerManageBGScanBlackListNetwork(dm, network, false, 0, 0, nullptr);
        WiFiLoggingPrint(kWiFiLogNotice, "%s: joined %@, reason type %d\n", __func__, WiFiNetworkGetSSID(network),
                         request->reason);
        __WiFiDeviceManagerIngestScanResultsForJoin(dm, network);
        __WiFiDeviceManagerManageMissingPasswordList(dm, network, false);
        if (request->leftNetwork) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: update scores for user switched to %@, and left %@\n", __func__,
                             WiFiNetworkGetSSID(network), WiFiNetworkGetSSID(request->leftNetwork.get()));
            if (dm->networkStore) dm->networkStore->userSwitchedToNetworkLeavingNetwork(network, request->leftNetwork.get());
            dm->userForced = true;
        }
        WiFiDeviceManagerSetHomeNetwork(dm, network);
        if (request->reason == kWiFiAssociationReasonUserForced) dm->userForced = true;
        __WiFiDeviceManagerSetInterfaceRank(dm, network);
        __WiFiDeviceManagerUpdateDynamicStoreNetworkEntry(dm, network);
        __WiFiDeviceManagerPerformDidAssociate(dm, network);
    }
    // Failed joins too: the place's type is learnt wherever a join was tried.
    __WiFiDeviceManagerAsyncQueryLOITypeForLatestLocation(dm, network);
    if (request->completion) request->completion(dm, name, network, result, error, request->context);
    if (error != 0 && dm->autoJoinState != kAutoJoinStateWaitingForUserInput) {
        dm->autoJoinTrigger = 7;
        WiFiDeviceManagerTriggerAutoJoin(dm, 2);
    }
    (void)device;
}

} // namespace

bool __WiFiDeviceManagerSetContainsNetwork(const prim::Array* set, const WiFiNetwork* network) {
    return WiFiNetworkGetIndexOfEqualInArray(set, network) >= 0;
}

void __WiFiDeviceManagerSetRemoveNetwork(prim::Array* set, const WiFiNetwork* network) {
    // A namesake of other security is another network: it stays.
    for (long i = WiFiNetworkGetIndexOfEqualInArray(set, network); i >= 0;
         i = WiFiNetworkGetIndexOfEqualInArray(set, network, static_cast<size_t>(i)))
        set->removeAt(static_cast<size_t>(i));
}

WiFiNetwork* __WiFiDeviceManagerSetMemberOf(const prim::Array* set, const WiFiNetwork* network) {
    const long i = WiFiNetworkGetIndexOfEqualInArray(set, network);
    return i >= 0 ? WiFiNetworkFromValue(set->at(size_t(i)).get()) : nullptr;
}

std::string __WiFiDeviceManagerSetSSIDText(const prim::Array* set) {
    std::string text;
    if (set)
        for (const auto& item : *set)
            if (auto* n = dynamic_cast<WiFiNetwork*>(item.get()))
                if (auto* ssid = WiFiNetworkGetSSID(n)) text += ssid->value() + " ";
    return text;
}

void __WiFiDeviceManagerSetAddNetwork(prim::Array* set, WiFiNetwork* network) {
    if (set && network && !__WiFiDeviceManagerSetContainsNetwork(set, network))
        set->append(Ref<WiFiNetwork>::retain(network));
}

bool __WiFiDeviceManagerIsHostingPairlaneSession(WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
        return false;
    }
    if (!dm->hostingPairlaneSession) return false;
    auto* device = dm->device.get();
    uint32_t schedule = 0;
    if (!WiFiDeviceGetPairlaneSyncState(device, WiFiDeviceGetPairlaneInterfaceName(device), &schedule)) return false;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: skeind is hosting Pairlane session.\n", __func__);
    return true;
}

bool __WiFiDeviceManagerIsAutoJoinDeferred(const WiFiDeviceManager* dm) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
        return false;
    }
    if (!dm->autoJoinDeferralReasons) return false;
    WiFiLoggingPrint(kWiFiLogNotice, "Auto-join has been deferred for %f seconds with reasons=0x%x\n",
                     prim::Date::now()->secondsSinceReferenceDate() - dm->autoJoinDeferralDate, dm->autoJoinDeferralReasons);
    return true;
}

int32_t WiFiDeviceManagerScanAsync(WiFiDeviceManager* dm, const prim::String* interfaceName,
                                   const prim::Dictionary* request, WiFiDeviceManagerScanCompletion completion,
                                   void* context) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    if (dm->inCriticalPhase) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Will not queue scan request - critical phase is ON\n", __func__);
        return kCriticalPhaseBusy;
    }
    if (__WiFiDeviceManagerIsHostingPairlaneSession(dm)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Will not queue scan request - hosting Pairlane session\n", __func__);
        return kCriticalPhaseBusy;
    }
    if (__WiFiDeviceManagerIsAutoJoinDeferred(dm)) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: Will not queue scan request - in autojoin deferral period\n", __func__);
        return kCriticalPhaseBusy;
    }
    auto* record = static_cast<ScanRequest*>(std::malloc(sizeof(ScanRequest)));
    if (!record) {
        logError("%s: null scanData", __func__);
        return 12;
    }
    *record = {dm, completion, context};
    // An in-car session keeps its audio: short dwells only. The caller's
    // request is left as it is; the capped copy goes to the device.
    Ref<prim::Dictionary> capped;
    if (dm->currentNetworkIsDashlink && request)
        if (auto dwell = request->getInt("SCAN_DWELL_TIME"); dwell && *dwell > kMaxDashlinkDwellMs) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: Reducing dwell time from %d to %d\n", __func__,
                             static_cast<int32_t>(*dwell), kMaxDashlinkDwellMs);
            capped = prim::cast<prim::Dictionary>(request->deepCopy());
            capped->set("SCAN_DWELL_TIME", prim::num(kMaxDashlinkDwellMs));
            request = capped.get();
        }
    const int32_t err =
        WiFiDeviceScanAsync(dm->device.get(), interfaceName, request, WiFiDeviceManagerClientScanCallback, record);
    if (err) std::free(record);
    return err;
}

int32_t WiFiDeviceManagerAssociateAsync(WiFiDeviceManager* dm, const prim::String* interfaceName,
                                        WiFiNetwork* network, WiFiDeviceManagerAssociationCompletion completion,
                                        void* context, int32_t reason) {
    if (!dm) {
        WiFiLoggingPrintWithSystemLog(kWiFiLogError, "%s: failed to join %@, null manager\n", __func__,
                                      network ? WiFiNetworkGetSSID(network) : nullptr);
        return kWiFiDeviceErrorBadArgument;
    }
    // Nothing to join: refused before anything changes.
    auto* ssid = network ? WiFiNetworkGetSSID(network) : nullptr;
    if (!ssid || ssid->value().empty()) {
        WiFiLoggingPrint(kWiFiLogError, "%s: no SSID to join\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    WiFiDeviceManagerFixAndIngestShareableNetworkIfNecessary(network);
    joinReasonWord() = reasonMetricBit(reason);
    if (!isPolicyCompliant(dm, network)) {
        // Told twice: by the result and, later on the run loop, by the
        // requester's callback (no network), so a requester that waits for
        // its callback hears of the refusal. Requesters keep their hold for
        // that callback.
        auto name = Ref<prim::String>::retain(const_cast<prim::String*>(interfaceName));
        __WiFiDeviceManagerPerformLater(dm, [keep = Ref<WiFiDeviceManager>::retain(dm), name, completion, context] {
            if (completion)
                completion(keep.get(), name.get(), nullptr, nullptr, kWiFiDeviceManagerErrorPolicy, context);
        });
        return kWiFiDeviceManagerErrorPolicy;
    }
    if (!WiFiNetworkIsEnabled(network)) joinReasonWord() |= 0x10000;
    if (isPreferencesClient(context, reason) && dm->problematicNetworks)
        for (const auto& item : *dm->problematicNetworks) {
            auto* member = dynamic_cast<WiFiNetwork*>(item.get());
            if (!member || !WiFiNetworkIsEqual(member, network)) continue;
            int32_t probReason = 0;
            if (!__WiFiDeviceManagerIsNetworkProblematic(member, &probReason)) continue;
            joinReasonWord() |= 1u << probReason;
            ++dm->userJoinedProblematicCount;
        }

    auto* device = dm->device.get();
    auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, interfaceName));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: current %@, assoc %@, reason %d\n", __func__,
                     current ? WiFiNetworkGetSSID(current.get()) : nullptr, WiFiNetworkGetSSID(network), reason);
    if (dm->autoJoinState != kAutoJoinStateWaitingForUserInput) WiFiDeviceManagerAbortAutoJoin(dm);

    Ref<WiFiNetwork> left;
    const bool sameSSID = current && WiFiNetworkGetSSID(current.get()) &&
                          WiFiNetworkGetSSID(current.get())->isEqual(*WiFiNetworkGetSSID(network));
    if (sameSSID && (WiFiNetworkIsEAP(network) || WiFiNetworkSupportsDashlink(network))) {
        if (WiFiNetworkSupportsDashlink(current.get()) && WiFiNetworkGetProperty(network, "JOINING_FROM_UI")) {
            // Already on it: the requester gets the current network, and the
            // in-car network is made usable as a primary interface again.
            auto name = Ref<prim::String>::retain(const_cast<prim::String*>(interfaceName));
            __WiFiDeviceManagerPerformLater(dm, [keep = Ref<WiFiDeviceManager>::retain(dm), name, joined = current, completion, context] {
                if (completion) completion(keep.get(), name.get(), joined.get(), nullptr, 0, context);
            });
            __WiFiDeviceManagerSetInterfaceRank(dm, nullptr);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: joining from UI. Setting interface rank %s\n", __func__,
                             kWiFiInterfaceRankDefault);
            __WiFiDeviceManagerUpdateDynamicStoreNetworkEntry(dm, current.get());
            return 0;
        }
        WiFiLoggingPrint(kWiFiLogNotice, "Same SSID %@ and EAP network. Skip disassociation.\n",
                         WiFiNetworkGetSSID(current.get()));
    } else {
        if (reason == kWiFiAssociationReasonClient && current && !sameSSID && isUserSwitchClient(context, reason)) {
            const int32_t lastRssi = WiFiDeviceGetRSSI(device);
            WiFiLoggingPrint(kWiFiLogNotice, "%s: user switching to %@(%d), leaving %@(%d) \n", __func__,
                             WiFiNetworkGetSSID(network), rssiOf(network), WiFiNetworkGetSSID(current.get()),
                             lastRssi);
            if (dm->signalStrengthThreshold < lastRssi) left = current;
        }
        WiFiDeviceDisassociateAsync(device, interfaceName, 0, kWiFiAssociationReasonClient);
    }

    auto* request = new WiFiDeviceManagerAssociationRequest;
    request->deviceManager = dm;
    request->completion = completion;
    request->context = context;
    request->leftNetwork = left;
    request->reason = reason;

    void* slotContext = nullptr;
    if (auto fn = WiFiDeviceManagerGetCallback<WiFiDeviceManagerCallbackKind::WillAssociate>(dm, &slotContext))
        fn(dm, device, network, slotContext);
    if (dm->noiManager) dm->noiManager->asyncTrackNetworksOfInterest(true);
    const bool wasAssociated = current != nullptr;
    current = nullptr;
    WiFiLoggingPrint(kWiFiLogNotice, "OneStats function [AssocStart]: %s\n", __func__);
    WiFiMetricsOneStatsRecordAssocStats(device, 1);
    considerDelayedAutoJoin(dm, network, context, reason, wasAssociated);

    uint64_t id = 0;
    const int32_t err = WiFiDeviceAssociateAsyncWithCommand(device, interfaceName, network, static_cast<uint32_t>(reason),
                                                            __WiFiDeviceManagerClientAssociateCallback, request, &id);
    if (err) {
        delete request;
        return err;
    }
    request->commandId = id;
    dm->pendingAssociations.push_back(request);
    dm->autoJoinCommandId = id;
    return 0;
}


void WiFiDeviceManagerRequestDisassociation(WiFiDeviceManager* dm) {
    if (dm) WiFiDeviceManagerDisassociate(dm, dm->device.get(), 7);
}

prim::Dictionary* WiFiDeviceManagerCopyInterfaceStateInfo(WiFiDeviceManager* dm, const prim::String* interfaceName) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
        return nullptr;
    }
    return WiFiDeviceCopyInterfaceStateInfo(dm->device.get(), interfaceName);
}

WiFiNetwork* WiFiDeviceManagerCopyMatchingKnownNetwork(const WiFiDeviceManager* dm, const WiFiNetwork* network) {
    if (!dm || !network) return nullptr;
    auto* known = findKnown(dm, network);
    if (!known) return nullptr;
    auto* copy = WiFiNetworkCreateCopy(nullptr, known);
    if (copy) WiFiNetworkMerge(copy, network);
    return copy;
}

void __WiFiDeviceManagerSetInterfaceRank(WiFiDeviceManager* dm, const WiFiNetwork* network) {
    if (!dm || !dm->networkInterface) {
        logError("%s: netif is NULL!!!", __func__);
        return;
    }
    dm->interworkingInternetAccess = nullptr;
    const char* rank = kWiFiInterfaceRankDefault;
    auto match = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMatchingKnownNetwork(dm, network));
    if (match) {
        const int kind = WiFiNetworkGetKind(match.get());
        if (kind == 1 || kind == 2) {
            auto* ie = dynamic_cast<prim::Dictionary*>(WiFiNetworkGetProperty(network, "11U_INTERWORKING_IE"));
            if (auto access = ie ? ie->get("INTERWORKING_ACCESS_INTERNET") : nullptr) {
                dm->interworkingInternetAccess = access;
                WiFiLoggingPrint(kWiFiLogNotice, "%s: internetAccess bit %s\n", __func__,
                                 isTrue(access.get()) ? "SET" : "ZERO");
            }
        }
        if (kind == 1 || (kind == 2 && dm->interworkingInternetAccess && !isTrue(dm->interworkingInternetAccess.get())))
            rank = kWiFiInterfaceRankNever;
    }
    __WiFiDeviceManagerSetPrimaryRank(dm, rank, __func__);
}

void __WiFiDeviceManagerSetPrimaryRank(WiFiDeviceManager* dm, const char* rank, const char* caller) {
    if (dm->dynamicStore && dm->networkInterface)
        (void)dm->dynamicStore->setValue(netstate::networkInterfaceEntityKey(netstate::kDomainState,
                                                                             dm->networkInterface->view(),
                                                                             kWiFiInterfaceRankEntity),
                                         prim::dict({{kWiFiInterfaceRankKey, rank}}));
    WiFiLoggingPrint(kWiFiLogNotice, "%s: setting interface rank %s\n", caller, rank);
}

int32_t __WiFiDeviceManagerUpdateDynamicStoreNetworkEntry(WiFiDeviceManager* dm, const WiFiNetwork* network) {
    const char* fn = __func__;
    if (!dm) return logError("%s: manager is NULL", fn), 0;
    if (!dm->networkInterface) return logError("%s: netif is NULL", fn), 0;
    if (!dm->dynamicStore) return logError("%s: dynamicStoreRef is NULL", fn), 0;
    if (!network) return logError("%s: network is NULL", fn), 0;
    auto match = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyMatchingKnownNetwork(dm, network));
    if (!match) return logError("%s: no matching known network", fn), 0;
    auto* name = WiFiDeviceGetBSDName(dm->device.get());
    if (!name) return logError("%s: interfaceName is NULL.", fn), 0;
    const int kind = WiFiNetworkGetKind(match.get());
    const std::string key = netstate::networkInterfaceEntityKey(netstate::kDomainState, name->view(), "Quayside");
    Ref<prim::Dictionary> config;
    if (auto value = dm->dynamicStore->copyValue(key); value.ok()) config = prim::cast<prim::Dictionary>(*value);
    if (!config) return logError("%s: config is NULL.", fn), 0;
    const int64_t stored = config->getInt("WiFiNetworkType").value_or(0);
    if (stored == kind) return 0;
    WiFiLoggingPrint(kWiFiLogNotice, "%s: update the network type from %d to %d\n", fn, static_cast<int>(stored), kind);
    auto updated = prim::cast<prim::Dictionary>(config->deepCopy());
    if (!updated) return logError("%s: newConfig is NULL", fn), 0;
    updated->set("WiFiNetworkType", prim::num(kind));
    (void)dm->dynamicStore->setValue(key, updated);
    return 0;
}
