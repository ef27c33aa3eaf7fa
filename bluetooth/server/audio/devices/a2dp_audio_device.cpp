/*
 * Connects one A2DP stream to its listener: setters put the stream's figures into the base class's
 * property dictionary, while audio read from the pipe, start and stop, and three plug-in switches
 * go out as listener calls. The configuration is shared with the pipe's reader, so it is copied in
 * and out under infoLock_ and no listener call is made with that lock held.
 */
#include "bluetooth/server/audio/devices/a2dp_audio_device.h"

#include "bluetooth/server/audio/devices/audio_plugin_protocol.h"

namespace kelp {

namespace prim = tessel::prim;
using namespace audio;

A2DPAudioDevice::A2DPAudioDevice(A2DPAudioDeviceListener* listener, const A2DPAudioStreamInfo& config,
                                 AudioDeviceManager* manager)
    : AudioDevice(kDeviceTypeA2DP, manager), a2dpHandle_(config.a2dpHandle), config_(config), listener_(listener) {}

A2DPAudioStreamInfo A2DPAudioDevice::streamConfig() const {
    MutexGuard guard(infoLock_);
    return config_;
}

void A2DPAudioDevice::setStreamInfo(const A2DPAudioStreamInfo& info) {
    MutexGuard guard(infoLock_);
    config_ = info;
    // The handle is fixed at construction; whatever the new figures carry is overwritten, so
    // config_ and a2dpHandle() agree.
    config_.a2dpHandle = a2dpHandle_;
}

void A2DPAudioDevice::setCodec(int32_t value) { setInt32(kPropCodec, value); }
void A2DPAudioDevice::setSampleRate(double value) { setProperty(kPropSampleRate, prim::Number::fromDouble(value)); }
void A2DPAudioDevice::setBitpool(int32_t value) { setInt32(kPropBitpool, value); }
void A2DPAudioDevice::setFrameCount(int32_t value) { setInt32(kPropFrameCount, value); }
void A2DPAudioDevice::setFrameLen(int32_t value) { setInt32(kPropFrameLen, value); }
void A2DPAudioDevice::setRtpInterval(int32_t value) { setInt32(kPropRtpInterval, value); }
void A2DPAudioDevice::setCategory(int32_t value) { setInt32(kPropCategory, value); }
void A2DPAudioDevice::setDynamicLatencySupported(bool value) { setBool(kPropDynamicLatencySupported, value); }
void A2DPAudioDevice::setLowLatencyModeEnabled(bool value) { setBool(kPropLowLatencyModeEnabled, value); }
void A2DPAudioDevice::setDynamicLatencyDelayMicroSec(int32_t value) {
    setInt32(kPropDynamicLatencyDelayMicroSec, value);
}
void A2DPAudioDevice::setSamplingSpeed(bool value) { setBool(kPropSamplingSpeed, value); }
void A2DPAudioDevice::setLinkAdaptEncoderBitrate(int32_t value) { setInt32(kPropLinkAdaptEncoderBitrate, value); }
void A2DPAudioDevice::setDynamicClock(bool value) { setBool(kPropDynamicClock, value); }

void A2DPAudioDevice::setSamplingSpeedParams(int32_t latencyChangeMsec, float intervalMultiplier) {
    // Both figures travel as one property, so the plug-in gets them in a single change and not one
    // new beside one old.
    auto params = prim::Dictionary::make();
    params->set(kPropSamplingIntervalMultiplier, prim::Number::fromDouble(intervalMultiplier));
    params->set(kPropLatencyChangeMsec, prim::Number::fromInt(latencyChangeMsec));
    setProperty(kPropSamplingSpeedParams, params);
}

uint32_t A2DPAudioDevice::pipeIntervalMicros() const {
    const A2DPAudioStreamInfo info = streamConfig();
    // The fraction is cut off, 20897.9 giving 20897; zero or a negative interval gives 0, which
    // also avoids converting a negative double to unsigned.
    return info.rtpPacketIntervalMicros > 0 ? uint32_t(info.rtpPacketIntervalMicros) : 0;
}

uint32_t A2DPAudioDevice::frameCountFor(const A2DPAudioStreamInfo& config, size_t size) {
    // A configuration without a frame length counts no frames rather than
    // dividing by zero.
    if (config.codecType != kA2DPCodecSBC || config.bytesPerCodecFrame == 0) return 0;
    // Rounds up, so a partial frame counts: 250 bytes of 119-byte frames give (250 + 118) / 119 =
    // 3, while 238 bytes give exactly 2.
    return uint32_t((size + config.bytesPerCodecFrame - 1) / config.bytesPerCodecFrame);
}

void A2DPAudioDevice::readHandler(const uint8_t* data, size_t size) {
    // One copy serves both the frame count and the codec type, so a setStreamInfo in between
    // cannot mix two configurations.
    const A2DPAudioStreamInfo info = streamConfig();
    listener_->sendAudio(this, data, size, frameCountFor(info, size), info.codecType);
}

void A2DPAudioDevice::onStreamWillStart() {
    // On a first start the listener is told before isStarted() turns true; on a stop the flag
    // falls before the listener hears of it.
    listener_->audioStarted(this);
    started_ = true;
}

void A2DPAudioDevice::onStreamDidStop() {
    started_ = false;
    listener_->audioStopped(this);
}

void A2DPAudioDevice::handlePropertyUpdate(const std::string& key, const prim::Ref<prim::Value>& value) {
    void (A2DPAudioDeviceListener::*call)(A2DPAudioDevice*, bool) = nullptr;
    if (key == kPropGameOn) call = &A2DPAudioDeviceListener::gameStateChanged;
    else if (key == kPropScreenspeakOn) call = &A2DPAudioDeviceListener::screenspeakChanged;
    else if (key == kPropAggregationOn) call = &A2DPAudioDeviceListener::aggregationStateChanged;
    // Keys other than these three go to the base class, which handles volume, ownership and
    // listening mode.
    if (!call) return AudioDevice::handlePropertyUpdate(key, value);
    bool on = false;
    if (!pluginBool(key, value, &on)) return;
    (listener_->*call)(this, on);
}

} // namespace kelp
