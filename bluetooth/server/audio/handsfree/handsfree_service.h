// The hands-free service: how the service manager starts, stops, connects
// and disconnects the hands-free audio gateway, how a device's hands-free
// support is judged, and the per-device hands-free settings clients read
// and set by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bluetooth/server/services/service.h"

namespace kelp {

class Device;
class HandsfreeAudioGateway;

// Whether EIR data lists `uuid` among its 16- or 32-bit service class
// lists (complete or incomplete). The data is the remote's: every field
// is bounds-checked and a field running past the end ends the scan.
bool EirListsServiceClass(const uint8_t* data, size_t length, uint16_t uuid);

// Whether a class of device looks like a hands-free unit's.
bool ClassOfDeviceLooksHandsfree(uint32_t classOfDevice);

class HandsfreeService : public Service {
public:
    static constexpr int32_t kServiceMask = 0x1;

    static HandsfreeService* instance();

    void updateServiceSupport(Device* device) override;
    // The support derived from what the device offers, without storing it.
    uint32_t deriveServiceSupport(Device* device);
    void isDeviceLikelySupported(Device* device, bool* likely);
    // What the service manager asks for discovery results; sets no flags.
    void checkDeviceSupport(Device* device, bool* supported, uint32_t*) override {
        isDeviceLikelySupported(device, supported);
    }
    void profileDisconnectionResult(Device* device, int32_t profileKind, int32_t result, int32_t reason) override;
    // 0, or 1 for a missing key or value.
    int32_t setDeviceSetting(Device* device, const std::string& key, const std::string& value) override;
    // `value` gets '1' or '0'; 1 for a missing key or output, an unknown
    // key, or the EC/NR key of a device without hands-free state.
    int32_t getDeviceSetting(Device* device, const std::string& key, uint16_t* value) override;
    // "1" or "0"; 5 when `capacity` cannot hold it.
    int32_t getServiceValue(Device* device, const std::string& key, char* value, size_t capacity) override;
    // Null key or value stand for the client's missing ones.
    int32_t setServiceSetting(Device* device, const char* key, const char* value);
    int32_t getServiceSetting(Device* device, const char* key, char* value);

    // True when the device's queued connection request is waiting for room
    // or in progress: a timed-out attempt is then tried again.
    bool isPendingRetry(Device* device);

    HandsfreeAudioGateway* gateway() const { return gateway_; }

    // For tests: a service over the given gateway.
    explicit HandsfreeService(HandsfreeAudioGateway* gateway);

private:
    HandsfreeService();
    HandsfreeAudioGateway* gateway_ = nullptr;
};

} // namespace kelp
