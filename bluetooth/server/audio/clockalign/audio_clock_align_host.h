// What time synchronisation needs of its owner (the audio link manager)
// and of the A2DP client, which sit above it.
#pragma once

#include <cstdint>
#include <functional>

namespace kelp {

class AudioClockAlignHost {
public:
    // Host ticks now.
    virtual uint64_t now() = 0;
    // Host ticks in seconds (0), milliseconds (1) or microseconds (2).
    virtual float ticksToTime(uint64_t ticks, uint32_t unit) = 0;
    // The stream's ACL connection handle (4095 without a connection); the
    // stack lock is the host's to take.
    virtual uint16_t linkHandle() = 0;
    // The controller's GPIO audio sync report for the link.
    virtual void configureAudioSyncReport(uint8_t enable, uint8_t mode, uint16_t handle, uint8_t first,
                                          uint8_t second) = 0;
    // The A2DP client's delivery speed setter, posted to the media queue.
    virtual void setDeliverySpeed(uint16_t a2dpHandle, float modifier) = 0;
    virtual void addDeliveryStats(float averageMicros, float modifier) = 0;
    virtual bool lowLatencyMode() = 0;
    virtual bool isCurrentClockAlignContext(uint64_t contextId) = 0;
    // `block` `milliseconds` from now on the owner's work queue.
    virtual void runAfter(uint64_t milliseconds, std::function<void()> block) = 0;

protected:
    ~AudioClockAlignHost() = default;
};

} // namespace kelp
