/*
 * Judges whether a remote device can take A2DP audio, from up to three sources in falling order of
 * weight: its SDP records, its extended inquiry response and its class of device. One path stores
 * a support level on the device, the other answers yes or no for a caller, and only the latter
 * falls back on the class. Apart from that, the service turns a text setting into an AFH channel
 * map and hands it to the controller.
 */
#include "bluetooth/server/audio/a2dp/a2dp_service.h"

#include <cstdlib>
#include <cstring>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

constexpr uint16_t kAudioSinkClass = 0x110B;
constexpr uint16_t kProtocolDescriptorList = 0x0004;
constexpr uint32_t kSupportUnknown = 0, kSupportUnsupported = 1, kSupportSupported = 4;
constexpr const char* kAfhKey = "BT_KEY_HANDSFREE_SET_AFH_MAP";
// The Bluetooth base UUID's last 12 bytes, as EIR carries them (little-endian).
constexpr uint8_t kBaseUuidTail[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};

// Looks for the protocol list within a sink record, so a sink record without that attribute does
// not count as support.
bool hasSinkRecordWithProtocols(Device* device) {
    const ZB_DataElement sink = BT_DataElement_Uuid16(kAudioSinkClass);
    return device->hasSdpAttribute(sink, kProtocolDescriptorList);
}

bool eirHasSink(Device* device) {
    // Large enough for the longest length a uint8_t can state, 255.
    uint8_t eir[256] = {};
    uint8_t length = 0;
    if (!device->copyEirData(eir, &length) || length == 0) return false;
    return A2DPService::eirListsUuid16(eir, length, kAudioSinkClass);
}

bool hasEir(Device* device) {
    uint8_t eir[256] = {};
    uint8_t length = 0;
    return device->copyEirData(eir, &length) && length != 0;
}

void afhSet(ZB_STATUS) { kLog.debug("Set AFH enabled\n\n"); }

} // namespace

A2DPService::A2DPService() : Service("A2DPService", kServiceMask) { registerProfile(A2DPClient::instance()); }

// The object is never deleted, so it stays usable while the process shuts down; the first call
// creates it and registers the client.
A2DPService* A2DPService::instance() {
    static A2DPService* service = new A2DPService();
    return service;
}

bool A2DPService::eirListsUuid16(const uint8_t* data, size_t length, uint16_t uuid) {
    size_t at = 0;
    while (at < length) {
        const size_t fieldLength = data[at];
        if (fieldLength == 0) break; // the significant part ends here
        if (at + 1 + fieldLength > length) return false; // a field past the data
        const uint8_t type = data[at + 1];
        const uint8_t* value = data + at + 2;
        // The field length counts the type byte. In 05 03 0B 11 0A 11 (hex) the length is 5, which
        // leaves four bytes of value: the UUIDs 0x110B and 0x110A.
        const size_t n = fieldLength - 1;
        // The types come in pairs, the incomplete and the complete list of one UUID width. Both
        // are searched alike, and a leftover byte too short for a UUID is ignored.
        if (type == 0x02 || type == 0x03) {
            for (size_t i = 0; i + 2 <= n; i += 2)
                if ((value[i] | (value[i + 1] << 8)) == uuid) return true;
        } else if (type == 0x04 || type == 0x05) {
            // A 32-bit UUID stands for the 16-bit one only if its upper half is zero: 0B 11 00 00
            // matches 0x110B.
            for (size_t i = 0; i + 4 <= n; i += 4)
                if (value[i + 2] == 0 && value[i + 3] == 0 && (value[i] | (value[i + 1] << 8)) == uuid) return true;
        } else if (type == 0x06 || type == 0x07) {
            // Little-endian order puts the shared base first, the 16-bit value in bytes 12 and 13,
            // and two zero bytes last.
            for (size_t i = 0; i + 16 <= n; i += 16)
                if (std::memcmp(value + i, kBaseUuidTail, 12) == 0 && value[i + 14] == 0 && value[i + 15] == 0 &&
                    (value[i + 12] | (value[i + 13] << 8)) == uuid)
                    return true;
        }
        at += 1 + fieldLength;
    }
    return false;
}

// Both the audio and the rendering service bits must be set before the device class is looked at.
// 0x240404 passes by its major class 0x400; 0x240704 passes as major 0x700 with minor 1, while
// 0x240708, minor 2, does not.
bool A2DPService::classLooksLikeSink(uint32_t cod) {
    if ((cod & 0x200000) == 0 || (cod & 0x040000) == 0) return false;
    const uint32_t major = cod & 0x1F00;
    const uint32_t minor = (cod & 0xFC) >> 2;
    if (major == 0x400) return true;
    if ((cod & 0x1FFC) == 0x118) return true;
    return major == 0x700 && (minor == 1 || minor == 3 || minor == 4 || minor == 5);
}

void A2DPService::updateServiceSupport(Device* device) {
    if (device == nullptr) return;
    MutexGuard guard(mutex_);
    uint32_t level = kSupportUnknown;
    // SDP records settle the question either way. An inquiry response can only confirm: without
    // the sink UUID the level stays unknown, not unsupported.
    if (device->hasSdpRecords()) {
        level = hasSinkRecordWithProtocols(device) ? kSupportSupported : kSupportUnsupported;
    } else if (hasEir(device)) {
        level = eirHasSink(device) ? kSupportSupported : kSupportUnknown;
    }
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(uint32_t(kServiceMask), level, now);
}

void A2DPService::checkDeviceSupport(Device* device, bool* supported, uint32_t*) {
    if (supported == nullptr) return;
    *supported = false;
    if (device == nullptr) return;
    if (device->hasSdpRecords()) {
        *supported = hasSinkRecordWithProtocols(device);
        return;
    }
    // An inquiry response that does not list the sink is no final answer here; the class of device
    // still gets its say.
    if (hasEir(device) && eirHasSink(device)) {
        *supported = true;
        return;
    }
    uint32_t cod = 0;
    if (device->getCachedClassOfDevice(&cod)) *supported = classLooksLikeSink(cod);
}

// Fields are decimal and missing ones stay 0: "255:31" gives 255, 31 and eight zeros. Text that is
// no number reads as 0, and larger values keep their low byte, so 256 becomes 0. Fields after the
// tenth are ignored.
void A2DPService::parseAfhMap(const std::string& value, uint8_t map[10]) {
    std::memset(map, 0, 10);
    size_t at = 0;
    // A trailing colon leaves `at` equal to the size, which find and substr accept; that last
    // field is empty and reads as 0.
    for (int field = 0; field < 10 && at <= value.size(); ++field) {
        const size_t colon = value.find(':', at);
        const size_t end = colon == std::string::npos ? value.size() : colon;
        // At most 4 characters of each field are read.
        const std::string text = value.substr(at, std::min<size_t>(end - at, 4));
        map[field] = uint8_t(std::strtol(text.c_str(), nullptr, 10) & 0xFF);
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
}

int32_t A2DPService::setDeviceSetting(Device*, const std::string& key, const std::string& value) {
    if (key.empty() || value.empty()) {
        kLog.error("Must specify both a key and a value");
        return 1;
    }
    // A prefix test, so a key with something after the name is accepted too. Any other key is
    // passed over with 0, not treated as an error.
    if (key.rfind(kAfhKey, 0) != 0) return 0;
    uint8_t map[10];
    parseAfhMap(value, map);
    // Taken after the text is parsed, so the stack is locked just for its own call.
    StackLockGuard lock;
    ZB_HCI_SetAfhHostChannelClassification(afhSet, map);
    return 0;
}

} // namespace kelp
