/*
 * Keeps at most one AudioClockAlignManager alive, for the A2DP stream now playing, and acts as its
 * host. A stream change replaces or drops that object under mutex_, while timing events and
 * enqueued packets go through withClockAlign() to the work queue, which takes the same mutex
 * before using it. In the other direction the object asks this host for time, the link handle,
 * controller setup, delivery speed and delayed work. start() subscribes to the stream changes and
 * controller reports that drive all this, and stop() ends both.
 */
#include "bluetooth/server/audio/a2dp/audio_link_manager.h"

#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/host_time.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/clockalign/clockalign.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
} // namespace

// Allocated once and never deleted, so the shared instance's destructor does not run at process
// exit.
AudioLinkManager* AudioLinkManager::instance() {
    static AudioLinkManager* manager = new AudioLinkManager();
    return manager;
}

AudioLinkManager::AudioLinkManager() { queue_.create(tessel::dispatch::QoS::UserInitiated); }

// syncRegistered_ keeps a manager that was never started, or was already stopped, from clearing a
// listener it did not set.
AudioLinkManager::~AudioLinkManager() {
    // The controller's reports must not reach a manager that is gone.
    if (syncRegistered_) SetAudioSyncReportListener(nullptr);
    // Must come before the lock: queued blocks take mutex_ themselves, so waiting for them while
    // holding it would deadlock.
    drain();
    MutexGuard guard(mutex_);
    clockAlign_.reset();
}

void AudioLinkManager::start() {
    A2DPClient::instance()->addListener(this);
    SetAudioSyncReportListener(this);
    syncRegistered_ = true;
}

void AudioLinkManager::stop() {
    SetAudioSyncReportListener(nullptr);
    syncRegistered_ = false;
    A2DPClient::instance()->removeListener(this);
    MutexGuard guard(mutex_);
    clockAlign_.reset();
    aligning_.store(false);
}

// Both bounds are inclusive: 13 and 1999 qualify, 12 and 2000 do not.
bool AudioLinkManager::clockAlignWanted(bool disabledByDebugKey, uint32_t chipsetId) {
    return !disabledByDebugKey && chipsetId >= 13 && chipsetId <= 1999;
}

void AudioLinkManager::a2dpStreamingChanged(Device* device, uint16_t a2dpHandle, bool streaming, bool, uint16_t) {
    MutexGuard guard(mutex_);
    // Dropped before any check, so a stop, a null device or an unsuitable chipset leaves no
    // manager, and a repeated start gets a fresh one.
    clockAlign_.reset();
    aligning_.store(false);
    if (!streaming || device == nullptr) return;
    bool disabled = false;
    DebugSettings::instance()->getBool("A2DP", "DisableAudioClockAlign", &disabled);
    if (!clockAlignWanted(disabled, A2DPPlatformFacts::current().chipsetId)) return;
    // linkHandle() looks the connection up by this address, so it is set before the manager that
    // may ask exists.
    address_ = device->getAddress();
    // The context names this stream's manager: the host clock when it was made.
    const uint64_t context = HostTimeNow();
    clockAlign_ = std::make_unique<AudioClockAlignManager>(*this, a2dpHandle, context,
                                                           tessel::clockalign::ClockManager::sharedClockManager());
    aligning_.store(true);
    kLog.notice("Audio Clockalign Manager Context ID: %llu", static_cast<unsigned long long>(context));
}

// An id kept from an earlier stream stops matching once its manager is replaced; with no manager
// the answer is false.
bool AudioLinkManager::isCurrentClockAlignContext(uint64_t contextId) {
    MutexGuard guard(mutex_);
    return clockAlign_ && clockAlign_->contextId() == contextId;
}

void AudioLinkManager::reportPacketPurged(uint16_t, uint64_t) { purged_.fetch_add(1); }
void AudioLinkManager::reportPacketSent() { sent_.fetch_add(1); }

// The manager is looked up when the block runs, not when it is queued, so a call that outlives its
// stream's manager is dropped if there is none by then.
void AudioLinkManager::withClockAlign(std::function<void(AudioClockAlignManager&)> call) {
    queue_.async([this, call = std::move(call)] {
        MutexGuard guard(mutex_);
        if (clockAlign_) call(*clockAlign_);
    });
}

void AudioLinkManager::gpioToggle(uint64_t hostTime, uint64_t domainTime, uint32_t value) {
    withClockAlign([=](AudioClockAlignManager& m) { m.gpioToggle(hostTime, domainTime, value); });
}

void AudioLinkManager::packetEnqueued() {
    // Spares the send path a lock and a queued block when nothing is aligning; withClockAlign()
    // still checks under the mutex, as the flag may be out of date by then.
    if (!aligning_.load()) return;
    withClockAlign([](AudioClockAlignManager& m) { m.packetEnqueued(); });
}

// The records are parsed before queueing, and the block holds its own copy, so `entries` need not
// outlive this call. A report too short for `count` is logged and dropped whole.
void AudioLinkManager::transmitComplete(uint8_t count, uint8_t flags, const uint8_t* entries, size_t length) {
    std::vector<AudioTxCompleteEntry> parsed;
    if (!AudioTxCompleteEntry::parse(entries, length, count, &parsed)) {
        kLog.error("Audio Clockalign: transmit complete report of %u entries cut short (%zu bytes)", unsigned(count),
                   length);
        return;
    }
    withClockAlign([=](AudioClockAlignManager& m) { m.transmitComplete(count, flags, parsed); });
}

void AudioLinkManager::drain() {
    queue_.sync([] {});
}

uint64_t AudioLinkManager::now() { return HostTimeNow(); }

float AudioLinkManager::hostTicksToTime(uint64_t ticks, uint32_t unit) {
    // Whole microseconds, rounded down: 1,500,900 ns becomes 1500, which unit 1 returns as 1.5. An
    // unknown unit gives 0.
    const uint64_t micros = NanosFromHostTicks(ticks, HostTimeBase()) / 1000;
    switch (unit) {
        case 0: return float(micros) / 1000000.0f;
        case 1: return float(micros) / 1000.0f;
        case 2: return float(micros);
        default: return 0;
    }
}

uint16_t AudioLinkManager::linkHandle() {
    // Held until the handle has been read, since the connection record belongs to the stack.
    StackLockGuard lock;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(address_.data());
    return acl ? acl->lmHandle : AudioClockAlignManager::kNoLink;
}

void AudioLinkManager::configureAudioSyncReport(uint8_t enable, uint8_t mode, uint16_t handle, uint8_t first,
                                                uint8_t second) {
    BluetoothController* controller = BluetoothController::instance();
    // A missing controller counts as "not supported" and so reaches the same error log; the caller
    // is not told of a failure.
    const int32_t result = controller ? controller->configureAudioSyncReport(enable, mode, handle, first, second)
                                      : BT_VSC_RESULT_NOT_SUPPORTED;
    if (result != BT_VSC_RESULT_OK)
        kLog.error("Audio Clockalign: audio sync report %s for handle 0x%x failed with %d", enable ? "on" : "off",
                   unsigned(handle), int(result));
}

void AudioLinkManager::setDeliverySpeed(uint16_t a2dpHandle, float modifier) {
    GetMediaQueue()->async([a2dpHandle, modifier] { A2DPClient::instance()->setDeliverySpeed(a2dpHandle, modifier); });
}

void AudioLinkManager::addDeliveryStats(float averageMicros, float modifier) {
    MutexGuard guard(mutex_);
    // Only sums are kept: samples of 100 and 300 µs leave 2 and 400, for a mean of 200.
    ++stats_.samples;
    stats_.averageMicros += averageMicros;
    stats_.modifier += modifier;
}

// Unlike withClockAlign(), this runs the block whether or not a manager still exists, so the block
// itself must allow for its stream having ended.
void AudioLinkManager::runAfter(uint64_t milliseconds, std::function<void()> block) {
    queue_.asyncAfter(milliseconds, [this, block = std::move(block)] {
        MutexGuard guard(mutex_);
        block();
    });
}

} // namespace kelp
