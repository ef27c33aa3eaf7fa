// Mach ports and messages in user space.
//
// Each process has one port space: names (32-bit, Mach-style index and
// generation) for receive rights, send rights, send-once rights and dead
// names. Messages in the Mach layout of message.h travel between
// processes through msg(), shaped like mach_msg: port rights and
// out-of-line memory inside a message arrive as rights and memory of the
// receiver, and the receiver's trailer carries the sender's audit token as
// the kernel reports it (never anything the message claims).
//
// See README.md for how this maps onto Unix sockets, and what differs from
// a Mach kernel.
#pragma once

#include <cstdint>

#include "platform/mach/message.h"

namespace tessel::mach {

// mach_port_right_t
enum PortRight : uint32_t {
    kRightSend = 0,
    kRightReceive = 1,
    kRightSendOnce = 2,
    kRightPortSet = 3, // not supported
    kRightDeadName = 4,
};

// mach_port_type_t bits
using PortType = uint32_t;
constexpr PortType portTypeBit(PortRight right) { return 1u << (uint32_t(right) + 16); }
inline constexpr PortType kPortTypeNone = 0;
inline constexpr PortType kPortTypeSend = portTypeBit(kRightSend);
inline constexpr PortType kPortTypeReceive = portTypeBit(kRightReceive);
inline constexpr PortType kPortTypeSendOnce = portTypeBit(kRightSendOnce);
inline constexpr PortType kPortTypeDeadName = portTypeBit(kRightDeadName);
// A dead-name request is registered on the name (MACH_PORT_TYPE_DNREQUEST).
inline constexpr PortType kPortTypeDeadNameRequest = 0x80000000;

// Largest user-reference count of one right (MACH_PORT_UREFS_MAX).
inline constexpr uint32_t kMaxUrefs = 0xFFFF;
// Largest message (without trailer) that msg() sends; larger is kSendTooLarge.
inline constexpr MsgSize kMaxMessageSize = 128 * 1024;

// ---- Rights ---------------------------------------------------------------------
// A new receive right (kRightReceive) or a dead name (kRightDeadName).
KernReturn portAllocate(PortRight right, PortName* name);
// A receive right with one send right under the same name.
KernReturn portAllocateWithSend(PortName* name);
// Adds a right to `name` made from `poly` (which must be `name`):
// kMakeSend on a receive right, kCopySend on a send right.
KernReturn portInsertRight(PortName name, PortName poly, Disposition disposition);
// Adds `delta` user references to one right of `name`. Receive rights and
// send-once rights take 0 or -1 (removing the right); a send right or dead
// name reaching 0 references goes away.
KernReturn portModRefs(PortName name, PortRight right, int32_t delta);
KernReturn portGetRefs(PortName name, PortRight right, uint32_t* refs);
// Releases one user reference of a send right, send-once right or dead name.
KernReturn portDeallocate(PortName name);
// Removes every right `name` holds.
KernReturn portDestroy(PortName name);
// The kPortType* bits of `name`. A send right whose port has died reads as
// a dead name from then on.
KernReturn portGetType(PortName name, PortType* type);

// Asks for a notification message, sent to `notify` (a receive right of this
// space, given with kMakeSendOnce, or a send-once right, kMoveSendOnce):
//   kNotifyNoSenders  on a receive right: every send right is gone and at
//                     least `sync` were ever made (fires at once if so now)
//   kNotifyDeadName   on a send or send-once right: its port died (at once
//                     for a dead name); the name gains one dead-name
//                     reference that the handler releases
//   kNotifyPortDeleted  is sent instead when such a right goes away first
// `notify` kPortNull cancels. The replaced request's send-once right is
// returned in `previous` (or destroyed, which sends a send-once notification,
// when `previous` is null).
KernReturn portRequestNotification(PortName name, MsgId variant, uint32_t sync, PortName notify,
                                   Disposition notifyDisposition, PortName* previous);

// What a receive right knows of itself (mach_port_status, in part).
struct PortStatus {
    uint32_t seqno = 0;          // sequence number of the next message
    uint32_t mscount = 0;        // send rights ever made from the receive right
    bool hasSendRights = false;  // some send right exists (here or in another process)
    uint32_t sendOnceRights = 0; // send-once rights not yet used
    bool noSendersRequested = false;
    bool hasListener = false;    // a service socket from the launcher is part of the port
};
KernReturn portGetStatus(PortName name, PortStatus* status);

// ---- Messages ---------------------------------------------------------------------
// mach_msg: sends `msg` (kSendMsg; `sendSize` bytes, remote port and its
// disposition in the header bits), then receives on `rcvName` (kRcvMsg)
// into the same buffer, `rcvLimit` bytes including the trailer.
// Timeouts apply with kSendTimeout and kRcvTimeout (0 = do not wait).
// `notify` is accepted for the shape of the call and not used.
//
// A failed send consumes nothing: the caller still holds every right and
// region the message names (msgDestroy releases what it would have moved).
// Sending a message without descriptors or reply port, with kCopySend or
// kMakeSend on a live name, is async-signal-safe.
KernReturn msg(MessageHeader* msg, MsgOption option, MsgSize sendSize, MsgSize rcvLimit, PortName rcvName,
               MsgTimeout timeoutMs = 0, PortName notify = kPortNull);

// mach_msg_destroy: releases the reply right of `msg` (its remote port) and
// the rights and regions its descriptors hold: moved and received rights,
// and regions marked for deallocation (received ones always are).
void msgDestroy(const MessageHeader* msg);

// Page-aligned zeroed memory for out-of-line data (vm_allocate), and its
// release. Received out-of-line regions are released with vmDeallocate.
KernReturn vmAllocate(uint64_t* address, uint64_t size);
KernReturn vmDeallocate(uint64_t address, uint64_t size);

// mach_error_string
const char* errorString(KernReturn code);

// Names currently in use in this space (for tests and diagnostics).
size_t portNameCount();

} // namespace tessel::mach
