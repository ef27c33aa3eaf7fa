// The accessory control profile's part in fast connect: its channel over
// PSM 0x03E9, its section of the profile descriptor, the initial message of
// the service configuration, the set-up's completion and the clean-up.
//
// Section items (key: u8, bit 7 set for a 16-bit length; length; value;
// numbers little-endian):
//   3, 2: major version (1)      16, 2: minor version (2)
//   1, 7: CID, PSM, accepted MTU (u16 each), channel mode (u8)
//   18, 2: the channel's service id in the accessory protocol (4 when absent)
//   19, 8: the initial message: event masks 0xFFFF and 0xFFFF (in-ear
//          detection on) or 0xFFFD
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "bluetooth/server/core/fast_connect.h"

namespace kelp {

class Device;

inline constexpr uint16_t kGlvmFastConnectPsm = 0x03E9;
inline constexpr uint8_t kGlvmKeyL2capConfig = 1;
inline constexpr uint8_t kGlvmKeyMajorVersion = 3;
inline constexpr uint8_t kGlvmKeyMinorVersion = 16;
inline constexpr uint8_t kGlvmKeyServiceId = 18;
inline constexpr uint8_t kGlvmKeyInitialMessage = 19;
inline constexpr uint16_t kGlvmDefaultServiceId = 4;

// A section read item by item. Each key 1 item of 7 bytes or more names the
// peer's CID and MTU, with the service id in effect where it stood.
struct GlvmDescriptorChannel {
    uint16_t remoteCid = 0;
    uint16_t mtu = 0;
    uint16_t serviceId = kGlvmDefaultServiceId;
};
struct GlvmDescriptorValues {
    uint16_t major = 0;
    uint16_t minor = 0;
    std::vector<GlvmDescriptorChannel> channels;
    // Items whose value was skipped (a bad length or an unknown key).
    uint32_t skippedItems = 0;
    // The last item's length ran past the section: it was not read.
    bool truncated = false;
};
// Reads a section by the rules above, logging what it skips; never reads
// past `length`.
GlvmDescriptorValues ReadGlvmDescriptor(const uint8_t* bytes, size_t length);

// ---- The profile operations the fast-connect manager calls
// Stack lock held.
int32_t initGLVMFastConnectL2CAP(const BdAddr& address, uint16_t* cid);
// Keys 3, 16 and 1; the status of the channel query when it fails (the
// version items stay written). Stack lock held.
int32_t composeGLVMDescriptor(Device* device, std::vector<uint8_t>& out, uint16_t cid);
// Key 19. Always 0.
int32_t composeGLVMFastConnectMessage(Device* device, std::vector<uint8_t>& out);
// Applies the peer's CID, MTU and versions to the local channel and the
// accessory control client. Always 0.
int32_t parseGLVMDescriptor(const uint8_t* bytes, size_t length, const BdAddr& address, uint16_t cid);
// Result 0 runs the connection set-up; any other completes the profile's
// bookkeeping with the mapped status and makes no connection. Always 0.
int32_t fastConnectGLVMSetupComplete(Device* device, int32_t result);

// MakeGlvmFastConnectProfile (fast_connect.h) is defined with these.

} // namespace kelp
