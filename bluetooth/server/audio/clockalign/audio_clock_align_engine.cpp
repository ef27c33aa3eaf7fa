#include "bluetooth/server/audio/clockalign/audio_clock_align_engine.h"

#include <string>

#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
constexpr int kLocked = tessel::clockalign::kLocked;
} // namespace

AudioClockAlignEngine::AudioClockAlignEngine(AudioClockAlignHost& host, tessel::clockalign::ClockManager* manager)
    : host_(host), manager_(manager) {}

AudioClockAlignEngine::~AudioClockAlignEngine() {
    kLog.notice("Audio Clockalign: Clockalign engine Cleanup");
    release();
}

void AudioClockAlignEngine::release() {
    if (identifier_ != tessel::clockalign::kNullClockIdentifier && manager_) {
        std::string error;
        if (!manager_->removeUserFilteredClock(identifier_, &error))
            kLog.error("Audio Time Synchronization Shared Clock Engine cleanup Failed");
    }
    clock_.reset();
    identifier_ = tessel::clockalign::kNullClockIdentifier;
    ready_ = false;
}

bool AudioClockAlignEngine::readiness() {
    if (ready_) {
        const uint64_t now = host_.now();
        if (now > currentHost_ && host_.ticksToTime(now - currentHost_, 0) > kStoppedSeconds) {
            kLog.notice("Audio Clockalign: GPIO Toggle stopped, releasing clockalign resources");
            release();
            return false;
        }
        return true;
    }
    if (!clock_) return false;
    ready_ = clock_->lockState() == kLocked;
    kLog.notice("Audio Clockalign: Clockalign engine Lock State = %s", ready_ ? "Ready" : "Not Ready");
    return ready_;
}

void AudioClockAlignEngine::createClock() {
    if (clock_) return;
    if (identifier_ == tessel::clockalign::kNullClockIdentifier) {
        expectedHost_ = currentHost_ - previousHost_;
        expectedDomain_ = currentDomain_ - previousDomain_;
        std::string error;
        if (manager_)
            identifier_ = manager_->addUserFilteredClock(expectedHost_, expectedDomain_, 4, false, &error);
        kLog.notice("Audio Clockalign: Clockalign engine initializing");
        if (identifier_ == tessel::clockalign::kNullClockIdentifier) {
            kLog.error("Audio Clockalign: Clockalign engine initialization failed");
            return;
        }
    }
    clock_ = manager_->clockWithClockIdentifier(identifier_);
    if (clock_)
        kLog.notice("Audio Clockalign: Clockalign engine Ready Lock State = %s",
                    clock_->lockState() == kLocked ? "Ready" : "Not Ready");
}

void AudioClockAlignEngine::addToggle(uint64_t hostTime, uint64_t domainTime) {
    if (!clock_) return;
    std::string error;
    if (!clock_->addTimestamp(hostTime, domainTime, &error))
        kLog.error("Audio Clockalign: - addTimestampWithMachAbsolute Error:%@", error.c_str());
    ready_ = clock_->lockState() == kLocked;
}

void AudioClockAlignEngine::fillMissedToggles() {
    const float seconds = host_.ticksToTime(currentHost_ - previousHost_, 0);
    kLog.notice("Audio Clockalign: Missed GPIO toggles Missing  Host TS [%llu - %llu] expected approximate delta=%llu, "
                "actual delta=%f",
                static_cast<unsigned long long>(previousHost_), static_cast<unsigned long long>(currentHost_),
                static_cast<unsigned long long>(expectedHost_), double(seconds));
    if (seconds >= kStoppedSeconds || expectedHost_ == 0) return;
    uint64_t host = previousHost_ + expectedHost_;
    uint64_t domain = previousDomain_ + expectedDomain_;
    // A stepped toggle at least one expected gap before the real one.
    while (host + expectedHost_ <= currentHost_) {
        addToggle(host, domain);
        host += expectedHost_;
        domain += expectedDomain_;
    }
}

void AudioClockAlignEngine::gpioToggle(uint64_t hostTime, uint64_t domainTime) {
    uint64_t domain = domainTime + wrapOffset_;
    if (domain < currentDomain_) {
        kLog.notice("Audio Clockalign: GPIO Toggle TS wrapped around Previous TS=%llu New TS=%llu",
                    static_cast<unsigned long long>(currentDomain_), static_cast<unsigned long long>(domain));
        wrapOffset_ += kWrapPeriod;
        domain = domainTime + wrapOffset_;
        kLog.notice("Audio Clockalign: GPIO Toggle TS wrapped around Modified Timestamp TS=%llu",
                    static_cast<unsigned long long>(domain));
    }
    previousHost_ = currentHost_;
    previousDomain_ = currentDomain_;
    currentHost_ = hostTime;
    currentDomain_ = domain;
    const float gapMs = currentHost_ > previousHost_ ? host_.ticksToTime(currentHost_ - previousHost_, 1) : 0.0f;
    if (readiness()) {
        if (gapMs > kRegularGapMs) {
            kLog.notice("Audio Clockalign: GPIO Toggle more than expected delta=%f", double(gapMs));
            fillMissedToggles();
        }
        addToggle(currentHost_, currentDomain_);
        return;
    }
    if (previousDomain_ == 0) return;
    if (gapMs > kRegularGapMs) {
        kLog.notice("Audio Clockalign: GPIO Toggle more than expected delta=%f", double(gapMs));
        return;
    }
    if (currentHost_ > previousHost_ && currentDomain_ > previousDomain_) {
        createClock();
        addToggle(previousHost_, previousDomain_);
        addToggle(currentHost_, currentDomain_);
    }
}

uint64_t AudioClockAlignEngine::translate(uint64_t domainTime) {
    return clock_ ? clock_->convertFromDomainToMachAbsoluteTime(domainTime, 0) : 0;
}

} // namespace kelp
