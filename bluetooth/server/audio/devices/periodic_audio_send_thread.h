// A send thread with a fixed period (intervalMicros) on a real-time
// time-constraint policy: each wait sleeps until the next deadline.
#pragma once

#include <atomic>
#include <cstdint>

#include "bluetooth/server/audio/devices/audio_send_thread.h"

namespace kelp {

class PeriodicAudioSendThread : public AudioSendThread {
public:
    explicit PeriodicAudioSendThread(const char* name) : AudioSendThread(name) {}
    bool isPrepared() const { return prepared_.load(); }

protected:
    void prepare() override;
    uint64_t waitNext() override;

    uint64_t nextDeadline_ = 0;
    uint64_t period_ = 0;
    std::atomic<bool> prepared_{false};
};

} // namespace kelp
