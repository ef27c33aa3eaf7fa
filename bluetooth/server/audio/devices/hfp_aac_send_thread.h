// The hands-free send thread of the ultra-wideband (AAC) codec: the output
// ring holds one record per packet, sent behind a sequence byte and a length
// byte as one whole packet.
#pragma once

#include "bluetooth/server/audio/devices/hfp_send_thread.h"

namespace kelp {

class HFPAACSendThread : public HFPSendThread {
public:
    using HFPSendThread::HFPSendThread;
    uint8_t sequenceNumber() const { return sequence_; }

protected:
    bool fill() override;
};

} // namespace kelp
