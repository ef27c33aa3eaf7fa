// L2CAP, RFCOMM and SDP as the layers below them see them: initialisation,
// the transmit thread's wake-up, the HCI data callbacks, per-link
// reassembly state, PSM registration, the SDP data element and the dumps.
// Only the entry points the core and HCI call live here so far; the layers
// themselves fill these bodies in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

struct ZB_HCI_CONNECTION; // HCI connection record (owned by HCI)
struct ZB_VarString;      // growable text of the stack formatter

// --- Initialisation and the transmit machinery ------------------------------

// Configuration records are deprecated; pass nullptr.
ZB_STATUS ZB_L2CAP_Init(const void* config);
ZB_STATUS ZB_SDPServer_Init(const void* config);

// True while the transmit queues hold data for the transmit thread; read
// right after the stack lock is released.
bool ZB_L2CAP_TxQueueHasData(void);
// Signals the transmit thread's condition; answers the signalling result.
ZB_STATUS ZB_L2CAP_WakeTxThread(void);
// Stops the transmit machinery at stack termination. The LE GAP termination
// status is passed along and ignored.
ZB_STATUS ZB_L2CAP_TerminateTx(ZB_STATUS leGapStatus);

// --- Channel table ------------------------------------------------------------

// The process-wide channel-record table. Its records are L2CAP's; the support
// library only hands out its address (ZB_ChanMan_GetChannelTable).
struct ZB_L2CAP_CHANNEL_TABLE {
    uint16_t channelCount; // channels in use
};
extern ZB_L2CAP_CHANNEL_TABLE ZB_L2CAP_ChannelTable;

// --- PSMs ---------------------------------------------------------------------

// Connection indication of a registered PSM: psm, peer address (6 bytes,
// most significant first), local channel id.
typedef void (*ZB_L2CAP_CONNECTION_IND)(uint16_t psm, const uint8_t* address, uint16_t cid);

inline constexpr uint16_t ZB_L2CAP_PSM_ATT = 0x1F;

// 101 for a missing callback, 402 when the PSM is already registered, 104 when
// the registration table is full.
ZB_STATUS ZB_L2CAP_Register(uint16_t psm, ZB_L2CAP_CONNECTION_IND indication);

// --- Per-link state, kept in the HCI connection record -----------------------

// Gives a new ACL, LE or OTHER record its reassembly state; 104 when memory is
// short (the caller then drops the record).
ZB_STATUS ZB_Sar_AllocReassemblyBuffer(ZB_HCI_CONNECTION* connection);
// Frees it; for an LE record first fails every queued packet to its sender
// with 414.
void ZB_Sar_FreeReassembly(ZB_HCI_CONNECTION* connection);

// Consumer of the HCI QoS Violation event.
void ZB_L2CAP_QosViolation(ZB_HCI_CONNECTION* connection);

// --- HCI data callbacks (installed at L2CAP initialisation) -----------------

// Packet-boundary values of aclDataReceived.
inline constexpr uint8_t ZB_L2CAP_PB_FIRST_NON_FLUSHABLE = 0;
inline constexpr uint8_t ZB_L2CAP_PB_CONTINUING = 1;
inline constexpr uint8_t ZB_L2CAP_PB_FIRST_FLUSHABLE = 2;
inline constexpr uint8_t ZB_L2CAP_PB_COMPLETE = 3;
// Broadcast values of aclDataReceived.
inline constexpr uint8_t ZB_L2CAP_BC_POINT_TO_POINT = 0;
inline constexpr uint8_t ZB_L2CAP_BC_PICONET = 3;
inline constexpr uint8_t ZB_L2CAP_BC_ACTIVE = 4;
inline constexpr uint8_t ZB_L2CAP_BC_RESERVED = 5;
// Link kinds of readyToSend.
inline constexpr uint8_t ZB_L2CAP_LINK_ACL = 1;
inline constexpr uint8_t ZB_L2CAP_LINK_LE = 3;
inline constexpr uint8_t ZB_L2CAP_LINK_OTHER = 5;

// After every data packet handed to the transport.
void ZB_L2CAP_PacketSent(ZB_HCI_CONNECTION* connection);
// Every received ACL, LE or OTHER packet.
void ZB_L2CAP_AclDataReceived(ZB_HCI_CONNECTION* connection, uint8_t packetBoundary,
                              uint8_t broadcast, const uint8_t* data, uint16_t length);
// A pool may send again (first argument always 0).
void ZB_L2CAP_ReadyToSend(uint8_t unused, uint8_t linkKind);
// Flush Occurred event with its raw parameters.
void ZB_L2CAP_FlushOccurred(ZB_HCI_CONNECTION* connection, const uint8_t* params);

// The four functions in the order HCI keeps them; HCI's own callback-table
// type mirrors this layout.
struct ZB_L2CAP_HCI_DATA_CALLBACKS {
    void (*packetSent)(ZB_HCI_CONNECTION*); // may be null
    void (*aclDataReceived)(ZB_HCI_CONNECTION*, uint8_t, uint8_t, const uint8_t*, uint16_t);
    void (*readyToSend)(uint8_t, uint8_t);
    void (*flushOccurred)(ZB_HCI_CONNECTION*, const uint8_t*);
};
extern const ZB_L2CAP_HCI_DATA_CALLBACKS ZB_L2CAP_HciDataCallbacks;

// --- SDP data element -----------------------------------------------------------

// Element types (SDP data element type descriptors, then the stack's own).
inline constexpr uint8_t ZB_DE_NULL = 0;
inline constexpr uint8_t ZB_DE_UINT = 1;
inline constexpr uint8_t ZB_DE_SINT = 2;
inline constexpr uint8_t ZB_DE_UUID = 3;
inline constexpr uint8_t ZB_DE_TEXT = 4;
inline constexpr uint8_t ZB_DE_BOOL = 5;
inline constexpr uint8_t ZB_DE_SEQ = 6;
inline constexpr uint8_t ZB_DE_ALT = 7;
inline constexpr uint8_t ZB_DE_URL = 8;
inline constexpr uint8_t ZB_DE_BDADDR = 9;
inline constexpr uint8_t ZB_DE_RAWBYTES = 10;

// size: bytes of the value for numbers, UUIDs (2, 4 or 16), booleans (1),
// texts, URLs, addresses (6) and raw bytes; number of elements for sequences
// and alternatives.
struct ZB_DataElement {
    uint8_t type;
    uint16_t size;
    union {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        int64_t s64;
        bool boolean;
        const uint8_t* bytes;             // 128-bit UUID, 6-byte address, raw bytes
        const char* text;                 // text and URL, not zero-terminated
        const ZB_DataElement* elements;   // sequence and alternative
    } value;
};

// Appends the element as XML-like text: indent blanks, "<", the type word
// with its size in bits where it has one, the value, "/>", a line end;
// nested elements indented further. 0, or 106 when the var-string cannot grow.
ZB_STATUS ZB_DataElement_Print(ZB_VarString* out, const ZB_DataElement* element, int indent);

// --- Dumps (stack dump) --------------------------------------------------------

void ZB_L2CAP_DumpQueues(void);
void ZB_L2CAP_DumpChannels(void);
