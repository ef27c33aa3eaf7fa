// The second controller family (chipset ids 2000-3999): its vendor event
// parser and what its tests reach.
#pragma once

#include "bluetooth/stack/vsc/vsc.h"

// The controller statistics records of members 19 and 20.
inline constexpr uint16_t ZB_VSC_QMX_STATS_LONG_LENGTH = 172;
inline constexpr uint16_t ZB_VSC_QMX_STATS_SHORT_LENGTH = 110;

// One vendor-specific event, the stream at its 16-bit sub-event code.
void ZB_VSC_QmxEventParser(ZB_ByteStream* event);

// Forgets the family's callback records (tests).
void ZB_VSC_QmxResetForTesting(void);
