// The units' view of the phone's calls: the call status update that turns
// a call list into the call, callsetup and callheld indicators, RING with
// caller identification and its repeat, the call-waiting notification, the
// virtual call's presentation, and the service, roaming, signal and battery
// indicators. Everything here runs on the telephony queue under the gateway
// mutex; stack calls take the stack lock one at a time.
#include <chrono>
#include <thread>
#include <vector>

#include "bluetooth/server/apps/charset_converter.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/audio/handsfree/handsfree_phone_access.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/services/avrcp_profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

constexpr int32_t kRingNone = 0;
constexpr int32_t kRingRinging = 1;
constexpr int32_t kRingCallWaiting = 2;
// The pause after the virtual call when no real call is being set up.
constexpr uint64_t kLeaveVirtualCallPauseUs = 120000;

void pageScanScenarioSet(ZB_STATUS status, uint8_t) {
    if (status != ZB_OK) kLog.error("_pageScanConnectivityCB failed with status %{bluetooth:ZB_STATUS}u", status);
}

std::string describe(Device* device) { return device != nullptr ? DescribeDevice(device) : std::string("NULL"); }

const char* optionalText(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

} // namespace

// ---- Classification ----

CallClassification HandsfreeAudioGateway::classifyCalls(const CallList& calls) {
    CallClassification out;
    uint32_t active = 0, held = 0, outgoing = 0;
    for (const BT::CallInfo& call : calls) {
        if (SameIdentifier(call.identifier, VirtualCallIdentifier()) && call.state != kCallStateVoicemail) {
            kLog.error("Invalid call status - empty identifier is reserved for virtual calls: %s", call.description());
            continue;
        }
        switch (call.state) {
        case kCallStateActive:
            ++active;
            break;
        case kCallStateHeld:
            ++held;
            break;
        case kCallStateDialing:
        case kCallStateAlerting: {
            const bool dialing = call.state == kCallStateDialing;
            ++outgoing;
            if (!call.outgoing) {
                kLog.error(dialing ? "Invalid call status - dialed calls should be outgoing only: %s"
                                   : "Invalid call status - alerting calls should be outgoing only: %s",
                           call.description());
                break;
            }
            out.callBits |= dialing ? CallClassification::kDialing : CallClassification::kAlerting;
            break;
        }
        case kCallStateIncoming:
        case kCallStateWaiting: {
            const bool incoming = call.state == kCallStateIncoming;
            if (call.outgoing) {
                kLog.error(incoming ? "Invalid call status - found incoming call tagged as outgoing: %s"
                                    : "Invalid call status - waiting calls should be incoming only: %s",
                           call.description());
                break;
            }
            out.callBits |= incoming ? CallClassification::kIncoming : CallClassification::kWaiting;
            out.ringingNumber = call.number;
            out.ringingName = call.name;
            break;
        }
        case kCallStateVoicemail:
            if (!call.outgoing) {
                kLog.error("Invalid call status - visualVoicemail calls should be outgoing only: %s", call.description());
                break;
            }
            out.visualVoicemail = true;
            out.callBits |= CallClassification::kDialing;
            break;
        default:
            kLog.error("Invalid call status - unknown type: %s", call.description());
            break;
        }
    }
    if (held != 0) out.heldStatus = active == 0 && outgoing == 0 ? 2 : 1;
    out.callPresent = active != 0 || held != 0;
    if (out.callBits & (CallClassification::kIncoming | CallClassification::kWaiting)) out.callSetup = 1;
    else if ((out.callBits & CallClassification::kDialing) || out.visualVoicemail) out.callSetup = 2;
    else if (out.callBits & CallClassification::kAlerting) out.callSetup = 3;
    return out;
}

// ---- The call status update ----

void HandsfreeAudioGateway::updateScanScenario(const CallClassification& c) {
    DeviceManager* devices = DeviceManager::instance();
    const bool fastReconnect = devices->countPairedCorvexAudio() != 0 && devices->countConnectedCorvexAudio() == 0;
    StackLockGuard stack;
    auto set = [](uint8_t scenario) {
        const ZB_STATUS status = ZB_DEVMGR_SetConnectabilitySpeedScenario(pageScanScenarioSet, scenario);
        if (status != ZB_OK)
            kLog.error("SetLocalDeviceConnectabilitySpeedScenario failed with status %{bluetooth:ZB_STATUS}u", status);
    };
    if (!c.callPresent && (c.callSetup == 1 || c.callSetup == 2)) {
        if (fastReconnect) set(kScenarioCallSetup);
    } else if (!c.callPresent && c.callSetup == 0) {
        set(kScenarioInitial);
    } else if (c.callPresent && c.callSetup == 0 && fastReconnect) {
        uint8_t current = 0;
        const ZB_STATUS status = ZB_DEVMGR_GetConnectabilitySpeedScenario(&current);
        if (status != ZB_OK)
            kLog.error("GetCachedDeviceConnectabilitySpeedScenario failed with status %{bluetooth:ZB_STATUS}u", status);
        else if (current != kScenarioCallInProgress) set(kScenarioCallInProgress);
    }
}

void HandsfreeAudioGateway::updateCallStatus(const CallList& calls, const GndUUIDRef&) {
    MutexGuard guard(deviceMutex_);
    const CallClassification c = classifyCalls(calls);
    kLog.notice("Updating call status for call(s): %s", calls.description());
    AVRCPProfile::instance()->setCallInProgress(c.callPresent || c.visualVoicemail || c.callBits != 0);
    updateScanScenario(c);

    state_.setHeldStatus(c.heldStatus);
    state_.setCallSetup(c.callSetup);
    state_.setCalls(calls);

    const bool callPresent = c.callPresent;
    int32_t callSetup = c.callSetup;
    uint32_t bits = c.callBits;
    if (callPresent != state_.callPresent()) {
        if (state_.virtualCallActive()) state_.setLeavingVirtualCall(true);
        sendCallIndicatorToAll(callPresent);
        state_.setCallPresent(callPresent);
    }

    if (state_.virtualCallActive()) {
        // Leaving the virtual call: the units need a moment between its end
        // and what follows, or they take the next call for the same one.
        state_.setVirtualCallActive(false);
        state_.setCallPresent(callPresent);
        uint64_t pauseUs = kLeaveVirtualCallPauseUs;
        if (callSetup >= 1 && callSetup <= 3) {
            state_.setIgnoreChup(true);
            postGatewayTask(kIgnoreChupMs, [](HandsfreeAudioGateway& g) {
                MutexGuard inner(g.deviceMutex_);
                kLog.error("Set ignore chup to FALSE!");
                g.state_.setIgnoreChup(false);
            });
            pauseUs = vvmSleepUs_;
        }
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
        guard.lock();
        state_.setLeavingVirtualCall(false);
    } else if (c.visualVoicemail) {
        state_.setCallPresent(true);
        state_.setVirtualCallActive(true);
        bits &= ~CallClassification::kDialing;
        callSetup = 0;
        state_.setCallSetup(0);
        forEachUpdatableDevice([this](HandsfreeDeviceState& unit) { sendVirtualCallStart(unit); });
    }

    if ((state_.ringType() == kRingRinging && !(bits & CallClassification::kIncoming)) ||
        (state_.ringType() == kRingCallWaiting && !(bits & CallClassification::kWaiting)))
        state_.resetRing();

    {
        StackLockGuard stack;
        ZB_HandsfreeAG_SetCallState(c.callPresent || c.visualVoicemail ? 1 : 0, uint8_t(callSetup),
                                    uint8_t(c.heldStatus));
    }

    const int32_t held = c.heldStatus;
    const bool oneCall = calls.size() == 1;
    if (bits & CallClassification::kIncoming) {
        sendHeldThenSetupToAll(callSetup, held, true);
        if (!callPresent) {
            state_.setRing(c.ringingNumber, c.ringingName, kRingRinging);
            sendRing();
        }
    } else if (bits & CallClassification::kWaiting) {
        state_.setRing(c.ringingNumber, c.ringingName, kRingCallWaiting);
        sendCallWaiting();
        sendHeldThenSetupToAll(callSetup, held, false);
    } else if (bits & CallClassification::kDialing) {
        sendSetupThenHeldToAll(callSetup, held, oneCall);
    } else if (bits & CallClassification::kAlerting) {
        sendHeldThenSetupToAll(callSetup, held, oneCall);
    } else if (callPresent && callSetup == 0) {
        sendSetupThenHeldToAll(callSetup, held, true);
    } else if (!callPresent && callSetup == 0) {
        sendCallSetupToAll(callSetup);
    }
}

void HandsfreeAudioGateway::callStatusChanged(const GndUUIDRef& identifier) {
    CallList calls;
    if (TelephonyMonitor::instance()->getCurrentCalls(&calls) != 0) {
        kLog.error("getCurrentCalls failed");
        return;
    }
    const CallList previous = state_.calls();
    if (state_.setCallsIfDifferent(calls)) return;
    if (previous.statusDiffers(calls)) {
        updateCallStatus(calls, identifier);
        return;
    }
    // Only a number or a name changed: a ringing call's caller is refreshed
    // for the next RING.
    auto it = calls.findCall(identifier);
    if (it != calls.end() && it->state == kCallStateIncoming) {
        MutexGuard guard(deviceMutex_);
        state_.setRing(it->number, it->name, kRingRinging);
    }
}

// ---- Senders to every unit ----

void HandsfreeAudioGateway::forEachUpdatableDevice(const std::function<void(HandsfreeDeviceState&)>& function) {
    std::vector<HandsfreeDeviceState*> units;
    {
        MutexGuard guard(deviceMutex_);
        units.reserve(devices_.size());
        for (auto& [handle, state] : devices_) units.push_back(state.get());
    }
    // Removal takes the gateway mutex on this same queue, so the records
    // outlive the loop.
    MutexGuard guard(deviceMutex_);
    for (HandsfreeDeviceState* unit : units) function(*unit);
}

void HandsfreeAudioGateway::sendCallIndicatorToAll(bool callPresent) {
    forEachUpdatableDevice([&](HandsfreeDeviceState& unit) { sendCallIndicatorToDevice(unit, callPresent); });
}

void HandsfreeAudioGateway::sendHeldThenSetupToAll(int32_t callSetup, int32_t heldStatus, bool setupAlone) {
    forEachUpdatableDevice(
        [&](HandsfreeDeviceState& unit) { sendHeldThenSetupToDevice(unit, callSetup, heldStatus, setupAlone); });
}

void HandsfreeAudioGateway::sendSetupThenHeldToAll(int32_t callSetup, int32_t heldStatus, bool setupAlone) {
    forEachUpdatableDevice(
        [&](HandsfreeDeviceState& unit) { sendSetupThenHeldToDevice(unit, callSetup, heldStatus, setupAlone); });
}

void HandsfreeAudioGateway::sendCallSetupToAll(int32_t callSetup) {
    forEachUpdatableDevice([&](HandsfreeDeviceState& unit) { sendCallSetupToDevice(unit, callSetup); });
}

// ---- Senders to one unit ----

namespace {

bool setupSent(const HandsfreeDeviceState& unit, int32_t callSetup) {
    kLog.notice("Sending call setup \"%{public}s\" to device %{private}s", CallSetupText(callSetup),
                describe(unit.device()));
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SetCallSetupIndicator(unit.handle(), uint8_t(callSetup));
    if (status != ZB_OK) kLog.error("Failed to update call indicators with result %{bluetooth:ZB_STATUS}u", status);
    return status == ZB_OK;
}

bool heldSent(const HandsfreeDeviceState& unit, int32_t heldStatus) {
    kLog.notice("Sending call held status \"%{public}s\" to device %{private}s", HeldStatusText(heldStatus),
                describe(unit.device()));
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SetCallHeldIndicator(unit.handle(), uint8_t(heldStatus));
    if (status != ZB_OK) kLog.error("Failed to update call indicators with result %{bluetooth:ZB_STATUS}u", status);
    return status == ZB_OK;
}

} // namespace

void HandsfreeAudioGateway::sendHeldThenSetupToDevice(HandsfreeDeviceState& unit, int32_t callSetup,
                                                      int32_t heldStatus, bool setupAlone) {
    if (unit.threeWayCalling()) {
        if (heldSent(unit, heldStatus)) setupSent(unit, callSetup);
    } else if (setupAlone) {
        setupSent(unit, callSetup);
    }
}

void HandsfreeAudioGateway::sendSetupThenHeldToDevice(HandsfreeDeviceState& unit, int32_t callSetup,
                                                      int32_t heldStatus, bool setupAlone) {
    if (unit.threeWayCalling()) {
        if (setupSent(unit, callSetup)) heldSent(unit, heldStatus);
    } else if (setupAlone) {
        setupSent(unit, callSetup);
    }
}

void HandsfreeAudioGateway::sendCallSetupToDevice(HandsfreeDeviceState& unit, int32_t callSetup) {
    kLog.notice("Sending call setup \"%{public}s\" to device %{private}s", CallSetupText(callSetup),
                describe(unit.device()));
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SetCallSetupIndicator(unit.handle(), uint8_t(callSetup));
    if (status != ZB_OK) kLog.error("Failed to send call setup status with result %{bluetooth:ZB_STATUS}u", status);
}

void HandsfreeAudioGateway::sendCallIndicatorToDevice(HandsfreeDeviceState& unit, bool callPresent) {
    kLog.notice("Sending call status \"%{public}s\" to device %{private}s", callPresent ? "call active" : "no call active",
                describe(unit.device()));
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SetCallIndicator(unit.handle(), callPresent ? 1 : 0);
    if (status != ZB_OK) kLog.error("Failed to send call status with result %{bluetooth:ZB_STATUS}u", status);
}

void HandsfreeAudioGateway::sendVirtualCallStart(HandsfreeDeviceState& unit) {
    if (!setupSent(unit, 2)) return;
    kLog.notice("Sending call status \"call active\" to device %{private}s", describe(unit.device()));
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SetCallIndicator(unit.handle(), 1);
    if (status != ZB_OK) kLog.error("Failed to update call indicators with result %{bluetooth:ZB_STATUS}u", status);
}

// ---- RING and call waiting ----

void HandsfreeAudioGateway::sendRing() {
    MutexGuard guard(deviceMutex_);
    if (state_.ringType() == kRingNone) {
        kLog.debug("Cannot send ring because ring status is not ringing");
        return;
    }
    if (state_.callSetup() != 1) {
        kLog.debug("Cannot send ring because is not incoming");
        return;
    }
    if (!hasConnectedDevices()) {
        kLog.debug("Cannot send ring because we are not connected");
        return;
    }
    if (state_.ringType() == kRingRinging)
        forEachUpdatableDevice([this](HandsfreeDeviceState& unit) { sendRingToDevice(unit); });
    // Repeats stop by themselves once the call is answered, rejected or gone.
    postGatewayTask(kRingRepeatMs, [](HandsfreeAudioGateway& g) {
        if (g.getState() == kProfileStarted) g.sendRing();
    });
}

void HandsfreeAudioGateway::sendRingToDevice(HandsfreeDeviceState& unit) {
    const std::string number = state_.ringPhoneNumber().dialString();
    kLog.notice("Sending ring notification for call %s \"%s\" to device %{private}s", number, state_.ringName(),
                describe(unit.device()));
    const std::string name = convertNameForDevice(state_.ringName(), unit.device());
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SendRingWithName(unit.handle(), optionalText(number),
                                                             state_.ringPhoneNumber().type(), optionalText(name),
                                                             unit.scoDisabled() ? 1 : 0);
    if (status != ZB_OK) kLog.error("ZB_HandsfreeAG_SendRingWithName failed: %{bluetooth:ZB_STATUS}u", status);
    else ++ringsSent_;
}

void HandsfreeAudioGateway::sendCallWaiting() {
    MutexGuard guard(deviceMutex_);
    kLog.notice("Sending call waiting notification to all connected devices");
    forEachUpdatableDevice([this](HandsfreeDeviceState& unit) { sendCallWaitingToDevice(unit); });
}

void HandsfreeAudioGateway::sendCallWaitingToDevice(HandsfreeDeviceState& unit) {
    if (!unit.callWaitingEnabled() && !unit.threeWayCalling()) {
        kLog.notice("Device %{private}s does not support call waiting!", describe(unit.device()));
        return;
    }
    const std::string number = state_.ringPhoneNumber().dialString();
    kLog.notice("Sending call waiting notification for call %s \"%s\" to device %{private}s", number,
                state_.ringName(), describe(unit.device()));
    const std::string name = convertNameForDevice(state_.ringName(), unit.device());
    StackLockGuard stack;
    const ZB_STATUS status = ZB_HandsfreeAG_SendCallWaitingWithName(unit.handle(), optionalText(number),
                                                                    state_.ringPhoneNumber().type(), optionalText(name));
    if (status != ZB_OK) kLog.error("ZB_HandsfreeAG_SendCallWaitingWithName failed: %{bluetooth:ZB_STATUS}u", status);
}

// ---- Service, roaming, signal and battery ----

void HandsfreeAudioGateway::updateIndicators(std::optional<uint8_t> signal, std::optional<uint8_t> batteryPercentage,
                                             BDRegistrationStatusRef registration) {
    MutexGuard guard(deviceMutex_);
    bool signalChanged = false, batteryChanged = false, serviceChanged = false, roamChanged = false;
    if (signal) {
        signalChanged = *signal != state_.signalLevel();
        state_.setSignalLevel(*signal);
    }
    if (batteryPercentage) {
        const uint8_t level = batteryIndicator(*batteryPercentage);
        batteryChanged = level != state_.batteryLevel();
        state_.setBatteryLevel(level);
    }
    if (registration) {
        const bool service = registration->service(), roaming = registration->roaming();
        serviceChanged = service != state_.hasService();
        roamChanged = roaming != state_.isRoaming();
        state_.setRegistrationStatus(std::move(registration));
    }
    if (!signalChanged && !batteryChanged && !serviceChanged && !roamChanged) return;
    std::vector<uint16_t> handles;
    for (auto& [handle, unit] : devices_) handles.push_back(handle);
    // Without a unit the values become the stack's defaults for later links.
    if (handles.empty()) handles.push_back(0);
    StackLockGuard stack;
    for (uint16_t handle : handles) {
        if (signalChanged) ZB_HandsfreeAG_SetSignalIndicator(handle, state_.signalLevel());
        if (batteryChanged) ZB_HandsfreeAG_SetBatteryIndicator(handle, state_.batteryLevel());
        if (serviceChanged) ZB_HandsfreeAG_SetServiceIndicator(handle, state_.hasService() ? 1 : 0);
        if (roamChanged) ZB_HandsfreeAG_SetRoamIndicator(handle, state_.isRoaming() ? 1 : 0);
    }
}

void HandsfreeAudioGateway::signalStrengthChanged(uint8_t bars) { updateIndicators(bars, std::nullopt, nullptr); }

void HandsfreeAudioGateway::batteryChanged(bool, uint8_t percentage) {
    GetTelephonyQueue()->async([this, percentage] { updateIndicators(std::nullopt, percentage, nullptr); });
}

void HandsfreeAudioGateway::registrationStatusChanged() {
    BDRegistrationStatusRef registration = TelephonyMonitor::instance()->getRegistrationStatus();
    if (!registration) {
        kLog.error("getRegistrationStatus failed");
        return;
    }
    updateIndicators(std::nullopt, std::nullopt, std::move(registration));
}

void HandsfreeAudioGateway::operatorStatusChanged() {
    OperatorStatus status;
    if (TelephonyMonitor::instance()->getOperatorStatus(&status) != 0) {
        kLog.error("getOperatorStatus failed");
        return;
    }
    MutexGuard guard(deviceMutex_);
    state_.setOperator(status.mode, status.name);
}

void HandsfreeAudioGateway::wirelessTechnologyChanged() {
    computeFeatures();
    MutexGuard guard(deviceMutex_);
    StackLockGuard stack;
    ZB_HandsfreeAG_SetFeatures(state_.agFeatures());
    ZB_HandsfreeAG_SetCallHoldOptions(state_.holdFeatures());
}

// ---- Names in the unit's character set ----

std::string HandsfreeAudioGateway::convertName(const std::string& text, uint32_t kind, bool hex) {
    if (text.empty()) return {};
    switch (kind) {
    case kCharsetIRA:
    case kCharsetASCII:
        return CharsetConverter(CharsetConverter::kASCII, false).convert(text);
    case kCharsetGSM:
        return CharsetConverter(CharsetConverter::kGSM, false).convert(text);
    case kCharset8859:
        return CharsetConverter(CharsetConverter::kLatin1, false).convert(text);
    case kCharsetUCS2:
        return CharsetConverter(CharsetConverter::kUCS2, true).convert(text);
    case kCharsetUTF8:
        return CharsetConverter(CharsetConverter::kUTF8, hex).convert(text);
    default:
        return {};
    }
}

std::string HandsfreeAudioGateway::convertNameForDevice(const std::string& text, Device* device) {
    const uint32_t kind = SelectedCharacterSet(device);
    bool hex = false;
    DeviceDatabaseEntry entry;
    if (kind == kCharsetUTF8 && device != nullptr && device->getDeviceDatabaseEntry(&entry)) hex = entry.quirk9;
    return convertName(text, kind, hex);
}

// ---- Delayed gateway tasks ----

void HandsfreeAudioGateway::postGatewayTask(uint64_t delayMs, std::function<void(HandsfreeAudioGateway&)> task) {
    std::shared_ptr<Liveness> liveness = liveness_;
    auto run = [liveness, task = std::move(task)] {
        std::lock_guard<std::mutex> guard(liveness->lock);
        if (liveness->gateway != nullptr) task(*liveness->gateway);
    };
    if (delayMs == 0) GetTelephonyQueue()->async(std::move(run));
    else GetTelephonyQueue()->asyncAfter(delayMs, std::move(run));
}

} // namespace kelp
