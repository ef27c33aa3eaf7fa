// A peer's bytes as a peer-message archive: decoding never crashes, and a
// message that decodes archives again to one that decodes alike.
#include <cstddef>
#include <cstdint>
#include <span>

#include "wifi/diagd/engine/wb_peer_message.h"

using tessel::brisance::WBPeerMessage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = WBPeerMessage::unarchivedMessage(std::span<const uint8_t>(data, size));
    if (!message) return 0;
    (void)(*message)->description();
    auto again = (*message)->archivedData();
    if (!again) __builtin_trap();
    auto back = WBPeerMessage::unarchivedMessage(*again);
    if (!back || !(*back)->isEqual(**message)) __builtin_trap();
    return 0;
}
