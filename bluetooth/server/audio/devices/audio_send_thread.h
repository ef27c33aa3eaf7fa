// Base of the threads that push audio out at a steady pace: a run loop that
// asks its subclass whether to go on (where the subclass does a period's
// work) and how long it waited, and reports overruns (work of 20 ms or
// more) and overwaits (a wait that ended 20 ms or more late).
#pragma once

#include <cstdint>

#include "bluetooth/server/core/host_time.h"
#include "bluetooth/server/core/thread.h"

namespace kelp {

// Trace codes of the run loop's diagnostics (argument: milliseconds).
inline constexpr uint32_t kAudioSendOverrunTrace = 0x2B834104;
inline constexpr uint32_t kAudioSendOverwaitTrace = 0x2B834108;

class AudioSendThread : public Thread {
public:
    // The thread deletes itself after its run.
    explicit AudioSendThread(const char* name);
    ~AudioSendThread() override;

protected:
    void run() override;

    virtual uint64_t intervalMicros() = 0;
    virtual void prepare() = 0;
    // One period's work; false ends the thread.
    virtual bool keepRunning() = 0;
    // Waits for the next period; returns the expected wait in host ticks.
    virtual uint64_t waitNext() = 0;

    HostTimebase timebase_;
    uint64_t overrunThreshold_;
    uint64_t overwaitThreshold_;
};

} // namespace kelp
