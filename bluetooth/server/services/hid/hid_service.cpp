/*
 * Decides whether a device supports HID and keeps on the device what its records say about reports
 * and identity. Two judgements read the same sources, SDP records, EIR data and class of device,
 * but in a different order: the support state starts with the records, the discovery filter with
 * the class. When the records list HID, judging support also copies the report descriptor and the
 * Device ID values to the device. Requests that touch live connections go to the shared
 * HIDHostProfile with the stack lock held.
 */
#include "bluetooth/server/services/hid/hid_service.h"

#include <vector>

#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.HID");

constexpr uint16_t kHidServiceClass = 0x1124;
constexpr uint16_t kDeviceIdClass = 0x1200;
constexpr uint16_t kProtocolDescriptorList = 0x0004;
constexpr uint16_t kHidDescriptorList = 0x0206;
constexpr uint32_t kReportDescriptorType = 0x22;
constexpr uint32_t kPeripheralMajor = 0x500;
constexpr uint32_t kDeviceTypeKeyboard = 24; // BT_DEVICE_TYPE_KEYBOARD (DeviceTypeName)

bool hasHidProtocolList(Device* device) {
    return device->hasSdpAttribute(BT_DataElement_Uuid16(kHidServiceClass), kProtocolDescriptorList);
}

// Reports presence apart from the result, since no EIR data and EIR data without HID lead
// deriveServiceSupport to different verdicts.
bool eirListsHid(Device* device, bool* present) {
    // The length is one octet, so 255 is its highest value and the zeroed array keeps a zero octet
    // behind the data. The search is given no length, and a zero length octet ends EIR data.
    uint8_t eir[256] = {};
    uint8_t length = 0;
    *present = device->copyEirData(eir, &length) && length != 0;
    if (!*present) return false;
    uint32_t verdict = 0;
    return ZB_EIR_FindServiceUuid(eir, kHidServiceClass, &verdict) == ZB_OK;
}

// The deep copies getSdpAttributeUuids gives, released when done.
struct AttributeValues {
    std::vector<ZB_DataElement> values;
    ~AttributeValues() {
        for (ZB_DataElement& v : values) BT_DataElement_Free(&v);
    }
};

bool isUnsigned(const ZB_DataElement& e) { return e.type == ZB_DATAELEM_UINT; }

} // namespace

// One descriptor of a HIDDescriptorList: the report descriptor's octets
// when it is the pair (0x22, text).
HidDescriptorVerdict HidService::examineDescriptor(const ZB_DataElement& element, const uint8_t** bytes,
                                                   uint16_t* length) {
    // Checked before the members are read: for a sequence, size counts members, so elements 0 and
    // 1 exist below.
    if (element.type != ZB_DATAELEM_SEQ || element.size != 2 || element.value.elements == nullptr)
        return HidDescriptorVerdict::InvalidFormat;
    const ZB_DataElement& type = element.value.elements[0];
    const ZB_DataElement& value = element.value.elements[1];
    // The type is one octet by the HID profile; a wider unsigned integer
    // holding 0x22 is taken as well.
    if (!isUnsigned(type) || type.size > 4 || value.type != ZB_DATAELEM_TEXT)
        return HidDescriptorVerdict::InvalidFormat;
    if (type.value.u32 != kReportDescriptorType) return HidDescriptorVerdict::NotReportDescriptor;
    // An empty text may have a null pointer and still counts as a report descriptor, of 0 octets.
    if (value.size != 0 && value.value.bytes == nullptr) return HidDescriptorVerdict::InvalidFormat;
    *bytes = value.value.bytes;
    *length = value.size;
    return HidDescriptorVerdict::ReportDescriptor;
}

bool HidService::findReportDescriptor(const std::vector<ZB_DataElement>& descriptors, std::vector<uint8_t>* out) {
    for (const ZB_DataElement& element : descriptors) {
        const uint8_t* bytes = nullptr;
        uint16_t length = 0;
        switch (examineDescriptor(element, &bytes, &length)) {
        case HidDescriptorVerdict::ReportDescriptor:
            // Copied here because bytes points into an element that the caller frees.
            out->assign(bytes, bytes + length);
            return true;
        // The break leaves the switch, not the loop: with types 0x23 then 0x22, the second entry
        // is returned.
        case HidDescriptorVerdict::NotReportDescriptor:
            kLog.info("This is not a report descriptor");
            break;
        case HidDescriptorVerdict::InvalidFormat:
            kLog.info("Invalid format");
            break;
        }
    }
    return false;
}

uint16_t HidService::readDeviceIdAttribute(Device* device, uint16_t attribute) {
    AttributeValues a;
    if (!device->getSdpAttributeUuids(BT_DataElement_Uuid16(kDeviceIdClass), attribute, &a.values)) return 0;
    // The width must match: vendor 76 sent as four octets reads as 0, the same as a missing
    // attribute.
    if (a.values.size() != 1 || !isUnsigned(a.values[0]) || a.values[0].size != 2) return 0;
    return a.values[0].value.u16;
}

int32_t HidService::cacheHidInfo(Device* device) {
    if (device == nullptr) return 1;
    AttributeValues list;
    std::vector<uint8_t> descriptor;
    // Returning before setPnpId leaves values cached earlier as they were.
    if (!device->getSdpAttributeUuids(BT_DataElement_Uuid16(kHidServiceClass), kHidDescriptorList, &list.values) ||
        !findReportDescriptor(list.values, &descriptor))
        return 1;
    const uint16_t vendorId = readDeviceIdAttribute(device, 0x0201);
    const uint16_t vendorIdSource = readDeviceIdAttribute(device, 0x0205);
    const uint16_t productId = readDeviceIdAttribute(device, 0x0202);
    const uint16_t version = readDeviceIdAttribute(device, 0x0203);
    kLog.notice("Caching HID info: vendorID=0x%x vendorIDSource=0x%x productID=0x%x version=0x%x", vendorId,
                vendorIdSource, productId, version);
    device->setPnpId(ByteBuffer::create(descriptor.data(), uint32_t(descriptor.size())), vendorId, vendorIdSource,
                     productId, version);
    return 0;
}

HidService* HidService::instance() {
    static HidService* service = new HidService();
    return service;
}

HidService::HidService() : Service("HidService", kServiceMask) { registerProfile(HIDHostProfile::instance()); }

uint32_t HidService::deriveServiceSupport(Device* device) {
    if (device->hasSdpRecords()) {
        if (!hasHidProtocolList(device)) return kServiceSupportUnsupported;
        // The result does not change the verdict: a HID record without a report descriptor still
        // gives Supported.
        cacheHidInfo(device);
        return kServiceSupportSupported;
    }
    bool eirPresent = false;
    const bool eirHid = eirListsHid(device, &eirPresent);
    // EIR data that does not list HID gives Unknown, and the class is then not looked at.
    if (eirPresent) return eirHid ? kServiceSupportSupported : kServiceSupportUnknown;
    uint32_t cod = 0;
    if (device->getCachedClassOfDevice(&cod)) {
        // Keeps the major class bits: 0x002540 gives 0x500, a peripheral; 0x240404 gives 0x400.
        if ((cod & 0x1F00) == kPeripheralMajor) return kServiceSupportSupported;
        kLog.info("Service is not capable because major is not peripheral");
        return kServiceSupportUnsupported;
    }
    return kServiceSupportUnknown;
}

void HidService::updateServiceSupport(Device* device) {
    if (device == nullptr) return;
    const uint32_t support = deriveServiceSupport(device);
    ZB_Time now;
    ZB_Time_Now(&now);
    device->setServiceSupport(uint32_t(kServiceMask), support, now);
}

void HidService::setLowSecurityOverride(Device* device, uint32_t flag, uint8_t value) {
    if (device == nullptr) return;
    device->setHidLowSecurityOverride(flag, value);
    updateServiceSupport(device);
}

void HidService::isDeviceLikelySupported(Device* device, bool* matches) {
    if (matches == nullptr) return;
    *matches = false;
    if (device == nullptr) return;
    // A cached class decides alone. Its mask adds the keyboard bit 0x40 to the major class:
    // 0x002540 gives 0x540 and matches, while 0x002580 gives 0x500 and does not, even if the
    // records list HID.
    uint32_t cod = 0;
    if (device->getCachedClassOfDevice(&cod)) {
        *matches = (cod & 0x1F40) == 0x540; // a peripheral with the keyboard bit
        return;
    }
    if (device->hasSdpRecords()) {
        *matches = hasHidProtocolList(device);
        return;
    }
    bool eirPresent = false;
    *matches = eirListsHid(device, &eirPresent) || device->getDeviceType() == kDeviceTypeKeyboard;
}

int32_t HidService::setDeviceSetting(Device* device, const std::string& key, const std::string&) {
    if (!isStarted()) return kServiceNotStarted;
    if (key != kVirtualCableUnplugKey) return 2;
    StackLockGuard stack;
    return HIDHostProfile::instance()->unplugVirtualCable(device);
}

// A refused suspend does not hold back sleep, as the result is 1 either way.
int32_t HidService::prepareForSleep() {
    StackLockGuard stack;
    HIDHostProfile::instance()->suspendAllIdle();
    return 1;
}

void HidService::setQlinkHidInfo(Device* device, uint8_t authenticated, uint8_t category) {
    if (device == nullptr) return;
    // Stored before the profile is told, because the republished device takes its properties from
    // the device record.
    device->setQlinkHidInfo(authenticated, category);
    StackLockGuard stack;
    HIDHostProfile::instance()->deviceInfoChanged(device);
}

} // namespace kelp
