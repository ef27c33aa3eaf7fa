// System sleep and wake, the lock state, the no-networks soft error, and the
// two mitigations the soft-error service orders: a roam and a chip reset.
#include <cstdint>

#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

constexpr uint32_t kDeferralReasonBit0 = 1u;
constexpr uint32_t kAutoJoinTriggerDeferralTimer = 12; // AJDeferralTimer
constexpr int32_t kNetworkRolePairlane = 4;
constexpr uint8_t kBroadcastBSSID[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The hosted Pairlane session does not survive sleep.
void tearDownHostedPairlaneSession(WiFiDeviceManager* dm, WiFiNetwork* network) {
    const char* fn = "__WiFiDeviceManagerHostedPairlaneSessionTearDownApplier";
    auto* role = dynamic_cast<prim::Number*>(WiFiNetworkGetProperty(network, "networkRole"));
    if (!role) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null roleRef.\n", fn);
        return;
    }
    if (static_cast<int32_t>(role->int64Value()) != kNetworkRolePairlane) return;
    (void)__WiFiDeviceManagerRequestPairlaneTeardown(dm, WiFiDeviceGetPairlaneInterfaceName(dm->device.get()), network,
                                                     nullptr, nullptr);
}

bool checkMitigationTarget(WiFiDeviceManager* dm, const char* fn) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager is NULL\n", fn);
        return false;
    }
    if (!dm->device) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: manager->device is NULL\n", fn);
        return false;
    }
    return true;
}

bool isLocked(const prim::Value* lockState) {
    if (auto* n = dynamic_cast<const prim::Number*>(lockState)) return n->doubleValue() != 0;
    if (auto* b = dynamic_cast<const prim::Boolean*>(lockState)) return b->value();
    return false;
}

} // namespace

int32_t WiFiDeviceManagerSetSystemWakeState(WiFiDeviceManager* dm, bool awake, const prim::Value* wakeReason) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    if (!awake) {
        if (dm->hostingPairlaneSession && dm->startedNetworks && !dm->startedNetworks->empty()) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: system is going to sleep. Tearing down hosted Pairlane session.\n",
                             __func__);
            dm->hostingPairlaneSession = 0;
            // The teardown may change the list: walk a copy.
            auto started = Ref<prim::Array>::adopt(WiFiDeviceManagerCopyStartedNetworks(dm));
            for (size_t i = 0; started && i < started->size(); ++i)
                if (auto network = started->get<WiFiNetwork>(i)) tearDownHostedPairlaneSession(dm, network.get());
        }
        const bool hadBit0 = (dm->autoJoinDeferralReasons & kDeferralReasonBit0) != 0;
        dm->autoJoinDeferralReasons &= ~kDeferralReasonBit0;
        if (dm->autoJoinDeferralReasons == 0) {
            WiFiDeviceArmTimer(dm->autoJoinDeferralTimer, kWiFiDeviceTimerNever);
            WiFiLoggingPrint(kWiFiLogNotice, "Auto-join deferral canceled.\n");
            if (hadBit0) {
                dm->autoJoinTrigger = kAutoJoinTriggerDeferralTimer;
                WiFiDeviceManagerTriggerAutoJoin(dm, 2);
            }
        }
    } else if (!wakeReason) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null wakeReason.\n", "__WiFiDeviceManagerSystemWokenForAutoUnlock");
    }
    return WiFiLQAMgrSetSystemWakeState(dm->lqaManager.get(), awake);
}

int32_t WiFiDeviceManagerLockStateDidChange(WiFiDeviceManager* dm, const prim::Value* lockState) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    const bool locked = isLocked(lockState);
    WiFiLoggingPrint(kWiFiLogError, "%s: is locked ? %llu\n", __func__, static_cast<unsigned long long>(locked));
    if (dm->power != 1) {
        WiFiLoggingPrint(kWiFiLogNotice, "MIMO Power Save Configuration cancelled because device is not powered.\n");
        return 0;
    }
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm),
                          "IO80211InterfaceMIMOPowerSaveParams", prim::dict({{"IO80211InterfaceRadioMODE", !locked}}));
    return 0;
}

void WiFiDeviceManagerNoNetworksFoundNotification(WiFiDeviceManager* dm, int32_t /*eventType*/) {
    if (!dm) return;
    // Associated as the driver says, or still on the network of the last
    // link-up while its link-down is on its way.
    auto current =
        Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, WiFiDeviceGetBSDName(dm->device.get())));
    if (current || dm->currentNetwork) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: associated, not reporting no network soft-error\n", __func__);
        return;
    }
    __WiFiDeviceManagerSendSoftError(dm, __func__, kWiFiSoftErrorEventUserTriggeredScanWithNoResults, nullptr);
}

void WiFiDeviceManagerSetRoam(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    if (!checkMitigationTarget(dm, fn)) return;
    auto request = prim::Dictionary::make();
    if (!request) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: bssidInfo allocation failed!\n", fn);
        return;
    }
    Ref<prim::Data> bssid;
    bool multiAP = false;
    if (!dm->currentNetwork) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: currentNetwork is NULL\n", fn);
        bssid = prim::Data::make(kBroadcastBSSID, sizeof kBroadcastBSSID);
    } else {
        auto* known = __WiFiDeviceManagerSetMemberOf(dm->broadcastNetworks.get(), dm->currentNetwork.get());
        if (known && WiFiNetworkIsMultiAP(known)) {
            multiAP = true;
            WiFiLoggingPrint(kWiFiLogNotice, "Detected multiAP environment for %@\n", WiFiNetworkGetSSID(known));
            bssid = prim::Data::make(kBroadcastBSSID, sizeof kBroadcastBSSID);
        } else {
            bssid = Ref<prim::Data>::adopt(WiFiNetworkCopyBSSIDData(dm->currentNetwork.get()));
        }
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: isMultiAP:%u\n", fn, unsigned(multiAP));
    if (!bssid) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: bssidDataRef is NULL\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: bssidDataRef:%@\n", fn, bssid.get());
    request->set("BSSID", bssid);
    (void)WiFiDeviceSetRoam(dm->device.get(), request.get());
}

void WiFiDeviceManagerResetChip(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    if (!checkMitigationTarget(dm, fn)) return;
    auto reason = prim::str("SoftErrorTriggeredChipReset");
    auto request = prim::dict({{"CHIP_RESET_TRIGGER", reason}});
    if (!request) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: resetTriggerInfo allocation failed!\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: Calling ChipREset with reason:%@\n", fn, reason.get());
    (void)WiFiDeviceChipReset(dm->device.get(), request.get());
}
