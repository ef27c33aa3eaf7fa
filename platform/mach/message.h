// Mach message layout: types, constants and wire structs with the numeric
// values and byte offsets of the 64-bit Mach message format, so that code
// written against that format (generated-style stubs, hand-made messages)
// works byte for byte.
//
// Every struct here is packed to 4 bytes, as in a Mach message: place them
// at any 4-byte aligned offset of a message buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/audit_token.h"

namespace tessel::mach {

// ---- Basic types ------------------------------------------------------------
using PortName = uint32_t;    // mach_port_name_t
using KernReturn = int32_t;   // kern_return_t and mach_msg_return_t
using MsgBits = uint32_t;     // mach_msg_bits_t
using MsgSize = uint32_t;     // mach_msg_size_t
using MsgId = int32_t;        // mach_msg_id_t
using MsgOption = uint32_t;   // mach_msg_option_t
using MsgTimeout = uint32_t;  // mach_msg_timeout_t, milliseconds
using Disposition = uint32_t; // mach_msg_type_name_t

inline constexpr PortName kPortNull = 0;          // MACH_PORT_NULL
inline constexpr PortName kPortDead = 0xFFFFFFFF; // MACH_PORT_DEAD
constexpr bool portValid(PortName name) { return name != kPortNull && name != kPortDead; }

// ---- kern_return_t ----------------------------------------------------------
inline constexpr KernReturn kSuccess = 0;                // KERN_SUCCESS
inline constexpr KernReturn kInvalidAddress = 1;         // KERN_INVALID_ADDRESS
inline constexpr KernReturn kNoSpace = 3;                // KERN_NO_SPACE
inline constexpr KernReturn kInvalidArgument = 4;        // KERN_INVALID_ARGUMENT
inline constexpr KernReturn kFailure = 5;                // KERN_FAILURE
inline constexpr KernReturn kResourceShortage = 6;       // KERN_RESOURCE_SHORTAGE
inline constexpr KernReturn kInvalidName = 15;           // KERN_INVALID_NAME
inline constexpr KernReturn kInvalidRight = 17;          // KERN_INVALID_RIGHT
inline constexpr KernReturn kInvalidValue = 18;          // KERN_INVALID_VALUE
inline constexpr KernReturn kUrefsOverflow = 19;         // KERN_UREFS_OVERFLOW
inline constexpr KernReturn kInvalidCapability = 20;     // KERN_INVALID_CAPABILITY

// ---- mach_msg_return_t ------------------------------------------------------
inline constexpr KernReturn kSendInvalidData = 0x10000002;   // MACH_SEND_INVALID_DATA
inline constexpr KernReturn kSendInvalidDest = 0x10000003;   // MACH_SEND_INVALID_DEST
inline constexpr KernReturn kSendTimedOut = 0x10000004;      // MACH_SEND_TIMED_OUT
inline constexpr KernReturn kSendInvalidRight = 0x10000007;  // MACH_SEND_INVALID_RIGHT
inline constexpr KernReturn kSendMsgTooSmall = 0x10000008;   // MACH_SEND_MSG_TOO_SMALL
inline constexpr KernReturn kSendInvalidReply = 0x10000009;  // MACH_SEND_INVALID_REPLY
inline constexpr KernReturn kSendTooLarge = 0x1000000a;      // MACH_SEND_TOO_LARGE
inline constexpr KernReturn kSendInvalidMemory = 0x1000000c; // MACH_SEND_INVALID_MEMORY
inline constexpr KernReturn kSendNoBuffer = 0x1000000d;      // MACH_SEND_NO_BUFFER
inline constexpr KernReturn kSendInvalidType = 0x1000000f;   // MACH_SEND_INVALID_TYPE
inline constexpr KernReturn kSendInvalidHeader = 0x10000010; // MACH_SEND_INVALID_HEADER
inline constexpr KernReturn kRcvInvalidName = 0x10004002;    // MACH_RCV_INVALID_NAME
inline constexpr KernReturn kRcvTimedOut = 0x10004003;       // MACH_RCV_TIMED_OUT
inline constexpr KernReturn kRcvTooLarge = 0x10004004;       // MACH_RCV_TOO_LARGE
inline constexpr KernReturn kRcvInvalidData = 0x10004008;    // MACH_RCV_INVALID_DATA
inline constexpr KernReturn kRcvPortDied = 0x10004009;       // MACH_RCV_PORT_DIED
inline constexpr KernReturn kRcvInvalidTrailer = 0x1000400f; // MACH_RCV_INVALID_TRAILER
// A send error (MACH_SEND_*): a msg() that also receives sent nothing, and
// the message's rights and regions are still the caller's.
constexpr bool isSendError(KernReturn kr) { return (uint32_t(kr) & ~0x3fffu) == 0x10000000u; }

// ---- Return codes of generated stubs ------------------------------------------
inline constexpr KernReturn kMigTypeError = -300;      // MIG_TYPE_ERROR
inline constexpr KernReturn kMigReplyMismatch = -301;  // MIG_REPLY_MISMATCH
inline constexpr KernReturn kMigRemoteError = -302;    // MIG_REMOTE_ERROR
inline constexpr KernReturn kMigBadId = -303;          // MIG_BAD_ID
inline constexpr KernReturn kMigBadArguments = -304;   // MIG_BAD_ARGUMENTS
inline constexpr KernReturn kMigNoReply = -305;        // MIG_NO_REPLY
inline constexpr KernReturn kMigException = -306;      // MIG_EXCEPTION
inline constexpr KernReturn kMigArrayTooLarge = -307;  // MIG_ARRAY_TOO_LARGE
inline constexpr KernReturn kMigServerDied = -308;     // MIG_SERVER_DIED
inline constexpr KernReturn kMigTrailerError = -309;   // MIG_TRAILER_ERROR

// ---- Dispositions (mach_msg_type_name_t) --------------------------------------
inline constexpr Disposition kMoveReceive = 16;  // MACH_MSG_TYPE_MOVE_RECEIVE
inline constexpr Disposition kMoveSend = 17;     // MACH_MSG_TYPE_MOVE_SEND
inline constexpr Disposition kMoveSendOnce = 18; // MACH_MSG_TYPE_MOVE_SEND_ONCE
inline constexpr Disposition kCopySend = 19;     // MACH_MSG_TYPE_COPY_SEND
inline constexpr Disposition kMakeSend = 20;     // MACH_MSG_TYPE_MAKE_SEND
inline constexpr Disposition kMakeSendOnce = 21; // MACH_MSG_TYPE_MAKE_SEND_ONCE
// What a receiver finds: the right it now holds.
inline constexpr Disposition kPortReceive = kMoveReceive;   // MACH_MSG_TYPE_PORT_RECEIVE
inline constexpr Disposition kPortSend = kMoveSend;         // MACH_MSG_TYPE_PORT_SEND
inline constexpr Disposition kPortSendOnce = kMoveSendOnce; // MACH_MSG_TYPE_PORT_SEND_ONCE

// ---- Header bits ----------------------------------------------------------------
inline constexpr MsgBits kMsgBitsRemoteMask = 0x0000001f;
inline constexpr MsgBits kMsgBitsLocalMask = 0x00001f00;
inline constexpr MsgBits kMsgBitsVoucherMask = 0x001f0000;
inline constexpr MsgBits kMsgBitsPortsMask = 0x001f1f1f;
inline constexpr MsgBits kMsgBitsComplex = 0x80000000; // MACH_MSGH_BITS_COMPLEX

constexpr MsgBits msgBits(Disposition remote, Disposition local, Disposition voucher = 0) {
    return (remote & 0x1f) | ((local & 0x1f) << 8) | ((voucher & 0x1f) << 16);
}
constexpr Disposition remoteBits(MsgBits bits) { return bits & 0x1f; }
constexpr Disposition localBits(MsgBits bits) { return (bits >> 8) & 0x1f; }
constexpr Disposition voucherBits(MsgBits bits) { return (bits >> 16) & 0x1f; }
constexpr bool isComplex(MsgBits bits) { return (bits & kMsgBitsComplex) != 0; }

// ---- Message options --------------------------------------------------------------
inline constexpr MsgOption kSendMsg = 0x00000001;     // MACH_SEND_MSG
inline constexpr MsgOption kRcvMsg = 0x00000002;      // MACH_RCV_MSG
inline constexpr MsgOption kRcvLarge = 0x00000004;    // MACH_RCV_LARGE: keep a too-large message queued
inline constexpr MsgOption kSendTimeout = 0x00000010; // MACH_SEND_TIMEOUT
inline constexpr MsgOption kSendInterrupt = 0x00000040; // MACH_SEND_INTERRUPT (always the case here)
inline constexpr MsgOption kRcvTimeout = 0x00000100;  // MACH_RCV_TIMEOUT
inline constexpr MsgOption kRcvInterrupt = 0x00000400; // MACH_RCV_INTERRUPT (always the case here)

// Trailer request: MACH_RCV_TRAILER_TYPE(type) | MACH_RCV_TRAILER_ELEMENTS(elements).
constexpr MsgOption rcvTrailerType(uint32_t type) { return (type & 0xf) << 28; }
constexpr MsgOption rcvTrailerElements(uint32_t elements) { return (elements & 0xf) << 24; }
constexpr uint32_t trailerElementsOf(MsgOption option) { return (option >> 24) & 0xf; }
constexpr uint32_t trailerTypeOf(MsgOption option) { return (option >> 28) & 0xf; }
inline constexpr uint32_t kTrailerFormat0 = 0; // MACH_MSG_TRAILER_FORMAT_0
inline constexpr uint32_t kTrailerNull = 0;    // MACH_RCV_TRAILER_NULL
inline constexpr uint32_t kTrailerSeqno = 1;   // MACH_RCV_TRAILER_SEQNO
inline constexpr uint32_t kTrailerSender = 2;  // MACH_RCV_TRAILER_SENDER
inline constexpr uint32_t kTrailerAudit = 3;   // MACH_RCV_TRAILER_AUDIT
inline constexpr uint32_t kTrailerContext = 4; // MACH_RCV_TRAILER_CTX
inline constexpr MsgOption kRcvTrailerAudit = rcvTrailerType(kTrailerFormat0) | rcvTrailerElements(kTrailerAudit);

// ---- Notifications ------------------------------------------------------------------
inline constexpr MsgId kNotifyPortDeleted = 65;   // MACH_NOTIFY_PORT_DELETED
inline constexpr MsgId kNotifyPortDestroyed = 69; // MACH_NOTIFY_PORT_DESTROYED (not generated here)
inline constexpr MsgId kNotifyNoSenders = 70;     // MACH_NOTIFY_NO_SENDERS
inline constexpr MsgId kNotifySendOnce = 71;      // MACH_NOTIFY_SEND_ONCE
inline constexpr MsgId kNotifyDeadName = 72;      // MACH_NOTIFY_DEAD_NAME

// ---- Descriptors ----------------------------------------------------------------------
inline constexpr uint8_t kPortDescriptor = 0;        // MACH_MSG_PORT_DESCRIPTOR
inline constexpr uint8_t kOOLDescriptor = 1;         // MACH_MSG_OOL_DESCRIPTOR
inline constexpr uint8_t kOOLPortsDescriptor = 2;    // MACH_MSG_OOL_PORTS_DESCRIPTOR (refused here)
inline constexpr uint8_t kOOLVolatileDescriptor = 3; // MACH_MSG_OOL_VOLATILE_DESCRIPTOR (treated as OOL)

inline constexpr uint8_t kPhysicalCopy = 0; // MACH_MSG_PHYSICAL_COPY
inline constexpr uint8_t kVirtualCopy = 1;  // MACH_MSG_VIRTUAL_COPY
inline constexpr uint8_t kAllocate = 2;     // MACH_MSG_ALLOCATE

#pragma pack(push, 4)

struct MessageHeader {
    MsgBits bits;         // remote disposition in bits 0..4, local in 8..12, voucher in 16..20
    MsgSize size;         // bytes of the message, without the trailer
    PortName remotePort;  // sending: the destination; received: the reply port
    PortName localPort;   // sending: the reply port; received: the port it came in on
    PortName voucherPort; // not modelled: sent as null
    MsgId id;
};

struct MessageBody {
    uint32_t descriptorCount;
};

struct PortDescriptor {
    PortName name;
    uint32_t pad1;
    uint16_t pad2;
    uint8_t disposition;
    uint8_t type; // kPortDescriptor
};

struct OOLDescriptor {
    uint64_t address;
    uint8_t deallocate; // sending: release the sender's region once sent
    uint8_t copy;       // kPhysicalCopy / kVirtualCopy
    uint8_t pad1;
    uint8_t type;       // kOOLDescriptor
    uint32_t size;
};

// The generic view of either descriptor: its type byte sits at offset 11.
struct DescriptorPrefix {
    uint8_t bytes[11];
    uint8_t type;
};

struct NDRRecord {
    uint8_t migVersion;
    uint8_t ifVersion;
    uint8_t reserved1;
    uint8_t migEncoding;
    uint8_t intRep;
    uint8_t charRep;
    uint8_t floatRep;
    uint8_t reserved2;
};

// The NDR record of this machine: little-endian integers, ASCII, IEEE floats.
inline constexpr NDRRecord kNDRRecord = {0, 0, 0, 0, 1, 0, 0, 0};

struct SecurityToken {
    uint32_t val[2]; // effective uid, effective gid
};

struct AuditTokenWire {
    uint32_t val[8]; // the layout of tessel::AuditToken
};

struct TrailerBase {
    uint32_t type; // kTrailerFormat0
    uint32_t size;
};

struct AuditTrailer {
    uint32_t type;
    uint32_t size;
    uint32_t seqno;
    SecurityToken sender;
    AuditTokenWire audit;
};

struct ContextTrailer {
    uint32_t type;
    uint32_t size;
    uint32_t seqno;
    SecurityToken sender;
    AuditTokenWire audit;
    uint64_t context; // always 0 here
};

// The reply of a routine that failed or has no out-arguments.
struct MigReplyError {
    MessageHeader header;
    NDRRecord ndr;
    KernReturn retCode;
};

struct PortDeletedNotification {
    MessageHeader header;
    NDRRecord ndr;
    PortName name;
};

struct NoSendersNotification {
    MessageHeader header;
    NDRRecord ndr;
    uint32_t mscount;
};

struct DeadNameNotification {
    MessageHeader header;
    NDRRecord ndr;
    PortName name;
};

struct SendOnceNotification {
    MessageHeader header;
};

#pragma pack(pop)

static_assert(sizeof(MessageHeader) == 24);
static_assert(sizeof(MessageBody) == 4);
static_assert(sizeof(PortDescriptor) == 12);
static_assert(offsetof(PortDescriptor, disposition) == 10 && offsetof(PortDescriptor, type) == 11);
static_assert(sizeof(OOLDescriptor) == 16);
static_assert(offsetof(OOLDescriptor, type) == 11 && offsetof(OOLDescriptor, size) == 12);
static_assert(sizeof(NDRRecord) == 8);
static_assert(sizeof(AuditTrailer) == 52);
static_assert(sizeof(ContextTrailer) == 60);
static_assert(sizeof(MigReplyError) == 36 && offsetof(MigReplyError, retCode) == 32);
static_assert(sizeof(NoSendersNotification) == 36 && sizeof(DeadNameNotification) == 36);

inline constexpr MsgSize kMaxTrailerSize = sizeof(ContextTrailer);

// Size of the trailer a receive with `option` appends.
constexpr MsgSize trailerSizeFor(MsgOption option) {
    switch (trailerElementsOf(option)) {
    case kTrailerNull: return sizeof(TrailerBase);
    case kTrailerSeqno: return 12;
    case kTrailerSender: return 20;
    case kTrailerAudit: return sizeof(AuditTrailer);
    default: return sizeof(ContextTrailer);
    }
}

// The trailer of a received message: right after its `size` bytes.
inline const TrailerBase* trailerOf(const MessageHeader* msg) {
    return reinterpret_cast<const TrailerBase*>(reinterpret_cast<const uint8_t*>(msg) + ((msg->size + 3u) & ~3u));
}

inline AuditToken toAuditToken(const AuditTokenWire& wire) {
    AuditToken t;
    for (int i = 0; i < 8; ++i) t.val[size_t(i)] = wire.val[i];
    return t;
}

} // namespace tessel::mach
