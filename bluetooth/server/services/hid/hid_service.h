// The HID service: holds the HID host profile (hid_host_profile.h), judges
// whether a device supports HID, filters discovery results and caches the
// device's report descriptor and Device ID values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bluetooth/server/services/hid/hid_host_profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/sdp/sdp.h"

namespace kelp {

class Device;

// What one entry of a HIDDescriptorList is.
enum class HidDescriptorVerdict { ReportDescriptor, NotReportDescriptor, InvalidFormat };

class HidService : public Service {
public:
    static constexpr int32_t kServiceMask = 0x20;
    static constexpr const char* kVirtualCableUnplugKey = "BT_KEY_HID_VIRTUAL_CABLE_UNPLUG";

    static HidService* instance();

    void updateServiceSupport(Device* device) override;
    // The discovery filter.
    void isDeviceLikelySupported(Device* device, bool* matches);
    // What the service manager asks for discovery results; sets no flags.
    void checkDeviceSupport(Device* device, bool* supported, uint32_t*) override {
        isDeviceLikelySupported(device, supported);
    }
    // 105 not started, 2 another key, else the unplug's result.
    int32_t setDeviceSetting(Device* device, const std::string& key, const std::string& value) override;
    // Suspends the idle connections; 1, ready.
    int32_t prepareForSleep();
    bool canSystemSleep() override { return prepareForSleep() == 1; }
    void setQlinkHidInfo(Device* device, uint8_t authenticated, uint8_t category);
    // Stores a client's low-security override on the device, then judges
    // the device's HID support again.
    void setLowSecurityOverride(Device* device, uint32_t flag, uint8_t value);

    // 0 stored, 1 no report descriptor in the device's HID record.
    static int32_t cacheHidInfo(Device* device);
    // The descriptor list's entries in order: the first report descriptor's
    // octets; false when none is there.
    static bool findReportDescriptor(const std::vector<ZB_DataElement>& descriptors, std::vector<uint8_t>* out);
    // A sequence (type 0x22, text) gives the text's octets (pointing into
    // the element).
    static HidDescriptorVerdict examineDescriptor(const ZB_DataElement& element, const uint8_t** bytes,
                                                 uint16_t* length);
    // One 16-bit unsigned value of the Device ID record, else 0.
    static uint16_t readDeviceIdAttribute(Device* device, uint16_t attribute);
    // The support state the device's records, EIR data or class give.
    static uint32_t deriveServiceSupport(Device* device);

private:
    HidService();
};

} // namespace kelp
