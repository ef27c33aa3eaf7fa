// The earphone settings of the accessory control profile: kept on the
// Device and in the device settings store, sent to the accessory with
// control commands, and the states the accessory reports back (in-ear
// state, primary bud, stream state, control commands), with the
// notifications of the audio objects, the accessory manager and the
// companion device.
#include <cstring>

#include "bluetooth/server/accessory/accessory_hooks.h"
#include "bluetooth/server/accessory/accessory_manager.h"
#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/accessory/weave_pairing_manager.h"
#include "bluetooth/server/clients/le_server_endpoint.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/services/service_manager.h"
#include "bluetooth/stack/accessory/accessory.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.GLVM");

constexpr uint32_t kMetricsInEar = 2;
constexpr uint32_t kMetricsDoubleTap = 4;

const char* enabledName(bool on) { return on ? "Enabled" : "Disabled"; }

} // namespace

void GLVMClient::sendCompanionSettingsLocked(Device* device) {
    GetAccessoryHooks().sendStoreClassicDeviceSettings(device->getAddress(), device->getMicMode(),
                                                       device->getInEarDetection(), device->getDoubleTapAction(),
                                                       device->getName());
}

// ---- Setters

int32_t GLVMClient::setMicMode(Device* device, uint32_t mode) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    kLog.notice("Set Mic Mode for device \"%s\", micMode = \"%s\"", device->getName(), MicModeName(mode));
    device->setMicMode(mode);
    // The A2DP client reads the microphone mode with the in-ear statuses.
    notifyInEarStatusChanged(device);
    if (!hooks.isPhonePlatform()) return kGlvmNotConnected;
    int32_t status = kGlvmNotConnected;
    {
        MutexGuard guard(connectionsLock_);
        if (connectionOf(device)) {
            status = control(device, kGlvmControlMicMode, mode);
            if (companionLinkUp_) sendCompanionSettingsLocked(device);
        }
    }
    WeavePairingManager::instance()->deviceInfoChanged(device);
    return status;
}

int32_t GLVMClient::setDoubleTapMode(Device* device, uint32_t action) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    kLog.notice("Set Double Tap Mode for device \"%s\", doubleTapMode = \"%s\"", device->getName(),
                DoubleTapActionName(action));
    device->setDoubleTapAction(action);
    if (!hooks.isPhonePlatform()) return 1;
    int32_t status = 1;
    {
        MutexGuard guard(connectionsLock_);
        if (connectionOf(device)) {
            if (action != 0) {
                control(device, kGlvmControlDoubleTapOnOff, 0);
                status = control(device, kGlvmControlDoubleTapAction, action);
            } else {
                status = control(device, kGlvmControlDoubleTapOnOff, 0xFFFFFFFF);
            }
            if (companionLinkUp_) sendCompanionSettingsLocked(device);
        }
    }
    WeavePairingManager::instance()->deviceInfoChanged(device);
    hooks.submitAccessoryMetric(kMetricsDoubleTap, device, action, action);
    return status;
}

int32_t GLVMClient::setDoubleTapModes(Device* device, uint32_t left, uint32_t right) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    const uint32_t value = (right & 0xFF) | (left & 0xFF) << 8;
    device->setDoubleTapAction(value);
    kLog.notice("Set Double Tap Mode for device \"%s\", Left doubleTapMode.  = \"%s\"   Right tap action  = = \"%s\" , "
                "sending value 0x%x",
                device->getName(), DoubleTapActionName(left), DoubleTapActionName(right), value);
    if (!hooks.isPhonePlatform()) return 1;
    int32_t status = 1;
    {
        MutexGuard guard(connectionsLock_);
        if (connectionOf(device)) status = control(device, kGlvmControlDoubleTapPerBud, value);
    }
    hooks.submitAccessoryMetric(kMetricsDoubleTap, device, left, right);
    WeavePairingManager::instance()->deviceInfoChanged(device);
    return status;
}

int32_t GLVMClient::setInEarDetection(Device* device, bool enabled) {
    AccessoryHooks& hooks = GetAccessoryHooks();
    kLog.notice("Set InEarDetection for device \"%s\", InEarDetection = \"%s\"", device->getName(),
                enabledName(enabled));
    device->setInEarDetection(enabled, true);
    notifyInEarDetectionChanged(device);
    int32_t status = kGlvmNotConnected;
    bool connected = false;
    {
        MutexGuard guard(connectionsLock_);
        if (GLVMConnection* c = connectionOf(device)) {
            connected = true;
            setEventMasks(device, enabled);
            status = control(device, kGlvmControlInEarDetection, enabled ? 2 : 1);
            if (!enabled) {
                c->primaryInEarStatus = kInEar;
                if (c->secondaryInEarStatus != kInEarUnknown) c->secondaryInEarStatus = kInEar;
            }
            if (hooks.isPhonePlatform() && companionLinkUp_) sendCompanionSettingsLocked(device);
        }
    }
    WeavePairingManager::instance()->deviceInfoChanged(device);
    if (!enabled && connected) notifyInEarStatusChanged(device);
    return status;
}

int32_t GLVMClient::setListeningMode(const char* text, uint32_t mode) {
    BdAddr address{};
    if (!text || !BDAddrFromString(text, &address)) {
        kLog.error("Received invalid device address");
        return 1;
    }
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (!device) return 1;
    device->setListeningMode(mode);
    int32_t status = 1;
    if (hasConnectedDevices()) {
        kLog.notice("Updating \"%s\" with listen mode %s", BDAddrToString(address), ListeningModeName(mode));
        StackLockGuard stack;
        status = GLVM_CLIENT_SendControlCommand(address.data(), kGlvmControlListeningMode, mode);
    }
    notifyListeningModeChanged(device);
    return status;
}

int32_t GLVMClient::setConnectionOwnership(const char* text, bool owns) {
    BdAddr address{};
    if (!text || !BDAddrFromString(text, &address)) {
        kLog.error("Received invalid device address");
        return 1;
    }
    if (Device* device = DeviceManager::instance()->getDevice(address, false)) device->setConnectionOwned(owns);
    if (!hasConnectedDevices()) return 1;
    kLog.notice("Telling device \"%s\" that this source %{public}s the connection", BDAddrToString(address),
                owns ? "owns" : "doesn't own");
    StackLockGuard stack;
    return GLVM_CLIENT_SendControlCommand(address.data(), kGlvmControlOwnership, owns ? 1 : 0);
}

int32_t GLVMClient::sendControlCommand(Device* device, uint8_t identifier, uint32_t value) {
    kLog.notice("send control command to device \"%s\", type -> %d, value -> %d", device->getName(), identifier,
                value);
    if (GetAccessoryHooks().isPhonePlatform() && identifier == kGlvmControlListeningMode) {
        kLog.notice("Set ListeningMode device setting : ListeningMode value %d", value);
        device->setListeningMode(value);
    }
    const ZB_STATUS status = control(device, identifier, value);
    if (status != ZB_OK) kLog.error("control command was not sent successfully. Result Error Code %d", status);
    return status;
}

void GLVMClient::voiceTriggerSettingChanged(bool enabled) {
    kLog.notice("VoiceTriggerSetting changed to %s", enabled ? "enabled" : "disabled");
    MutexGuard guard(connectionsLock_);
    for (auto& c : connections_) sendControlCommand(c->device(), kGlvmControlVoiceTrigger, enabled ? 1 : 2);
}

void GLVMClient::deviceChanged(Device* device) {
    GLVMService::instance()->dispatch([this, device] { deviceNameChanged(device); });
}

void GLVMClient::deviceNameChanged(Device* device) {
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOf(device);
    if (!c) return;
    const std::string name = device->getName();
    if (name == c->sentName) return;
    if (setRemoteDeviceName(device, uint16_t(std::min<size_t>(name.size(), 0xFFFF)),
                            reinterpret_cast<const uint8_t*>(name.data())) != 0)
        kLog.error("Unable to rename device %{private}s", device->description());
    c->sentName = name;
}

int32_t GLVMClient::setRemoteDeviceName(Device* device, uint16_t length, const uint8_t* name) {
    if (!GetAccessoryHooks().isPhonePlatform()) return 0;
    kLog.notice("send setRemoteDeviceName to device \"%s\"", device->getName());
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = GLVM_CLIENT_SetRemoteDeviceName(device->getAddress().data(), 1, length, name);
        if (status != ZB_OK) kLog.error("setRemoteDeviceName was not sent successfully. Result Error Code %d", status);
        const ZB_STATUS battery = GLVM_CLIENT_GetBatteryInfo(device->getAddress().data(), 255);
        if (battery != ZB_OK) kLog.error("getBatteryInfo was not sent successfully. Result Error Code %d", battery);
    }
    MutexGuard guard(connectionsLock_);
    if (companionLinkUp_) {
        kLog.notice("Send new deviceName (%s) to Trinket", device->getName());
        sendCompanionSettingsLocked(device);
    }
    return status;
}

// ---- Initialisation

void GLVMClient::initInEarDetection(Device* device) {
    const bool def =
        device->isFeatureSupported(kGlvmFeatureInEar) || device->isFeatureSupported(kGlvmFeatureInEarAlt);
    if (GetAccessoryHooks().arePrefsAvailable()) {
        bool value = def;
        const int r = DeviceSettings::instance()->loadInEarDetection(device, &value);
        // A default is written once, when nothing was stored.
        device->setInEarDetection(value, r != 0);
        kLog.notice("Device unlocked, initializing IED enable to %s for device %{private}s with read %s",
                    value ? "enabled" : "disabled", device->description(), r != 0 ? "Error" : "Success");
    } else {
        kLog.notice("Device not unlocked yet (or device prefs not read yet), initializing IED enable to %s for "
                    "device %{private}s",
                    def ? "enabled" : "disabled", device->description());
        device->setInEarDetection(def, false);
    }
}

bool GLVMClient::recoverDoubleTapAction(Device* device) {
    if (!device->isFeatureSupported(kGlvmFeaturePerBudDoubleTap)) return false;
    const uint32_t old = device->getDoubleTapAction();
    uint32_t left = (old >> 8) & 0xFF, right = old & 0xFF;
    if (left <= 4 && right <= 4) return false;
    if (left > 4) left = 1;
    if (right > 4) right = 1;
    const uint32_t value = left << 8 | right;
    kLog.notice(" recovering tap value for device %{private}s. Old value %d , new value %d", device->description(),
                old, value);
    device->setDoubleTapAction(value);
    return true;
}

void GLVMClient::restoreDoubleTapAction(Device* device) {
    MutexGuard guard(connectionsLock_);
    if (!connectionOf(device)) return;
    initInEarDetection(device);
    uint32_t value = 0;
    if (DeviceSettings::instance()->loadDoubleTapAction(device, &value) == 0)
        control(device, kGlvmControlDoubleTapPerBud, value);
}

// ---- Events from the accessory

void GLVMClient::controlCommandEvent(const BdAddr& address, uint8_t identifier, uint32_t value) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (!device) return;
    kLog.notice("received control command from device \"%s\", controlType = %d, controlVal = %d", device->getName(),
                identifier, value);
    if (identifier != kGlvmControlListeningMode) {
        kLog.notice("Unsupported control type = %d", identifier);
        return;
    }
    kLog.notice("Set ListeningMode device setting : ListeningMode value %d", value);
    device->setListeningMode(value);
    notifyListeningModeChanged(device);
    AccessoryManager::instance()->settingsChanged(device);
}

void GLVMClient::inEarStateEvent(const BdAddr& address, uint8_t primaryRaw, uint8_t secondaryRaw) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (!device) return;
    AccessoryHooks& hooks = GetAccessoryHooks();
    bool changed = false;
    {
        MutexGuard guard(connectionsLock_);
        GLVMConnection* c = connectionOf(device);
        if (!c) return;
        if (!device->getInEarDetection()) {
            kLog.notice("Ignoring in-ear status update from device \"%s\" that's disabled for tracking in-ear "
                        "detection",
                        device->getName());
            return;
        }
        const uint8_t a = MapInEarStatus(primaryRaw), b = MapInEarStatus(secondaryRaw);
        const uint8_t secondarySide = c->primaryBudSide == kBudLeft ? kBudRight : kBudLeft;
        kLog.notice("received in-ear state update from device \"%s\" primary bud state = %{public}s, secondary bud "
                    "state = %{public}s",
                    device->getName(), InEarStatusName(primaryRaw), InEarStatusName(secondaryRaw));
        if (a != c->primaryInEarStatus) {
            c->primaryInEarStatus = a;
            hooks.submitAccessoryMetric(kMetricsInEar, device, c->primaryBudSide, a);
            changed = true;
        }
        if (b != c->secondaryInEarStatus) {
            c->secondaryInEarStatus = b;
            hooks.submitAccessoryMetric(kMetricsInEar, device, secondarySide, b);
            changed = true;
        }
    }
    if (changed) notifyInEarStatusChanged(device);
}

void GLVMClient::roleStateEvent(const BdAddr& address, const std::array<uint8_t, 4>& bytes) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (!device) return;
    AccessoryHooks& hooks = GetAccessoryHooks();
    const uint8_t side = bytes[0] == kBudLeft || bytes[0] == kBudRight ? bytes[0] : kBudUnknown;
    const bool secondaryConnected = bytes[2] != 0, quickDisconnect = bytes[3] != 0;
    bool changed = false, companion = false;
    uint8_t companionSide = kBudUnknown, secondary = kInEarUnknown;
    {
        MutexGuard guard(connectionsLock_);
        GLVMConnection* c = connectionOf(device);
        if (!c) return;
        companion = companionLinkUp_;
        kLog.notice("received role state from \"%s\", primary bud side is \"%{public}s\", secondary connected = "
                    "%{public}s, brindle %{public}s connected, quickdisconnect %{public}s",
                    device->getName(), BudSideName(side), secondaryConnected ? "Yes" : "No",
                    companion ? "is" : "not", quickDisconnect ? "enabled" : "disabled");
        changed = side != c->primaryBudSide;
        c->primaryBudSide = side;
        if (!secondaryConnected && device->getInEarDetection() && c->secondaryInEarStatus != kInEarUnknown) {
            c->secondaryInEarStatus = kInEarUnknown;
            changed = true;
        }
        companionSide = c->companionPrimaryBudSide;
        secondary = c->secondaryInEarStatus;
    }
    if (!changed) return;
    notifyInEarStatusChanged(device);
    if (!companion) return;
    kLog.notice("Sending current primary bud side as %d to other end of brindle link for device %{private}s", side,
                device->description());
    hooks.sendNotifyPrimaryBudSide(address, side);
    kLog.notice("Primary bud info over brindle link before -> %d, primary bud info from Headset -> %d, current "
                "connection secondary bud in ear status -> %d",
                companionSide, side, secondary);
    if (hooks.isWatchPlatform() && side != companionSide && companionSide != kBudUnknown &&
        secondary == kInEarUnknown) {
        kLog.notice("Info update from Headset, Primary bud side  for device %{private}s seen locally is different "
                    "from that of companion, we see  %d, and companion sees %d. Requesting connected Bud to be "
                    "secondary",
                    device->description(), side, companionSide);
        control(device, kGlvmControlRoleRequest, 2);
        kLog.notice("Schedule reconnection to Z7 device after LSTO (5 seconds) on Trinket, device addr : %s",
                    BDAddrToString(address));
        ServiceManager::instance()->delayedConnectServices(address);
        return;
    }
    if (quickDisconnect) {
        kLog.notice("Sending message to Phone/Watch to connect to %s", BDAddrToString(address));
        hooks.sendConnectClassicDevice(address, true);
    }
}

int32_t GLVMClient::companionPrimaryBudSide(Device* device, uint8_t side) {
    kLog.notice("Received primary bud side notification for device %{private}s, with bud side = %d from other end "
                "of brindle",
                device->description(), side);
    MutexGuard guard(connectionsLock_);
    GLVMConnection* c = connectionOf(device);
    if (!c) return 0;
    c->companionPrimaryBudSide = side;
    kLog.notice("Primary bud info over brindle link -> %d, current connection primary bud info -> %d, current "
                "connection secondary bud in ear status -> %d",
                side, c->primaryBudSide, c->secondaryInEarStatus);
    if (GetAccessoryHooks().isWatchPlatform() && side != kBudUnknown && side != c->primaryBudSide &&
        c->secondaryInEarStatus == kInEarUnknown) {
        kLog.notice("Info update from Brindle, Primary bud side  for device %{private}s seen locally is different "
                    "from that of companion, we see  %d, and companion sees %d. Requesting connected bud to go "
                    "secondary",
                    device->description(), c->primaryBudSide, side);
        const int32_t status = control(device, kGlvmControlRoleRequest, 2);
        kLog.notice("Schedule reconnection to Z7 device after LSTO (5 seconds) on Trinket, device addr : %s",
                    BDAddrToString(device->getAddress()));
        ServiceManager::instance()->delayedConnectServices(device->getAddress());
        return status;
    }
    return 0;
}

void GLVMClient::companionPrimaryBudSide(const BdAddr& address, uint8_t side) {
    if (Device* device = DeviceManager::instance()->getDevice(address, false)) companionPrimaryBudSide(device, side);
}

void GLVMClient::streamStateEvent(const BdAddr& address, uint8_t state) {
    Device* device = DeviceManager::instance()->getDevice(address, true);
    if (!device) return;
    kLog.notice("Received device %s stream state info: %s", device->getName(), StreamStateName(state));
    {
        MutexGuard guard(connectionsLock_);
        GLVMConnection* c = connectionOf(device);
        if (!c) {
            kLog.error("No connection exists to set remote stream state for %s", device->getName());
            kLog.error("No connection exists to notify remote stream state for %s", device->getName());
            return;
        }
        c->streamState = state;
    }
    notifyStreamStateChanged(device, state);
}

// ---- Notifications

void GLVMClient::notifyInEarStatusChanged(Device* device) {
    kLog.notice("Notify in ear status change for device \"%s\"", device->getName());
    GetTelephonyQueue()->async([device] { GetAccessoryHooks().handsfreeInEarStatusChanged(device); });
    GetMediaQueue()->async([device] { GetAccessoryHooks().a2dpInEarStatusChanged(device); });
    AccessoryManager::instance()->inEarStatusChanged(device);
}

void GLVMClient::notifyListeningModeChanged(Device* device) {
    kLog.notice("Notify listen mode change for device \"%s\"", device->getName());
    GetTelephonyQueue()->async([device] { GetAccessoryHooks().handsfreeListeningModeChanged(device); });
    GetMediaQueue()->async([device] { GetAccessoryHooks().a2dpListeningModeChanged(device); });
}

void GLVMClient::notifyInEarDetectionChanged(Device* device) {
    kLog.notice("Notify in ear enabled change for device \"%s\"", device->getName());
    GetTelephonyQueue()->async([device] { GetAccessoryHooks().handsfreeInEarDetectionChanged(device); });
    GetAccessoryHooks().a2dpInEarDetectionChanged(device);
}

void GLVMClient::notifyStreamStateChanged(Device* device, uint8_t state) {
    kLog.debug("Notify stream state change for device \"%s\"", device->getName());
    GetTelephonyQueue()->async([device, state] { GetAccessoryHooks().handsfreeStreamStateChanged(device, state); });
    GetMediaQueue()->async([device, state] { GetAccessoryHooks().a2dpStreamStateChanged(device, state); });
}

} // namespace kelp
