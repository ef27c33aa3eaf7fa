// The A2DP source's profile service: owns the A2DP client as its only
// profile, judges from a device's SDP records, extended inquiry response or
// class of device whether it is an audio sink, and takes one debug setting
// (the AFH host channel map).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/services/service.h"

namespace kelp {

class Device;

class A2DPService : public Service {
public:
    static constexpr int32_t kServiceMask = 0x10;
    static A2DPService* instance();

    void updateServiceSupport(Device* device) override;
    // The discovery filter: whether the device is likely an audio sink.
    void checkDeviceSupport(Device* device, bool* supported, uint32_t* flags) override;
    // "BT_KEY_HANDSFREE_SET_AFH_MAP": the value's up to 10 ':'-separated
    // decimal fields become the AFH host channel map. 1 without key or
    // value, else 0.
    int32_t setDeviceSetting(Device* device, const std::string& key, const std::string& value) override;

    // The map a setting's value gives (bytes not named stay 0).
    static void parseAfhMap(const std::string& value, uint8_t map[10]);
    // Whether a class of device is that of a likely audio sink.
    static bool classLooksLikeSink(uint32_t classOfDevice);
    // Whether extended inquiry response data lists the 16-bit service UUID
    // (in a 16-, 32- or 128-bit list on the base UUID).
    static bool eirListsUuid16(const uint8_t* data, size_t length, uint16_t uuid);

protected:
    A2DPService();

private:
    Mutex mutex_;
};

} // namespace kelp
