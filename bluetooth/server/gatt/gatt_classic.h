// GATT over classic (BR/EDR) links. `GATTProfile` is the classic ATT
// profile: it decides on the ATT channels peers open on PSM 0x001F
// (accepted, refused, or held until the peer's SDP records are known),
// opens and closes channels of its own and reports the results to the
// profile machinery. `GATTService` holds it, starts and stops it with the
// other services and records which devices carry GATT over classic.
//
// The stack's channel callbacks run on the stack thread and only post to
// the Shoalkit queue; the handlers run there and take the stack lock
// around each decision and stack call.
#pragma once

#include <cstdint>

#include "bluetooth/server/devices/sdp_manager.h"
#include "bluetooth/server/services/profile.h"
#include "bluetooth/server/services/service.h"
#include "bluetooth/stack/support/support.h"

namespace kelp {

class Device;

// Service mask of GATT over classic links.
inline constexpr uint32_t kServiceMaskGattClassic = 0x100000;
// Accessory feature bits a peer sets when it carries ATT over classic.
inline constexpr int kCattFeatureBit = 12;
inline constexpr int kCattServiceFeatureBit = 23;

class GATTProfile : public Profile, public SdpQueryListener {
public:
    static GATTProfile* instance();

    uint32_t maxConnections() override { return 12; }
    int32_t initialize() override { return 0; }
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    // 0 once the channel is being opened; 305 for a device without the
    // CATT features (and no SDP override); 1 when the stack refuses.
    int32_t connectDevice(Device* device) override;
    // 0 in every case; a refusal of the stack ends the connection with 122.
    int32_t disconnectDevice(Device* device) override;

    // Fast connect brought ATT up over a channel of its own.
    void fastConnectStarted(Device* device);
    // Accessory feature bits 12 and 23, or the internal "ForceEnableAll" override.
    bool isCattSupported(Device* device);

    // The stack's reports, run on the Shoalkit queue.
    void handleIncomingConnection(uint64_t address);
    void connectConfirmed(uint64_t address, ZB_STATUS status);
    void disconnected(uint64_t address, ZB_STATUS reason);
    // The SDP query a held channel waited for ended (whatever its outcome).
    void queryComplete(Device* device, int32_t) override { sdpQueryCompleted(device); }
    void sdpQueryCompleted(Device* device);

    // For tests: who runs the SDP queries of held channels (null: the SDP manager).
    void setSdpQueryRunnerForTesting(SdpQueryRunner* runner) { sdpRunner_ = runner; }

private:
    GATTProfile();
    // Under the stack lock: the answer to the peer's channel, and its bookkeeping.
    void decideIncoming(Device* device, const char* line);

    SdpQueryRunner* sdpRunner_ = nullptr;
};

class GATTService : public Service {
public:
    static GATTService* instance();

    int32_t start() override;
    int32_t stop() override;
    // Records Supported (4) or Unknown (0) for the device.
    void updateServiceSupport(Device* device) override { evaluateSupport(device); }
    void evaluateSupport(Device* device);
    // `flags` is never set.
    void checkDeviceSupport(Device* device, bool* supported, uint32_t* flags) override {
        isSupported(device, supported);
        (void)flags;
    }
    void isSupported(Device* device, bool* supported);

private:
    GATTService();
    GATTProfile* profile_;
};

} // namespace kelp
