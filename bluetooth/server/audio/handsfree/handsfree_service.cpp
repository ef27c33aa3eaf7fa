/*
 * Judges whether a device supports hands-free and serves the hands-free settings that clients
 * address by a text key. Support comes from the strongest evidence at hand: SDP records settle it,
 * then the service class lists in the EIR, then weaker hints such as the class of device. The
 * string and C-string settings calls meet in setServiceSetting and getServiceSetting, which pick
 * the key by prefix and pass the work to the gateway, DeviceSettings or VesperInfoManager. The
 * gateway may be null, so it is tested before use. A successful disconnection also drops the
 * battery state an accessory reported over the link.
 */
#include "bluetooth/server/audio/handsfree/handsfree_service.h"

#include <cstring>

#include "bluetooth/server/accessory/accessory_manager.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/server/devices/device_settings.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

constexpr uint16_t kHandsfreeUnitClass = 0x111E;
constexpr uint16_t kProtocolDescriptorList = 0x0004;

// Keys are compared by prefix, so none of these may begin with another; otherwise the order of the
// tests below would decide which setting is meant.
constexpr const char kVoiceCommandKey[] = "com.corvex.BT.VoiceCommand.State";
constexpr const char kAllowScoKey[] = "BT_KEY_ALLOW_SCO_FOR_TBT";
constexpr const char kEcnrKey[] = "BT_KEY_HFP_AG_ECNR_STATE";
constexpr const char kEyesFreeKey[] = "BT_KEY_VESPER_EYESFREE_MODE";
constexpr const char kAudioStateKey[] = "BT_KEY_VESPER_AUDIO_STATE";

// A key matches when it begins with the table's key.
bool matches(const char* key, const char* wanted) { return std::strncmp(key, wanted, std::strlen(wanted)) == 0; }

bool hasHandsfreeRecord(Device* device) {
    return device->hasSdpAttribute(BT_DataElement_Uuid16(kHandsfreeUnitClass), kProtocolDescriptorList);
}

bool eirListsHandsfree(Device* device) {
    // The length comes back in a uint8_t, so it is at most 255 and stays inside this buffer.
    uint8_t eir[256];
    uint8_t length = 0;
    if (!device->copyEirData(eir, &length) || length == 0) return false;
    return EirListsServiceClass(eir, length, kHandsfreeUnitClass);
}

} // namespace

// Walks fields made of a length byte, a type byte and a value. For 03 03 1E 11 the length is 3,
// the type 0x03 and the value 1E 11, read low byte first as 0x111E; the next field starts at
// offset 4.
bool EirListsServiceClass(const uint8_t* data, size_t length, uint16_t uuid) {
    if (data == nullptr) return false;
    size_t at = 0;
    while (at < length) {
        const size_t fieldLength = data[at];
        if (fieldLength == 0) break; // the significant part ends here
        // The subtraction cannot wrap because at < length here. With four bytes in all, a first
        // length byte of 4 exceeds the 3 bytes left and stops the scan.
        if (fieldLength > length - at - 1) break;
        const uint8_t type = data[at + 1];
        const uint8_t* value = data + at + 2;
        const size_t valueLength = fieldLength - 1;
        if (type == 0x02 || type == 0x03) {
            // The bound drops an odd trailing byte: a 5-byte value yields two UUIDs.
            for (size_t i = 0; i + 2 <= valueLength; i += 2)
                if (uint16_t(value[i] | value[i + 1] << 8) == uuid) return true;
        } else if (type == 0x04 || type == 0x05) {
            for (size_t i = 0; i + 4 <= valueLength; i += 4) {
                // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit
                // of an int.
                const uint32_t v = uint32_t(value[i]) | uint32_t(value[i + 1]) << 8 | uint32_t(value[i + 2]) << 16 |
                                   uint32_t(value[i + 3]) << 24;
                if (v == uuid) return true;
            }
        }
        // The length byte does not count itself, hence the extra one.
        at += fieldLength + 1;
    }
    return false;
}

// Needs the audio service bit first, then a fitting major and minor class. 0x200404 has major
// 0x400 and minor 1 and passes; 0x20041C has minor 7 and does not.
bool ClassOfDeviceLooksHandsfree(uint32_t cod) {
    if ((cod & 0x200000) == 0) return false;
    const uint32_t major = cod & 0x1F00;
    const uint32_t minor = (cod & 0xFC) >> 2;
    if (major == 0x400) return minor != 7;       // audio/video, but not portable audio
    // The mask keeps major and minor class together and drops the two format bits.
    if ((cod & 0x1FFC) == 0x118) return true;    // wearable computer
    if (major == 0x700) return minor == 1 || minor == 3 || minor == 4 || minor == 5;
    return false;
}

HandsfreeService* HandsfreeService::instance() {
    static HandsfreeService* service = new HandsfreeService();
    return service;
}

HandsfreeService::HandsfreeService() : HandsfreeService(HandsfreeAudioGateway::instance()) {}

// The gateway is kept as a bare pointer and not deleted here, so it must outlive the service.
HandsfreeService::HandsfreeService(HandsfreeAudioGateway* gateway)
    : Service("HandsfreeService", kServiceMask), gateway_(gateway) {
    if (gateway_ != nullptr) registerProfile(gateway_);
}

// Missing evidence weighs differently by source: SDP records without hands-free mean unsupported,
// while a non-empty EIR without it means unknown and ends the search before the accessory test.
uint32_t HandsfreeService::deriveServiceSupport(Device* device) {
    if (device->hasSdpRecords())
        return hasHandsfreeRecord(device) ? kServiceSupportSupported : kServiceSupportUnsupported;
    uint8_t eir[256];
    uint8_t eirLength = 0;
    if (device->copyEirData(eir, &eirLength) && eirLength != 0)
        return EirListsServiceClass(eir, eirLength, kHandsfreeUnitClass) ? kServiceSupportSupported
                                                                         : kServiceSupportUnknown;
    if (AccessoryManager::instance()->isAccessory(device)) {
        uint32_t cod = 0;
        if (!device->getCachedClassOfDevice(&cod)) return kServiceSupportUnknown;
        return (cod & 0x1F00) == 0x400 ? kServiceSupportSupported : kServiceSupportUnsupported;
    }
    // A stored "supported" is kept; another stored value becomes unknown.
    return device->getServiceSupport(uint32_t(kServiceMask)) == kServiceSupportSupported ? kServiceSupportSupported
                                                                                        : kServiceSupportUnknown;
}

void HandsfreeService::updateServiceSupport(Device* device) {
    if (device == nullptr) return;
    const uint32_t support = deriveServiceSupport(device);
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(uint32_t(kServiceMask), support, now);
}

void HandsfreeService::isDeviceLikelySupported(Device* device, bool* likely) {
    if (likely == nullptr) return;
    *likely = false;
    if (device == nullptr) return;
    if (device->hasSdpRecords()) {
        *likely = hasHandsfreeRecord(device);
        return;
    }
    // Here the EIR can only say yes. If it does not list the class, the class of device still gets
    // its turn, unlike in deriveServiceSupport.
    if (eirListsHandsfree(device)) {
        *likely = true;
        return;
    }
    uint32_t cod = 0;
    if (device->getCachedClassOfDevice(&cod)) *likely = ClassOfDeviceLooksHandsfree(cod);
}

void HandsfreeService::profileDisconnectionResult(Device* device, int32_t profileKind, int32_t result,
                                                  int32_t reason) {
    Service::profileDisconnectionResult(device, profileKind, result, reason);
    if (result != 0 || device == nullptr) return;
    // The vendor battery report of an accessory does not outlive its link,
    // nor does the extension it came through.
    device->vendorExtensionEnabled = false;
    // The exchange comes first, so the flag is cleared for a non-accessory too, and a repeated
    // disconnection does not remove the power source twice.
    if (device->vendorBatteryReported.exchange(false) && AccessoryManager::instance()->isAccessory(device)) {
        device->removePowerSource();
        AccessoryManager::instance()->batteryLevelChanged(device);
    }
}

// Returns 1 just for a null key or value. An unknown key is accepted with 0, whereas
// getServiceSetting answers 1 for it.
int32_t HandsfreeService::setServiceSetting(Device* device, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        kLog.error("Must specify both a key and a value");
        return 1;
    }
    if (matches(key, kVoiceCommandKey)) {
        if (gateway_ != nullptr) gateway_->voiceCommandExternalEvent(device, value);
    } else if (matches(key, kAllowScoKey)) {
        if (device != nullptr) DeviceSettings::instance()->saveAllowScoForTbt(device, value[0] != '\0');
    }
    return 0;
}

// Writes a single character without a terminator, and leaves the output untouched when it returns
// 1.
int32_t HandsfreeService::getServiceSetting(Device* device, const char* key, char* value) {
    if (key == nullptr || value == nullptr) {
        kLog.error("Must specify both a key and a value");
        return 1;
    }
    bool on = false;
    if (matches(key, kEcnrKey)) {
        HandsfreeDeviceState* state = gateway_ != nullptr ? gateway_->deviceStateForDevice(device) : nullptr;
        if (state == nullptr) return 1;
        MutexGuard guard(gateway_->deviceMutex());
        // '1' means the unit has switched echo cancellation and noise reduction off.
        on = state->ecnrDisabled();
    } else if (matches(key, kEyesFreeKey)) {
        on = VesperInfoManager::instance()->getEyesFreeMode(device) != 0;
    } else if (matches(key, kAudioStateKey)) {
        on = VesperInfoManager::instance()->getAudioState(device) != 0;
    } else if (matches(key, kAllowScoKey)) {
        bool allow = false;
        // A null device or a failed load reads as '0', not as an error.
        on = device != nullptr && DeviceSettings::instance()->loadAllowScoForTbt(device, &allow) == 0 && allow;
    } else {
        return 1;
    }
    *value = on ? '1' : '0';
    return 0;
}

int32_t HandsfreeService::setDeviceSetting(Device* device, const std::string& key, const std::string& value) {
    return setServiceSetting(device, key.c_str(), value.c_str());
}

int32_t HandsfreeService::getDeviceSetting(Device* device, const std::string& key, uint16_t* value) {
    if (value == nullptr) return getServiceSetting(device, key.c_str(), nullptr);
    char out = 0;
    const int32_t result = getServiceSetting(device, key.c_str(), &out);
    // The caller gets the character code, so "on" arrives as 49, not 1.
    if (result == 0) *value = uint16_t(uint8_t(out));
    return result;
}

int32_t HandsfreeService::getServiceValue(Device* device, const std::string& key, char* value, size_t capacity) {
    if (value == nullptr) return getServiceSetting(device, key.c_str(), nullptr);
    char out = 0;
    const int32_t result = getServiceSetting(device, key.c_str(), &out);
    if (result != 0) return result;
    // Checked after the lookup, so an unknown key gives 1 even with a short buffer. Two bytes are
    // needed: the digit and the terminator.
    if (capacity < 2) return kServiceBufferTooSmall;
    value[0] = out;
    value[1] = '\0';
    return 0;
}

bool HandsfreeService::isPendingRetry(Device* device) {
    for (const ConnectionRequest& request : queuedRequests())
        if (request.device == device && (request.state == kRequestWaitingForRoom || request.state == kRequestInProgress))
            return true;
    return false;
}

} // namespace kelp
