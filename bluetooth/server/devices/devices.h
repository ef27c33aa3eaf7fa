// Classic remote devices and discovery as the core sees them. Nothing is
// discovered yet; the devices subsystem fills these managers in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelp {

using BdAddr = std::array<uint8_t, 6>; // most significant byte first

// The device defaults database's entry for a device.
struct DeviceDatabaseEntry {
    bool disableRoleSwitch = false;
    bool extendedLinkSupervisionTimeout = false;
};

inline constexpr int kDeviceFeatureMakerAccessory = 12;

// A remote classic device.
class Device {
public:
    explicit Device(const BdAddr& address) : address_(address) {}
    virtual ~Device() = default;

    const BdAddr& getAddress() const { return address_; }
    // User-chosen name, else the remote name; empty when neither is known.
    std::string getName() const;
    bool hasClassOfDevice() const;
    uint32_t getClassOfDevice() const;
    // False when no class is cached.
    bool getCachedClassOfDevice(uint32_t* classOfDevice) const;
    // False when the device has no entry.
    bool getDeviceDatabaseEntry(DeviceDatabaseEntry* entry) const;
    // False and the outputs untouched when never set.
    bool getDeviceId(uint16_t* vendorIdSource, uint16_t* vendorId, uint16_t* productId,
                     uint16_t* version) const;
    bool isFeatureSupported(int feature) const;
    // Recorded encryption key size of the link; 0 when none recorded.
    uint8_t getEncryptionKeySize() const;

private:
    BdAddr address_;
};

class DeviceManager {
public:
    static DeviceManager* instance();

    // The device of an address; with create a new one is made when unknown,
    // without it null is answered.
    Device* getDevice(const BdAddr& address, bool create);
    // The session's client handle for the device; 0 when it has none.
    uint64_t getHandleForDevice(uint64_t sessionHandle, Device* device);
    // One HCI trace note per connected classic device.
    void writeTraceNotes();

private:
    std::mutex lock_;
    std::map<BdAddr, std::unique_ptr<Device>> devices_;
};

// The service and connection managers live in bluetooth/server/services
// (service_manager.h, connection_manager.h).

// Classic discovery.
class DManager {
public:
    static DManager* instance();
    bool isDiscovering();
};

// Baseband fast connect; one instance per process.
class BBFC {
public:
    static BBFC* instance();
    void setTimeLogging(bool on);
    bool isTimeLogging() const { return timeLogging_; }

private:
    bool timeLogging_ = false;
};

} // namespace kelp
