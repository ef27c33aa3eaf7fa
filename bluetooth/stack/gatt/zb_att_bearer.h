// The ATT bearer: one record per link carrying the attribute protocol (LE
// fixed channel 0x0004, or a classic channel on PSM 0x001F), the client's
// requests with their response matching (one outstanding per link, 30 s
// time-out), the receive dispatch of every ATT PDU, the one write pipeline
// all links share, the MTU and the automatic security a refused request
// starts. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_MBUF;
struct LE_ATT_DB_LINK;

inline constexpr uint16_t LE_ATT_DEFAULT_MTU = 23;
inline constexpr uint16_t LE_ATT_MAX_MTU = 527;
inline constexpr uint16_t LE_ATT_CID = 0x0004;

// ATT opcodes.
inline constexpr uint8_t ATT_ERROR_RSP = 0x01;
inline constexpr uint8_t ATT_EXCHANGE_MTU_REQ = 0x02;
inline constexpr uint8_t ATT_EXCHANGE_MTU_RSP = 0x03;
inline constexpr uint8_t ATT_FIND_INFO_REQ = 0x04;
inline constexpr uint8_t ATT_FIND_INFO_RSP = 0x05;
inline constexpr uint8_t ATT_FIND_BY_TYPE_VALUE_REQ = 0x06;
inline constexpr uint8_t ATT_FIND_BY_TYPE_VALUE_RSP = 0x07;
inline constexpr uint8_t ATT_READ_BY_TYPE_REQ = 0x08;
inline constexpr uint8_t ATT_READ_BY_TYPE_RSP = 0x09;
inline constexpr uint8_t ATT_READ_REQ = 0x0A;
inline constexpr uint8_t ATT_READ_RSP = 0x0B;
inline constexpr uint8_t ATT_READ_BLOB_REQ = 0x0C;
inline constexpr uint8_t ATT_READ_BLOB_RSP = 0x0D;
inline constexpr uint8_t ATT_READ_MULTIPLE_REQ = 0x0E;
inline constexpr uint8_t ATT_READ_MULTIPLE_RSP = 0x0F;
inline constexpr uint8_t ATT_READ_BY_GROUP_TYPE_REQ = 0x10;
inline constexpr uint8_t ATT_READ_BY_GROUP_TYPE_RSP = 0x11;
inline constexpr uint8_t ATT_WRITE_REQ = 0x12;
inline constexpr uint8_t ATT_WRITE_RSP = 0x13;
inline constexpr uint8_t ATT_PREPARE_WRITE_REQ = 0x16;
inline constexpr uint8_t ATT_PREPARE_WRITE_RSP = 0x17;
inline constexpr uint8_t ATT_EXECUTE_WRITE_REQ = 0x18;
inline constexpr uint8_t ATT_EXECUTE_WRITE_RSP = 0x19;
inline constexpr uint8_t ATT_HANDLE_VALUE_NTF = 0x1B;
inline constexpr uint8_t ATT_HANDLE_VALUE_IND = 0x1D;
inline constexpr uint8_t ATT_HANDLE_VALUE_CFM = 0x1E;
inline constexpr uint8_t ATT_WRITE_CMD = 0x52;
inline constexpr uint8_t ATT_SIGNED_WRITE_CMD = 0xD2;

// ATT error codes and the internal result codes beside them.
inline constexpr uint8_t ATT_ERR_INVALID_HANDLE = 0x01;
inline constexpr uint8_t ATT_ERR_READ_NOT_PERMITTED = 0x02;
inline constexpr uint8_t ATT_ERR_WRITE_NOT_PERMITTED = 0x03;
inline constexpr uint8_t ATT_ERR_INVALID_PDU = 0x04;
inline constexpr uint8_t ATT_ERR_INSUFFICIENT_AUTHENTICATION = 0x05;
inline constexpr uint8_t ATT_ERR_REQUEST_NOT_SUPPORTED = 0x06;
inline constexpr uint8_t ATT_ERR_INVALID_OFFSET = 0x07;
inline constexpr uint8_t ATT_ERR_INSUFFICIENT_AUTHORIZATION = 0x08;
inline constexpr uint8_t ATT_ERR_PREPARE_QUEUE_FULL = 0x09;
inline constexpr uint8_t ATT_ERR_ATTRIBUTE_NOT_FOUND = 0x0A;
inline constexpr uint8_t ATT_ERR_ATTRIBUTE_NOT_LONG = 0x0B;
inline constexpr uint8_t ATT_ERR_INSUFFICIENT_KEY_SIZE = 0x0C;
inline constexpr uint8_t ATT_ERR_INVALID_VALUE_LENGTH = 0x0D;
inline constexpr uint8_t ATT_ERR_UNLIKELY = 0x0E;
inline constexpr uint8_t ATT_ERR_INSUFFICIENT_ENCRYPTION = 0x0F;
inline constexpr uint8_t ATT_ERR_UNSUPPORTED_GROUP_TYPE = 0x10;
inline constexpr uint8_t ATT_ERR_INSUFFICIENT_RESOURCES = 0x11;
inline constexpr uint8_t ATT_RESULT_PENDING = 0xF0;
inline constexpr uint8_t ATT_RESULT_TIMEOUT = 0xF1;
inline constexpr uint8_t ATT_RESULT_FULL = 0xF3;

// The bearer's own completion codes for malformed responses.
inline constexpr uint8_t ATT_BAD_MTU_RSP = 0xA5;
inline constexpr uint8_t ATT_SHORT_FIND_INFO_RSP = 0xA6;
inline constexpr uint8_t ATT_BAD_FIND_INFO_RSP = 0xA7;
inline constexpr uint8_t ATT_SHORT_READ_BY_TYPE_RSP = 0xA8;
inline constexpr uint8_t ATT_BAD_READ_BY_TYPE_RSP = 0xA9;
inline constexpr uint8_t ATT_SHORT_READ_BY_GROUP_RSP = 0xAA;
inline constexpr uint8_t ATT_BAD_READ_BY_GROUP_RSP = 0xAB;
inline constexpr uint8_t ATT_SHORT_PREPARE_WRITE_RSP = 0xAC;
inline constexpr uint8_t ATT_BAD_FIND_BY_TYPE_RSP = 0xE1;

struct LE_ATT_BEARER;

// Completion shapes of the client requests; arrays and values live only
// during the call, and are none with a count of 0 on an error.
struct LE_ATT_HANDLE_UUID {
    uint16_t handle;
    ZB_UUID uuid;
};
struct LE_ATT_HANDLE_VALUE {
    uint16_t handle;
    const uint8_t* value;
};
struct LE_ATT_GROUP_VALUE {
    uint16_t handle;
    uint16_t endHandle;
    const uint8_t* value;
};
using LE_ATT_MTU_CB = void (*)(LE_ATT_BEARER* bearer, uint8_t code, uint16_t mtu, void* context);
using LE_ATT_FIND_INFO_CB = void (*)(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_UUID* entries,
                                     uint16_t count, void* context);
// payload: {found handle, group end handle} pairs, little-endian.
using LE_ATT_FIND_BY_TYPE_CB = void (*)(LE_ATT_BEARER* bearer, uint8_t code, const uint8_t* payload,
                                        uint16_t pairs, void* context);
using LE_ATT_READ_BY_TYPE_CB = void (*)(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_HANDLE_VALUE* entries,
                                        uint16_t count, uint8_t entryLength, void* context);
using LE_ATT_READ_BY_GROUP_CB = void (*)(LE_ATT_BEARER* bearer, uint8_t code, const LE_ATT_GROUP_VALUE* entries,
                                         uint16_t count, uint8_t entryLength, void* context);
using LE_ATT_READ_CB = void (*)(LE_ATT_BEARER* bearer, uint8_t code, const uint8_t* value, uint16_t length,
                                void* context);
using LE_ATT_WRITE_CB = void (*)(LE_ATT_BEARER* bearer, uint8_t code, void* context);
using LE_ATT_PREPARE_CB = void (*)(LE_ATT_BEARER* bearer, uint8_t code, uint16_t handle, uint16_t offset,
                                   const uint8_t* value, uint16_t length, void* context);

// One per link, in creation order.
struct LE_ATT_BEARER {
    LE_ATT_BEARER* prev;
    LE_ATT_BEARER* next;
    ZB_HCI_CONNECTION* connection; // unset on an outgoing classic bearer until its channel is confirmed
    uint8_t address[6];
    uint8_t addressType;           // LE only
    uint16_t cid;                  // classic only
    uint16_t mtu;
    void* pendingCompletion;       // one of the completion shapes above, as the pending opcode says
    void* pendingContext;
    uint8_t* pendingPdu;
    uint16_t pendingLength;
    uint8_t expectsResponse;
    ZB_DispatchHandle timeout;
    uint8_t waitingForSecurity;
    uint8_t securitySeen;
    uint8_t initiator;
    LE_ATT_DB_LINK* dbLink;
    uint8_t classic;               // 1 for a bearer on a classic channel
};

struct LE_ATT_CALLBACKS {
    void (*bearerCreated)(ZB_HCI_CONNECTION* connection, LE_ATT_BEARER* bearer, ZB_STATUS status);
    void (*bearerDisconnected)(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
    void (*bearerReady)(ZB_HCI_CONNECTION* connection, uint8_t initiator, uint16_t mtu, ZB_STATUS status);
    void (*bearerRemoved)(LE_ATT_BEARER* bearer);
};

using LE_ATT_NOTIFICATION_HANDLER = void (*)(ZB_HCI_CONNECTION* connection, uint16_t handle, const uint8_t* value,
                                             uint16_t length, void* context);
using LE_ATT_FLOW_CB = void (*)(void);

// ---- Set-up and registration ------------------------------------------------------------

ZB_STATUS LE_ATT_Init(void);
void LE_ATT_Terminate(void);
ZB_STATUS LE_ATT_RegisterCallbacks(const LE_ATT_CALLBACKS* callbacks);
void LE_ATT_UnregisterCallbacks(void);
ZB_STATUS LE_ATT_RegisterNotificationHandler(LE_ATT_NOTIFICATION_HANDLER handler, void* context);
void LE_ATT_UnregisterNotificationHandler(LE_ATT_NOTIFICATION_HANDLER handler);
// The callback runs when no write without response waits any more.
ZB_STATUS LE_ATT_RegisterFlowCallback(LE_ATT_FLOW_CB callback);
void LE_ATT_UnregisterFlowCallback(void);
void LE_ATT_SetMtuOverride(uint16_t mtu);
uint16_t LE_ATT_GetMtuOverride(void);

// ---- Bearers ------------------------------------------------------------------------------

LE_ATT_BEARER* LE_ATT_CreateLeBearer(ZB_HCI_CONNECTION* connection, uint8_t initiator);
LE_ATT_BEARER* LE_ATT_CreateClassicBearer(const uint8_t* address, uint8_t initiator);
LE_ATT_BEARER* LE_ATT_InitBearer(LE_ATT_BEARER* bearer, ZB_HCI_CONNECTION* connection, uint16_t mtu);
LE_ATT_BEARER* LE_ATT_FindBearerByAddress(const uint8_t* address);
LE_ATT_BEARER* LE_ATT_FindBearerByConnection(const ZB_HCI_CONNECTION* connection);
// Classic bearers only; none for CID 0.
LE_ATT_BEARER* LE_ATT_FindBearerByCid(uint16_t cid);
LE_ATT_BEARER* LE_ATT_FindClassicBearerByAddress(const uint8_t* address);
uint16_t LE_ATT_GetMtu(const LE_ATT_BEARER* bearer);
void LE_ATT_SetMtu(LE_ATT_BEARER* bearer, uint16_t mtu);
LE_ATT_DB_LINK* LE_ATT_GetDbLink(const LE_ATT_BEARER* bearer);
ZB_STATUS _LE_ATT_RemoveATTSession(LE_ATT_BEARER* bearer);
ZB_STATUS LE_ATT_RemoveBearerForConnection(ZB_HCI_CONNECTION* connection);
// How many bearers exist (dumps, tests).
uint32_t LE_ATT_CountBearers(void);

// ---- Client requests (one outstanding per bearer) --------------------------------------

ZB_STATUS LE_ATT_SendExchangeMtuReq(LE_ATT_BEARER* bearer, LE_ATT_MTU_CB completion, uint16_t mtu, void* context);
ZB_STATUS LE_ATT_SendFindInfoReq(LE_ATT_BEARER* bearer, LE_ATT_FIND_INFO_CB completion, uint16_t start,
                                 uint16_t end, void* context);
ZB_STATUS LE_ATT_SendFindByTypeValueReq(LE_ATT_BEARER* bearer, LE_ATT_FIND_BY_TYPE_CB completion, uint16_t start,
                                        uint16_t end, uint16_t type, const uint8_t* value, uint16_t length,
                                        void* context);
ZB_STATUS LE_ATT_SendReadByTypeReq(LE_ATT_BEARER* bearer, LE_ATT_READ_BY_TYPE_CB completion, uint8_t opcode,
                                   uint16_t start, uint16_t end, const ZB_UUID* type, void* context);
ZB_STATUS LE_ATT_SendReadByGroupTypeReq(LE_ATT_BEARER* bearer, LE_ATT_READ_BY_GROUP_CB completion, uint8_t opcode,
                                        uint16_t start, uint16_t end, const ZB_UUID* type, void* context);
ZB_STATUS LE_ATT_SendReadReq(LE_ATT_BEARER* bearer, LE_ATT_READ_CB completion, uint16_t handle, void* context);
ZB_STATUS LE_ATT_SendReadBlobReq(LE_ATT_BEARER* bearer, LE_ATT_READ_CB completion, uint16_t handle,
                                 uint16_t offset, void* context);
// opcode 0x12 (Write Request) or 0x52 (Write Command); a Write Request
// expects its response only when a completion is given.
ZB_STATUS LE_ATT_SendWriteReq(LE_ATT_BEARER* bearer, LE_ATT_WRITE_CB completion, uint8_t opcode, uint16_t handle,
                              const uint8_t* value, uint16_t length, void* context);
ZB_STATUS LE_ATT_SendPrepareWriteReq(LE_ATT_BEARER* bearer, LE_ATT_PREPARE_CB completion, uint16_t handle,
                                     uint16_t offset, const uint8_t* value, uint16_t length, void* context);
ZB_STATUS LE_ATT_SendExecuteWriteReq(LE_ATT_BEARER* bearer, LE_ATT_WRITE_CB completion, uint8_t flags,
                                     void* context);

// ---- Transmission and reception ----------------------------------------------------------

ZB_STATUS LE_ATT_SendMBUF(ZB_HCI_CONNECTION* connection, ZB_MBUF* mbuf, bool reliable, bool* idle);
ZB_STATUS LE_ATT_SendPDU(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length, bool* idle);
ZB_STATUS LE_ATT_SendRequest(LE_ATT_BEARER* bearer);
void LE_ATT_ReceiveData(ZB_HCI_CONNECTION* connection, const uint8_t* pdu, uint16_t length);
void LE_ATT_WriteCfm(void);
uint16_t LE_ATT_CalculateMtu(ZB_HCI_CONNECTION* connection);
// Whether a write is in flight and how many unreliable writes wait (tests, dumps).
bool LE_ATT_WriteInFlight(void);
int32_t LE_ATT_QueuedUnreliableWrites(void);

// ---- Link events -------------------------------------------------------------------------

void LE_ATT_ConnectionComplete(const uint8_t* typedAddr, ZB_HCI_CONNECTION* connection, ZB_STATUS status);
void LE_ATT_Disconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
void LE_ATT_LinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status);
// The LE security manager's pairing outcome for a link (its state-change set).
void LE_ATT_SecurityStateChanged(ZB_HCI_CONNECTION* connection, ZB_STATUS status, void* context);
void LE_ATT_NotifyBearerCreated(ZB_HCI_CONNECTION* connection, LE_ATT_BEARER* bearer, ZB_STATUS status);
void LE_ATT_NotifyBearerReady(ZB_HCI_CONNECTION* connection, uint8_t initiator, uint16_t mtu, ZB_STATUS status);
void LE_ATT_NotifyBearerDisconnected(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
