// The AVRCP target profile: car kits and headsets that connect to control
// media get a per-device adapter owning the device's AVRCPAgent, the
// daemon's client of the outside media service. Pass-through commands and
// metadata requests go to the media service through the agent; its
// answers and change events go back as the protocol's responses, the
// notification registrations answered INTERIM and CHANGED.
//
// Threads: the stack's callbacks (stack thread, stack lock held) answer
// what they can at once and post the rest to the media queue; the adapters
// live on the media queue, and each call into the stack from there takes
// the stack lock. Connections are incoming only (no outgoing AVRCP: 108).
//
// The controller role is registered beside the target (its service record
// tells peers the phone controls a headset's or speaker's volume), but the
// profile sends no command through it yet: what the audio side asks (a
// sink's last absolute volume, sending one) is not built, so no sink has a
// volume and a volume to send is refused as not ready.
#pragma once

#include <functional>

#include <atomic>
#include <cstdint>
#include <string>

#include "bluetooth/server/services/profile.h"

namespace kelp {

class Device;

class AVRCPProfile : public Profile {
public:
    static constexpr int32_t kNotReady = 108;
    static AVRCPProfile* instance();

    // Whether a call (or a hands-free audio link) is in progress; recorded
    // on the media queue. While it is, a remote Play command is held, and
    // forwarded when the flag goes off.
    void setCallInProgress(bool on);
    bool callInProgress() const { return callInProgress_; }
    // False (and `volume` untouched) when the sink has none.
    bool getAbsoluteVolume(Device* device, float* volume);
    // 0 when sent; kNotReady while the controller role is not there.
    int32_t sendAbsoluteVolume(Device* device, float volume);

    // Sinks that need the AVDTP start workaround (the A2DP client tells of
    // them): their own AVDTP start is taken as a Play from the device,
    // through its adapter, as a remote's Play command is.
    void workaroundDeviceConnected(Device* device);
    void workaroundDeviceDisconnected(Device* device);
    void workaroundStartReceived(Device* device);
    // The A2DP client sits above this layer: kelpd installs what puts the
    // profile on its workaround listeners (true) and takes it off (false),
    // called when the profile initialises and at clean-up.
    static void setWorkaroundRegistration(std::function<void(bool)> registration);

    // ---- Profile ----
    uint32_t maxConnections() override { return 4; }
    bool canConnectOutgoing(Device*) override { return false; }
    int32_t initialize() override;
    int32_t registerWithStack() override;
    int32_t deregisterFromStack() override;
    int32_t cleanup() override;
    int32_t connectDevice(Device*) override { return kNotReady; }
    int32_t disconnectDevice(Device* device) override;

    // ---- The stack's reports (stack thread, stack lock held) ----
    void stackConnectIndication(const uint8_t* address);
    void stackConnectConfirmed(const uint8_t* address, int32_t status);
    void stackDisconnected(const uint8_t* address, int32_t reason);
    void stackBrowsingConnected(const uint8_t* address, int32_t status, uint16_t mtu);

private:
    AVRCPProfile();
    std::atomic<bool> callInProgress_{false};
};

// The AVRCP pass-through operation id (state bit 0x80 set when released)
// as the media command id the agent forwards; 0 for one that is not a
// media command.
int32_t AVRCPMediaCommandForPassThrough(uint8_t operation);

} // namespace kelp
