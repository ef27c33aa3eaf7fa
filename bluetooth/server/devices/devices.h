// Classic remote devices, services, connections and discovery as the core
// sees them. Nothing is connected or discovered yet; the devices subsystem
// fills these managers in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/devices/device_manager.h"

namespace kelp {

inline constexpr int kDeviceFeatureMakerAccessory = 12;

// A remote classic device.
//
// provided by the device model: the least of the remote device that the
// device manager needs, until the device model lands. Its fields hold what
// they are told; nothing is persisted.
class Device {
public:
    explicit Device(const BdAddr& address) : address_(address) {}
    virtual ~Device() = default;

    const BdAddr& getAddress() const { return address_; }
    // User-chosen name, else the remote name; empty when neither is known.
    std::string getName() const;
    std::string getDefaultName() const;
    void setName(const std::string& name, const ZB_Time& time);
    void setDefaultName(const std::string& name, const ZB_Time& time);
    bool hasClassOfDevice() const;
    uint32_t getClassOfDevice() const;
    // False when no class is cached.
    bool getCachedClassOfDevice(uint32_t* classOfDevice) const;
    void setCachedClassOfDevice(uint32_t classOfDevice, const ZB_Time& time);
    uint32_t getDeviceType() const;
    void setDeviceType(uint32_t type, const ZB_Time& time);
    // False when the device has no entry.
    bool getDeviceDatabaseEntry(DeviceDatabaseEntry* entry) const;
    void clearDeviceDatabaseEntries();
    void addDeviceDatabaseEntry(const DeviceDatabaseEntry& entry);
    // False and the outputs untouched when never set.
    bool getDeviceId(uint16_t* vendorIdSource, uint16_t* vendorId, uint16_t* productId,
                     uint16_t* version) const;
    void setDeviceId(uint16_t vendorIdSource, uint16_t vendorId, uint16_t productId, uint16_t version);
    // Vendor 76 of source 1, or vendor 1452 of source 2.
    bool hasCorvexDeviceId() const;
    bool isFeatureSupported(int feature) const;
    void setFeatureSupported(int feature, bool supported);
    // Recorded encryption key size of the link; 0 when none recorded.
    uint8_t getEncryptionKeySize() const;
    void setLastInquiryTime(const ZB_Time& time);
    ZB_Time getLastInquiryTime() const;
    void setRssi(int8_t rssi, const ZB_Time& time);
    int8_t getRssi() const;
    void setLastSeenLocalTime(uint32_t seconds);
    uint32_t getLastSeenLocalTime() const;
    // Whether the data differ from those held.
    bool setEirData(const uint8_t* data, size_t length);
    bool isPaired() const;
    bool isConnected() const;
    void loadSettings();
    void flushSettings();
    void removeSettings();
    // Forgets what was learnt of the device; address and times of presence stay.
    void reset();
    void applyCorvexAudioName();
    void statedump() const;
    // The address and the name in double quotes.
    std::string description() const;

    // Flags the subsystems read and write directly.
    std::atomic<uint8_t> fresh{1};
    std::atomic<uint8_t> fullSdpRequired{0};

private:
    mutable std::recursive_mutex mutex_;
    BdAddr address_;
    ZB_Time lastInquiryTime_{};
    int8_t rssi_ = 0;
    uint32_t deviceType_ = 0;
    std::string defaultName_, remoteName_;
    ZB_Time remoteNameTime_{};
    uint32_t classOfDevice_ = 0;
    ZB_Time classTime_{};
    uint32_t lastSeen_ = 0;
    std::vector<uint8_t> eir_;
    std::vector<DeviceDatabaseEntry> entries_;
    bool hasDeviceId_ = false;
    uint16_t deviceId_[4] = {};
    uint32_t features_ = 0;
};

// Service masks tested by the core.
inline constexpr uint32_t kServiceWQlink = 0x80;
inline constexpr uint32_t kServiceWQlinkSink = 0x20000;

// Service-manager event codes.
inline constexpr uint32_t kServiceEventConnectionAttempt = 1;
inline constexpr uint32_t kServiceEventDisconnectionAttempt = 2;
inline constexpr uint32_t kServiceEventConnectionResult = 11;
inline constexpr uint32_t kServiceEventDisconnectionResult = 12;
inline constexpr uint32_t kServiceEventScoAudioStart = 101;
inline constexpr uint32_t kServiceEventScoAudioStop = 102;
inline constexpr uint32_t kServiceEventA2dpAudioStart = 201;
inline constexpr uint32_t kServiceEventA2dpAudioStop = 202;

class ServiceManagerListener {
public:
    virtual ~ServiceManagerListener() = default;
    virtual void serviceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result) = 0;
};

class ServiceManager {
public:
    static ServiceManager* instance();

    uint32_t getSupportedServices(Device* device);
    // provided by the service manager: a service event reaches its listeners.
    void sendServiceEvent(Device* device, uint32_t services, uint32_t event, uint32_t result);
    // provided by the service manager: nothing of a service depends on the
    // device yet.
    void deviceChanged(Device* device);
    // Appends the services' manufacturer data at buffer + *length; *length
    // grows by what was appended.
    void appendManufacturerData(uint8_t* buffer, uint32_t* length);
    // 1 when the gaming service is unsupported or the query failed, 0 on success.
    int queryGamingService();

    void addListener(ServiceManagerListener* listener);
    void removeListener(ServiceManagerListener* listener);

private:
    std::mutex lock_;
    std::vector<ServiceManagerListener*> listeners_;
};

class ConnectionManager {
public:
    static ConnectionManager* instance();

    void getConnectedDevices(std::vector<Device*>& devices);
    // provided by the connection manager: its record of the device is
    // connected; the records are kept by setDeviceConnected.
    bool isDeviceConnected(Device* device);
    void setDeviceConnected(Device* device, bool connected);
    void getConnectingDevices(std::vector<Device*>& devices);
    bool hasConnections();

    void addListener(ConnectionEventListener* listener);
    void removeListener(ConnectionEventListener* listener);

private:
    std::mutex lock_;
    std::vector<ConnectionEventListener*> listeners_;
    std::vector<Device*> connected_;
};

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
