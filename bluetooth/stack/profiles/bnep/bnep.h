// BNEP 1.0: Ethernet frames over L2CAP. Service registrations, a fixed
// table of connections (handles 1..7), the set-up handshake, control
// messages, extension headers and filter requests (parsed here and handed up;
// the answer is the user's), and frames with header compression. Stack
// thread, stack lock held; every call answers a ZB_STATUS.
#pragma once

#include <cstdint>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

inline constexpr uint16_t ZB_PSM_BNEP = 0x000F;
inline constexpr uint16_t ZB_PSM_BNEP_D2D = 0x100F;

inline constexpr uint16_t ZB_BNEP_MIN_MTU = 1691;
inline constexpr uint16_t ZB_BNEP_MAX_PAYLOAD = 1500;
inline constexpr uint16_t ZB_BNEP_PROTOCOL_8021Q = 0x8100;

// Packet types (low 7 bits of the first byte; bit 7 says extension headers follow).
inline constexpr uint8_t ZB_BNEP_GENERAL_ETHERNET = 0x00;
inline constexpr uint8_t ZB_BNEP_CONTROL = 0x01;
inline constexpr uint8_t ZB_BNEP_COMPRESSED = 0x02;
inline constexpr uint8_t ZB_BNEP_COMPRESSED_SOURCE_ONLY = 0x03;
inline constexpr uint8_t ZB_BNEP_COMPRESSED_DEST_ONLY = 0x04;
inline constexpr uint8_t ZB_BNEP_EXTENSION_FLAG = 0x80;

// Control types.
inline constexpr uint8_t ZB_BNEP_CONTROL_NOT_UNDERSTOOD = 0x00;
inline constexpr uint8_t ZB_BNEP_SETUP_REQUEST = 0x01;
inline constexpr uint8_t ZB_BNEP_SETUP_RESPONSE = 0x02;
inline constexpr uint8_t ZB_BNEP_FILTER_NET_TYPE_SET = 0x03;
inline constexpr uint8_t ZB_BNEP_FILTER_NET_TYPE_RESPONSE = 0x04;
inline constexpr uint8_t ZB_BNEP_FILTER_MULTICAST_SET = 0x05;
inline constexpr uint8_t ZB_BNEP_FILTER_MULTICAST_RESPONSE = 0x06;

// Response codes on the air.
inline constexpr uint16_t ZB_BNEP_RESPONSE_SUCCESS = 0x0000;
inline constexpr uint16_t ZB_BNEP_RESPONSE_INVALID_DEST = 0x0001;   // also: unsupported request
inline constexpr uint16_t ZB_BNEP_RESPONSE_INVALID_SOURCE = 0x0002; // also: invalid range
inline constexpr uint16_t ZB_BNEP_RESPONSE_INVALID_SIZE = 0x0003;   // also: too many filters
inline constexpr uint16_t ZB_BNEP_RESPONSE_NOT_ALLOWED = 0x0004;

// Connection states.
inline constexpr uint32_t ZB_BNEP_STATE_FREE = 0;
inline constexpr uint32_t ZB_BNEP_STATE_INCOMING = 1;
inline constexpr uint32_t ZB_BNEP_STATE_OUTGOING = 2;
inline constexpr uint32_t ZB_BNEP_STATE_WAIT_SETUP = 3;
inline constexpr uint32_t ZB_BNEP_STATE_INDICATED = 4;
inline constexpr uint32_t ZB_BNEP_STATE_POLICY = 5;
inline constexpr uint32_t ZB_BNEP_STATE_WAIT_RESPONSE = 6;
inline constexpr uint32_t ZB_BNEP_STATE_OPEN = 7;
inline constexpr uint32_t ZB_BNEP_STATE_PEER_CLOSED = 8;
inline constexpr uint32_t ZB_BNEP_STATE_CLOSING = 9;

// Module configuration (stack configuration record 7).
struct BNEP_CONFIG {
    uint16_t maxRegistrations;
    uint16_t maxConnections;
    uint16_t setupResponseTimeout; // 100 ms units, 10..300
    uint16_t reserved;             // checked like the time-out, never read
};

// A net type range (host order) and a multicast address range (addresses
// most significant byte first); both bounds included.
struct BNEP_NET_TYPE_RANGE {
    uint16_t start;
    uint16_t end;
};
struct BNEP_MULTICAST_RANGE {
    uint8_t start[6];
    uint8_t end[6];
};

// What BNEP hands to L2CAP for a channel and to the policy manager when a
// connection is accepted: the same service named in both forms. L2CAP's
// 32-bit form cannot carry a 128-bit UUID; such a policy names BNEP itself
// there and the full service at acceptance.
struct ZB_BNEP_SECURITY_POLICY {
    ZB_L2CAP_SECURITY_REQUIREMENT channel;
    ZB_POLICYMGR_CHANNEL_POLICY connection;
};
// The policy naming a 16-bit service UUID (requirement byte 3, kind 4).
const ZB_BNEP_SECURITY_POLICY* ZB_BNEP_ServicePolicy(uint16_t uuid);
// The policy naming the 128-bit device-to-device service "D2D" (kind 0x10).
const ZB_BNEP_SECURITY_POLICY* ZB_BNEP_D2DPolicy(void);

typedef void (*ZB_BNEP_CONNECT_IND)(uint16_t handle, const uint8_t* address, uint16_t localUuid,
                                    uint16_t remoteUuid);
typedef void (*ZB_BNEP_CONNECT_CFM)(uint16_t handle, const uint8_t* address, ZB_STATUS status);
typedef void (*ZB_BNEP_WRITE_CFM)(uint16_t handle, ZB_STATUS status);

// Given with ZB_BNEP_Connect and ZB_BNEP_Accept; the first two are required.
// Received data is valid only during the call.
struct ZB_BNEP_CALLBACKS {
    void (*disconnectInd)(uint16_t handle, ZB_STATUS reason);
    void (*dataInd)(uint16_t handle, const uint8_t* destination, const uint8_t* source, uint16_t protocol,
                    const uint8_t* extensions, uint16_t extensionLength, const uint8_t* payload,
                    uint16_t payloadLength);
    void (*netFilterInd)(uint16_t handle, const BNEP_NET_TYPE_RANGE* ranges, uint16_t count);
    void (*multicastFilterInd)(uint16_t handle, const BNEP_MULTICAST_RANGE* ranges, uint16_t count);
};

ZB_STATUS ZB_BNEP_Register(uint16_t psm, uint16_t serviceUuid, ZB_BNEP_CONNECT_IND connectInd);
ZB_STATUS ZB_BNEP_Deregister(uint16_t psm, uint16_t serviceUuid);
// The handle comes with the connect confirmation.
ZB_STATUS ZB_BNEP_Connect(uint16_t psm, ZB_BNEP_CONNECT_CFM connectCfm, const ZB_BNEP_CALLBACKS* callbacks,
                          const uint8_t* address, uint16_t localUuid, uint16_t remoteUuid,
                          const ZB_BNEP_SECURITY_POLICY* policy);
ZB_STATUS ZB_BNEP_Accept(uint16_t handle, ZB_BNEP_CONNECT_CFM connectCfm, const ZB_BNEP_CALLBACKS* callbacks,
                         uint8_t accept, const ZB_BNEP_SECURITY_POLICY* policy);
ZB_STATUS ZB_BNEP_Disconnect(uint16_t handle);
// The payload and the extension headers are referenced until the write
// confirmation; exactly one confirmation follows every accepted frame.
ZB_STATUS ZB_BNEP_Write(ZB_BNEP_WRITE_CFM writeCfm, uint16_t handle, const uint8_t* destination,
                        const uint8_t* source, uint16_t protocol, const uint8_t* extensions,
                        uint16_t extensionLength, const uint8_t* payload, uint16_t payloadLength);
// Status 0 sends code 0; 2021..2024 (net type) and 2031..2034 (multicast)
// send status minus the base.
ZB_STATUS ZB_BNEP_SendNetFilterResponse(uint16_t handle, ZB_STATUS status);
ZB_STATUS ZB_BNEP_SendMulticastFilterResponse(uint16_t handle, ZB_STATUS status);

// A record's state (0 for an unknown handle), for the profile and tests.
uint32_t ZB_BNEP_GetState(uint16_t handle);
// Frees every record and registration without callbacks (stack
// termination, and tests between runs).
void ZB_BNEP_Shutdown(void);
