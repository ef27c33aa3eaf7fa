// The daemon's one nexus provider for audio pipes: a Ductway controller and
// the provider "com.corvex.bluetooth.AudioPipe" registered on it (one
// receive and one transmit ring of 8 slots of 2048 bytes).
#pragma once

#include <memory>

#include "platform/ductway/ductway.h"

namespace kelp {

class AudioDuctwayProvider {
public:
    static constexpr const char* kProviderName = "com.corvex.bluetooth.AudioPipe";
    static constexpr uint64_t kSlotBufferSize = 2048;
    static constexpr uint64_t kSlots = 8;

    AudioDuctwayProvider();
    AudioDuctwayProvider(const AudioDuctwayProvider&) = delete;
    AudioDuctwayProvider& operator=(const AudioDuctwayProvider&) = delete;

    // Null when the controller could not be made.
    tessel::ductway::Controller* controller() const { return controller_.get(); }
    const tessel::ductway::Uuid& providerId() const { return providerId_; }
    bool registered() const { return registered_; }

private:
    std::unique_ptr<tessel::ductway::Controller> controller_;
    tessel::ductway::Uuid providerId_{};
    bool registered_ = false;
};

} // namespace kelp
