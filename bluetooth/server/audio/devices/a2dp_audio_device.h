// The audio device of an A2DP stream, owned by the A2DP client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/server/audio/devices/audio_device.h"

namespace kelp {

class A2DPAudioDevice;

// What the device reads of its stream's configuration; the A2DP client
// fills it when it configures the stream.
struct A2DPAudioStreamInfo {
    uint32_t a2dpHandle = 0;
    uint32_t codecType = 0;         // 0 SBC, 2 AAC, 0x80FF AAC-ELD
    uint32_t bytesPerCodecFrame = 0;
    double rtpPacketIntervalMicros = 0;
};
inline constexpr uint32_t kA2DPCodecSBC = 0;

// The A2DP client's side of its devices. Every call runs on the audio
// device manager's queue and names the calling device first.
class A2DPAudioDeviceListener {
public:
    virtual void audioStarted(A2DPAudioDevice* device) = 0;
    virtual void audioStopped(A2DPAudioDevice* device) = 0;
    virtual void setVolume(A2DPAudioDevice* device, float volume) = 0;
    virtual void streamReset(A2DPAudioDevice* device) = 0;
    virtual void speedChangeComplete(A2DPAudioDevice* device, bool status) = 0;
    virtual void pipeLate(A2DPAudioDevice* device, uint32_t milliseconds) = 0;
    virtual void audioErrorNeedsDisconnect(A2DPAudioDevice* device) = 0;
    // From the pipe's read loop.
    virtual void sendAudio(A2DPAudioDevice* device, const uint8_t* data, size_t size, uint32_t frameCount,
                           uint32_t codecType) = 0;
    virtual void gameStateChanged(A2DPAudioDevice* device, bool on) = 0;
    virtual void screenspeakChanged(A2DPAudioDevice* device, bool on) = 0;
    virtual void aggregationStateChanged(A2DPAudioDevice* device, bool on) = 0;

protected:
    ~A2DPAudioDeviceListener() = default;
};

class A2DPAudioDevice : public AudioDevice {
public:
    A2DPAudioDevice(A2DPAudioDeviceListener* listener, const A2DPAudioStreamInfo& config,
                    AudioDeviceManager* manager = nullptr);

    uint32_t a2dpHandle() const { return a2dpHandle_; }
    A2DPAudioStreamInfo streamConfig() const;
    // The stream's figures once it is configured (before the publish, which
    // makes the pipe at the stream's packet interval).
    void setStreamInfo(const A2DPAudioStreamInfo& info);
    bool isStarted() const { return started_; }

    void setCodec(int32_t value);
    void setSampleRate(double value);
    void setBitpool(int32_t value);
    void setFrameCount(int32_t value);
    void setFrameLen(int32_t value);
    void setRtpInterval(int32_t value);
    void setCategory(int32_t value);
    void setDynamicLatencySupported(bool value);
    void setLowLatencyModeEnabled(bool value);
    void setDynamicLatencyDelayMicroSec(int32_t value);
    void setSamplingSpeed(bool value);
    void setLinkAdaptEncoderBitrate(int32_t value);
    void setDynamicClock(bool value);
    void setSamplingSpeedParams(int32_t latencyChangeMsec, float intervalMultiplier);

    bool usesKernelChannel() const override { return true; }
    uint32_t pipeIntervalMicros() const override;
    void readHandler(const uint8_t* data, size_t size) override;

    // Frames in a read of `size` bytes: ceil(size / frame length) for SBC,
    // 0 for other codecs and for a configuration without a frame length.
    static uint32_t frameCountFor(const A2DPAudioStreamInfo& config, size_t size);

protected:
    void handlePropertyUpdate(const std::string& key, const tessel::prim::Ref<tessel::prim::Value>& value) override;
    void onStreamWillStart() override;
    void onOutputDataAvailable() override {}
    void onStreamDidStop() override;
    void onVolumeChanged(float volume) override { listener_->setVolume(this, volume); }
    void onStreamReset() override { listener_->streamReset(this); }
    void onSpeedChangeComplete(bool status) override { listener_->speedChangeComplete(this, status); }
    void onPipeLate(uint32_t milliseconds) override { listener_->pipeLate(this, milliseconds); }
    void onPluginError() override { listener_->audioErrorNeedsDisconnect(this); }

private:
    const uint32_t a2dpHandle_;
    mutable Mutex infoLock_; // the pipe's reader reads the figures
    A2DPAudioStreamInfo config_;
    A2DPAudioDeviceListener* listener_;
    std::atomic<bool> started_{false};
};

} // namespace kelp
