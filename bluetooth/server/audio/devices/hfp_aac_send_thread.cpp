/*
 * Builds one AAC packet per fill by reading a ring record straight into the send buffer behind a
 * two-byte header. With no ring, a send buffer that is too small or no record, it returns false
 * and leaves the sequence number as it was.
 */
#include "bluetooth/server/audio/devices/hfp_aac_send_thread.h"

#include "bluetooth/server/audio/devices/audio_ring_buffer.h"
#include "platform/log/log.h"

namespace kelp {
namespace {
const tessel::log::Logger kLog("com.corvex.bluetooth", "Server.Audio");
constexpr size_t kAacHeaderBytes = 2;
} // namespace

bool HFPAACSendThread::fill() {
    BT::AudioRingBuffer* ring = outputRing();
    // The whole packet goes out, so the send buffer must hold one.
    if (!ring || sendBufferSize() < packetSize_ || sendBufferSize() <= kAacHeaderBytes) return false;
    const size_t length = ring->readRecord(sendBuffer() + kAacHeaderBytes, sendBufferSize() - kAacHeaderBytes);
    if (length == 0) return false;
    kLog.debug("HF (AAC) Sending %zu of %zu filled. Oustanding %d -> %d", length, static_cast<size_t>(packetSize_),
               static_cast<int>(outstanding_), static_cast<int>(outstanding_) + 1);
    // Advances only after a record was read, so an empty ring leaves no gap in the numbering.
    sendBuffer()[0] = sequence_++;
    sendBuffer()[1] = static_cast<uint8_t>(length & 0xFF);
    filled_ = packetSize_;
    return true;
}

} // namespace kelp
