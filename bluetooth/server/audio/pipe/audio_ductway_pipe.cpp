/*
 * Moves audio slots from a ductway channel to a handler on a dedicated real-time thread. The
 * constructor allocates a provider instance, binds both ports to a fresh key and opens the
 * daemon's end; a failure on the way leaves the channel null, and start() then launches nothing.
 * start() stores the handlers, builds the event queue and spawns the thread, whose loop waits for
 * the channel to become readable, checks the arrival time and takes one slot. Tear-down wakes the
 * loop and waits for loopDone_ before it drops the queue, the channel and the handlers.
 */
#include "bluetooth/server/audio/pipe/audio_ductway_pipe.h"

#include <sys/random.h>

#include "bluetooth/server/audio/pipe/audio_ductway_provider.h"
#include "bluetooth/server/core/host_time.h"
#include "bluetooth/server/core/thread.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "BTAudioDuctway");

// What the stop trigger is known by on the read queue, and the channel.
constexpr uint64_t kChannelIdent = 1;

// getrandom may return fewer bytes than asked, or -1 when interrupted, so only a positive count
// moves got and the loop asks again for the rest. The masks then fix the version and variant bits:
// 0xAB in byte 6 becomes 0x4B, 0xFF in byte 8 becomes 0xBF.
tessel::ductway::Uuid randomKey() {
    tessel::ductway::Uuid key{};
    size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    key[6] = (key[6] & 0x0F) | 0x40; // a version-4 UUID
    key[8] = (key[8] & 0x3F) | 0x80;
    return key;
}

} // namespace

// The loop's own thread; it deletes itself once the loop has ended.
class AudioDuctwayPipe::ReadLoopThread : public Thread {
public:
    explicit ReadLoopThread(AudioDuctwayPipe* pipe) : Thread("AudioDuctwayPipeReadLoop", true), pipe_(pipe) {}

protected:
    void run() override {
        // Period: the audio interval; computation and constraint a quarter.
        const uint64_t interval = pipe_->intervalTicks();
        // At 10000 us and a 1:1 timebase the interval is 10,000,000 ticks and the quarter
        // 2,500,000. The 32-bit casts need an interval below 2^32 ticks.
        const uint32_t quarter = static_cast<uint32_t>(interval / 4);
        setTimeConstraint(static_cast<uint32_t>(interval), quarter, quarter, false);
        pipe_->readLoop();
    }

private:
    AudioDuctwayPipe* pipe_;
};

AudioDuctwayPipe::AudioDuctwayPipe(AudioDuctwayProvider* provider, uint64_t intervalMicros, bool verbose)
    : intervalMicros_(intervalMicros), verbose_(verbose) {
    const HostTimebase base = HostTimeBase();
    timebaseNumerator_ = base.numerator;
    timebaseDenominator_ = base.denominator;
    controller_ = provider ? provider->controller() : nullptr;
    // The null test comes first because a null provider also leaves controller_ null, which keeps
    // the calls on provider from being reached.
    if (!controller_ || !provider->registered() ||
        controller_->allocInstance(provider->providerId(), &instance_) != 0) {
        kLog.error("Failed to alloc a nexus provider");
        return;
    }
    // Set before the binds, so the destructor still frees the instance when a later step fails.
    hasInstance_ = true;
    providerId_ = provider->providerId();
    key_ = randomKey();
    // Process 0: whoever presents the key, which only the plug-in learns.
    if (controller_->bindPortWithKey(instance_, tessel::ductway::kProviderPort, 0, key_) != 0 ||
        controller_->bindPortWithKey(instance_, tessel::ductway::kClientPort, 0, key_) != 0) {
        kLog.error("Unable to create os_channel");
        return;
    }
    kLog.notice("Registering Audio ductway server channel to %@", tessel::ductway::uuidText(instance_));
    tessel::ductway::ChannelAttributes attributes;
    attributes.set(tessel::ductway::ChannelAttribute::NoAutoSync, 1);
    attributes.setKey(key_);
    channel_ = tessel::ductway::Channel::open(instance_, tessel::ductway::kProviderPort, attributes);
    if (!channel_) kLog.error("Unable to create os_channel");
}

AudioDuctwayPipe::~AudioDuctwayPipe() {
    if (hasInstance_) controller_->freeInstance(instance_);
    tearDown();
}

uint64_t AudioDuctwayPipe::intervalTicks() const {
    // Multiplies before the single division to keep precision: 10000 us at a timebase of 125/3
    // gives 10,000,000 * 3 / 125 = 240,000 ticks.
    return intervalMicros_ * 1000 * timebaseDenominator_ / timebaseNumerator_;
}

// The loop thread reads clock_ without a lock, so a test clock has to be set before start().
uint64_t AudioDuctwayPipe::now() const { return clock_ ? clock_() : HostTimeNow(); }

void AudioDuctwayPipe::start(ReadHandler readHandler, LatenessHandler latenessHandler) {
    readHandler_ = std::move(readHandler);
    latenessHandler_ = std::move(latenessHandler);
    stop_ = false;
    loopDone_ = false;
    if (!channel_) return;
    if (intervalMicros_ == 0) {
        // The loop's period and the lateness check both need an interval.
        kLog.error("Refusing an audio interval of 0 us for the ductway pipe; no read loop");
        return;
    }
    // Without a read handler no queue is made, and the null test below treats that like a queue
    // that could not be set up. The address of stop_ serves as the ident that tearDown() triggers.
    if (readHandler_) readQueue_ = tessel::ductway::EventQueue::create();
    if (!readQueue_ ||
        readQueue_->add({{tessel::ductway::EventQueue::Read, channel_->descriptor(), kChannelIdent},
                         {tessel::ductway::EventQueue::User, -1, reinterpret_cast<uintptr_t>(&stop_)}}) != 0) {
        kLog.error("Failed to create kevent for read queue");
        return;
    }
    loopStarted_ = true;
    (new ReadLoopThread(this))->start();
}

void AudioDuctwayPipe::readLoop() {
    const uint64_t interval = intervalTicks();
    kLog.notice("Starting AudioDuctway read loop");
    expected_ = 0;
    uint64_t seenResets = resets_.load();
    const uint64_t lateTicks = kLatenessThresholdMs * 1'000'000 * timebaseDenominator_ / timebaseNumerator_;
    while (!stop_.load()) {
        tessel::ductway::EventQueue::Event event{};
        // A failed wait ends the loop, and so does the stop trigger, which arrives as a User
        // event.
        if (!readQueue_->wait(&event) || event.kind != tessel::ductway::EventQueue::Read) break;
        // Taken before the handlers run, so the next expected time counts from this arrival and
        // not from the end of their work.
        const uint64_t t = now();
        const uint64_t resets = resets_.load();
        if (resets != seenResets) {
            seenResets = resets;
            expected_ = 0;
        }
        const uint64_t expected = expected_;
        // Zero means nothing is expected: the first slot, or the first after a reset.
        if (expected != 0 && t > expected + lateTicks && latenessHandler_) {
            const uint64_t lateNanos = (t - expected) * timebaseNumerator_ / timebaseDenominator_;
            latenessHandler_(static_cast<uint32_t>(lateNanos / 1'000'000));
        }
        readOneSlot();
        // Based on the actual arrival, so one late slot does not make its successors late: with a
        // 10 ms interval, an arrival at 35 ms expects the next at 45 ms.
        expected_ = t + interval;
    }
    kLog.notice("Stopping AudioDuctway read loop");
    {
        MutexGuard guard(mutex_);
        // Changed under the mutex so that tearDown() cannot miss the signal between its test and
        // its wait. Once the guard is released the pipe may be destroyed, so nothing after this
        // block touches a member.
        loopDone_ = true;
        condition_.signal();
    }
    kLog.notice("AudioDuctway read loop stopped");
}

void AudioDuctwayPipe::readOneSlot() {
    if (!channel_) {
        kLog.error("No channelId for ductway pipe");
        return;
    }
    tessel::ductway::Ring& ring = channel_->rxRing();
    uint32_t length = 0;
    const uint8_t* slot = ring.filledSlot(0, &length);
    if (slot) {
        if (verbose_) kLog.debug("%d bytes available ductway slot %d", static_cast<int>(length), 0);
        // The handler sees the ring's own buffer, so it runs before consume gives the slot back
        // and must copy what it wants to keep. Further filled slots are left for later calls.
        if (readHandler_) readHandler_(slot, length);
        ring.consume(1);
    }
    channel_->sync(tessel::ductway::Channel::Direction::Receive);
}

void AudioDuctwayPipe::tearDown() {
    kLog.notice("Tearing down AudioDuctwayPipe");
    // Set before the trigger, so the loop ends whether it is blocked in wait or about to test
    // stop_. This must not run on the loop thread, for instance from a handler, because it would
    // wait for itself.
    stop_ = true;
    if (loopStarted_) {
        readQueue_->trigger(reinterpret_cast<uintptr_t>(&stop_));
        MutexGuard guard(mutex_);
        while (!loopDone_.load()) condition_.wait(guard);
        loopStarted_ = false;
    }
    readQueue_.reset();
    channel_.reset();
    kLog.notice("AudioDuctwayPipe torn down");
    readHandler_ = nullptr;
    latenessHandler_ = nullptr;
}

} // namespace kelp
