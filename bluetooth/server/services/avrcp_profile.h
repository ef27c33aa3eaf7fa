// What the audio side asks of the AVRCP profile: a sink's last absolute
// volume and the absolute volume sent to it. The AVRCP profile is not
// built yet: no sink has a volume, and a volume to send is refused as not
// ready.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelp {

class Device;

class AVRCPProfile {
public:
    static constexpr int32_t kNotReady = 108;
    static AVRCPProfile* instance();

    // Whether a call (or a hands-free audio link) is in progress.
    void setCallInProgress(bool on) { callInProgress_ = on; }
    bool callInProgress() const { return callInProgress_; }
    // False (and `volume` untouched) when the sink has none.
    bool getAbsoluteVolume(Device* device, float* volume);
    // 0 when sent; kNotReady while the profile is not there.
    int32_t sendAbsoluteVolume(Device* device, float volume);

private:
    std::atomic<bool> callInProgress_{false};
};

} // namespace kelp
