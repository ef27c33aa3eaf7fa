// A peer's bytes as a peer-message archive: decoding never crashes, and a
// message that decodes and archives again decodes again. (Equality is not
// asked: a NaN that came in equals nothing.)
#include <cstddef>
#include <cstdint>
#include <span>

#include "wifi/diagd/engine/wb_peer_message.h"

using tessel::brisance::WBPeerMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = WBPeerMessage::unarchivedMessage(std::span<const uint8_t>(data, size));
    if (!message) return 0;
    (void)(*message)->description();
    (void)(*message)->copy();
    auto again = (*message)->archivedData();
    if (!again) return 0; // what the writer refuses (an unsigned number above the signed range)
    if (!WBPeerMessage::unarchivedMessage(*again)) __builtin_trap();
    return 0;
}
