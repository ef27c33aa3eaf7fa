// What both sessions of an earpiece pair share: the published device, the
// codec the media server chose, its content type, the current send thread
// and the receive buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "bluetooth/server/audio/lea/lea_codec.h"
#include "bluetooth/server/audio/lea/lea_receive_buffer.h"

namespace kelp {

class LEAAudioDevice;
class LEASendThread;

struct LEAAudioContext {
    explicit LEAAudioContext(LEAAudioDevice* audioDevice) : device(audioDevice) {}

    LEAAudioDevice* device; // owned; closed when the context is released
    const LEACodecDescriptor* codec = nullptr;
    uint32_t contentType = 0;
    // Not owned: a send thread ends itself once it is no longer this one.
    LEASendThread* sendThread = nullptr;
    std::unique_ptr<LEAReceiveBuffer> receiveBuffer;
};

} // namespace kelp
