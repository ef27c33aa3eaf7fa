// The audio link manager as far as A2DP needs it: an A2DP client listener
// that owns the time synchronisation of the sink whose stream plays (from
// the stream's start to its stop), hands it the controller's timing events
// (the controller object's audio sync reports) and the enqueued packets on
// its own work queue, and counts the send path's packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/audio/clockalign/audio_clock_align_manager.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/sync.h"
#include "bluetooth/server/core/work_queue.h"

namespace kelp {

class AudioLinkManager : public A2DPClientListener, public AudioClockAlignHost, public AudioSyncReportListener {
public:
    static AudioLinkManager* instance();
    AudioLinkManager();
    ~AudioLinkManager();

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

    bool isCurrentClockAlignContext(uint64_t contextId) override;
    void reportPacketPurged(uint16_t streamHandle, uint64_t mediaTimestampMicros);
    void reportPacketSent();
    uint64_t packetsPurged() const { return purged_.load(); }
    uint64_t packetsSent() const { return sent_.load(); }

    // The controller's timing events and the send path's packets, handed
    // to the time synchronisation on the manager's queue.
    void gpioToggle(uint64_t hostTime, uint64_t domainTime, uint32_t value);
    void packetEnqueued();
    // `entries` are the report's packed records (AudioTxCompleteEntry).
    void transmitComplete(uint8_t count, uint8_t flags, const uint8_t* entries, size_t length);
    // ---- AudioSyncReportListener (stack thread): to the two above
    void audioSyncToggle(uint64_t hostTime, uint64_t domainTime, uint32_t value) override {
        gpioToggle(hostTime, domainTime, value);
    }
    void audioTransmitComplete(uint8_t count, uint8_t flags, const uint8_t* records, size_t length) override {
        transmitComplete(count, flags, records, length);
    }
    // Waits for everything queued so far (tests).
    void drain();

    void setLowLatencyMode(bool on) { lowLatency_.store(on); }

    // Whether a stream on this controller gets time synchronisation.
    static bool clockAlignWanted(bool disabledByDebugKey, uint32_t chipsetId);
    // Host ticks in seconds (0), milliseconds (1) or microseconds (2).
    static float hostTicksToTime(uint64_t ticks, uint32_t unit);

    // ---- AudioClockAlignHost
    uint64_t now() override;
    float ticksToTime(uint64_t ticks, uint32_t unit) override { return hostTicksToTime(ticks, unit); }
    uint16_t linkHandle() override;
    void configureAudioSyncReport(uint8_t enable, uint8_t mode, uint16_t handle, uint8_t first,
                                  uint8_t second) override;
    void setDeliverySpeed(uint16_t a2dpHandle, float modifier) override;
    void addDeliveryStats(float averageMicros, float modifier) override;
    bool lowLatencyMode() override { return lowLatency_.load(); }
    void runAfter(uint64_t milliseconds, std::function<void()> block) override;

    // Statistics: samples and running sums of delivery times and modifiers.
    struct DeliveryStats {
        uint64_t samples = 0;
        double averageMicros = 0;
        double modifier = 0;
    };

private:
    // On the queue, under the mutex, while a manager exists.
    void withClockAlign(std::function<void(AudioClockAlignManager&)> call);

    Mutex mutex_;
    WorkQueue queue_{"com.corvex.bluetooth.audiolink"};
    std::unique_ptr<AudioClockAlignManager> clockAlign_;
    BdAddr address_{};
    DeliveryStats stats_;
    std::atomic<bool> lowLatency_{false};
    bool syncRegistered_ = false; // the controller's audio sync reports come here
    std::atomic<bool> aligning_{false}; // a manager exists: the send path's packets go to it
    std::atomic<uint64_t> purged_{0};
    std::atomic<uint64_t> sent_{0};
};

} // namespace kelp
