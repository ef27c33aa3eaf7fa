// A stream endpoint as the stream configuration keeps it (local or remote),
// and the service capability records it is built of.
#pragma once

#include <cstdint>
#include <vector>

#include "bluetooth/stack/profiles/avdtp/avdtp.h"

namespace kelp {

struct AVDTPServiceCapability {
    uint8_t category = 0;  // 1 media transport, 7 media codec, 8 delay reporting
    uint8_t mediaType = 0; // 0 audio
    uint8_t codecType = 0;
    std::vector<uint8_t> codecInfo;

    // A record of the stack's (the media type in the first byte's high
    // nibble, the codec type in the second, `third` bytes of data).
    static AVDTPServiceCapability fromStack(const ZB_AVDTP_CAP& cap);
};

struct A2DPEndpointRecord {
    uint32_t tried = 0;
    uint32_t seid = 0;
    uint32_t endpointType = 0; // 0 source, 1 sink
    uint32_t reserved = 0;
    std::vector<AVDTPServiceCapability> capabilities;
    uint8_t delayReportingSupported = 0;

    // The first media-codec record, or null.
    const AVDTPServiceCapability* mediaCodec() const;
};

} // namespace kelp
