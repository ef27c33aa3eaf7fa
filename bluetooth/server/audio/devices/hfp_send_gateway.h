// What a hands-free send thread needs of the hands-free gateway that makes
// it: the gateway's mutex, which guards the thread's state, and, per device
// handle, the device's hands-free state (the send thread it records and its
// SCO connection), the output ring of its audio device and the SCO write.
#pragma once

#include <cstdint>

#include "bluetooth/server/core/sync.h"

namespace kelp {

namespace BT {
class AudioRingBuffer;
}
class HFPSendThread;

inline constexpr uint32_t kNoScoConnection = 0xFFFFFFFF;

class HFPSendGateway {
public:
    virtual Mutex& gatewayMutex() = 0;
    // False when the device has no hands-free state any more; otherwise its
    // recorded send thread (may be null) in `*thread`.
    virtual bool sendThreadForDevice(uint32_t deviceHandle, HFPSendThread** thread) = 0;
    // The output ring of the device's hands-free audio device, or null.
    virtual BT::AudioRingBuffer* outputRingForDevice(uint32_t deviceHandle) = 0;
    // The device's SCO connection, or kNoScoConnection.
    virtual uint32_t scoConnectionForDevice(uint32_t deviceHandle) = 0;
    // Writes one SCO packet under the stack lock (the caller holds the
    // gateway mutex).
    virtual void writeScoData(uint32_t scoConnection, const uint8_t* bytes, uint8_t length) = 0;
    // The controller's chipset id, for the erroneous-data capability.
    virtual uint32_t chipsetId() = 0;
};

// Controllers that report erroneous SCO data: chipset ids 7 to 1999.
inline bool ChipsetSupportsErroneousData(uint32_t chipsetId) { return chipsetId >= 7 && chipsetId <= 1999; }

} // namespace kelp
