// The audio half of the hands-free gateway: the unit's HFPAudioDevice, the
// plug-in's stream commands and SCO route requests, codec, data path and
// SCO parameter choice, audio link creation, the SCO data callbacks and the
// AG stack's audio events.
#include "bluetooth/server/audio/handsfree/handsfree_sco_audio.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <thread>

#include "bluetooth/server/accessory/glvm_client.h"
#include "bluetooth/server/audio/devices/audio_ring_buffer.h"
#include "bluetooth/server/audio/devices/hfp_aac_send_thread.h"
#include "bluetooth/server/audio/devices/hfp_send_thread.h"
#include "bluetooth/server/audio/handsfree/handsfree_audio_gateway.h"
#include "bluetooth/server/controller/bluetooth_controller.h"
#include "bluetooth/server/core/daemon_server.h"
#include "bluetooth/server/core/debug_settings.h"
#include "bluetooth/server/core/platform_capabilities.h"
#include "bluetooth/server/clients/signposts.h"
#include "bluetooth/server/core/stack_lock_guard.h"
#include "bluetooth/server/core/system_monitor.h"
#include "bluetooth/server/core/work_queue.h"
#include "bluetooth/server/devices/device.h"
#include "bluetooth/server/devices/device_settings.h"
#include "bluetooth/server/le/le_connection_manager.h"
#include "bluetooth/server/pairing/device_database.h"
#include "bluetooth/server/services/avrcp_profile.h"
#include "bluetooth/stack/hci/hci.h"
#include "platform/log/log.h"

namespace kelp {
namespace {

const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Handsfree");

constexpr int32_t kServiceEventBase = 10000;
constexpr int32_t kEventAudioConnected = 101;
constexpr int32_t kEventAudioDisconnected = 102;
constexpr uint32_t kHighPriorityRequester = 1;
constexpr int kCorvexAudioFeature = 12;
constexpr int32_t kDefaultScoDelay = 1250;
constexpr int32_t kMaxScoDelay = 2500;
constexpr uint32_t kMaxVoiceBufferWaits = 9;
constexpr uint64_t kPendingRouteWatchdogMs = 3000;

int32_t mapStatus(uint32_t status) { return status == 0 ? 0 : MapStackStatus(ZB_STATUS(status), kServiceEventBase); }

int32_t debugInt(const char* section, const char* key) {
    int32_t value = 0;
    DebugSettings::instance()->getInt(section, key, &value);
    return value;
}

// The stack's SCO data callbacks (stack thread, stack lock held): copy and
// move onto the telephony queue, naming the unit by its hands-free handle.
uint16_t unitOf(const ZB_HCI_CONNECTION* sco) { return ZB_HandsfreeAG_GetHandleFromScoHandle(sco); }

void scoBufferOverflow() {
    GetTelephonyQueue()->async([] { HandsfreeAudioGateway::instance()->ScoDataBufferOverflowCB(); });
}

void scoDataReceivedCB(ZB_HCI_CONNECTION* sco, uint8_t packetStatus, const uint8_t* data, uint16_t length, void*) {
    const uint16_t handle = unitOf(sco);
    std::vector<uint8_t> copy(data, data + (data != nullptr ? length : 0));
    GetTelephonyQueue()->async([handle, packetStatus, copy = std::move(copy)]() mutable {
        HandsfreeAudioGateway::instance()->scoDataReceived(handle, packetStatus, std::move(copy));
    });
}

void scoReadyToSend() {
    GetTelephonyQueue()->async([] { HandsfreeAudioGateway::instance()->ScoTransportReadyCB(); });
}

void scoPacketsCompleted(ZB_HCI_CONNECTION*, uint16_t count) {
    GetTelephonyQueue()->async([count] { HandsfreeAudioGateway::instance()->ScoTxPacketCompletedCB(count); });
}

void scoConfigChanged(ZB_STATUS status, ZB_HCI_CONNECTION* sco, uint8_t interval, uint8_t window, uint16_t rxLength,
                      uint16_t txLength, uint8_t airMode, void*) {
    const uint16_t handle = unitOf(sco);
    const uint16_t scoHandle = sco != nullptr ? ZB_HCI_HandleFromConnection(sco) : 0;
    GetTelephonyQueue()->async([=] {
        HandsfreeAudioGateway::instance()->escoParametersReceived(status, handle, scoHandle, interval, window, rxLength,
                                                                 txLength, airMode);
    });
}

const ZB_SCO_DATA_CALLBACKS kScoDataCallbacks = {scoBufferOverflow, scoDataReceivedCB, scoReadyToSend,
                                                 scoPacketsCompleted, scoConfigChanged};

const char* reasonText(uint32_t reason) {
    switch (reason) {
    case kScoReasonAudioIO: return "kBluetoothAudioDeviceSCOEnableReasonAudioIO";
    case kScoReasonCall: return "kBluetoothAudioDeviceSCOEnableReasonCall";
    case kScoReasonVoiceCommand: return "kBluetoothAudioDeviceSCOEnableReasonVoiceCommand";
    default: return "";
    }
}

} // namespace

// ---- Plain rules ----

int32_t codecForSampleRate(int32_t sampleRate) {
    switch (sampleRate) {
    case 8000: return kScoCodecCvsd;
    case 16000: return kScoCodecMsbc;
    case 24000: return kScoCodecAacEld;
    default: kLog.error("Unkonwn sample rate %d requested", int(sampleRate)); return 0;
    }
}

int32_t sampleRateForCodec(int32_t codec) {
    switch (codec) {
    case kScoCodecCvsd: return 8000;
    case kScoCodecMsbc: return 16000;
    case kScoCodecAacEld: return 24000;
    default: kLog.error("Unkonwn codec id %d requested", int(codec)); return 0;
    }
}

ScoCodecChoice SelectScoCodecFor(int32_t sampleRate, bool wbsSupported, bool uwbsSupported, int32_t current) {
    if (sampleRate == 24000 && uwbsSupported) return {true, kScoCodecAacEld, "AAC-ELD"};
    if (sampleRate == 16000 && wbsSupported) return {true, kScoCodecMsbc, "mSBC"};
    if (sampleRate == 8000) return {true, kScoCodecCvsd, "CVSD"};
    return {false, current, ""};
}

ScoDataSourceChoice ScoDataSourceFor(uint32_t dataSource) {
    switch (dataSource) {
    case kScoDataSourceApI2S8k: return {true, 3, 3, false, "AP I2S 8kHz"};
    case kScoDataSourceApI2S16k: return {true, 4, 4, false, "AP I2S 16kHz"};
    case kScoDataSourceBasebandPcm: return {true, 1, 3, true, "baseband to PCM"};
    case kScoDataSourceHci: return {true, 2, 2, false, "HCI"};
    default: return {};
    }
}

void ScoParameterSets::build(int32_t codec, int32_t scoTransport) {
    const bool hci = scoTransport == 2;
    const uint16_t acceptLatency = hci ? 28 : 0xFFFF;
    const uint8_t acceptEffort = hci ? 1 : 0xFF;
    preferred[1] = {nullptr, 8000, 8000, 8, 0x0063, 2, 0x03C8};
    switch (codec) {
    case kScoCodecMsbc:
        preferred[0] = {&preferred[1], 8000, 8000, 12, 0x0063, 2, 0x0380};
        accept = {8000, 8000, acceptLatency, 0, acceptEffort, 0x003F};
        break;
    case kScoCodecAacEld:
        preferred[0] = {nullptr, 8000, 8000, 12, 0x0063, 2, 0x0380};
        accept = {8000, 8000, 12, 0x0063, 2, 0x0380};
        break;
    default:
        preferred[0] = {nullptr, 8000, 8000, 26, 0, 2, 0x02BE};
        accept = {8000, 8000, acceptLatency, 0, acceptEffort, 0x003F};
        break;
    }
}

size_t FrameAacEldScoPacket(uint8_t* data, size_t length, uint32_t txPacketLength, bool erroneous) {
    if (data == nullptr || length < 2) return 0;
    const uint32_t expected = txPacketLength >= 2 ? txPacketLength - 2 : 0;
    // A packet shorter than its size byte says would make the plug-in read
    // past the record: it is marked empty as well.
    if (erroneous || data[1] != expected || length - 2 < data[1]) data[1] = 0;
    return std::min<size_t>(length, txPacketLength);
}

int32_t DeviceCategoryForType(uint32_t deviceType) {
    switch (deviceType) {
    case 16: case 18: case 20: return 1;
    case 19: case 21: case 23: return 3;
    case kDeviceTypeHandsfree: case kDeviceTypeCarStereo: return 2;
    default: return 0;
    }
}

int32_t ScoDelayFor(bool hasDevice, int32_t extraDelayBeep, bool corvexAudioDevice) {
    if (!hasDevice) return kDefaultScoDelay;
    int32_t delay = extraDelayBeep != 0 ? extraDelayBeep : kDefaultScoDelay;
    if (corvexAudioDevice) delay = 0;
    return std::min(delay, kMaxScoDelay);
}

bool KeepsScoOpenWhileAnswering(const KeepScoOpenFacts& f) {
    return f.controllerAllows && f.answeringCall && f.callPresent && f.scoEnableReason == kScoReasonAudioIO &&
           !f.voiceRecognitionWasActive && f.codec != kScoCodecAacEld && !f.keepOpenNotAllowed;
}

bool NeedsCodecSelection(uint16_t remoteFeatures, int32_t audioState, int32_t codec, int32_t lastCodec) {
    if ((remoteFeatures & ZB_HF_FEATURE_CODEC_NEGOTIATION) == 0) return false;
    return audioState != 5 || (lastCodec != 0 && codec != lastCodec);
}

// The hardware models the platform model test passes, whatever the device
// class.
bool ControllerKeepsScoWhileAnswering() { return PlatformModelAbove9Or4To7(); }

std::string UnitAddressText(const std::array<uint8_t, 6>& a) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return buf;
}

// ---- The unit's audio device ----

HFPAudioDevice* HandsfreeAudioGateway::audioDeviceOf(HandsfreeDeviceState* state) const {
    if (state == nullptr || state->audioContext() == nullptr) return nullptr;
    return state->audioContext()->deviceForHandle(state->handle());
}

void HandsfreeAudioGateway::setScoEnabled(HandsfreeDeviceState* state, bool enabled) {
    if (HFPAudioDevice* audio = audioDeviceOf(state)) audio->setScoIsEnabled(enabled);
}

int32_t HandsfreeAudioGateway::deviceCategory(Device* device) {
    const int32_t category = DeviceCategoryForType(device != nullptr ? device->getDeviceType() : 0);
    static const char* const kNames[] = {"unknown", "headset", "carkit", "speaker"};
    kLog.notice("Device type is %{public}s", kNames[category]);
    return category;
}

int32_t HandsfreeAudioGateway::GetDefaultScoDelay(Device* device) {
    if (device == nullptr) return kDefaultScoDelay;
    deviceCategory(device);
    DeviceDatabaseEntry entry;
    const int32_t extra = device->getDeviceDatabaseEntry(&entry) ? entry.extraDelayBeep : 0;
    if (extra != 0) kLog.notice("Modified default sco delay to: %d", int(extra));
    const bool corvex = device->isFeatureSupported(kCorvexAudioFeature);
    const int32_t unclamped = corvex ? 0 : (extra != 0 ? extra : kDefaultScoDelay);
    if (unclamped > kMaxScoDelay)
        kLog.notice("Sco delay is too large %d, set max delay to %dms", int(unclamped), int(kMaxScoDelay));
    const int32_t delay = ScoDelayFor(true, extra, corvex);
    kLog.notice("GetDefaultScoDelay: %d", int(delay));
    return delay;
}

void HandsfreeAudioGateway::createAudioDevice(Device* device, HandsfreeDeviceState* state) {
    MutexGuard guard(deviceMutex_);
    if (state->audioContext() == nullptr) state->setAudioContext(std::make_unique<HFPAudioContext>());
    state->setCodec(state->uwbsSupported() ? kScoCodecAacEld : state->wbsSupported() ? kScoCodecMsbc : kScoCodecCvsd);
    auto* audio = new HFPAudioDevice(this);
    kLog.notice("Creating HFPAudioDevice for device %{private}s", DescribeDevice(device));
    const std::string address = UnitAddressText(state->address());
    audio->setDeviceUID(address);
    audio->setName(device->getName());
    audio->setDeviceAddress(address);
    audio->setLatency(GetDefaultScoDelay(device));
    audio->setCategory(deviceCategory(device));
    DeviceDatabaseEntry entry;
    const bool hasEntry = device->getDeviceDatabaseEntry(&entry);
    const int32_t dspTuning = hasEntry ? entry.eqSettingID : 0;
    kLog.debug("DSPTuning: %d", int(dspTuning));
    audio->setEQSettingID(dspTuning);
    audio->setNBSSupport(state->nbsSupported());
    audio->setWBSSupport(state->wbsSupported());
    audio->setUWBSSupport(state->uwbsSupported());
    audio->setECNRIsEnabled(state->ecnrDisabled());
    audio->setNRLevel(hasEntry ? entry.nrLevel : 0);
    const uint8_t gain = state->speakerGain() != 0 ? state->speakerGain() : 12;
    audio->setVolumeScalar(float(gain) / 16.0f);
    audio->setVolumeIsAbsolute(state->remoteVolumeControl());
    bool allowTbt = false;
    DeviceSettings::instance()->loadAllowScoForTbt(device, &allowTbt);
    audio->setAllowSCOForTBT(allowTbt);
    const bool offload = device->isFeatureSupported(5);
    kLog.notice("Offloading Host DSL %s", offload ? "enabled" : "disabled");
    audio->setDSPOffload(offload);
    const bool corvex = device->isFeatureSupported(kCorvexAudioFeature);
    audio->setIsCorvexAudioDevice(corvex);
    GLVMClient* accessory = GLVMClient::instance();
    const bool inEar = accessory->isInEarDetectionSupported(device);
    audio->setInEarDetection(inEar);
    if (inEar) {
        audio->setInEarStatusPrimary(accessory->getPrimaryInEarStatus(device));
        audio->setInEarStatusSecondary(accessory->getSecondaryInEarStatus(device));
        audio->setPrimaryBudSide(accessory->getPrimaryBudSide(device));
        audio->setFixedMicRole(int32_t(device->getMicMode()));
        audio->setInEarEnabled(accessory->isInEarDetectionEnabled(device));
    }
    if (corvex) audio->setRemoteStreamState(accessory->getStreamState(device));
    const int32_t listenModes = (device->isFeatureSupported(16) ? 1 : 0) + (device->isFeatureSupported(17) ? 2 : 0);
    audio->setListenModeSupported(listenModes);
    if (listenModes != 0) audio->setListenMode(int32_t(device->getListeningMode()));
    audio->setFarhearSupported(device->isFeatureSupported(25));
    audio->publish();
    state->audioContext()->entries.push_back({audio, state->handle()});
}

int32_t HandsfreeAudioGateway::updateUnitAudio(Device* device, const std::function<void(HFPAudioDevice*)>& apply) {
    MutexGuard guard(deviceMutex_);
    HFPAudioDevice* audio = audioDeviceOf(deviceStateForDevice(device));
    if (audio == nullptr) return 1;
    apply(audio);
    return 0;
}

int32_t HandsfreeAudioGateway::updateInEarStatus(Device* device) {
    return updateUnitAudio(device, [device](HFPAudioDevice* audio) {
        GLVMClient* accessory = GLVMClient::instance();
        audio->setInEarStatusPrimary(accessory->getPrimaryInEarStatus(device));
        audio->setInEarStatusSecondary(accessory->getSecondaryInEarStatus(device));
        audio->setPrimaryBudSide(accessory->getPrimaryBudSide(device));
        audio->setFixedMicRole(int32_t(device->getMicMode()));
    });
}

int32_t HandsfreeAudioGateway::updateListenMode(Device* device) {
    return updateUnitAudio(device,
                           [device](HFPAudioDevice* audio) { audio->setListenMode(int32_t(device->getListeningMode())); });
}

int32_t HandsfreeAudioGateway::updateInEarEnabled(Device* device) {
    return updateUnitAudio(device, [device](HFPAudioDevice* audio) {
        audio->setInEarEnabled(GLVMClient::instance()->isInEarDetectionEnabled(device));
    });
}

int32_t HandsfreeAudioGateway::updateRemoteStreamState(Device* device, int32_t value) {
    return updateUnitAudio(device, [value](HFPAudioDevice* audio) { audio->setRemoteStreamState(value); });
}

// ---- Stream commands (the audio device manager's queue) ----

void HandsfreeAudioGateway::createSendThread(HandsfreeDeviceState* state) {
    HFPAudioContext* context = state->audioContext();
    if (context == nullptr) {
        kLog.error("Could not get audio context from hfp device state");
        return;
    }
    if (context->deviceForHandle(state->handle()) == nullptr) {
        kLog.error("Could not get audio device from audio context");
        return;
    }
    uint8_t length = 0;
    uint16_t count = 0;
    bool failed;
    {
        StackLockGuard stack;
        const ZB_STATUS status = ZB_DEVMGR_ReadScoBuffer(&length, &count);
        failed = status != ZB_OK;
        if (failed) {
            kLog.error("ReadScoBuffer Failed %{bluetooth:ZB_STATUS}u", status);
            length = 0;
            count = 0;
        }
    }
    uint64_t hciLength = length;
    if (failed || state->codec() == kScoCodecAacEld) hciLength = std::min<uint64_t>(hciLength, state->txPacketLength());
    kLog.notice("Creating HF SendThread: HCI %d length, OTA interval %d us, %d bytes, and bt clk 0x%x", int(hciLength),
                int(state->txInterval() * 625), int(state->txPacketLength()), unsigned(state->localClock()));
    if (state->codec() == kScoCodecAacEld)
        context->sendThread = std::make_unique<HFPAACSendThread>(this, state->handle(), hciLength,
                                                                 state->txPacketLength(), count, uint32_t(state->codec()));
    else
        context->sendThread = std::make_unique<HFPSendThread>(this, state->handle(), hciLength, state->txPacketLength(),
                                                              count, uint32_t(state->codec()));
}

void HandsfreeAudioGateway::startSendThread(HandsfreeDeviceState* state) {
    HFPAudioContext* context = state->audioContext();
    HFPSendThread* thread = context != nullptr ? context->sendThread.get() : nullptr;
    if (thread == nullptr || thread->scoHandle() == kNoScoConnection) {
        kLog.notice("Sendthread doesn't have an associated connection handle yet, not starting");
        return;
    }
    if (!thread->started()) thread->start();
}

void HandsfreeAudioGateway::onStreamWillStart(HFPAudioDevice* audioDevice) {
    MutexGuard guard(deviceMutex_);
    kLog.notice("Stream will start!");
    HandsfreeDeviceState* state = deviceStateForAudioDevice(audioDevice);
    if (state == nullptr) return;
    state->setStreaming(true);
    HFPAudioContext* context = state->audioContext();
    if (context != nullptr && !context->sendThread) createSendThread(state);
    startSendThread(state);
}

void HandsfreeAudioGateway::onOutputDataAvailable(HFPAudioDevice* audioDevice) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* state = deviceStateForAudioDevice(audioDevice);
    if (state == nullptr) {
        kLog.error("Invalid audio-device from HAL plugin");
        return;
    }
    HFPAudioContext* context = state->audioContext();
    if (context == nullptr) {
        kLog.error("Invalid handsfree context");
        return;
    }
    if (context->sendThread) context->sendThread->dataAvailable();
}

void HandsfreeAudioGateway::onStreamDidStop(HFPAudioDevice* audioDevice) {
    MutexGuard guard(deviceMutex_);
    kLog.notice("Stream did stop!");
    HandsfreeDeviceState* state = deviceStateForAudioDevice(audioDevice);
    if (state == nullptr) return;
    if (HFPAudioContext* context = state->audioContext()) context->dropSendThread();
    state->setStreaming(false);
}

void HandsfreeAudioGateway::onStreamReset(HFPAudioDevice* audioDevice) {
    GetTelephonyQueue()->async([this, audioDevice] {
        MutexGuard guard(deviceMutex_);
        kLog.notice("Stream reset, closing SCO if it wasn't closed");
        HandsfreeDeviceState* state = deviceStateForAudioDevice(audioDevice);
        if (state != nullptr && state->audioState() != 0) disconnectAudio(state->handle(), false);
    });
}

void HandsfreeAudioGateway::onVolumeChanged(HFPAudioDevice* audioDevice, float volume) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* state = deviceStateForAudioDevice(audioDevice);
    if (state == nullptr) {
        kLog.error("Invalid device state to change volume");
        return;
    }
    // The plug-in's scalar is outside input: kept to 0..1 (NaN as 0).
    const float clamped = volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f;
    const uint8_t gain = uint8_t(clamped * 15.0f);
    kLog.notice("Volume did update to %d", int(gain));
    {
        StackLockGuard stack;
        ZB_HandsfreeAG_SetSpeakerGain(state->handle(), gain);
    }
    state->setSpeakerGain(gain);
}

void HandsfreeAudioGateway::onPluginError(HFPAudioDevice*) {
    kLog.error("Detected error from the plugin, HFP routing will have problems");
}

void HandsfreeAudioGateway::setAllowScoForTBT(HFPAudioDevice* audioDevice, bool allow) {
    GetTelephonyQueue()->async([this, audioDevice, allow] {
        MutexGuard guard(deviceMutex_);
        HandsfreeDeviceState* state = deviceStateForAudioDevice(audioDevice);
        if (state == nullptr || state->device() == nullptr) return;
        kLog.notice("Setting allowScoForTBT to %d for device %{private}s", int(allow), DescribeDevice(state->device()));
        DeviceSettings::instance()->saveAllowScoForTbt(state->device(), allow);
    });
}

// ---- Route requests (the telephony queue) ----

void HandsfreeAudioGateway::requestScoRoute(HFPAudioDevice* audioDevice, int32_t dataSource, int32_t routeReason,
                                            int32_t sampleRate) {
    GetTelephonyQueue()->async([=, this] {
        MutexGuard guard(deviceMutex_);
        HandsfreeDeviceState* state = deviceStateForAudioDevice(audioDevice);
        Device* device = state != nullptr ? state->device() : nullptr;
        if (device == nullptr) return;
        if (routeReason == 0) {
            kLog.notice("Sco route is disabled for device %{private}s", DescribeDevice(device));
            if (state->audioState() != 0) disconnectAudio(state->handle(), false);
            else kLog.notice("already disconnected no need disconnect audio");
            return;
        }
        state->setScoEnableReason(uint32_t(routeReason));
        bool changePending, newCodec = false;
        {
            StackLockGuard stack;
            changePending = ZB_DEVMGR_IsScoBusy(state->address().data());
            if (ZB_HandsfreeAG_IsAudioConnected(state->handle()))
                newCodec = state->codec() != codecForSampleRate(sampleRate);
        }
        if (!changePending && !newCodec) {
            applyScoRoute(audioDevice, dataSource, routeReason, sampleRate);
            return;
        }
        kLog.notice("Deffering route change to %{public}s now because %s, will retry when disconnect stack event fires",
                    device->getName(),
                    newCodec ? "sample rate changed between ringtone and call audio" : " sco connection change is pending");
        PendingScoRouteChange change;
        change.dataSource = uint32_t(dataSource);
        change.routeReason = uint32_t(routeReason);
        change.sampleRate = uint32_t(sampleRate);
        change.handle = state->handle();
        setPendingScoRouteChange(change);
        if (newCodec) {
            kLog.notice("Sample rate changed from %d to %d while doing 2->1 sco session workaround, exlicitly closing sco "
                        "here before changing sample rate",
                        int(sampleRateForCodec(state->codec())), int(sampleRate));
            StackLockGuard stack;
            ZB_HandsfreeAG_DisconnectAudio(state->handle());
        }
    });
}

void HandsfreeAudioGateway::setPendingScoRouteChange(const PendingScoRouteChange& change) {
    MutexGuard guard(deviceMutex_);
    kLog.notice("Set pending sco route change");
    if (state_.pendingScoRouteChange() != nullptr) kLog.notice("Deleting pending sco route change");
    state_.setPendingScoRouteChange(std::make_unique<PendingScoRouteChange>(change));
    const bool hadDevice = deviceForHandle(change.handle) != nullptr;
    GetTelephonyQueue()->asyncAfter(kPendingRouteWatchdogMs, [this, hadDevice] {
        MutexGuard guard(deviceMutex_);
        if (!hadDevice || state_.pendingScoRouteChange() == nullptr) return;
        kLog.notice("SCO disconnect stack event never fired, cleaning up route change state");
        state_.clearPendingScoRouteChange();
    });
}

void HandsfreeAudioGateway::executePendingScoRouteChange() {
    MutexGuard guard(deviceMutex_);
    const bool pending = state_.pendingScoRouteChange() != nullptr;
    kLog.debug("Getting pending sco route change %{public}s", pending ? "true" : "false");
    if (!pending) {
        kLog.notice("There was no pending sco route change to execute");
        return;
    }
    GetTelephonyQueue()->async([this] {
        MutexGuard guard(deviceMutex_);
        const PendingScoRouteChange* change = state_.pendingScoRouteChange();
        if (change == nullptr) return;
        HandsfreeDeviceState* state = deviceStateForHandle(change->handle);
        Device* device = state != nullptr ? state->device() : nullptr;
        HFPAudioDevice* audio = audioDeviceOf(state);
        if (device == nullptr || audio == nullptr) {
            kLog.notice("Audio device has already disconnected, cannot retry route change");
            return;
        }
        const PendingScoRouteChange replay = *change;
        state_.clearPendingScoRouteChange();
        kLog.notice("Retrying sco route change to device %{private}s", DescribeDevice(device));
        requestScoRoute(audio, int32_t(replay.dataSource), int32_t(replay.routeReason), int32_t(replay.sampleRate));
    });
}

void HandsfreeAudioGateway::applyScoRoute(HFPAudioDevice* audioDevice, int32_t dataSource, int32_t routeReason,
                                          int32_t sampleRate) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* state = deviceStateForAudioDevice(audioDevice);
    if (state == nullptr) return;
    if (ChipsetHasReservedVoiceBuffer()) {
        kLog.debug("Reserve Voice Buf");
        StackLockGuard stack;
        ZB_HCI_ReserveVoiceBuffer();
    }
    selectScoCodec(state, sampleRate);
    if (!selectScoDataSource(state, uint32_t(dataSource))) return;
    const uint32_t reason = uint32_t(routeReason);
    if (reason != kScoReasonAudioIO && reason != kScoReasonCall && reason != kScoReasonVoiceCommand) return;
    kLog.notice("Sco route reason is %{public}s", reasonText(reason));
    if (reason == kScoReasonAudioIO) routeForAudioIO(state);
    else if (reason == kScoReasonCall) routeForCall(state);
    else routeForVoiceCommand(state);
}

void HandsfreeAudioGateway::selectScoCodec(HandsfreeDeviceState* state, int32_t sampleRate) {
    const ScoCodecChoice choice =
        SelectScoCodecFor(sampleRate, state->wbsSupported(), state->uwbsSupported(), state->codec());
    if (!choice.known) kLog.error("Unknown sample rate selected for SCO");
    state->setCodec(choice.codec);
    kLog.notice("Setting SCO audio codec to %{public}s at sample rate of %d for device %{private}s", choice.name,
                int(sampleRate), DescribeDevice(state->device()));
}

bool HandsfreeAudioGateway::selectScoDataSource(HandsfreeDeviceState* state, int32_t dataSource) {
    const std::string who = DescribeDevice(state->device());
    const ScoDataSourceChoice choice = ScoDataSourceFor(uint32_t(dataSource));
    if (!choice.known) {
        kLog.error("Unknown SCO data source selected for device %{private}s", who);
        kLog.error("Sco route and audio channel not set because an unknown datasource of %d selected for device "
                   "%{private}s",
                   int(dataSource), who);
        return false;
    }
    kLog.notice("Sco data source selected for %{public}s for device %{private}s", choice.description, who);
    if (choice.forcesCvsd) {
        kLog.notice("Lindenvale I2S to PCM route selected. Forcing CVSD.");
        state->setCodec(kScoCodecCvsd);
    }
    if (BluetoothController* controller = BluetoothController::instance()) {
        const int32_t result = controller->setScoRoute(nullptr, choice.path);
        if (result != 0) kLog.notice("SCO data path %d not set: %d", int(choice.path), int(result));
    }
    state->setScoTransport(choice.transport);
    applyScoParameters(state->device(), state->codec(), state);
    return true;
}

void HandsfreeAudioGateway::applyScoParameters(Device*, int32_t codec, HandsfreeDeviceState* state) {
    MutexGuard guard(deviceMutex_);
    std::unique_ptr<ScoParameterSets>& sets = scoParameters_[state->handle()];
    StackLockGuard stack;
    // The device manager keeps pointers into the sets: the old ones are
    // replaced only after the new ones are given.
    auto fresh = std::make_unique<ScoParameterSets>();
    fresh->build(codec, state->scoTransport());
    state->setEscoCodec(codec);
    ZB_STATUS status = ZB_DEVMGR_RegisterScoDataApplication(&kScoDataCallbacks, state->address().data(), state);
    if (status != ZB_OK && status != ZB_DEVMGR_SCO_ALREADY_REGISTERED) kLog.error("Failed register eSCO Data App");
    status = ZB_DEVMGR_SetScoParams(fresh->preferred, &fresh->accept, state->address().data());
    sets = std::move(fresh);
    if (status == ZB_OK) return;
    kLog.error("ZB_DEVMGR_SetScoParams failed: %{bluetooth:ZB_STATUS}u -- failing back to sco defaults", status);
    status = ZB_DEVMGR_UnsetScoParams(state->address().data());
    if (status != ZB_OK) kLog.error("ZB_DEVMGR_UnsetScoParams failed: %{bluetooth:ZB_STATUS}u", status);
}

void HandsfreeAudioGateway::routeForCall(HandsfreeDeviceState* state) {
    uint32_t delay = 0;
    if (state->isNoisyCarKit()) {
        StackLockGuard stack;
        ZB_DEVMGR_ExitSniffMode(state->address().data());
        delay = 2000;
    }
    if (state->audioState() == 5) delay = 0;
    initiateAudioConnection(state, delay, 0, state->codec());
}

void HandsfreeAudioGateway::routeForAudioIO(HandsfreeDeviceState* state) {
    kLog.notice("Making sco connection for playing %{public}s",
                state->voiceCommandActive() ? "voice-command" : "ringtones");
    if (state_.callSetup() != 1) setUpVirtualCall();
    initiateAudioConnection(state, 0, 0, state->codec());
}

void HandsfreeAudioGateway::routeForVoiceCommand(HandsfreeDeviceState* state) {
    Device* device = state->device();
    const bool unregisteredCarKit = deviceCategory(device) == 2 &&
                                    !VesperInfoManager::instance()->hasDevice(device) && !state->voiceCommandPending();
    if (unregisteredCarKit || !state->voiceRecognitionSupported()) {
        setUpVirtualCall();
    } else {
        kLog.notice("Starting voice command session for device %{private}s", DescribeDevice(device));
        if (!state->voiceCommandActive()) {
            {
                StackLockGuard stack;
                ZB_HandsfreeAG_SetVoiceRecognition(state->handle(), 1);
            }
            state->setVoiceCommandActive(true);
        }
    }
    SignpostEvent(6);
    initiateAudioConnection(state, 0, 0, state->codec());
}

// ---- Audio link creation ----

void HandsfreeAudioGateway::delayAudioConnection(uint16_t handle, uint32_t delayMs, uint32_t attempt) {
    kLog.notice("Delaying SCO connection by %d milliseconds", int(delayMs));
    GetTelephonyQueue()->asyncAfter(delayMs, [this, handle, attempt] {
        if (getState() != kProfileStarted) return;
        tryAudioConnection(handle, attempt);
    });
}

void HandsfreeAudioGateway::tryAudioConnection(uint16_t handle, uint32_t attempt) {
    MutexGuard guard(deviceMutex_);
    if (!ChipsetHasReservedVoiceBuffer()) {
        connectAudio(handle);
        return;
    }
    if (attempt > kMaxVoiceBufferWaits) return;
    bool available;
    {
        StackLockGuard stack;
        available = ZB_HCI_IsVoiceBufferAvailable();
    }
    if (available) connectAudio(handle);
    else delayAudioConnection(handle, 10, attempt + 1);
}

bool HandsfreeAudioGateway::connectAudio(uint16_t handle) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* state = deviceStateForHandle(handle);
    if (state == nullptr) {
        kLog.error("Can't find device state for handsfree handle %d", int(handle));
        return false;
    }
    const std::string who = DescribeDevice(state->device());
    if (state->audioState() == 3) {
        kLog.notice("Accepting incoming audio connection from device %{private}s", who);
        ZB_STATUS status;
        {
            StackLockGuard stack;
            status = ZB_HandsfreeAG_AcceptAudio(handle, 1);
            if (status == ZB_OK) ZB_HCI_ReadClock(LocalClockReadCallback, state->address().data(), 0);
        }
        state->setAudioState(0);
        if (status == ZB_OK) return true;
        kLog.error("Failed to accept audio with result %{bluetooth:ZB_STATUS}u", status);
        disconnectAudio(handle, false);
        return false;
    }
    kLog.notice("Making outgoing audio connection to device %{private}s", who);
    SignpostAudioEvent(kSignpostAudioConnectionAccepted);
    ZB_STATUS status;
    {
        StackLockGuard stack;
        status = ZB_HandsfreeAG_ConnectAudio(handle);
        if (status == ZB_OK) status = ZB_HCI_ReadClock(LocalClockReadCallback, state->address().data(), 0);
    }
    if (status == ZB_OK) return true;
    if (status == ZB_HANDSFREE_AUDIO_ALREADY_CONNECTED) {
        kLog.notice("Audio is already connected to device %{private}s", who);
        setScoEnabled(state, true);
        return true;
    }
    kLog.error("Audio connection to device %{private}s failed with result %{bluetooth:ZB_STATUS}u", who, status);
    return false;
}

// ---- SCO data callbacks (the telephony queue) ----

void HandsfreeAudioGateway::ScoDataBufferOverflowCB() { kLog.notice("ScoDataBufferOverflowCB"); }
void HandsfreeAudioGateway::ScoTransportReadyCB() { kLog.notice("ScoTransportReadyCB"); }
void HandsfreeAudioGateway::ScoTxPacketCompletedCB(uint16_t count) {
    kLog.debug("ScoTxPacketCompletedCB: numCompletedPackets %d", int(count));
}

void HandsfreeAudioGateway::escoParametersReceived(uint32_t status, uint16_t handle, uint16_t scoHandle,
                                                   uint8_t txInterval, uint8_t retransmissionWindow,
                                                   uint16_t rxPacketLength, uint16_t txPacketLength, uint8_t airMode) {
    MutexGuard guard(deviceMutex_);
    kLog.debug("eSCO parameters:");
    kLog.debug("status %d", int(status));
    kLog.debug("txInterval %d", int(txInterval));
    kLog.debug("reTxWindow %d", int(retransmissionWindow));
    kLog.debug("rxPacketLength %d", int(rxPacketLength));
    kLog.debug("txPacketLength %d", int(txPacketLength));
    kLog.debug("airMode 0x%x", unsigned(airMode));
    HandsfreeDeviceState* state = deviceStateForHandle(handle);
    if (state == nullptr) {
        kLog.error("Could not get handsfree device state from handle %d", int(handle));
        return;
    }
    state->setTxPacketLength(txPacketLength);
    state->setTxInterval(txInterval);
    LeConnectionManager::instance()->setVoicePrioritizationThreshold();
    state->setScoHandle(scoHandle);
    HFPAudioContext* context = state->audioContext();
    if (context != nullptr && context->sendThread) {
        context->sendThread->setScoHandle(scoHandle);
        kLog.notice("IO already started from audio layer, now that we have a connection handle, triggering sendthread "
                    "to start");
        startSendThread(state);
    }
}

void HandsfreeAudioGateway::scoDataReceived(uint16_t handle, uint8_t erroneous, std::vector<uint8_t> data) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* state = deviceStateForHandle(handle);
    if (state == nullptr) {
        kLog.error("Could not get handsfree device state from handle %d", int(handle));
        return;
    }
    HFPAudioDevice* audio = audioDeviceOf(state);
    if (!state->streaming() || audio == nullptr) return;
    if (state->escoCodec() == kScoCodecAacEld) {
        const size_t n = FrameAacEldScoPacket(data.data(), data.size(), state->txPacketLength(), erroneous != 0);
        if (n == 0) return;
        kLog.debug("aac-eld sequenceNumber %d, packetSize [%d, %d], getTxPacketLength %d, erroneous-report 0x%x",
                   int(data[0]), int(data[1]), int(data.size()), int(state->txPacketLength()), unsigned(erroneous));
        audio->writeInputPacket(data.data(), n);
    } else {
        audio->writeInput(data.data(), data.size());
    }
}

// ---- The send threads' view of the gateway ----

bool HandsfreeAudioGateway::sendThreadForDevice(uint32_t deviceHandle, HFPSendThread** thread) {
    MutexGuard guard(deviceMutex_);
    auto it = devices_.find(uint16_t(deviceHandle));
    if (deviceHandle > 0xFFFF || it == devices_.end()) return false;
    HFPAudioContext* context = it->second->audioContext();
    *thread = context != nullptr ? context->sendThread.get() : nullptr;
    return true;
}

BT::AudioRingBuffer* HandsfreeAudioGateway::outputRingForDevice(uint32_t deviceHandle) {
    MutexGuard guard(deviceMutex_);
    auto it = devices_.find(uint16_t(deviceHandle));
    if (deviceHandle > 0xFFFF || it == devices_.end()) return nullptr;
    HFPAudioDevice* audio = audioDeviceOf(it->second.get());
    if (audio == nullptr || !audio->hasOutputMemory()) return nullptr;
    return audio->outputRing();
}

uint32_t HandsfreeAudioGateway::scoConnectionForDevice(uint32_t deviceHandle) {
    MutexGuard guard(deviceMutex_);
    auto it = devices_.find(uint16_t(deviceHandle));
    if (deviceHandle > 0xFFFF || it == devices_.end() || it->second->scoHandle() == 0) return kNoScoConnection;
    return uint32_t(it->second->scoHandle());
}

void HandsfreeAudioGateway::writeScoData(uint32_t scoConnection, const uint8_t* bytes, uint8_t length) {
    StackLockGuard stack;
    ZB_HCI_CONNECTION* sco = ZB_HCI_ConnectionFromHandle(uint16_t(scoConnection));
    if (sco == nullptr || !ZB_HCI_IsScoConnection(sco)) return;
    const ZB_STATUS status = ZB_DEVMGR_ScoWrite(sco, bytes, length, 0);
    if (status != ZB_OK) kLog.debug("SCO write failed %{bluetooth:ZB_STATUS}u", status);
}

uint32_t HandsfreeAudioGateway::chipsetId() {
    BluetoothController* controller = BluetoothController::instance();
    return controller != nullptr ? controller->chipsetId : 0;
}

// ---- The AG stack's audio events (the telephony queue) ----

bool HandsfreeAudioGateway::callNeedsAudio() {
    return state_.callPresent() || state_.hasAlerting() || state_.hasDialing() || state_.hasIncoming();
}

void HandsfreeAudioGateway::handleAudioEvent(Device* device, const HandsfreeStackEvent& event) {
    MutexGuard guard(deviceMutex_);
    HandsfreeDeviceState* state = deviceStateForHandle(event.handle);
    if (state == nullptr) return;
    HFPAudioDevice* audio = audioDeviceOf(state);
    const std::string who = DescribeDevice(device);
    const uint16_t handle = event.handle;
    auto answer = [&](ZB_STATUS result) {
        StackLockGuard stack;
        const ZB_STATUS status = ZB_HandsfreeAG_SendError(handle, result);
        if (status != ZB_OK)
            kLog.error("HandsfreeEvent processing for event %d failed with result code - %{bluetooth:ZB_STATUS}u",
                       int(event.kind), status);
    };
    // A unit's request for an audio link: refused in a virtual call, held
    // for the plug-in's route while a call needs audio, else rejected.
    auto decideRequest = [&](const std::function<void()>& deny, const std::function<void()>& hold) {
        if (state_.virtualCallActive()) {
            kLog.notice("Denying audio request as we are in a virtual call");
            deny();
        } else if (callNeedsAudio()) {
            kLog.notice("Call is present, notify Tonebase to accept audio request from device %{private}s", who);
            hold();
            setScoEnabled(state, true);
        } else {
            kLog.notice("We're not in a call, rejecting audio request from device %s", who);
            rejectAudioRequest(state);
            state->setAudioState(0);
        }
    };
    DeviceDatabaseEntry entry;
    const bool hasEntry = device != nullptr && device->getDeviceDatabaseEntry(&entry);
    switch (event.kind) {
    case ZB_HFAG_EVENT_AUDIO_REQUEST: {
        kLog.notice("Received audio connection request event from device %{private}s", who);
        state->setAudioState(3);
        if (hasEntry && entry.quirk6 && state_.callSetup() != 0) {
            kLog.notice("Hack for Mercedes kicking in... auto-accepting then pulling back audio");
            state->setPullBackAudio(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            StackLockGuard stack;
            const ZB_STATUS status = ZB_HandsfreeAG_AcceptAudio(handle, 1);
            if (status != ZB_OK)
                kLog.error("HandsfreeEvent processing for event %d failed with result code - %{bluetooth:ZB_STATUS}u",
                           int(event.kind), status);
        } else {
            decideRequest([&] {
                StackLockGuard stack;
                ZB_HandsfreeAG_AcceptAudio(handle, 0);
            }, [] {});
        }
        return;
    }
    case ZB_HFAG_EVENT_CODEC_CONNECTION:
        kLog.notice("Received audio codec connection request event from device %{private}s", who);
        state->setAudioState(4);
        decideRequest([&] { answer(ZB_AT_ERROR); }, [&] { answer(ZB_OK); });
        return;
    case ZB_HFAG_EVENT_AUDIO_CONNECTED: {
        const uint32_t status = event.first;
        if (state->pullBackAudio()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            StackLockGuard stack;
            const ZB_STATUS s = ZB_HandsfreeAG_DisconnectAudio(handle);
            if (s != ZB_OK) kLog.error("SCO audio disconnect failed with result code - %{bluetooth:ZB_STATUS}u", s);
            return;
        }
        state->setAudioState(5);
        if (state_.pendingScoRouteChange() != nullptr) {
            kLog.notice("A route change was pending and we got an audio connected event, clearing pending route change");
            state_.clearPendingScoRouteChange();
        }
        if (status == 0 && device != nullptr && audio != nullptr) {
            kLog.notice("Received voice audio connected event for device %{private}s", who);
            state->setAudioConnectedOnce(true);
            if (BluetoothController* controller = BluetoothController::instance())
                controller->writeHighPriorityConnection(state->address().data(), device->getDeviceType(),
                                                        kHighPriorityRequester, true, true, false);
            {
                StackLockGuard stack;
                postServiceEvent(device, kEventAudioConnected, 0);
            }
            audio->setScoIsEnabled(true);
            audio->sendStreamReady();
            AVRCPProfile::instance()->setCallInProgress(true);
            DaemonServer::instance()->setHfpStreaming(true, device);
            return;
        }
        if (status == 0) return;
        kLog.error("Received audio connection failure event for device %{private}s with result %{bluetooth:ZB_STATUS}u",
                   who, status);
        freeVoiceBuffer();
        state->setAudioState(0);
        {
            StackLockGuard stack;
            postServiceEvent(device, kEventAudioConnected, mapStatus(status));
        }
        disconnectAudio(handle, false);
        const uint32_t type = device != nullptr ? device->getDeviceType() : 0;
        if (state->audioConnectedOnce() && (type == kDeviceTypeHandsfree || type == kDeviceTypeCarStereo)) {
            state->setAudioConnectedOnce(false);
            delayAudioConnection(handle, 100, 0);
        }
        return;
    }
    case ZB_HFAG_EVENT_AUDIO_DISCONNECTED: {
        state->setScoHandle(0);
        if (state->pullBackAudio()) {
            kLog.notice("Hack for Mercedes finished");
            state->setPullBackAudio(false);
            return;
        }
        if (state->hungUpByDevice() && state->isNoisyCarKit()) {
            kLog.notice("Device %s routed away audio after ending call. Ignore route away and allowing audio layer to "
                        "close session on its own.",
                        who);
            state->setHungUpByDevice(false);
            return;
        }
        state->setAudioState(0);
        if (device != nullptr) {
            kLog.notice("Received voice disconnection event for device %{private}s", who);
            if (BluetoothController* controller = BluetoothController::instance())
                controller->writeHighPriorityConnection(state->address().data(), device->getDeviceType(),
                                                        kHighPriorityRequester, false, true, false);
            // The companion audio triangle is not a capability of this
            // platform: nothing is re-formed.
        } else {
            kLog.error("Unable to find handsfree device");
        }
        if ((debugInt("HFP", "DisableWBS") == 0 || debugInt("HFP", "EnableUWBS") != 0) && state->wbsSupported())
            if (BluetoothController* controller = BluetoothController::instance())
                controller->enableWideBandSpeech(state->address().data(), false, false);
        freeVoiceBuffer();
        {
            StackLockGuard stack;
            postServiceEvent(device, kEventAudioDisconnected, mapStatus(event.first));
        }
        if (state_.virtualCallActive()) cleanUpVirtualCall();
        disconnectAudio(handle, true);
        AVRCPProfile::instance()->setCallInProgress(false);
        DaemonServer::instance()->setHfpStreaming(false, device);
        return;
    }
    case ZB_HFAG_EVENT_MICROPHONE_GAIN:
        kLog.notice("Received mic gain event from device %{private}s - new gain is %d", who, int(event.first));
        state->setMicGain(uint8_t(event.first));
        answer(ZB_OK);
        return;
    case ZB_HFAG_EVENT_SPEAKER_GAIN: {
        const uint8_t gain = uint8_t(event.first + 1);
        state->setSpeakerGain(gain);
        kLog.notice("Received speaker gain event from device %{private}s - new gain is %d", who, int(gain));
        if (audio != nullptr) audio->setVolumeScalar(float(gain) / 16.0f);
        answer(ZB_OK);
        return;
    }
    case ZB_HFAG_EVENT_CODEC_CONFIRMED:
        if (debugInt("HFP", "DisableWBS") == 0 && event.first == uint32_t(kScoCodecMsbc) && state->wbsSupported())
            if (BluetoothController* controller = BluetoothController::instance())
                controller->enableWideBandSpeech(state->address().data(), true, false);
        delayAudioConnection(handle, 0, 0);
        return;
    case ZB_HFAG_EVENT_AVAILABLE_CODECS: {
        uint16_t features;
        {
            StackLockGuard stack;
            features = ZB_HandsfreeAG_GetRemoteFeatures(handle);
        }
        kLog.notice("Got new list of available codecs %d for handle %d, remote features %d", int(event.first),
                    int(handle), int(features));
        state->setUwbsSupported((features & ZB_HF_FEATURE_THIRD_CODEC_COMMON) != 0 && ChipsetUwbsEnabled() &&
                                PlatformCapabilities::instance()->supportsUltraWideBandSpeech());
        state->setWbsSupported((features & ZB_HF_FEATURE_MSBC_COMMON) != 0 && ControllerSupportsWideBandSpeech());
        if (audio != nullptr) {
            audio->setUWBSSupport(state->uwbsSupported());
            audio->setWBSSupport(state->wbsSupported());
        }
        return;
    }
    default:
        kLog.notice("Audio event %d of device %{private}s not handled", int(event.kind), who);
        return;
    }
}

} // namespace kelp
