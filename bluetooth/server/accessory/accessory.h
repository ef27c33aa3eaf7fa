// The accessory protocols as the daemon core sees them: the accessory log
// manager (accessory_log_manager.h), the per-accessory battery power-source
// publisher, and the cloud pairing client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/accessory/accessory_log_manager.h"

namespace kelp {

// A battery power source for one accessory, owned by the caller.
class PowerSourcePublisher {
public:
    static std::unique_ptr<PowerSourcePublisher> create(const std::string& device);
    const std::string& device() const { return device_; }

private:
    explicit PowerSourcePublisher(std::string device) : device_(std::move(device)) {}
    std::string device_;
};

inline constexpr const char* kCloudPairingService = "com.corvex.Kelpserv.cloudpairing";

// Client of the cloud pairing service; one process-wide instance.
class CloudPairingClient {
public:
    static CloudPairingClient* instance();
    const char* serviceName() const { return kCloudPairingService; }

private:
    CloudPairingClient() = default;
};

} // namespace kelp
