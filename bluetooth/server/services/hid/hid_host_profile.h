// The HID host profile: drives the stack's HID host (connections, the
// short handshake, reports both ways, suspending the maker's idle devices,
// unplugging the virtual cable) and keeps one VirtualHidDevice per live
// connection. HidService (hid_service.h) holds it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/server/devices/sdp_manager.h"
#include "bluetooth/server/pairing/pairing_manager.h"
#include "bluetooth/server/services/hid/virtual_hid_device.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/stack/profiles/hid/hid.h"

namespace kelp {

class Device;

// The stack's HID host calls the profile makes; tests put their own in.
struct HidHostStack {
    ZB_STATUS (*registerHost)(const ZB_HIDHost_CONFIG* config, const ZB_HIDHost_CALLBACKS* callbacks);
    ZB_STATUS (*deregisterHost)();
    ZB_STATUS (*connect)(const uint8_t* address, const ZB_HIDHost_CHANNEL_PARAMS* params, uint16_t* handle);
    ZB_STATUS (*accept)(uint16_t handle, const ZB_HIDHost_CHANNEL_PARAMS* params, uint8_t accept);
    ZB_STATUS (*disconnect)(uint16_t handle);
    ZB_STATUS (*sendControl)(uint16_t handle, uint8_t operation);
    ZB_STATUS (*getReport)(uint16_t handle, uint8_t reportType, int reportId, uint16_t bufferSize);
    ZB_STATUS (*setReport)(uint16_t handle, uint8_t reportType, const uint8_t* data, uint16_t length);
    ZB_STATUS (*setProtocol)(uint16_t handle, uint8_t protocol);
    ZB_STATUS (*sendOutputReport)(uint16_t handle, uint8_t reportType, const uint8_t* data, uint16_t length);
};

class HIDHostProfile : public Profile,
                       public HidReportHandler,
                       public SdpQueryListener,
                       public PairingListener {
public:
    static constexpr uint32_t kMaxConnections = 5;
    static constexpr uint32_t kUnpairWaitMs = 2000;

    static HIDHostProfile* instance();

    uint32_t maxConnections() override { return kMaxConnections; }
    int32_t initialize() override;
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t cleanup() override;
    int32_t connectDevice(Device* device) override;
    int32_t disconnectDevice(Device* device) override;

    void pairingCompleted(Device*, uint32_t) override {}
    void deviceUnpaired(Device* device, uint32_t result) override;

    bool getReport(VirtualHidDevice* device, uint8_t reportType, uint8_t reportId) override;
    bool setReport(VirtualHidDevice* device, uint8_t reportType, uint8_t reportId, const uint8_t* data,
                   size_t length) override;

    // SDP completion (SDP manager's queue, no stack lock).
    void queryComplete(Device* device, int32_t result) override;

    // ---- The stack's callbacks (stack thread, stack lock held) ----
    void incomingConnection(const uint8_t* address, uint16_t handle);
    void connectConfirmed(uint16_t handle, ZB_STATUS status);
    void disconnected(uint16_t handle, ZB_STATUS reason);
    void virtualCableUnplugged(uint16_t handle);
    void getReportConfirmed(uint16_t handle, uint8_t handshake, uint8_t reportType, const uint8_t* data,
                            uint16_t length, uint8_t first, uint8_t last);
    void setReportConfirmed(uint16_t handle, uint8_t handshake, const uint8_t* data, uint16_t length,
                            ZB_STATUS status);
    void setProtocolConfirmed(uint16_t handle, uint8_t handshake, ZB_STATUS status);
    void inputReportReceived(uint16_t handle, const uint8_t* data, uint16_t length, uint8_t first, uint8_t last);
    void outputReportConfirmed(uint16_t handle, uint16_t length, ZB_STATUS status);
    void bootKeyboardReportReceived(uint16_t handle);
    void suspendIfIdle(uint16_t handle);

    // ---- Under the stack lock ----
    // 0 done, 1 the stack refused the request.
    int32_t unplugVirtualCable(Device* device);
    void suspendAllIdle();
    // The device's accessory information changed: its virtual device is
    // published again.
    void deviceInfoChanged(Device* device);

    // The HIDBootDevice attribute of the device's HID record holds one
    // one-octet value whose lowest bit is set.
    static bool isBootDevice(Device* device);

    // For tests: the stack calls (null restores the stack's own) and where
    // SDP queries go (null: the SDP manager).
    void setStackForTesting(const HidHostStack* stack);
    void setSdpRunnerForTesting(SdpQueryRunner* runner);
    // The virtual device of a connection (stack lock held); null when none.
    VirtualHidDevice* virtualDeviceForTesting(uint16_t handle);
    bool isSuspendedForTesting(uint16_t handle);
    uint16_t pendingUnplugHandleForTesting();
    // The unpair wait (tests shorten it); 0 restores 2000 ms.
    void setUnpairWaitForTesting(uint32_t milliseconds);

private:
    HIDHostProfile();

    struct Connection {
        VirtualHidDevice* device = nullptr;
        bool suspended = false;
        // What the stack sends from until its confirmation: a set-report's
        // and an output report's data.
        std::vector<uint8_t> setReportData;
        std::vector<uint8_t> outputData;
    };

    // True on failure.
    bool startHandshake(Device* device, uint16_t handle);
    void exitSuspend(uint16_t handle);
    uint16_t handleOfVirtualDevice(VirtualHidDevice* device);
    Connection* connection(uint16_t handle);
    uint16_t handleOf(Device* device);
    Device* deviceOf(uint16_t handle);
    // Sends data kept in `keep` until the stack confirms it.
    ZB_STATUS sendKept(ZB_STATUS (*send)(uint16_t, uint8_t, const uint8_t*, uint16_t), uint16_t handle,
                       uint8_t reportType, const uint8_t* data, size_t length, std::vector<uint8_t>* keep);

    const HidHostStack* stack_;
    SdpQueryRunner* sdpRunner_ = nullptr;
    std::mutex unplugLock_;
    std::condition_variable unplugDone_;
    uint16_t pendingUnplugHandle_ = 0; // guarded by unplugLock_
    bool unplugConfirmed_ = false;     // guarded by unplugLock_
    uint32_t unpairWaitMs_ = kUnpairWaitMs;
    std::map<uint16_t, Connection> connections_;
};

} // namespace kelp
