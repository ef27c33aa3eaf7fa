// The audio device of an LE audio session, owned by the LE audio profile.
#pragma once

#include "bluetooth/server/audio/devices/audio_device.h"

namespace kelp {

class LEAAudioDevice;

// The LE audio profile's side of its devices; every call runs on the audio
// device manager's queue and names the calling device first.
class LEAAudioDeviceListener {
public:
    virtual void streamWillStart(LEAAudioDevice* device) = 0;
    virtual void outputDataAvailable(LEAAudioDevice* device) = 0;
    virtual void streamDidStop(LEAAudioDevice* device) = 0;
    virtual void volumeUpdate(LEAAudioDevice* device, float volume) = 0;
    virtual void streamReset(LEAAudioDevice* device) = 0;
    virtual void pluginError(LEAAudioDevice* device) = 0;
    virtual void selectCodec(LEAAudioDevice* device, int32_t codec) = 0;
    virtual void changeAudioContentType(LEAAudioDevice* device, int32_t contentType) = 0;

protected:
    ~LEAAudioDeviceListener() = default;
};

class LEAAudioDevice : public AudioDevice {
public:
    // Takes absolute volume from the start.
    explicit LEAAudioDevice(LEAAudioDeviceListener* listener, AudioDeviceManager* manager = nullptr);

    void readHandler(const uint8_t* data, size_t size) override;

protected:
    void handleCommand(uint32_t id, const tessel::prim::Ref<tessel::prim::Value>& value) override;
    void onStreamWillStart() override { listener_->streamWillStart(this); }
    void onOutputDataAvailable() override { listener_->outputDataAvailable(this); }
    void onStreamDidStop() override { listener_->streamDidStop(this); }
    void onVolumeChanged(float volume) override { listener_->volumeUpdate(this, volume); }
    void onStreamReset() override { listener_->streamReset(this); }
    void onSpeedChangeComplete(bool) override {}
    void onPipeLate(uint32_t) override {}
    void onPluginError() override { listener_->pluginError(this); }

private:
    LEAAudioDeviceListener* listener_;
};

} // namespace kelp
