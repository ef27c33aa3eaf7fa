// A client session's handle on classic discovery: its callback
// registrations, scan filter, keys (byte patterns its devices advertise) and
// the devices found so far. The discovery manager owns the agents by agent
// handle, runs their scans and forwards what the scan objects report; the
// agent decides the advertised-data and all-devices matches and sends scan
// events (callback message 0xFA305) and device events (0xFA306) through the
// callback manager.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/le/le_managers.h"

namespace kelp {

class DiscoveryAgent {
public:
    // Filters the agent matches itself; any other is a mask of service bits.
    static constexpr uint32_t kFilterAdvertisedData = 0x800;
    static constexpr uint32_t kFilterAllDevices = 0xFFFFFFFF;
    static constexpr size_t kMaxKeys = 32;
    static constexpr size_t kMaxKeyLength = 2048;
    // The device handle of scan events: reserved, always valid.
    static constexpr uint64_t kNoDeviceHandle = 0xFFFF0001;
    // A found device not reported by an inquiry for this long is lost at a scan start.
    static constexpr uint64_t kLostAfterMs = 20000;

    enum ScanEventKind : uint32_t { kScanStarted = 0, kScanStopped = 1, kQueryStarted = 2, kQueryStopped = 3 };
    enum DeviceEventKind : uint32_t { kDeviceFound = 0, kDeviceLost = 1, kDeviceChanged = 2 };
    static const char* ScanEventName(uint32_t kind);
    static const char* DeviceEventName(uint32_t kind);

    DiscoveryAgent() = default;
    virtual ~DiscoveryAgent() = default;
    DiscoveryAgent(const DiscoveryAgent&) = delete;
    DiscoveryAgent& operator=(const DiscoveryAgent&) = delete;

    // ---- The listener operations the discovery manager calls
    virtual void scanStarted();
    virtual void scanStopped();
    virtual void deviceFound(Device* device);
    virtual void deviceChanged(Device* device);
    virtual void deviceLost(Device* device);

    // A registration of the client's two callbacks (0: none) and context;
    // one already present with the same handle and callbacks is kept alone.
    void addCallbacks(uint64_t agentHandle, uint64_t scanCallback, uint64_t deviceCallback, uint64_t context);

    // 0; 3 for missing bytes or a length outside 1 to 2048; 4 with 32 keys held.
    int32_t addKey(const void* bytes, size_t length);
    // 0, or 3 as addKey.
    int32_t removeKey(const void* bytes, size_t length);

    std::vector<Device*> getFoundDevices();

    // The agent's own match (advertised-data and all-devices filters); may
    // set NeedsName (0x04) or NeedsSdp (0x10) in the flag word.
    bool matchDevice(Device* device, uint32_t* flags, bool eirChanged);

    bool isFirstScan() const { return firstScan_.load(); }
    uint32_t filter() const { return filter_.load(); }
    void setFilter(uint32_t filter) { filter_ = filter; }

private:
    struct Registration {
        uint64_t agentHandle = 0;
        uint64_t scanCallback = 0;
        uint64_t deviceCallback = 0;
        uint64_t context = 0;
    };

    void sendScanEvent(uint32_t kind);
    void sendDeviceEvent(uint32_t kind, Device* device);
    void removeRegistrationsOf(uint64_t agentHandle);
    void lostSweep(uint64_t afterMs);
    bool isFound(Device* device);
    bool eirKeyTest(Device* device);
    bool sdpKeyTest(Device* device);
    bool advertisedDataMatch(Device* device, uint32_t* flags, bool eirChanged);

    std::atomic<bool> firstScan_{true};
    std::atomic<uint32_t> filter_{0};
    Mutex callbackLock_;
    std::vector<Registration> registrations_;
    Mutex keyLock_;
    std::vector<RefPtr<ByteBuffer>> keys_;
    Mutex foundLock_;
    std::vector<Device*> found_;
    std::map<Device*, uint32_t> missCounts_;
};

} // namespace kelp
