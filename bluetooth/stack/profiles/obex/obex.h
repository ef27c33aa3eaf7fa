// OBEX for the stack's object-exchange profiles: the packet layer shared by
// both roles (headers in memory, packets built into buffer chains with long
// bodies split across packets, reassembly of received packets, header-list
// parsing, the status / response-code mappings and the digests of OBEX
// authentication), the OBEX server over RFCOMM server channels, and the
// OBEX client. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

struct ZB_MBUF;

// ---- Headers -------------------------------------------------------------------------------

// Header ids the stack reads or writes itself; the top two bits of an id
// give its encoding.
inline constexpr uint8_t ZB_OBEX_HDR_NAME = 0x01;
inline constexpr uint8_t ZB_OBEX_HDR_TYPE = 0x42;
inline constexpr uint8_t ZB_OBEX_HDR_TARGET = 0x46;
inline constexpr uint8_t ZB_OBEX_HDR_BODY = 0x48;
inline constexpr uint8_t ZB_OBEX_HDR_END_OF_BODY = 0x49;
inline constexpr uint8_t ZB_OBEX_HDR_WHO = 0x4A;
inline constexpr uint8_t ZB_OBEX_HDR_APP_PARAMS = 0x4C;
inline constexpr uint8_t ZB_OBEX_HDR_AUTH_CHALLENGE = 0x4D;
inline constexpr uint8_t ZB_OBEX_HDR_AUTH_RESPONSE = 0x4E;
inline constexpr uint8_t ZB_OBEX_HDR_CONNECTION_ID = 0xCB;

inline constexpr uint8_t ZB_OBEX_ENC_MASK = 0xC0;
inline constexpr uint8_t ZB_OBEX_ENC_TEXT = 0x00;
inline constexpr uint8_t ZB_OBEX_ENC_BYTES = 0x40;
inline constexpr uint8_t ZB_OBEX_ENC_BYTE = 0x80;
inline constexpr uint8_t ZB_OBEX_ENC_FOUR = 0xC0;

// Opcodes and response codes.
inline constexpr uint8_t ZB_OBEX_OP_CONNECT = 0x80;
inline constexpr uint8_t ZB_OBEX_OP_DISCONNECT = 0x81;
inline constexpr uint8_t ZB_OBEX_OP_PUT = 0x02;
inline constexpr uint8_t ZB_OBEX_OP_GET = 0x03;
inline constexpr uint8_t ZB_OBEX_OP_SETPATH = 0x85;
inline constexpr uint8_t ZB_OBEX_OP_ABORT = 0xFF;
inline constexpr uint8_t ZB_OBEX_FINAL = 0x80;
inline constexpr uint8_t ZB_OBEX_RSP_CONTINUE = 0x90;
inline constexpr uint8_t ZB_OBEX_RSP_SUCCESS = 0xA0;
inline constexpr uint8_t ZB_OBEX_RSP_UNAUTHORIZED = 0xC1;
inline constexpr uint8_t ZB_OBEX_VERSION = 0x10;

// One header in memory. Text is 16-bit characters in host order, the count
// including the terminating NUL; four-byte values are in host order.
struct ZB_OBEX_HEADER {
    uint8_t id;
    union {
        uint8_t byte;
        uint32_t four;
        struct {
            uint16_t len;
            const uint8_t* data;
        } bytes;
        struct {
            uint16_t count;
            const uint16_t* chars;
        } text;
    } value;
};

// A parsed list owns its array (ZB_OBEXCOMMON_FreeHeaderList); the values
// point into the receive buffer and last until the next packet arrives.
struct ZB_OBEX_HEADER_LIST {
    ZB_OBEX_HEADER* headers;
    uint8_t count;
};

// ---- Connection state of the packet layer -------------------------------------------------------

inline constexpr uint32_t ZB_OBEX_TRANSPORT_RFCOMM = 0;
inline constexpr uint32_t ZB_OBEX_TRANSPORT_L2CAP = 1;

inline constexpr uint32_t ZB_OBEX_REASSEMBLY_IDLE = 0;
inline constexpr uint32_t ZB_OBEX_REASSEMBLY_RECEIVING = 1;
inline constexpr uint32_t ZB_OBEX_REASSEMBLY_COMPLETE = 2;

inline constexpr uint16_t ZB_OBEX_MIN_PACKET = 200; // the peer's limit before CONNECT
inline constexpr uint8_t ZB_OBEX_PASSWORD_MAX = 16;
inline constexpr uint8_t ZB_OBEX_USERID_MAX = 20;

struct ZB_OBEX_AUTH {
    uint8_t password[ZB_OBEX_PASSWORD_MAX];
    uint8_t passwordLength;
    uint8_t userId[ZB_OBEX_USERID_MAX];
    uint8_t userIdLength;
    uint8_t receivedUserId[ZB_OBEX_USERID_MAX];
    uint8_t receivedUserIdLength;
    uint8_t userIdRequired;
    uint8_t userIdRequested;
    uint8_t peerNonce[16];
    uint8_t receivedDigest[16];
    uint8_t ourNonce[16];
    uint8_t responseHeader[2 + 16 + 2 + ZB_OBEX_USERID_MAX];
    uint8_t challengeHeader[2 + 16 + 3];
};

struct ZB_OBEX_COMMON {
    uint16_t linkHandle;   // RFCOMM link handle or L2CAP channel id
    uint32_t transport;    // ZB_OBEX_TRANSPORT_*
    uint8_t* rcvBuffer;    // maxRecvPktLen bytes, owned by the connection
    ZB_ByteStream rcvPacket;
    uint32_t reassembly;   // ZB_OBEX_REASSEMBLY_*
    ZB_MBUF* packetInTransit;
    uint8_t packetHanded;  // the link holds the packet in transit until it completes
    uint8_t bareInFlight;  // bare answers the link has not completed yet
    uint8_t packetHeader[8];
    uint8_t authInUse;
    uint8_t readOnly;
    ZB_OBEX_AUTH* auth;    // allocated on demand
    uint16_t frameSize;
    uint16_t maxRecvPktLen;
    uint16_t maxSendLen;
    uint8_t code;
    ZB_OBEX_HEADER pendingBody; // id 0: none
};

// ---- Packet layer ------------------------------------------------------------------------------

// Wire length of one header; 0 when it cannot be encoded.
uint32_t ZB_OBEXCOMMON_HeaderLength(const ZB_OBEX_HEADER* header);
// Starts a packet: the code, no packet in transit, no pending body, and a
// write stream over the packet-header bytes at position 3; the caller
// writes the fixed fields of CONNECT or SETPATH next.
void ZB_OBEXCOMMON_InitPacketHeader(ZB_OBEX_COMMON* common, uint8_t code, ZB_ByteStream* stream);
// Builds the packet (n headers, then the list's) as the packet in transit:
// 0, 106, 101 or 1737.
ZB_STATUS ZB_OBEXCOMMON_MarshalPacket(ZB_OBEX_COMMON* common, ZB_ByteStream* stream, const ZB_OBEX_HEADER* headers,
                                      uint8_t n, const ZB_OBEX_HEADER_LIST* list);
// Appends one header, splitting a body that does not fit (the rest becomes
// the pending body); `length` is the packet's running length.
ZB_STATUS ZB_OBEXCOMMON_MarshalHeader(ZB_OBEX_COMMON* common, ZB_MBUF* mbuf, const ZB_OBEX_HEADER* header,
                                      uint16_t* length);
// The next packet of a split body, with the stored code.
ZB_STATUS ZB_OBEXCOMMON_MarshalBodySegment(ZB_OBEX_COMMON* common);
// A bare three-byte packet (code, 0x00, 0x03) on the link; counted in
// bareInFlight until the link completes it.
ZB_STATUS ZB_OBEXCOMMON_SendSimple(ZB_OBEX_COMMON* common, uint8_t code);
// Told (with the link handle) when a bare packet's write has completed;
// one hook for each role (0 server, 1 client).
typedef void (*ZB_OBEX_BARE_DONE_CB)(uint16_t linkHandle, uint32_t transport);
void ZB_OBEXCOMMON_SetBareDoneHook(int role, ZB_OBEX_BARE_DONE_CB hook);
// Adds one received chunk: 0 while incomplete and when just completed
// (reassembly then reads COMPLETE), 1737 or 1720 otherwise.
ZB_STATUS ZB_OBEXCOMMON_ReassemblePacket(ZB_OBEX_COMMON* common, const uint8_t* data, uint16_t length);
// Every header from the stream's read position to its end: 0, 1720 or 106.
ZB_STATUS ZB_OBEXCOMMON_ParseHeaderList(ZB_OBEX_HEADER_LIST* list, ZB_ByteStream* stream);
void ZB_OBEXCOMMON_FreeHeaderList(ZB_OBEX_HEADER_LIST* list);
const ZB_OBEX_HEADER* ZB_OBEXCOMMON_FindHeader(const ZB_OBEX_HEADER_LIST* list, uint8_t id);
// Frees the packet in transit, the receive buffer and the authentication
// record of a connection.
void ZB_OBEXCOMMON_Release(ZB_OBEX_COMMON* common);

ZB_OBEX_HEADER ZB_OBEX_ByteHeader(uint8_t id, uint8_t value);
ZB_OBEX_HEADER ZB_OBEX_FourHeader(uint8_t id, uint32_t value);
ZB_OBEX_HEADER ZB_OBEX_BytesHeader(uint8_t id, const void* data, uint16_t length);
ZB_OBEX_HEADER ZB_OBEX_TextHeader(uint8_t id, const uint16_t* chars, uint16_t count);

uint8_t ZB_OBEXSRV_StatusToResponse(ZB_STATUS status);
ZB_STATUS ZB_OBEXCLI_ResponseToStatus(uint8_t code, ZB_STATUS failure);

// Application parameters and the authentication headers are tag-length-value
// triplets (one byte each of tag and length). The triplet at *at: 1 with it
// (*at moved past it), 0 at the value's end, -1 when it runs past `n`.
int ZB_OBEX_NextTriplet(const uint8_t* p, uint16_t n, uint32_t* at, uint8_t* tag, uint8_t* length, const uint8_t** value);

// ---- Authentication ----------------------------------------------------------------------------

// The record of a connection, allocated zero-filled when missing; null when
// memory is short.
ZB_OBEX_AUTH* ZB_OBEXAUTH_Get(ZB_OBEX_COMMON* common);
void ZB_OBEXAUTH_Reset(ZB_OBEX_COMMON* common);
ZB_STATUS ZB_OBEXAUTH_SetCredentials(ZB_OBEX_AUTH* auth, const uint8_t* userId, uint8_t userIdLength,
                                     const char* password);
ZB_STATUS ZB_OBEXAUTH_ParseChallenge(ZB_OBEX_COMMON* common, const ZB_OBEX_HEADER* header);
ZB_STATUS ZB_OBEXAUTH_ParseResponse(ZB_OBEX_COMMON* common, const ZB_OBEX_HEADER* header);
ZB_STATUS ZB_OBEXAUTH_BuildChallenge(const char* privateText, ZB_OBEX_COMMON* common, ZB_OBEX_HEADER* header);
ZB_STATUS ZB_OBEXAUTH_BuildResponse(ZB_OBEX_COMMON* common, ZB_OBEX_HEADER* header);
ZB_STATUS ZB_OBEXAUTH_VerifyResponse(ZB_OBEX_COMMON* common);

// ---- The links below -----------------------------------------------------------------------------
// RFCOMM and L2CAP as the server and the client reach them; tests replace
// the table with a scripted link.
struct ZB_OBEX_LINK_OPS {
    ZB_STATUS (*registerServer)(ZB_RFCOMM_CONNECT_IND_CB connectInd, const ZB_RFCOMM_INDICATIONS* indications,
                                uint16_t frameSize, uint32_t bufferSize, uint8_t* serverChannel,
                                const ZB_RFCOMM_POLICY* policy);
    ZB_STATUS (*deregisterServer)(uint8_t serverChannel);
    ZB_STATUS (*accept)(ZB_RFCOMM_CONNECT_CFM_CB connectConfirm, uint16_t handle, bool accept);
    ZB_STATUS (*connect)(ZB_RFCOMM_CONNECT_CFM_CB connectConfirm, const ZB_RFCOMM_INDICATIONS* indications,
                         const uint8_t* address, uint8_t serverChannel, uint16_t frameSize, uint32_t bufferSize,
                         uint16_t* handle, const ZB_RFCOMM_POLICY* policy);
    ZB_STATUS (*setContext)(uint16_t handle, void* context);
    ZB_STATUS (*disconnect)(uint16_t handle);
    ZB_STATUS (*write)(ZB_RFCOMM_WRITE_COMPLETE_CB writeComplete, uint16_t handle, ZB_MBUF* buffer);
    // A bare response: `data` (3 bytes, ZB_Malloc'd) is freed by the completion.
    ZB_STATUS (*writeBytes)(ZB_RFCOMM_WRITE_BUFFER_CB writeComplete, uint16_t handle, const uint8_t* data,
                            uint16_t length);
    ZB_STATUS (*l2capWrite)(uint16_t cid, ZB_MBUF* buffer);
    ZB_STATUS (*l2capDisconnect)(uint16_t cid);
};
// Null restores RFCOMM and L2CAP.
void ZB_OBEX_SetLinkOpsForTesting(const ZB_OBEX_LINK_OPS* ops);
const ZB_OBEX_LINK_OPS* ZB_OBEX_Link(void);

// ---- Service records -------------------------------------------------------------------------

// The record of an OBEX server on an RFCOMM channel: ServiceClassIDList
// {class}, ProtocolDescriptorList {{L2CAP}, {RFCOMM, channel}, {OBEX}},
// BluetoothProfileDescriptorList {{profile, version}}, then the profile's
// own attributes. The record is registered from `attributes`, which
// refer to the record itself: it must stay where it is while registered.
struct ZB_OBEX_SERVICE_RECORD {
    ZB_DataElement classes[1];
    ZB_DataElement l2cap[1];
    ZB_DataElement rfcomm[2];
    ZB_DataElement obex[1];
    ZB_DataElement protocols[3];
    ZB_DataElement profile[2];
    ZB_DataElement profiles[1];
    ZB_SDPDB_ATTRIBUTE attributes[6];
    uint16_t count;
};
void ZB_OBEX_InitServiceRecord(ZB_OBEX_SERVICE_RECORD* record, uint16_t serviceClass, uint8_t channel, uint16_t profile,
                               uint16_t version);
// One more attribute, an unsigned 8-bit value; 104 when the record is full.
ZB_STATUS ZB_OBEX_AddRecordByte(ZB_OBEX_SERVICE_RECORD* record, uint16_t id, uint8_t value);

// ---- OBEX server -------------------------------------------------------------------------------

inline constexpr int ZB_OBEXSRV_MAX_CONNECTIONS = 16;

inline constexpr uint32_t ZB_OBEXSRV_AUTH_NONE = 0;
inline constexpr uint32_t ZB_OBEXSRV_AUTH_PASSWORD = 1;
inline constexpr uint32_t ZB_OBEXSRV_AUTH_PASSWORD_USERID = 2;

// Indications to the application (slots 3 to 5 may be empty).
struct ZB_OBEXSRV_CALLBACKS {
    void (*connectInd)(uint16_t handle, bool authRequested, const uint8_t* userId, uint8_t userIdLength);
    void (*disconnectInd)(uint16_t handle);
    ZB_STATUS (*getInd)(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status);
    ZB_STATUS (*putInd)(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status);
    // name: the folder's characters (count without the NUL), null for none.
    ZB_STATUS (*setPathInd)(uint16_t handle, const uint16_t* name, uint16_t count, bool backUp, bool create);
};

struct ZB_OBEXSRV_TARGET {
    uint16_t length;
    const uint8_t* bytes;
    const ZB_OBEXSRV_CALLBACKS* callbacks;
    uint32_t authMode;
    ZB_OBEXSRV_TARGET* next;
};

// Server states.
enum : uint32_t {
    ZB_OBEXSRV_IDLE = 0,
    ZB_OBEXSRV_LINK_ACCEPTED = 1,
    ZB_OBEXSRV_LINK_UP = 2,
    ZB_OBEXSRV_CONNECT_INDICATED = 3,
    ZB_OBEXSRV_CONNECT_SENDING = 4,
    ZB_OBEXSRV_CONNECTED = 5,
    ZB_OBEXSRV_GET_WAITING = 6,
    ZB_OBEXSRV_GET_FINAL = 7,
    ZB_OBEXSRV_PUT = 8,
    ZB_OBEXSRV_PUT_FINAL = 9,
    ZB_OBEXSRV_SETPATH = 10,
    ZB_OBEXSRV_DISCONNECTED = 11,
};

// One registration and its current connection.
struct ZB_OBEXSRV_CONTEXT {
    ZB_OBEX_COMMON common;
    uint8_t connectionIdInUse;
    ZB_OBEXSRV_TARGET target;
    ZB_OBEXSRV_TARGET* matched;
    ZB_DispatchHandle connectTimer;
    uint8_t authAttempts;
    uint8_t serverChannel;
    uint8_t forcedDisconnect;
    uint8_t serverChallenges;
    uint8_t clientChallenged;
    uint8_t connectIndicated;
    uint32_t state;
    uint8_t clientAddress[6];
    uint16_t handle;
    uint32_t connectionId;
    uint8_t requestWaiting; // a complete request waits for the write in transit
};

// Null for a free slot; the handle is the slot index.
extern ZB_OBEXSRV_CONTEXT* ZB_OBEXSRV_ConnectionSlots[ZB_OBEXSRV_MAX_CONNECTIONS];

ZB_STATUS ZB_OBEXSRV_RegisterServer(const uint8_t* target, uint16_t targetLength, const ZB_OBEXSRV_CALLBACKS* callbacks,
                                    uint32_t authMode, uint8_t* serverChannel, const ZB_RFCOMM_POLICY* policy);
ZB_STATUS ZB_OBEXSRV_DeregisterServer(uint8_t serverChannel);
ZB_STATUS ZB_OBEXSRV_AcceptConnect(uint16_t handle, bool accept, ZB_STATUS status);
ZB_STATUS ZB_OBEXSRV_AuthenticationRsp(uint16_t handle, const uint8_t* userId, uint8_t userIdLength,
                                       const char* password, bool readOnly);
ZB_STATUS ZB_OBEXSRV_GetResponse(uint16_t handle, const ZB_OBEX_HEADER_LIST* list, ZB_STATUS status);
ZB_STATUS ZB_OBEXSRV_PutResponse(uint16_t handle, const ZB_OBEX_HEADER_LIST* list, ZB_STATUS status);
ZB_STATUS ZB_OBEXSRV_SetPathConfirm(uint16_t handle, ZB_STATUS status);
uint16_t ZB_OBEXSRV_GetMaxBodySize(uint16_t handle);
ZB_STATUS ZB_OBEXSRV_GetClientAddress(uint16_t handle, uint8_t address[6]);
ZB_STATUS ZB_OBEXSRV_ForceDisconnect(uint16_t handle);

// The record serving an L2CAP channel id, or null (logged).
ZB_OBEXSRV_CONTEXT* GetConnectionByCid(uint16_t cid);
// Completion of a packet write on an L2CAP channel.
void ZB_OBEXSRV_WriteCfm(uint16_t cid, ZB_MBUF* buffer, ZB_STATUS status);

// The RFCOMM indications of the server's channels (tests call them).
void ZB_OBEXSRV_RfcommConnectInd(const uint8_t* address, uint8_t serverChannel, uint16_t frameSize, uint16_t handle);
void ZB_OBEXSRV_RfcommConnectCfm(uint16_t handle, uint16_t frameSize, ZB_STATUS status);
void ZB_OBEXSRV_RfcommDisconnectInd(uint16_t handle, ZB_STATUS reason);
void ZB_OBEXSRV_RfcommDataInd(uint16_t handle, const uint8_t* data, uint16_t length);
void ZB_OBEXSRV_RfcommWriteCfm(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status);

// ---- OBEX client -------------------------------------------------------------------------------

enum : uint32_t {
    ZB_OBEXCLI_ENDED = 0,
    ZB_OBEXCLI_LINK_OPENING = 1,
    ZB_OBEXCLI_CONNECT_SENT = 2,
    ZB_OBEXCLI_DISCONNECT_SENT = 3,
    ZB_OBEXCLI_CONNECTED = 4,
    ZB_OBEXCLI_ABORT_SENT = 5,
    ZB_OBEXCLI_PUT = 7,
};

typedef void (*ZB_OBEXCLI_CONFIRM_CB)(uint16_t handle, ZB_OBEX_HEADER_LIST* list, ZB_STATUS status);
typedef void (*ZB_OBEXCLI_DISCONNECT_IND_CB)(uint16_t handle);
typedef void (*ZB_OBEXCLI_AUTH_IND_CB)(uint16_t handle, bool userIdRequested);

inline constexpr uint8_t ZB_OBEXCLI_MAX_CONNECT_HEADERS = 4;

// The connect confirm gets (handle, none, status).
ZB_STATUS ZB_OBEXCLI_Connect(const uint8_t* address, uint8_t serverChannel, uint32_t authMode,
                             const ZB_OBEX_HEADER* headers, uint8_t headerCount, ZB_OBEXCLI_CONFIRM_CB connectConfirm,
                             ZB_OBEXCLI_DISCONNECT_IND_CB disconnectInd, ZB_OBEXCLI_AUTH_IND_CB authInd,
                             uint16_t* handle, const ZB_RFCOMM_POLICY* policy);
ZB_STATUS OBEXCLI_PutReq(uint16_t handle, const ZB_OBEX_HEADER_LIST* list, ZB_OBEXCLI_CONFIRM_CB putConfirm,
                         ZB_STATUS status);
ZB_STATUS ZB_OBEXCLI_Disconnect(uint16_t handle);
// The state of a client connection; ZB_OBEXCLI_ENDED when there is none.
uint32_t ZB_OBEXCLI_GetState(uint16_t handle);

void ZB_OBEXCLI_RfcommConnectCfm(uint16_t handle, uint16_t frameSize, ZB_STATUS status);
void ZB_OBEXCLI_RfcommDisconnectInd(uint16_t handle, ZB_STATUS reason);
void ZB_OBEXCLI_RfcommDataInd(uint16_t handle, const uint8_t* data, uint16_t length);
void ZB_OBEXCLI_RfcommWriteCfm(uint16_t handle, ZB_MBUF* buffer, ZB_STATUS status);

// Tests: drops every server and client record without callbacks.
void ZB_OBEX_ResetForTesting(void);
