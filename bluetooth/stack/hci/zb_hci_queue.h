// The command queue and the expected-event queue. The send path hands each
// encoded command with a description of its awaited answer to the command
// queue; the queue sends one command at a time within the controller's
// credits and registers the answer in ZB_HCIExpEvQ, where the event path
// matches Command Complete, Command Status and completion events. A waiter
// not answered by its deadline gets 621, one whose link is released 634, and
// a controller reset fails every waiter with 129.
//
// Everything here runs on the stack thread under the stack lock.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/support/support.h"

struct ZB_DispatchArg;
struct ZB_HCI_CONNECTION;

// ZB_HCI_Callback, ZB_HCI_CmdCompleteDecoder and the match kinds
// (ZB_HCI_MATCH_*) come with the command descriptors.

// The waiter of a command answered by Command Complete.
struct ZB_HCI_CC_WAITER {
    ZB_HCI_CmdCompleteDecoder decoder;
    ZB_HCI_Callback callback;
};

// One awaited answer, copied by value into the queues.
struct ZB_HCI_EXPECTED_EVENT {
    uint32_t deadline;      // whole seconds of the stack clock; set on entering ZB_HCIExpEvQ
    uint16_t opcode;
    uint8_t commandId;      // index into the command descriptor table
    uint8_t eventCode;      // 14, 15 or the completion event
    uint8_t altEventCode;   // a second answering event, 0 when none
    uint8_t vendorSubcode;  // vendor pass-through: its first parameter byte
    union {
        ZB_HCI_CC_WAITER complete;  // eventCode 14
        uint16_t matchHandle;       // match kind 6
        uint8_t matchAddr[6];       // match kind 7
        uint8_t matchTypedAddr[7];  // match kind 8 (LE Create Connection)
    };
};

// ---- Command queue ------------------------------------------------------------------

// Command credits granted by the controller (Num_HCI_Command_Packets of the
// last Command Complete or Command Status); written by the event path.
extern uint8_t ZB_HCIFlow_NumCmdPktsAllowed;

// 0, or 106 when the entries cannot be allocated. One credit, transport ready.
ZB_STATUS ZB_HCICmdQ_Init(void);
// Takes ownership of `packet` (a ZB_Malloc buffer: indicator, header,
// parameters). 611 when full (the packet is freed), else 0.
ZB_STATUS ZB_HCICmdQ_Enqueue(uint8_t* packet, uint16_t length, const ZB_HCI_EXPECTED_EVENT* record);
void ZB_HCICmdQ_SendNext(void);
// The transport finished writing a command.
void ZB_HCICmdQ_SendCompleted(void);
// Dispatcher function: sends the head when it may.
void ZB_HCICmdQ_Pump(ZB_DispatchArg* arg);
// Controller reset: fails the queued commands' waiters with 129 and empties the queue.
void ZB_HCICmdQ_Flush(void);
void ZB_HCICmdQ_Dump(void);

// Read-outs for the stack dump and tests.
uint16_t ZB_HCICmdQ_Count(void);
uint16_t ZB_HCICmdQ_HighWaterMark(void);
bool ZB_HCICmdQ_TransportReady(void);

// ---- Expected-event queue -------------------------------------------------------------

using ZB_HCIExpEvQ_VendorMatcher = bool (*)(ZB_ByteStream* params, uint16_t opcode,
                                            uint8_t vendorSubcode);
using ZB_HCI_ExpectedEventTimeoutHook = void (*)(ZB_STATUS status, uint16_t opcode,
                                                 uint8_t vendorSubcode);

// 0, or 106 when the records cannot be allocated.
ZB_STATUS ZB_HCIExpEvQ_Init(void);
// Sets the deadline, appends; 603 when full.
ZB_STATUS ZB_HCIExpEvQ_AddEvent(const ZB_HCI_EXPECTED_EVENT* record, uint16_t* index);
// 640 when the index is not below the count.
ZB_STATUS ZB_HCIExpEvQ_RemoveEvent(uint16_t index);
// First waiter in queue order for (event, opcode); copied out and removed.
// `params` (may be null) is handed to the vendor matcher for vendor opcodes;
// what the matcher read for the waiter taken stays consumed.
bool ZB_HCIExpEvQ_TakeCommandComplete(ZB_ByteStream* params, uint16_t opcode,
                                      ZB_HCI_EXPECTED_EVENT* out);
bool ZB_HCIExpEvQ_TakeCommandStatus(ZB_ByteStream* params, uint16_t opcode,
                                    ZB_HCI_EXPECTED_EVENT* out);
bool ZB_HCIExpEvQ_TakeEvent(uint8_t eventCode, ZB_ByteStream* params, uint16_t opcode,
                            ZB_HCI_EXPECTED_EVENT* out);
// Records waiting for the code (as eventCode or altEventCode), not removed.
bool ZB_HCIExpEvQ_FindFirst(uint8_t eventCode, uint16_t* index);
bool ZB_HCIExpEvQ_FindNext(uint8_t eventCode, uint16_t* index);
// The record at `index` (below the count), or none.
ZB_HCI_EXPECTED_EVENT* ZB_HCIExpEvQ_Get(uint16_t index);
uint16_t ZB_HCIExpEvQ_Count(void);
// A link is released: its waiters get 634 (some are only removed).
void ZB_HCIExpEvQ_Flush(ZB_HCI_CONNECTION* connection);
// Controller reset: every waiter, last first, gets 129.
void ZB_HCIExpEvQ_FailAll(void);
void ZB_HCIExpEvQ_SetVendorMatcher(ZB_HCIExpEvQ_VendorMatcher matcher);
void ZB_HCI_SetExpectedEventTimeoutHook(ZB_HCI_ExpectedEventTimeoutHook hook);
// Dispatcher function: the argument is a copied ZB_HCI_EXPECTED_EVENT.
void ZB_HCIExpEvQ_TimeoutFunc(ZB_DispatchArg* arg);
void ZB_HCIExpEvQ_Timeout(const ZB_HCI_EXPECTED_EVENT* record);
// Delivers a failure to the waiter of `record`.
void ZB_HCIExpEvQ_ReportFailure(ZB_STATUS status, const ZB_HCI_EXPECTED_EVENT* record);
// Fails the completion event of the command of `record` (a failed Command
// Status, or a Command Complete for a command that awaited Command Status).
void ZB_HCIExpEvQ_FailCompletionEvent(const ZB_HCI_EXPECTED_EVENT* record, ZB_STATUS status);
