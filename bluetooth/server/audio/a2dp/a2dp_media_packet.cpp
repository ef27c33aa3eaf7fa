#include "bluetooth/server/audio/a2dp/a2dp_media_packet.h"

namespace kelp {

bool A2DPMediaPacket::make(uint16_t sequence, uint64_t mediaTimestampMicros, uint32_t frameCount, const uint8_t* data,
                           size_t size, ZB_AVDTP_MEDIA_PACKET* packet) {
    // The frame count travels in one byte; SBC puts at most 15 frames in a
    // packet, so a larger count is not a packet of ours.
    if (size > 0xFFFF || frameCount > 0xFF || (size != 0 && data == nullptr)) return false;
    const uint32_t timestamp = rtpTimestamp(mediaTimestampMicros);
    uint8_t* h = packet->rtpHeader;
    h[0] = 0x80;
    h[1] = 0x60;
    h[2] = uint8_t(sequence >> 8);
    h[3] = uint8_t(sequence);
    h[4] = uint8_t(timestamp >> 24);
    h[5] = uint8_t(timestamp >> 16);
    h[6] = uint8_t(timestamp >> 8);
    h[7] = uint8_t(timestamp);
    h[8] = h[9] = h[10] = h[11] = 0;
    packet->payloadHeader = uint8_t(frameCount);
    packet->length = uint16_t(size);
    packet->payload = data;
    return true;
}

} // namespace kelp
