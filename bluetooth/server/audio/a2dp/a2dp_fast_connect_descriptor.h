// The A2DP descriptor of profile fast connect: key-length-value entries
// (key bit 7: a 16-bit length follows; numbers little-endian) carrying the
// descriptor and AVDTP versions, the local stream endpoints in the form of
// a DISCOVER answer followed by each endpoint's capabilities, and the
// signalling and media channels. Written in the order 3, 16, 17, 1, 19;
// read in any order.
//
// The reader takes bytes from the peer: an entry is read only within its
// stated length and the descriptor's end, malformed entries are logged and
// skipped, and reading goes on with the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bluetooth/server/core/fast_connect_messages.h"

namespace kelp {

inline constexpr uint8_t kA2DPFcKeySignalling = 1;   // FC_COMMON_L2CAP_CONFIG
inline constexpr uint8_t kA2DPFcKeyVersion = 3;      // FC_COMMON_VERSION
inline constexpr uint8_t kA2DPFcKeyAvdtpVersion = 16; // FC_A2DP_AVDTP_VERSION
inline constexpr uint8_t kA2DPFcKeyEndpoints = 17;
inline constexpr uint8_t kA2DPFcKeyDelayReport = 18;
inline constexpr uint8_t kA2DPFcKeyMedia = 19;        // FC_A2DP_L2CAP_MEDIA
inline constexpr uint16_t kA2DPFcDescriptorVersion = 102;
inline constexpr uint16_t kA2DPFcAvdtpVersion = 103;
// The endpoints value is built in a scratch area of this size.
inline constexpr size_t kA2DPFcEndpointsMax = 500;
inline constexpr size_t kA2DPFcChannelRecord = fastconnect::kChannelRecordLength;
// parseA2DPEndpoints' failure status.
inline constexpr int32_t kA2DPFcEndpointsFailed = 129;

// A channel record (keys 1 and 19): local CID, PSM, receive MTU, mode.
using A2DPFastConnectChannel = fastconnect::ChannelRecord;

// One endpoint of key 17 as the peer described it.
struct A2DPFastConnectEndpoint {
    uint8_t seid = 0;
    bool inUse = false;
    uint8_t mediaType = 0; // upper nibble kept, as a DISCOVER entry
    uint8_t tsep = 0;      // 0 source, 1 sink
    std::vector<uint8_t> capabilities; // AVDTP wire format; empty when skipped
};

struct A2DPFastConnectDescriptor {
    std::optional<A2DPFastConnectChannel> signalling;
    std::optional<A2DPFastConnectChannel> media;
    // The AVDTP version key 17 was read with (103 when key 16 was absent
    // or came later).
    uint16_t avdtpVersion = kA2DPFcAvdtpVersion;
    bool hasEndpoints = false;
    // 0, or kA2DPFcEndpointsFailed (no endpoints, a cut-short list).
    int32_t endpointsStatus = 0;
    std::vector<A2DPFastConnectEndpoint> endpoints;
    // Bytes of key 17 beyond its last endpoint.
    size_t endpointsSurplus = 0;
    // Key 18 read after a successful key 17, in 1/10 ms.
    std::optional<uint16_t> delayReport;
};

// Appends the whole descriptor: keys 3 and 16, the endpoints value (key 17
// below 256 bytes, else 0x91 with a 16-bit length), then the channels that
// could be read.
void ComposeA2DPFastConnectDescriptor(std::vector<uint8_t>& out, const uint8_t* endpoints, size_t endpointsLength,
                                      const std::optional<A2DPFastConnectChannel>& signalling,
                                      const std::optional<A2DPFastConnectChannel>& media);

// Reads a peer's descriptor, logging what it skips.
A2DPFastConnectDescriptor ParseA2DPFastConnectDescriptor(const uint8_t* bytes, size_t length);

} // namespace kelp
