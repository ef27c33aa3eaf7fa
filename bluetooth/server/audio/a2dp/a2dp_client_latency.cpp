// The A2DP client's dynamic latency: the sink's jitter-buffer level asked
// over accessory control, the delay report that answers it, the delivery
// speed of the media server that drains or fills the buffered audio, and
// what each level sets on the link.
#include <atomic>

#include "bluetooth/server/audio/a2dp/a2dp_client.h"
#include "bluetooth/server/audio/a2dp/a2dp_dynamic_latency.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_manager.h"
#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

// The client mutex is taken again on the same thread here: configureJitterBuffer holds it while
// applyLatencyLevel calls setDynamicPacketType, and speedChangeDone holds it round
// requestDeliverySpeedChange. These paths need a mutex that can be re-entered.
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");

constexpr int kFeatureLowLatency = 13;
constexpr uint32_t kCodecAacEld = 0x80FF;
// Stands in for a command status when no accessory commands are set; it only has to be nonzero to
// take the failure path.
constexpr int32_t kNotReady = 1;

// Set and read without the client mutex, hence atomic. configureJitterBuffer loads it once, so the
// pointer it tests is the one it calls.
std::atomic<A2DPAccessoryCommands*> gAccessoryCommands{nullptr};

bool debugBool(const char* key) {
    bool on = false;
    DebugSettings::instance()->getBool("A2DP", key, &on);
    return on;
}

bool threeEdrDisabled() { return PlatformCapabilities::instance()->disables3MbpsEdr() || debugBool("Disable3EDR"); }

// The stack lock covers both the lookup and the use of the connection. A device without an ACL
// link is passed over silently.
void changePacketTypes(Device* device, uint16_t types) {
    StackLockGuard lock;
    ZB_HCI_CONNECTION* acl = ZB_HCI_AclConnectionFromAddr(device->getAddress().data());
    if (acl != nullptr) ZB_HCI_ChangeConnectionPacketType(acl, types);
}

} // namespace

void SetA2DPAccessoryCommands(A2DPAccessoryCommands* commands) { gAccessoryCommands.store(commands); }
A2DPAccessoryCommands* GetA2DPAccessoryCommands() { return gAccessoryCommands.load(); }

void A2DPClient::decideDynamicLatency(uint16_t a2dpHandle, bool fastConnect) {
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    Device* device = deviceForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    if (config == nullptr || device == nullptr) return;
    bool supported = false;
    // All four conditions must hold. This branch only ever sets the support flag;
    // aggregationStateChanged is what clears it.
    if (device->isFeatureSupported(kFeatureLowLatency) && PlatformCapabilities::instance()->supportsDynamicLatency() &&
        config->codecType() == kCodecAacEld && !debugBool("DynamicLatencyDebugDisable")) {
        supported = true;
        config->dynamicLatencySupported = 1;
        config->aggregationOn = 0;
    }
    kLog.notice(fastConnect ? "Dynamic latency is %s" : "Dynamic Latency is %s",
                config->dynamicLatencySupported ? "supported" : "not supported");
    if (supported && audio) {
        if (fastConnect) kLog.notice("Dynamic latency : Current JBL level %dMicroSec", int(config->latency()));
        // The starting delay is the config's own latency, already in microseconds, whereas
        // jitterBufferLevel is in milliseconds.
        audio->setDynamicLatencyDelayMicroSec(int32_t(config->latency()));
    }
    // The debug key counts only for a sink without dynamic latency; a supported one gets speed
    // control regardless, since the correction after a delay report depends on it.
    config->samplingSpeedEnabled = (supported || !debugBool("DisableAudioClockAlign")) ? 1 : 0;
}

// Where the rule holds, the limited mask is set here and setDynamicPacketType then does nothing,
// so no later level can widen it again.
void A2DPClient::applyThreeEdrRule(Device* device) {
    if (device == nullptr || !threeEdrDisabled()) return;
    kLog.notice("3EDR packet types are disabled on this platform");
    changePacketTypes(device, A2DPDynamicLatency::kPacketTypesLimited2Mbps);
}

void A2DPClient::setDynamicPacketType(uint16_t a2dpHandle, bool limited) {
    MutexGuard guard(mutex_);
    Device* device = deviceForHandle(a2dpHandle);
    // With 3-Mb/s packets disabled, a 300 or 150 ms level would otherwise write the unlimited mask
    // over the one applyThreeEdrRule set.
    if (device == nullptr || threeEdrDisabled()) return;
    kLog.notice("Dynamic Packet Type Supported EDR packet types: %{public}s", limited ? "Limited to 2Mbps" : "Unlimited");
    changePacketTypes(device, limited ? A2DPDynamicLatency::kPacketTypesLimited2Mbps
                                      : A2DPDynamicLatency::kPacketTypesUnlimited);
}

void A2DPClient::setLinkAdaptEncoderBitrate(uint16_t a2dpHandle, int32_t kbps) {
    MutexGuard guard(mutex_);
    if (A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle)) audio->setLinkAdaptEncoderBitrate(kbps);
}

// Common end of a change, successful or not. The level becomes the announced delay, so 60 ms is
// set as 60000 µs, and the listeners are told even if the sink's objects are gone. It leaves
// dynamicLatencyChangeInProgress alone: a caller whose own change is ending clears it first, so a
// listener doesn't find the old change still running.
void A2DPClient::endLatencyChange(uint16_t a2dpHandle) {
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    if (audio && config && config->dynamicLatencySupported)
        audio->setDynamicLatencyDelayMicroSec(int32_t(config->jitterBufferLevel) * 1000);
    listeners_.notify([](A2DPClientListener* l) { l->a2dpDynamicLatencyChangeFinished(); });
}

// Starts a level change. The sink is asked first; a streaming one then continues in
// latencyDelayReport or the time-out below, while an idle one has the level applied at once. The
// level isn't checked here: applyLatencyLevel does that after the command has gone out.
void A2DPClient::configureJitterBuffer(uint16_t a2dpHandle, uint16_t level) {
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    Device* device = deviceForHandle(a2dpHandle);
    if (audio == nullptr || device == nullptr || config == nullptr) {
        kLog.error("Dynamic Latency audio / device object does not exist for handle %d ", int(a2dpHandle));
        endLatencyChange(a2dpHandle);
        return;
    }
    // One change at a time: the running one keeps its flag and its level, and the new level is
    // dropped.
    if (config->dynamicLatencyChangeInProgress) {
        kLog.notice("Dynamic Latency change already in progress");
        endLatencyChange(a2dpHandle);
        return;
    }
    config->dynamicLatencyChangeInProgress = 1;
    // Stored before anything is sent because the later steps, possibly on another queue, read the
    // level from the config and take no parameter for it.
    config->jitterBufferLevel = level;
    A2DPAccessoryCommands* commands = gAccessoryCommands.load();
    const int32_t status = commands ? commands->sendControlCommand(device, A2DPDynamicLatency::kJitterBufferCommand, level)
                                    : kNotReady;
    if (status != 0) {
        kLog.error("Failed to configure jitter buffer to 0x%x with error %{bluetooth:ZB_STATUS}u", unsigned(level),
                   unsigned(status));
        config->dynamicLatencyChangeInProgress = 0;
        endLatencyChange(a2dpHandle);
        return;
    }
    if (config->streamState == kStreamStreaming) {
        // The sink answers with a delay report; 2 s without one ends the change.
        const uint64_t token = ++delayReportTimeout_ == 0 ? ++delayReportTimeout_ : delayReportTimeout_;
        // Zero in delayReportTimeout_ means that no report is awaited; latencyDelayReport writes
        // it to call this block off. That is why the token skips 0 when the counter wraps. The
        // sink is looked up again by handle, as its config may have gone in the meantime.
        GetMediaQueue()->asyncAfter(A2DPDynamicLatency::kDelayReportTimeoutMs, [this, a2dpHandle, token] {
            MutexGuard inner(mutex_);
            if (delayReportTimeout_ != token) return; // cancelled or replaced
            delayReportTimeout_ = 0;
            A2DPStreamConfig* c = configForHandle(a2dpHandle);
            if (audioDeviceForHandle(a2dpHandle) == nullptr || c == nullptr || c->streamState != kStreamStreaming) return;
            kLog.notice("Dynamic Latency did not receive Delay Report from accessory assuming audio modification is not "
                        "needed");
            // Without a report the level's link settings and speed correction are left out; only
            // the level's delay is set and the listeners are told.
            c->dynamicLatencyChangeInProgress = 0;
            endLatencyChange(a2dpHandle);
        });
        return;
    }
    // For a level outside the table applyLatencyLevel has already cleared the flag and told the
    // listeners, so going on would announce the end twice.
    if (!applyLatencyLevel(a2dpHandle)) return;
    config->dynamicLatencyChangeInProgress = 0;
    endLatencyChange(a2dpHandle);
}

// The stack lock is held for the call alone and released before logging. A failure is only logged,
// and the level change carries on.
void A2DPClient::writeFlushTimeout(Device* device, uint32_t milliseconds) {
    ZB_STATUS status;
    {
        StackLockGuard lock;
        status = ZB_DEVMGR_SetAutomaticFlushTimeout(device->getAddress().data(), milliseconds);
    }
    if (status != ZB_OK)
        kLog.error("Dynamic Latency controller flush timeout failed with with error %{bluetooth:ZB_STATUS}u", status);
}

// Puts the stored level on the link. 60 gives low-latency mode, 2-Mb/s packets, priority 1 and a
// 60 ms flush time-out; 150 gives normal mode, unlimited packets, priority 0 and 200 ms; 300
// differs from 150 only in its 300 ms. True leaves the change open for the caller to finish. False
// means a missing object, or an unknown level whose change has been ended here.
bool A2DPClient::applyLatencyLevel(uint16_t a2dpHandle) {
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    Device* device = deviceForHandle(a2dpHandle);
    if (config == nullptr || audio == nullptr || device == nullptr) return false;
    const auto level = A2DPDynamicLatency::level(config->jitterBufferLevel);
    if (!level) {
        kLog.error("Dynamic Latency incorrect dynamicLatencyJitterBuffer value");
        config->dynamicLatencyChangeInProgress = 0;
        endLatencyChange(a2dpHandle);
        return false;
    }
    audio->setLowLatencyModeEnabled(level->lowLatencyMode);
    setDynamicPacketType(a2dpHandle, level->limitPacketTypes);
    BluetoothController* controller = BluetoothController::instance();
    const uint8_t* address = device->getAddress().data();
    // Requested only for the 60 ms level and only before the stream runs; a change made while
    // streaming skips both calls.
    if (controller && config->jitterBufferLevel == 60 && config->streamState != kStreamStreaming) {
        controller->writeHighPriorityConnection(address, device->getDeviceType(), 2, true, true, true);
        controller->setA2dpAclSimultaneous(1, true);
    }
    // Written at every level, so that moving from 60 to 150 or 300 takes the priority back to 0.
    if (controller) controller->setLowLatencyPriority(address, level->limitPacketTypes ? 1 : 0);
    writeFlushTimeout(device, level->flushTimeoutMs);
    return true;
}

// Second half of a change on a streaming sink; false means no change was waiting for the report.
// The delay counts tenths of a millisecond: 1000 is set as 100000 µs and passed on as 100 ms. At
// level 60 and speed 1.0 the correction is then 30 ms at speed 1.1. The in-progress flag stays set
// until speedChangeDone.
bool A2DPClient::latencyDelayReport(uint16_t a2dpHandle, uint16_t delay) {
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    if (config == nullptr || audio == nullptr || config->streamState != kStreamStreaming ||
        !config->dynamicLatencyChangeInProgress)
        return false;
    // Calls off the waiting time-out before the level is applied, so it can't end the change a
    // second time.
    delayReportTimeout_ = 0;
    audio->setDynamicLatencyDelayMicroSec(int32_t(delay) * 100);
    // A level outside the table ends the change there.
    if (applyLatencyLevel(a2dpHandle)) requestJitterBufferCorrection(a2dpHandle, delay / 10u);
    return true;
}

void A2DPClient::requestJitterBufferCorrection(uint16_t a2dpHandle, uint32_t delayMs) {
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (config == nullptr) return;
    const auto k = A2DPDynamicLatency::correction(config->jitterBufferLevel, delayMs, config->samplingSpeed);
    kLog.notice("Dynamic Latency: Request JBL  %s by %dMsec", k.down ? "Down" : "Up", int(k.target));
    // The target is 0 only when the delay equals the level, since a difference of 11 is cut to 1
    // and smaller ones stay. With nothing to correct, no completion is awaited and speedChangeDone
    // is called directly.
    if (k.target != 0) {
        requestDeliverySpeedChange(a2dpHandle, k.target, k.speed);
    } else {
        A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
        if (audio) speedChangeDone(a2dpHandle, true);
    }
}

// Two uses: a nonzero target asks for a temporary speed until the latency has moved by that much,
// and target 0 sets the steady speed.
void A2DPClient::requestDeliverySpeedChange(uint16_t a2dpHandle, int32_t target, float speed) {
    kLog.notice("Initiate Audio Delivery Speed Change Latency change target=%d", int(target));
    MutexGuard guard(mutex_);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (audio == nullptr || config == nullptr) return;
    const float clamped = A2DPDynamicLatency::clampSpeed(speed);
    audio->setSamplingSpeedParams(target, clamped);
    // Only the steady speed is remembered. A temporary one must not overwrite it, because
    // speedChangeDone reads samplingSpeed to go back to it.
    if (target == 0) config->samplingSpeed = clamped;
}

// Ends the correction by returning to the steady speed, then closes the change if one is still
// open. The status is logged but doesn't alter the course.
void A2DPClient::speedChangeDone(uint16_t a2dpHandle, bool status) {
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (config == nullptr) return;
    requestDeliverySpeedChange(a2dpHandle, 0, config->samplingSpeed);
    kLog.notice("Dynamic Latency received system 'audio speed change complete' notification from soundhostd on "
                "a2dpHandle %d, status %d reconfigured modifier %f",
                int(a2dpHandle), int(status), double(config->samplingSpeed));
    if (config->dynamicLatencyChangeInProgress) {
        config->dynamicLatencyChangeInProgress = 0;
        endLatencyChange(a2dpHandle);
    }
}

void A2DPClient::speedChangeComplete(A2DPAudioDevice* device, bool status) {
    speedChangeDone(uint16_t(device->a2dpHandle()), status);
}

// True means that nothing was sent, either because the sink is gone or because the speed was only
// stored; false means it went to the audio device.
bool A2DPClient::setDeliverySpeed(uint16_t a2dpHandle, float speed) {
    MutexGuard guard(mutex_);
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    if (audioDeviceForHandle(a2dpHandle) == nullptr || config == nullptr) return true;
    if (A2DPDynamicLatency::speedOnlyStored(config->dynamicLatencyChangeInProgress != 0, config->jitterBufferLevel)) {
        // Stored as given, without the clamp. During a change, 1.2 waits here until
        // speedChangeDone sends it, which limits it to 1.1 and stores that.
        config->samplingSpeed = speed;
        return true;
    }
    requestDeliverySpeedChange(a2dpHandle, 0, speed);
    return false;
}

// Takes the link back to normal mode, unlimited packets, the steady speed and a 200 ms flush
// time-out. The support flag and the stored level stay as they are.
void A2DPClient::undoDynamicLatency(uint16_t a2dpHandle) {
    A2DPStreamConfig* config = configForHandle(a2dpHandle);
    A2DPAudioDevice* audio = audioDeviceForHandle(a2dpHandle);
    Device* device = deviceForHandle(a2dpHandle);
    if (config == nullptr || !config->dynamicLatencySupported) return;
    if (audio) audio->setLowLatencyModeEnabled(false);
    setDynamicPacketType(a2dpHandle, false);
    requestDeliverySpeedChange(a2dpHandle, 0, config->samplingSpeed);
    if (device) writeFlushTimeout(device, A2DPDynamicLatency::kStoppedFlushTimeoutMs);
}

// ---- The media server's properties. They arrive on the audio device
// manager's queue, which a closing device waits for under the client mutex;
// they are handled on the media queue so that neither waits for the other
// and the sink tables are never read unlocked.

void A2DPClient::tellLatencyListeners(A2DPAudioDevice* device, std::function<void(A2DPClientListener*, uint16_t)> tell) {
    // The callback is moved into the block because it runs after this call has returned. Support
    // is tested there, on the media queue, since it may change before the block runs.
    queueForDevice(device, [this, tell = std::move(tell)](uint16_t handle) {
        A2DPStreamConfig* config = configForHandle(handle);
        if (config && config->dynamicLatencySupported)
            listeners_.notify([&](A2DPClientListener* l) { tell(l, handle); });
    });
}

void A2DPClient::gameStateChanged(A2DPAudioDevice* device, bool on) {
    if (!dynamicLatencyFeature_.load()) return;
    kLog.notice("Dynamic Latency gameStateChanged to: %d", int(on));
    tellLatencyListeners(device, [on](A2DPClientListener* l, uint16_t handle) { l->a2dpGameModeChanged(handle, on); });
}

void A2DPClient::screenspeakChanged(A2DPAudioDevice* device, bool on) {
    if (!dynamicLatencyFeature_.load()) return;
    kLog.notice("Dynamic Latency screenspeakChanged to: %d", int(on));
    tellLatencyListeners(device,
                         [on](A2DPClientListener* l, uint16_t handle) { l->a2dpScreenspeakChanged(handle, on); });
}

// Aggregation and dynamic latency exclude each other: turning aggregation on clears the support
// flag, which also silences the game and screenspeak notices and makes undoDynamicLatency return
// early. Turning it off restores support only for an AAC-ELD sink with the feature.
void A2DPClient::aggregationStateChanged(A2DPAudioDevice* device, bool on) {
    if (!dynamicLatencyFeature_.load()) return;
    kLog.notice("Dynamic Latency aggregationStateChanged to: %d", int(on));
    queueForDevice(device, [this, on](uint16_t handle) {
        A2DPStreamConfig* config = configForHandle(handle);
        Device* sink = deviceForHandle(handle);
        if (config == nullptr) return;
        config->aggregationOn = on ? 1 : 0;
        if (sink == nullptr) return;
        kLog.notice("Bluetooth audio and Output Aggregation: %s for device %s", on ? "enabled" : "disabled",
                    BDAddrToString(sink->getAddress().data()).c_str());
        if (sink->isFeatureSupported(kFeatureLowLatency) && config->codecType() == kCodecAacEld)
            config->dynamicLatencySupported = on ? 0 : 1;
    });
}

} // namespace kelp
