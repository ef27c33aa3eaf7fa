// The audio link manager as far as A2DP needs it: an A2DP client listener
// that holds the clock-align manager of the sink whose stream plays, from
// the stream's start to its stop, and counts the send path's packets.
// The clock alignment itself (controller time against host time) is not
// built yet: the holder keeps the sink and its context id.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/core/sync.h"

namespace kelp {

// What the link manager owns while one sink's A2DP stream plays.
struct AudioClockAlignManager {
    uint16_t a2dpHandle = 0;
    uint64_t contextId = 0;
};

class AudioLinkManager : public A2DPClientListener {
public:
    static AudioLinkManager* instance();
    AudioLinkManager() = default;

    // Registers with the A2DP client, or leaves it.
    void start();
    void stop();

    void a2dpStreamingChanged(Device* device, uint16_t a2dpHandle, bool streaming, bool lowLatencyActive,
                              uint16_t bitrateKbps) override;
    void a2dpLinkAdaptationStarted(Device*, uint16_t, uint16_t, uint32_t) override {}
    void a2dpLinkAdaptationStopped(Device*, uint16_t) override {}
    void a2dpGameModeChanged(uint16_t, bool) override {}
    void a2dpScreenspeakChanged(uint16_t, bool) override {}
    void a2dpDynamicLatencyChangeFinished() override {}
    void a2dpAudioPipeLate(uint16_t, uint32_t) override {}

    bool isCurrentClockAlignContext(uint64_t contextId);
    // The sink whose clock is aligned, 0 when none.
    uint16_t clockAlignHandle();
    void reportPacketPurged(uint16_t streamHandle, uint64_t mediaTimestampMicros);
    void reportPacketSent();
    uint64_t packetsPurged() const { return purged_.load(); }
    uint64_t packetsSent() const { return sent_.load(); }

    // Whether a stream on this controller gets a clock-align manager.
    static bool clockAlignWanted(bool disabledByDebugKey, uint32_t chipsetId);
    // Host ticks in seconds (0), milliseconds (1) or microseconds (2).
    static float ticksToTime(uint64_t ticks, uint32_t unit);

private:
    Mutex mutex_;
    std::unique_ptr<AudioClockAlignManager> clockAlign_;
    uint64_t nextContext_ = 1;
    std::atomic<uint64_t> purged_{0};
    std::atomic<uint64_t> sent_{0};
};

} // namespace kelp
