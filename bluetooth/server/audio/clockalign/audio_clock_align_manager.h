// Time synchronisation of A2DP delivery while one sink's stream plays: the
// controller's transmit-complete reports, translated to host time by the
// engine, give how long an audio packet takes to leave; when packets pile
// up and take longer than before, the media server's delivery slows down
// for 500 ms, then speeds up as much for 500 ms, then returns to normal.
// Every call runs on the owner's work queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bluetooth/server/audio/clockalign/audio_clock_align_engine.h"
#include "bluetooth/server/audio/clockalign/audio_clock_align_host.h"

namespace kelp {

// One entry of a transmit-complete report, 11 packed bytes on the wire:
// domain time (8), link id (2), status (1), little-endian.
struct AudioTxCompleteEntry {
    static constexpr size_t kWireSize = 11;
    uint64_t domainTime = 0;
    uint16_t linkId = 0;
    uint8_t status = 0;
    // The entries of `count` packed records; false (nothing read) when the
    // bytes are fewer than the count needs.
    static bool parse(const uint8_t* bytes, size_t length, size_t count, std::vector<AudioTxCompleteEntry>* out);
};

class AudioClockAlignManager {
public:
    static constexpr uint16_t kNoLink = 4095;
    static constexpr uint16_t kPendingLimit = 99;
    static constexpr uint16_t kSlowDownPending = 9;
    static constexpr float kDetailedAverageMicros = 250000.0f;
    static constexpr uint64_t kSpeedStepMs = 500;

    // Turns the controller's sync report on. A null clock manager leaves
    // the engine without clocks (logged).
    AudioClockAlignManager(AudioClockAlignHost& host, uint16_t a2dpHandle, uint64_t contextId,
                           tessel::clockalign::ClockManager* clocks);
    ~AudioClockAlignManager();
    AudioClockAlignManager(const AudioClockAlignManager&) = delete;
    AudioClockAlignManager& operator=(const AudioClockAlignManager&) = delete;

    void gpioToggle(uint64_t hostTime, uint64_t domainTime, uint32_t value);
    void packetEnqueued();
    void transmitComplete(uint8_t count, uint8_t flags, const std::vector<AudioTxCompleteEntry>& entries);

    uint16_t a2dpHandle() const { return a2dpHandle_; }
    uint64_t contextId() const { return contextId_; }
    uint16_t pendingPackets() const { return pending_; }
    bool inSync() const { return inSync_; }
    float modifier() const { return modifier_; }
    float previousAverage() const { return previousAverage_; }
    uint8_t speedChangeState() const { return speedState_; }
    AudioClockAlignEngine& engine() { return engine_; }

private:
    void takePending(uint16_t count);
    bool computeAverage(uint16_t pending, float* average);
    void updateAverage(float average);
    void checkSlowDown(float average);
    void speedChange(uint8_t direction, float value);
    float requestModifier(float value);

    AudioClockAlignHost& host_;
    uint16_t a2dpHandle_;
    uint16_t pending_ = 0;
    float averageSum_ = 0;
    float previousAverage_ = 0;
    float modifier_ = 1.0f;
    uint64_t previousTranslated_ = 0;
    uint64_t previousLastDomain_ = 0;
    bool inSync_ = false;
    uint64_t txWrapOffset_ = 0;
    uint16_t averageCount_ = 0;
    uint8_t speedState_ = 0;
    uint64_t contextId_;
    AudioClockAlignEngine engine_;
    std::vector<AudioTxCompleteEntry> kept_;
};

} // namespace kelp
