// The audio device of a hands-free unit's voice link, owned by the
// hands-free gateway.
#pragma once

#include "bluetooth/server/audio/devices/audio_device.h"

namespace kelp {

// Declared ahead because the listener's methods take a pointer to this class, whose inline
// overrides in turn call the listener.
class HFPAudioDevice;

// The hands-free gateway's side of its devices; every call runs on the
// audio device manager's queue and names the calling device first.
class HFPAudioDeviceListener {
public:
    virtual void onStreamWillStart(HFPAudioDevice* device) = 0;
    virtual void onOutputDataAvailable(HFPAudioDevice* device) = 0;
    virtual void onStreamDidStop(HFPAudioDevice* device) = 0;
    virtual void onVolumeChanged(HFPAudioDevice* device, float volume) = 0;
    virtual void onStreamReset(HFPAudioDevice* device) = 0;
    virtual void onPluginError(HFPAudioDevice* device) = 0;
    // The three numbers have been checked as 32-bit integers; a key the plug-in left out arrives
    // as 0, 0 or 8000, in parameter order.
    virtual void requestScoRoute(HFPAudioDevice* device, int32_t dataSource, int32_t routeReason,
                                 int32_t sampleRate) = 0;
    // Reports a value that came in as a property update. HFPAudioDevice::setAllowSCOForTBT is a
    // separate path, through setBool.
    virtual void setAllowScoForTBT(HFPAudioDevice* device, bool allow) = 0;

protected:
    // Protected and non-virtual, so a device cannot delete its listener through the pointer it
    // holds.
    ~HFPAudioDeviceListener() = default;
};

class HFPAudioDevice : public AudioDevice {
public:
    explicit HFPAudioDevice(HFPAudioDeviceListener* listener, AudioDeviceManager* manager = nullptr);

    void setScoIsEnabled(bool value);
    void setECNRIsEnabled(bool value);
    void setNRLevel(int32_t value);
    void setCategory(int32_t value);
    void setEQSettingID(int32_t value);
    void setNBSSupport(bool value);
    void setWBSSupport(bool value);
    void setAllowSCOForTBT(bool value);
    void setUWBSSupport(bool value);
    void setDSPOffload(bool value);

    // Logs the size alone; the bytes are not read.
    void readHandler(const uint8_t* data, size_t size) override;

protected:
    void handlePropertyUpdate(const std::string& key, const tessel::prim::Ref<tessel::prim::Value>& value) override;
    void handleCommand(uint32_t id, const tessel::prim::Ref<tessel::prim::Value>& value) override;
    void onStreamWillStart() override { listener_->onStreamWillStart(this); }
    void onOutputDataAvailable() override { listener_->onOutputDataAvailable(this); }
    void onStreamDidStop() override { listener_->onStreamDidStop(this); }
    void onVolumeChanged(float volume) override { listener_->onVolumeChanged(this, volume); }
    void onStreamReset() override { listener_->onStreamReset(this); }
    // Ignored, as is onPipeLate: neither has a counterpart in the listener.
    void onSpeedChangeComplete(bool) override {}
    void onPipeLate(uint32_t) override {}
    void onPluginError() override { listener_->onPluginError(this); }

private:
    // Not owned and called without a null check, so it has to stay valid for as long as the device
    // can get events.
    HFPAudioDeviceListener* listener_;
};

} // namespace kelp
