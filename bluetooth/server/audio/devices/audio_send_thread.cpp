/*
 * Runs a subclass's periodic work on its own thread and times it. After one prepare, keepRunning
 * and waitNext alternate until keepRunning returns false. A single time mark, t0, moves forward
 * after each of them, so the work and the wait are measured separately. Comparisons are made in
 * host ticks, and milliseconds are computed just for a report.
 */
#include "bluetooth/server/audio/devices/audio_send_thread.h"

#include <time.h>

#include "bluetooth/server/core/debug_settings.h"
#include "platform/kdebug/kdebug.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

constexpr uint64_t kDiagnosticThresholdNanos = 20'000'000;
constexpr int kSendThreadPriority = 63;

uint32_t wholeMillis(uint64_t ticks, HostTimebase base) {
    return static_cast<uint32_t>(NanosFromHostTicks(ticks, base) / 1'000'000);
}

} // namespace

// The thresholds are converted with timebase_, which must therefore stay declared before them in
// the class.
AudioSendThread::AudioSendThread(const char* name)
    : Thread(name, true), timebase_(HostTimeBase()),
      overrunThreshold_(HostTicksFromNanos(kDiagnosticThresholdNanos, timebase_)),
      overwaitThreshold_(HostTicksFromNanos(kDiagnosticThresholdNanos, timebase_)) {}

AudioSendThread::~AudioSendThread() = default;

void AudioSendThread::run() {
    kLog.notice("AudioSendThread starting");
    setPriority(kSendThreadPriority);
    prepare();

    bool diagnostics = true;
    bool disabled = false;
    // Reporting stops only if the setting was found and is true; the work and the waits go on
    // either way.
    if (DebugSettings::instance()->getBool("A2DP", "DisableDiagnosingLoop", &disabled) && disabled) {
        diagnostics = false;
        kLog.notice("DiagnosingAudioLoop for A2DP disabled by defaults write -  No AudioSendThread overwait / "
                    "overrun reporting");
    }

    uint64_t t0 = HostTimeNow();
    if (keepRunning()) {
        do {
            if (diagnostics) {
                const uint64_t t1 = HostTimeNow();
                if (t1 - t0 >= overrunThreshold_) {
                    const uint32_t ms = wholeMillis(t1 - t0, timebase_);
                    kLog.error("AudioSendThread overrun (%u ms)", ms);
                    tessel::kdebug::trace(kAudioSendOverrunTrace, ms);
                }
                t0 = t1;
            }
            const uint64_t expected = waitNext();
            if (diagnostics) {
                const uint64_t t2 = HostTimeNow();
                // Lateness counts from the expected end: a wait of 10 ms is reported once it has
                // taken 30 ms.
                if (t2 - t0 >= expected + overwaitThreshold_) {
                    const uint32_t ms = wholeMillis(t2 - t0, timebase_);
                    kLog.error("AudioSendThread overwait (%u ms)", ms);
                    tessel::kdebug::trace(kAudioSendOverwaitTrace, ms);
                }
                t0 = t2;
            }
        } while (keepRunning());
    }
    kLog.notice("AudioSendThread stopping");
}

} // namespace kelp
