// What a synchronous link request asks for: the link type a Setup
// Synchronous Connection's packet types give.
#pragma once

#include <cstdint>

namespace tessel::btc {

// eSCO (2) when an eSCO packet type may be used: EV3, EV4 or EV5 set, or
// one of the EDR types (2-EV3, 3-EV3, 2-EV5, 3-EV5) not excluded by its
// "may not be used" bit; else SCO (0). Add SCO Connection is always SCO.
uint8_t SyncLinkTypeFor(uint16_t packetTypes, bool legacy);

} // namespace tessel::btc
