// The mapping from the controller's time (domain time) to host time, built
// from the controller's GPIO toggles with a ClockAlign user-filtered clock.
#pragma once

#include <cstdint>
#include <memory>

#include "bluetooth/server/audio/clockalign/audio_clock_align_host.h"
#include "platform/clockalign/clockalign.h"

namespace kelp {

class AudioClockAlignEngine {
public:
    // The domain clock wraps after this many units.
    static constexpr uint64_t kWrapPeriod = 0x4C4B40004C0CDull;
    static constexpr float kRegularGapMs = 375.0f;
    static constexpr float kStoppedSeconds = 10.0f;

    AudioClockAlignEngine(AudioClockAlignHost& host, tessel::clockalign::ClockManager* manager);
    ~AudioClockAlignEngine();
    AudioClockAlignEngine(const AudioClockAlignEngine&) = delete;
    AudioClockAlignEngine& operator=(const AudioClockAlignEngine&) = delete;

    void gpioToggle(uint64_t hostTime, uint64_t domainTime);
    // Whether domain times translate; releases the clock when the toggles
    // stopped for more than 10 s.
    bool readiness();
    // The host time of a domain time; 0 when the clock cannot tell.
    uint64_t translate(uint64_t domainTime);

    bool hasClock() const { return clock_ != nullptr; }
    tessel::clockalign::ClockIdentifier clockIdentifier() const { return identifier_; }
    uint64_t toggleWrapOffset() const { return wrapOffset_; }
    uint64_t expectedHostDelta() const { return expectedHost_; }

private:
    void createClock();
    void addToggle(uint64_t hostTime, uint64_t domainTime);
    void fillMissedToggles();
    void release();

    AudioClockAlignHost& host_;
    uint64_t previousHost_ = 0, previousDomain_ = 0;
    uint64_t currentHost_ = 0, currentDomain_ = 0;
    uint64_t expectedHost_ = 0, expectedDomain_ = 0;
    uint64_t wrapOffset_ = 0;
    tessel::clockalign::ClockManager* manager_;
    std::shared_ptr<tessel::clockalign::UserFilteredClock> clock_;
    tessel::clockalign::ClockIdentifier identifier_ = tessel::clockalign::kNullClockIdentifier;
    bool ready_ = false;
};

} // namespace kelp
