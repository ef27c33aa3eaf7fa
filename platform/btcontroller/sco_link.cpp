#include "platform/btcontroller/sco_link.h"

namespace tessel::btc {

uint8_t SyncLinkTypeFor(uint16_t packetTypes, bool legacy) {
    if (legacy) return 0;
    constexpr uint16_t kEscoTypes = 0x0038;   // EV3, EV4, EV5
    constexpr uint16_t kEdrExcluded = 0x03C0; // no 2-EV3, 3-EV3, 2-EV5, 3-EV5
    const bool basic = (packetTypes & kEscoTypes) != 0;
    const bool edr = (~packetTypes & kEdrExcluded) != 0;
    return basic || edr ? 2 : 0;
}

} // namespace tessel::btc
