// What the layer calls of each controller family when it selects one.
#pragma once

#include "bluetooth/stack/vsc/vsc.h"

// The log line of a failed Command Status both families' hooks write.
void ZB_VSC_LogFailedCommandStatus(ZB_STATUS status, uint16_t opcode, uint8_t subcode);

// What both families' event parsers share: whether `n` bytes are left to
// read, the bytes at the reader, the log of an event dropped for being
// short, and the transport-switch outcome (the service hears every one,
// the server's record only failures).
bool ZB_VSC_Readable(const ZB_ByteStream* bs, uint16_t n);
const uint8_t* ZB_VSC_ReadPointer(const ZB_ByteStream* bs);
void ZB_VSC_DropShortEvent(unsigned code, const ZB_ByteStream* bs);
void ZB_VSC_DeliverTransportSwitch(const ZB_VSC_EVENT_CALLBACKS& handlers, const ZB_VSC_EVENT_CALLBACKS& callbacks,
                                   uint16_t handle, uint8_t error);

// First family (chipset ids 0-1999).
// Copies the family's template over `table` and installs its command-status
// and command-complete matching hooks in HCI.
void ZB_VSC_BcmFillTable(ZB_VSC_FUNCTIONS_TABLE* table);
// Stores the family's event parser in `hook`; copies `callbacks` when given.
void ZB_VSC_BcmInstallEventHook(ZB_VSC_EventParser* hook, const ZB_VSC_EVENT_CALLBACKS* callbacks);
void ZB_VSC_BcmSetHandlerRecord(const ZB_VSC_EVENT_CALLBACKS* record);
extern const ZB_VSC_FUNCTIONS_TABLE ZB_VSC_BcmTemplate;

// Second family (chipset ids 2000-3999).
void ZB_VSC_QmxFillTable(ZB_VSC_FUNCTIONS_TABLE* table);
void ZB_VSC_QmxInstallEventHook(ZB_VSC_EventParser* hook, const ZB_VSC_EVENT_CALLBACKS* callbacks);
void ZB_VSC_QmxSetHandlerRecord(const ZB_VSC_EVENT_CALLBACKS* record);
extern const ZB_VSC_FUNCTIONS_TABLE ZB_VSC_QmxTemplate;
