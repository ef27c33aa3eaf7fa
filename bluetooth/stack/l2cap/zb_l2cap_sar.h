// L2CAP receive side: the operations table HCI calls, per-connection
// reassembly of L2CAP frames from HCI ACL fragments, routing of complete
// frames by CID, reassembly buffer sizing, and the link-event callbacks that
// restart the transmit scheduler. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;

// Packet boundary flags of a received ACL packet.
inline constexpr uint8_t ZB_SAR_PB_FIRST_NON_FLUSHABLE = 0;
inline constexpr uint8_t ZB_SAR_PB_CONTINUATION = 1;
inline constexpr uint8_t ZB_SAR_PB_FIRST_FLUSHABLE = 2;
inline constexpr uint8_t ZB_SAR_PB_COMPLETE_NO_HEADER = 3; // LE audio data, CID 0x002B

inline constexpr uint16_t ZB_L2CAP_CID_LE_AUDIO = 0x002B;
inline constexpr uint16_t ZB_SAR_INITIAL_BUFFER_SIZE = 48;
inline constexpr uint16_t ZB_SAR_HEADER_SIZE = 4;

// One frame in progress per connection (and per classic ACL for broadcast).
struct ZB_SAR_BUFFER {
    uint8_t* buffer;   // payload of the frame in progress, from its first byte
    uint8_t header[4]; // basic header as received: u16 length, u16 CID (LE)
    uint16_t bufferSize;
    uint16_t received; // bytes of the frame so far, header included; 0 idle
};

// The LE record's pairingWaitQueue (created here with the record) holds
// u16 CIDs, each element a ZB_Malloc'd copy: ZB_Queue_Enqueue(queue, &cid, 2).


// The table HCI calls (ZB_L2CAP_OPS, hci/zb_hci_init.h; installed with
// ZB_HCI_RegisterL2capOps).
extern const ZB_L2CAP_OPS ZB_L2CAP_Ops;

// ---- Life cycle --------------------------------------------------------------------

// Registers the link-event callbacks and the operations table; the table's
// registration status (0, 103 HCI not initialised, 101).
ZB_STATUS ZB_Sar_Init(void);
void ZB_Sar_UnregisterLeCallbacks(void);

// HCI creates / releases a connection record. 104 when memory is short.
ZB_STATUS ZB_Sar_AllocReassemblyBuffer(ZB_HCI_CONNECTION* connection);
// LE: channels still waiting for pairing get their connect completion with 414.
void ZB_Sar_FreeReassemblyBuffer(ZB_HCI_CONNECTION* connection);

// Follows the largest incoming MTU of the connection's channels. 0, or 106
// when a larger buffer cannot be had.
ZB_STATUS ZB_Sar_SetMTU(ZB_HCI_CONNECTION* connection);

// The connection's reassembly record (broadcast: the classic ACL's broadcast
// record), or null.
ZB_SAR_BUFFER* ZB_Sar_GetReassembly(ZB_HCI_CONNECTION* connection, bool broadcast);

// ---- Receive -------------------------------------------------------------------------

void HciEvent_AclDataPacketReceived(ZB_HCI_CONNECTION* connection, uint8_t packetBoundary,
                                    uint8_t broadcast, const uint8_t* data, uint16_t length);
// One complete frame: the payload after the basic header.
void ZB_Sar_RouteFrame(ZB_HCI_CONNECTION* connection, uint16_t cid, const uint8_t* data,
                       uint16_t length);
void ZB_Sar_FlushOccurred(ZB_HCI_CONNECTION* connection);

// ---- Link events (each ends in BT_L2CAP_Queue_Resume) -----------------------------

void ZB_Sar_EncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t encrypted);
void ZB_Sar_LeSecurityChange(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted,
                             void* context);
void ZB_Sar_ModeChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t mode,
                       uint16_t interval);
void ZB_Sar_PolicyReleased(ZB_HCI_CONNECTION* connection);

// Statedump entry; prints nothing.
void ZB_Sar_Dump(void);
