// HCI event reception: the table of event descriptors, the format decoder
// that turns an event's parameters into typed slots, matching against the
// expected-event queue, and dispatch to the consuming stack layer.
//
// Everything here runs on the stack thread under the stack lock.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// `class` of a descriptor.
inline constexpr uint8_t ZB_HCI_EVT_SOLICITED = 2;   // only as the answer to a command
inline constexpr uint8_t ZB_HCI_EVT_UNSOLICITED = 3; // never matched against waiters
inline constexpr uint8_t ZB_HCI_EVT_EITHER = 4;

// `matchKind` of a descriptor (the same values as the command descriptors').
inline constexpr uint8_t ZB_HCI_EVT_MATCH_NONE = 0;
inline constexpr uint8_t ZB_HCI_EVT_MATCH_ANY = 5;
inline constexpr uint8_t ZB_HCI_EVT_MATCH_HANDLE = 6;
inline constexpr uint8_t ZB_HCI_EVT_MATCH_ADDR = 7;

struct ZB_HCI_EVT_DESC {
    uint8_t eventCode;
    uint8_t ownParser;     // 1: handled by its own code, not the format decoder
    uint8_t paramLength;   // expected parameter bytes (0 where the own code checks)
    uint8_t fieldCount;    // characters in format
    const char* format;    // one character per field; null for most own-parser events
    uint8_t eventClass;    // ZB_HCI_EVT_SOLICITED / _UNSOLICITED / _EITHER
    uint8_t matchKind;     // ZB_HCI_EVT_MATCH_*
    uint16_t completesOpcode; // command this event completes, 0 when none
};

inline constexpr uint32_t ZB_HCI_EVT_TABLE_SIZE = 57;
// Longest format of the table; the slot arrays handed to consumers are this long.
inline constexpr uint32_t ZB_HCI_EVT_MAX_SLOTS = 12;

// The constant table, ordered by event code (ZB_HCI_EVT_TABLE_SIZE entries).
const ZB_HCI_EVT_DESC* ZB_HCI_EventTable(void);

// The descriptor of an event code; null (and logged) for codes not in the table.
const ZB_HCI_EVT_DESC* ZB_HCI_EventDescriptor(uint8_t eventCode);

// Decodes the fields of `desc->format` from `params` into `slots` (one
// pointer-sized slot per field, zero-filled first). `handle` receives the
// raw connection handle of an `h` field; an `a` field is converted into
// `addrBuf` and its slot points there. Pointer fields point into the packet
// (or to a zero-filled buffer when tolerated as missing); the packet must
// therefore be writable for the `n` field's terminator.
// 0; 608 when the parameters run short without an earlier failed status;
// 620 for an unknown format character.
ZB_STATUS ZB_HCI_ParseEvent(const ZB_HCI_EVT_DESC* desc, ZB_ByteStream* params, uintptr_t* slots,
                            uint16_t* handle, uint8_t addrBuf[6]);

// Finds (and with `remove` takes) the first waiter for the event. 0 when one
// matched, 120 otherwise (a solicited event without waiter also logs 619).
ZB_STATUS ZB_HCI_MatchEvent(const ZB_HCI_EVT_DESC* desc, uint16_t handle, const uint8_t* address,
                            uint8_t remove);

// Calls the consumer of the event with its slots. Events with their own
// handling put there: 0x02/0x22/0x2F slot 0 = const ZB_INQUIRY_RESULT*;
// 0x15 slots 0, 1 = address, key; 0x19/0xFE slots 0, 1 = parameters, length.
void ZB_HCI_DispatchEvent(uint8_t eventCode, const uintptr_t* slots);

// Asked (status, opcode, 255) whether a successful Command Status of a
// vendor command that waits for Command Complete completes it; non-zero: yes.
using ZB_HCI_VendorStatusHook = uint8_t (*)(ZB_STATUS status, uint16_t opcode, uint8_t subcode);
void ZB_HCI_SetVendorStatusHook(ZB_HCI_VendorStatusHook hook);

// Completion callback for commands whose result nobody needs.
void ZB_HCI_IgnoreResultCb(ZB_STATUS status);

// Handles one received event (code, length, parameters); the entry point
// calls it after the common checks. `bytes` is the transport's buffer.
void ZB_HCI_EventReceived(const uint8_t* bytes, uint16_t length);
