// What the manager pushes into each device manager about the phone's
// situation: the thermal index (the one input with a decision of its own:
// at 0 Wi-Fi may not be used), calls and in-car sessions from application
// policies, link-quality inputs for the link-quality manager, and driver
// settings written on the interface.
#include <string>

#include "platform/devicetraits/devicetraits.h"
#include "wifi/daemon/devicemanager/wifi_device_manager.h"
#include "wifi/daemon/wifi_device_association.h"
#include "wifi/daemon/wifi_device_hosted.h"
#include "wifi/daemon/wifi_device_settings.h"
#include "wifi/daemon/wifi_logging.h"
#include "wifi/daemon/metrics/wifi_metrics.h"
#include "wifi/daemon/wifi_network.h"

using namespace tessel;
using prim::Ref;

namespace {

// The call application's policy; compared exactly.
constexpr const char* kVistacallPolicyUUID = "CB06911C-82BE-44A9-8359-F8C02AAF82DB";
constexpr double kCriticalPhaseSeconds = 10;

// Accepts nothing but a Boolean that is true. Null and numbers give false, so the number 1 is
// false here but true in asFlag.
bool isTrueObject(const prim::Value* value) {
    auto* b = dynamic_cast<const prim::Boolean*>(value);
    return b && b->value();
}

// Booleans and numbers read as a flag; anything else is false.
bool asFlag(const prim::Value* value) {
    if (auto* n = dynamic_cast<const prim::Number*>(value)) return n->int64Value() != 0;
    return isTrueObject(value);
}

// The result of the write is dropped, so setters that return 0 after this call say nothing about
// whether the driver took the value.
void setInterfaceProperty(WiFiDeviceManager* dm, std::string_view key, prim::ValueArg value) {
    WiFiDeviceSetProperty(dm->device.get(), WiFiDeviceManagerGetInterfaceName(dm), key, std::move(value));
}

} // namespace

// ---- Thermal index and the Pairlane link ------------------------------------------------------

void __WiFiDeviceManagerSetPairlaneLinkAvailability(WiFiDeviceManager* dm) {
    // Without a registered callback there is nobody to tell, so nothing is worked out.
    if (!dm || !dm->pairlaneEventSlot.function) return;
    // The slot stores the function without its type, so whatever is registered there must have
    // exactly this signature.
    auto callback = reinterpret_cast<WiFiDeviceManagerPairlaneEventCallback>(dm->pairlaneEventSlot.function);
    auto* name = WiFiDeviceGetPairlaneInterfaceName(dm->device.get());
    // All three must hold: the device reports the link available, the power budget (if there is
    // one) has not withdrawn its resource, and the thermal index is not 0. With an index of 0 the
    // callback hears false even when the link itself is up.
    const bool available = WiFiDeviceGetPairlaneAvailability(dm->device.get(), name) &&
                           (!dm->voltraClient || dm->voltraAvailability != 0) && dm->thermalIndex != 0;
    auto availability = prim::dict({{"LINK_CHANGED_IS_AVAILABLE", available}});
    callback(dm, name, dm->pairlaneEventSlot.context, availability.get());
}

// A result of 0 also covers a null manager and an unchanged index; in both cases nothing is pushed
// to the device.
int32_t WiFiDeviceManagerSetThermalIndex(WiFiDeviceManager* dm, int32_t index) {
    const char* fn = __func__;
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", fn);
        return 0;
    }
    if (dm->thermalIndex == index) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: thermal index unchanged (%d).\n", fn, index);
        return 0;
    }
    // Must precede the availability call, which reads the new index from the manager.
    dm->thermalIndex = index;
    __WiFiDeviceManagerSetPairlaneLinkAvailability(dm);
    auto* device = dm->device.get();
    if (index == 0) {
        auto current = Ref<WiFiNetwork>::adopt(WiFiDeviceManagerCopyCurrentNetwork(dm, WiFiDeviceManagerGetInterfaceName(dm)));
        if (current) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: resource no longer available for association. Disassociating...\n",
                             fn);
            WiFiDeviceManagerDisassociate(dm, device, 12);
        }
        if (dm->autoJoinEnabled) {
            WiFiLoggingPrint(kWiFiLogNotice, "%s: resource no longer available for auto-join. Aborting...\n", fn);
            // This ends the session but leaves autoJoinEnabled set, which is what lets the branch
            // below start auto-join again once the index rises from 0.
            WiFiDeviceManagerAbortAutoJoin(dm);
        }
        if (dm->hostingPairlaneSession) {
            // Cleared before the teardown is requested, and even when no current Pairlane network
            // is found, so the session is not torn down twice.
            dm->hostingPairlaneSession = 0;
            auto* pairlane = WiFiDeviceGetPairlaneInterfaceName(device);
            if (auto session = Ref<WiFiNetwork>::adopt(WiFiDeviceCopyCurrentNetwork(device, pairlane))) {
                WiFiNetworkSetIntProperty(session.get(), "networkRole", 4);
                WiFiLoggingPrint(kWiFiLogNotice,
                                 "%s: resource no longer available for Pairlane hosted networks. Tearing down...\n", fn);
                (void)__WiFiDeviceManagerRequestPairlaneTeardown(dm, pairlane, session.get(), nullptr, nullptr);
            }
        }
    } else if (dm->autoJoinEnabled) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: resource has become available for auto-join. Triggering auto-join...\n",
                         fn);
        // Taken on each change to a non-zero index, not just on leaving 0: going from 40 to 60
        // triggers auto-join as well, as long as it is enabled.
        WiFiDeviceManagerTriggerAutoJoin(dm, 2);
    }
    // The device learns the index after the association and sessions have been dealt with. Its
    // result is the one returned; failures of the steps above do not show in it.
    const int32_t result = WiFiDeviceSetThermalIndex(device, index);
    WiFiMetricsOneStatsSubmitCTLMCountersAsync(index, WiFiDeviceGetPowerBudget(device));
    return result;
}

// ---- Link-quality inputs ------------------------------------------------------------------

int32_t WiFiDeviceManagerSetLQAConfig(WiFiDeviceManager* dm, const WiFiDeviceManagerLQAConfig* config) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: NULL Device Manager !\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    // A null configuration is passed on to the link-quality manager, while lqaConfig and
    // softErrorOnTriggeredDisconnect keep their last values.
    if (!config) return WiFiLQAMgrSetLQAConfig(dm->lqaManager.get(), nullptr);
    // Works on a copy because the capability check may clear a field and the caller's structure is
    // const. The adjusted copy is both stored and sent, so the two agree.
    WiFiDeviceManagerLQAConfig effective = *config;
    dm->softErrorOnTriggeredDisconnect = effective.askIfAppropriateDisconnect;
    // Aggressive triggered disconnects need the second link-quality version.
    if (!WiFiDeviceHasCapability(dm->device.get(), 65)) effective.aggressiveTriggerDisconnect = 0;
    dm->lqaConfig = effective;
    return WiFiLQAMgrSetLQAConfig(dm->lqaManager.get(), &effective);
}

int32_t WiFiDeviceManagerSetRNFState(WiFiDeviceManager* dm, uint8_t state) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogError, "%s: NULL Device Manager !\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    // Remembered even if the link-quality manager then returns an error.
    dm->rnfState = state;
    return WiFiLQAMgrSetRNFState(dm->lqaManager.get(), state);
}

int32_t WiFiDeviceManagerSetMotionState(WiFiDeviceManager* dm, int32_t state, double value) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null deviceManager\n", __func__);
        return kWiFiDeviceErrorBadArgument;
    }
    dm->motionState = static_cast<uint32_t>(state);
    dm->motionValue = value;
    WiFiLQAMgrSetMotionState(dm->lqaManager.get(), dm->motionState, value);
    // Success means the values were stored and handed over; the link-quality manager gives no
    // result that is looked at here.
    return 0;
}

// ---- Driver settings ----------------------------------------------------------------------

void WiFiDeviceManagerSetDualPowerParams(WiFiDeviceManager* dm, int32_t callInProgress, int32_t cellularTxStarted,
                                         bool cellularTxShort) {
    // Without capability 54 nothing is written and dualPowerCellularTxStarted keeps its previous
    // value.
    if (!dm || !WiFiDeviceHasCapability(dm->device.get(), 54)) return;
    setInterfaceProperty(dm, "IO80211InterfaceDualPowerParams",
                         prim::dict({{"IO80211InterfaceDualPowerCallInProgress", callInProgress},
                                     {"IO80211InterfaceDualPowerCellularTxStarted", cellularTxStarted},
                                     {"IO80211InterfaceDualPowerCellularTxShort", cellularTxShort}}));
    // Just the value 1 counts as started. A 2 would reach the driver unchanged but leave this flag
    // false.
    dm->dualPowerCellularTxStarted = cellularTxStarted == 1;
}

int32_t WiFiDeviceManagerSetBypassTxPowerCap(WiFiDeviceManager* dm, bool bypass) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    setInterfaceProperty(dm, "IO80211InterfaceBypassTxPowerCap", bypass);
    return 0;
}

int32_t WiFiDeviceManagerSetBatterySaverModeConfiguration(WiFiDeviceManager* dm, int32_t enabled) {
    if (!dm) return kWiFiDeviceErrorBadArgument;
    // The driver gets a Boolean, so 1 and 5 both turn the mode on and 0 turns it off.
    setInterfaceProperty(dm, "IO80211InterfaceBatterySaveModeParams",
                         prim::dict({{"IO80211InterfaceBatterySaveModeState", enabled != 0}}));
    return 0;
}

void WiFiDeviceManagerSetDeviceInfo(WiFiDeviceManager* dm) {
    const char* fn = __func__;
    if (!dm) return;
    // Both values are needed: if either is missing, no product information is written at all
    // rather than half of it.
    auto type = devicetraits::productType();
    auto version = devicetraits::stringTrait("ProductVersion");
    if (!type) {
        WiFiLoggingPrint(kWiFiLogError, "%s: productType is NULL\n", fn);
        return;
    }
    if (!version) {
        WiFiLoggingPrint(kWiFiLogError, "%s: tesselVersion is NULL\n", fn);
        return;
    }
    auto info = prim::dict({{"IO80211InterfaceProductType", *type}, {"IO80211InterfaceOSVersion", *version}});
    if (!info) {
        WiFiLoggingPrint(kWiFiLogError, "%s; failed to create dictionary\n", fn);
        return;
    }
    WiFiLoggingPrint(kWiFiLogNotice, "%s: productType:%s tesselVersion:%s\n", fn, *type, *version);
    setInterfaceProperty(dm, "IO80211InterfaceProductInfo", info);
}

int32_t WiFiDeviceManagerSetLeakyAPInfo(WiFiDeviceManager* dm, const prim::Dictionary* info) {
    if (!dm || !info) return kWiFiDeviceErrorBadArgument;
    return WiFiDeviceSetLeakyAPInfo(dm->device.get(), info);
}

// ---- Application policies and network policies ---------------------------------------------

int32_t WiFiDeviceManagerSetAppPolicy(WiFiDeviceManager* dm, const prim::Dictionary* policy) {
    const char* fn = __func__;
    if (!dm || !policy) {
        WiFiLoggingPrint(kWiFiLogError, "Error: %s: device manager or policy dict is NULL\n", fn);
        return kWiFiDeviceErrorBadArgument;
    }
    auto uuidValue = policy->get("appPolicyUUID");
    auto state = policy->get("appPolicyState");
    // The identifier must be a string; another type ends up null and is rejected like a missing
    // one, before anything in the manager changes.
    auto* uuid = dynamic_cast<prim::String*>(uuidValue.get());
    if (!uuid || !state) {
        WiFiLoggingPrint(kWiFiLogError, "Error: %s: policy dict has NULL values\n", fn);
        return kWiFiDeviceErrorBadArgument;
    }
    // A deep copy, so later changes to the caller's dictionary do not reach the stored policy.
    dm->appPolicy = prim::cast<prim::Dictionary>(policy->deepCopy());
    auto identifier = Ref<prim::String>::retain(uuid);
    if (uuid->value() == kVistacallPolicyUUID) {
        const bool inCall = asFlag(state.get());
        WiFiLoggingPrint(kWiFiLogNotice, "%s: call started/ended ? %d\n", fn, inCall ? 1 : 0);
        // Set before the attempt below, as the gate refuses with code 8 while a call is in
        // progress. The end of a call is thus a new chance to transition.
        dm->callInProgress = inCall;
        if (!inCall) __WiFiDeviceManagerAttemptNetworkTransition(dm, 1);
        setInterfaceProperty(dm, "IO80211InterfaceVistacallWiFiCallingStatusParams",
                             prim::dict({{"IO80211InterfaceCallStatus", state}}));
        // Stricter than inCall above: this needs a true Boolean, so a state given as the number 1
        // sets callInProgress but not this.
        dm->vistacallCallActive = isTrueObject(state.get());
        // From here on the call application goes by this fixed name, which is what the device's
        // traffic policy receives. Other identifiers pass through unchanged.
        identifier = prim::str("VISTACALL_UUID");
    }
    // The gate refuses with code 5 while this is set. Policies with other identifiers leave it
    // alone.
    if (identifier->value() == "DASHLINK_UUID") dm->currentNetworkIsDashlink = isTrueObject(state.get());
    return WiFiDeviceSetAppTrafficPolicy(dm->device.get(), identifier.get(), asFlag(state.get()));
}

void WiFiDeviceManagerSetCriticalPhase(WiFiDeviceManager* dm, uint8_t on) {
    if (!dm) {
        WiFiLoggingPrint(kWiFiLogNotice, "%s: null manager.\n", __func__);
        return;
    }
    // Turning the phase on again while it is on re-arms the timer with the full 10 seconds;
    // turning it off parks the timer.
    dm->inCriticalPhase = on != 0;
    // Parked rather than removed: the timer stays on the run loop.
    WiFiDeviceArmTimer(dm->fastLinkSetupPhaseTimer, on ? kCriticalPhaseSeconds : kWiFiDeviceTimerNever);
}

void WiFiDeviceManagerSetPolicies(WiFiDeviceManager* dm, const prim::Array* policies) {
    if (!dm) return;
    // A null list clears the stored policies; otherwise the manager keeps its own deep copy.
    dm->policies = policies ? prim::cast<prim::Array>(policies->deepCopy()) : nullptr;
}
