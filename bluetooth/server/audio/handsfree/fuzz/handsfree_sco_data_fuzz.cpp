// A unit's SCO data as the gateway frames it for the plug-in's input ring:
// AAC-ELD packets {sequence, payload size, payload} checked against the
// link's eSCO packet length and the controller's erroneous-data report.
// Input: a flags byte (bit 0: erroneous), the link's txPacketLength, then
// the packet as the controller delivered it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bluetooth/server/audio/handsfree/handsfree_sco_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool erroneous = (data[0] & 1) != 0;
    const uint32_t txPacketLength = data[1];
    std::vector<uint8_t> packet(data + 2, data + size);
    const size_t framed = kelp::FrameAacEldScoPacket(packet.data(), packet.size(), txPacketLength, erroneous);
    // The record never reaches past the packet or the link's packet length,
    // and a size byte that stays names bytes that are there.
    if (framed > packet.size() || framed > txPacketLength) std::abort();
    if (framed != 0 && packet[1] != 0 && (erroneous || size_t(packet[1]) + 2 > packet.size())) std::abort();
    return 0;
}
