// One audio device's pipe from the media server's plug-in: a provider
// instance of the audio pipe provider with both ports bound to a fresh
// random key, the daemon's end of the channel (port 1), and a real-time
// read loop that hands every arriving slot to the read handler and reports
// slots that come more than 20 ms after they were expected. The device
// publishes the instance identifier and the key so the plug-in can open
// port 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "bluetooth/server/core/sync.h"
#include "platform/ductway/ductway.h"
#include "platform/ductway/event_queue.h"

namespace kelp {

class AudioDuctwayProvider;

class AudioDuctwayPipe {
public:
    using ReadHandler = std::function<void(const uint8_t* data, size_t length)>;
    using LatenessHandler = std::function<void(uint32_t milliseconds)>;
    static constexpr uint64_t kLatenessThresholdMs = 20;

    AudioDuctwayPipe(AudioDuctwayProvider* provider, uint64_t intervalMicros, bool verbose);
    ~AudioDuctwayPipe();
    AudioDuctwayPipe(const AudioDuctwayPipe&) = delete;
    AudioDuctwayPipe& operator=(const AudioDuctwayPipe&) = delete;

    void start(ReadHandler readHandler, LatenessHandler latenessHandler);
    // No lateness is reported for the next slot.
    // Counted rather than cleared: a reset that races with the loop's
    // update after a slot still holds for the next slot.
    void resetTiming() { resets_.fetch_add(1); }

    const tessel::ductway::Uuid& instanceIdentifier() const { return instance_; }
    const tessel::ductway::Uuid& key() const { return key_; }
    bool hasChannel() const { return channel_ != nullptr; }
    bool loopRunning() const { return loopStarted_ && !loopDone_.load(); }

    // Host ticks for the lateness check; tests drive it by hand.
    void setClockForTesting(std::function<uint64_t()> clock) { clock_ = std::move(clock); }
    // One slot as the read loop takes it, without the loop (fuzzing).
    void readOneSlotForTesting(ReadHandler handler) {
        readHandler_ = std::move(handler);
        readOneSlot();
    }

private:
    class ReadLoopThread;
    void readLoop();
    void readOneSlot();
    void tearDown();
    uint64_t now() const;
    uint64_t intervalTicks() const;

    std::unique_ptr<tessel::ductway::EventQueue> readQueue_;
    Mutex mutex_;
    Condition condition_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> loopDone_{false};
    bool loopStarted_ = false;
    ReadHandler readHandler_;
    LatenessHandler latenessHandler_;
    std::unique_ptr<tessel::ductway::Channel> channel_;
    uint32_t timebaseNumerator_ = 1;
    uint32_t timebaseDenominator_ = 1;
    uint64_t intervalMicros_;
    bool verbose_;
    uint64_t expected_ = 0; // the read loop's own
    std::atomic<uint64_t> resets_{0};
    std::function<uint64_t()> clock_;

    tessel::ductway::Controller* controller_ = nullptr;
    tessel::ductway::Uuid instance_{};
    tessel::ductway::Uuid providerId_{};
    tessel::ductway::Uuid key_{};
    bool hasInstance_ = false;
};

} // namespace kelp
