// The second controller family (chipset ids 2000-3999): its vendor event
// parser and what its tests reach.
#pragma once

#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"
#include "bluetooth/stack/vsc/vsc.h"

// The controller statistics records of members 19 and 20.
inline constexpr uint16_t ZB_VSC_QMX_STATS_LONG_LENGTH = 172;
inline constexpr uint16_t ZB_VSC_QMX_STATS_SHORT_LENGTH = 110;

// One vendor-specific event, the stream at its 16-bit sub-event code.
void ZB_VSC_QmxEventParser(ZB_ByteStream* event);

// Forgets the family's callback records and the problem-report switch (tests).
void ZB_VSC_QmxResetForTesting(void);

// Completion parsers: (status, caller's callback, return parameters after
// the status). Where the answer and its decoding are those of the first
// family, the parser is the same.
inline constexpr ZB_HCI_CmdCompleteDecoder ZB_VSC_QmxStatusComplete = ZB_VSC_BcmStatusComplete;
inline constexpr ZB_HCI_CmdCompleteDecoder ZB_VSC_QmxByteComplete = ZB_VSC_BcmByteComplete;
// The byte is delivered with a failing status too.
inline constexpr ZB_HCI_CmdCompleteDecoder ZB_VSC_QmxAdvInstanceComplete = ZB_VSC_BcmByteAlwaysComplete;
inline constexpr ZB_HCI_CmdCompleteDecoder ZB_VSC_QmxLocalFeaturesComplete = ZB_VSC_BcmWordComplete;
inline constexpr ZB_HCI_CmdCompleteDecoder ZB_VSC_QmxRemoteFeaturesComplete = ZB_VSC_BcmHandleWordComplete;
inline constexpr ZB_HCI_CmdCompleteDecoder ZB_VSC_QmxCalTableComplete = ZB_VSC_BcmDataComplete;
// u16 handle, then the raw RSSI in sixteenths of a dB (signed 16 bits);
// the callback gets the handle and the RSSI in dB (bits 4 to 11).
void ZB_VSC_QmxRawRssiComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
// Fourteen u32 counters of the detailed profile statistics; the callback
// gets them in its own order (the 7th and 8th swapped).
void ZB_VSC_QmxProfileStatsComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
// Four u32 counters: total, successful, downgraded, involuntarily downgraded.
void ZB_VSC_QmxTransportSwitchStatsComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
