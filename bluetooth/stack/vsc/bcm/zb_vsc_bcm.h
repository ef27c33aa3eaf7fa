// The first controller family (chipset ids 0-1999): its hooks in HCI, its
// completion parsers, its vendor event parser and its command builders.
#pragma once

#include "bluetooth/stack/vsc/vsc.h"

// HCI asks it of a successful Command Status for a pending vendor command
// that waits for Command Complete: only OCF 0 completes that way.
uint8_t ZB_VSC_BcmCommandStatusHook(ZB_STATUS status, uint16_t opcode, uint8_t subcode);
// Pairs a Command Complete with a pending command of the same opcode; for
// the LE meta commands (0xFCE9) by the echoed sub-operation, which it reads.
bool ZB_VSC_BcmCompleteMatchHook(ZB_ByteStream* params, uint16_t opcode, uint8_t subcode);

// Completion parsers: (status, caller's callback, return parameters after the status).
// Both families use those whose answers are the same.
void ZB_VSC_BcmStatusComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmByteComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmHandleByteComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmProfilingStatsComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmEnhancedProfilingStatsComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmPaCountersComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmWordComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmHandleWordComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmThreeBytesComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmDataComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
void ZB_VSC_BcmByteAlwaysComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);
// Success holds the callback for the power consumption event that follows.
void ZB_VSC_BcmPowerConsumptionComplete(ZB_STATUS status, ZB_HCI_Callback callback, ZB_ByteStream* params);

// Whether a power consumption request still waits for its event.
bool ZB_VSC_BcmPowerConsumptionPending(void);

// One vendor-specific event, the stream at its sub-event code.
void ZB_VSC_BcmEventParser(ZB_ByteStream* event);

// What the parsers share: whether a callback was given (HCI stands a
// do-nothing function in for a null one), and a successful answer shorter
// than `need` bytes turned into the failure 608.
bool ZB_VSC_CallbackGiven(ZB_HCI_Callback callback);
ZB_STATUS ZB_VSC_CheckReturnLength(ZB_STATUS status, const ZB_ByteStream* params, uint16_t need);

// Forgets the family's callback records and the held power consumption
// callback (tests).
void ZB_VSC_BcmResetForTesting(void);
