/*
 * Copies the stack's capability records into ones that own their bytes, and finds the codec among
 * them.
 */
#include "bluetooth/server/audio/a2dp/a2dp_endpoint_record.h"

namespace kelp {

AVDTPServiceCapability AVDTPServiceCapability::fromStack(const ZB_AVDTP_CAP& cap) {
    AVDTPServiceCapability out;
    out.category = cap.category;
    if (cap.category == ZB_AVDTP_CAT_MEDIA_CODEC) {
        out.mediaType = static_cast<uint8_t>(cap.first >> 4);
        out.codecType = cap.second;
        // A null pointer or zero length leaves codecInfo empty, so readers must check its size.
        if (cap.data && cap.third) out.codecInfo.assign(cap.data, cap.data + cap.third);
    }
    return out;
}

const AVDTPServiceCapability* A2DPEndpointRecord::mediaCodec() const {
    for (const auto& c : capabilities)
        if (c.category == ZB_AVDTP_CAT_MEDIA_CODEC) return &c;
    return nullptr;
}

} // namespace kelp
