// AVRCP: the remote-control profile over AVCTP (PID 0x110E). The core owns
// the context, the per-role connection tables and their state machine, the
// AV/C frame codec and the queue of frames waiting for AVCTP; the target and
// controller roles register into it. Stack thread, stack lock held; every
// operation answers a ZB_STATUS and 408 means AVRCP is not initialised.
#pragma once

#include <cstdint>

#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

// ---- Configuration (module 4) -----------------------------------------------------------

struct ZB_AVRCP_CONFIG {
    uint8_t maxTransactions;     // 1..16, else 16
    uint8_t maxConnections;      // 0 becomes 1
    uint16_t reserved;           // stored in the table, not read
    uint16_t passThroughTimeout; // 100 ms units; 0 means 4
    uint16_t controlTimeout;     // 0 means 8
    uint16_t statusTimeout;      // 0 means 20
    uint16_t maxResponseFrame;   // 17..511 as given, else 512
};

// ---- AV/C frames ----------------------------------------------------------------------------

inline constexpr uint8_t ZB_AVRCP_CTYPE_CONTROL = 0;
inline constexpr uint8_t ZB_AVRCP_CTYPE_STATUS = 1;
inline constexpr uint8_t ZB_AVRCP_CTYPE_NOTIFY = 3;
inline constexpr uint8_t ZB_AVRCP_RSP_NOT_IMPLEMENTED = 8;
inline constexpr uint8_t ZB_AVRCP_RSP_ACCEPTED = 9;
inline constexpr uint8_t ZB_AVRCP_RSP_REJECTED = 10;
inline constexpr uint8_t ZB_AVRCP_RSP_STABLE = 12;
inline constexpr uint8_t ZB_AVRCP_RSP_CHANGED = 13;
inline constexpr uint8_t ZB_AVRCP_RSP_INTERIM = 15;

inline constexpr uint8_t ZB_AVRCP_SUBUNIT_PANEL = 9;
inline constexpr uint8_t ZB_AVRCP_SUBUNIT_UNIT = 0x1F;
inline constexpr uint8_t ZB_AVRCP_OP_VENDOR_DEPENDENT = 0x00;
inline constexpr uint8_t ZB_AVRCP_OP_UNIT_INFO = 0x30;
inline constexpr uint8_t ZB_AVRCP_OP_SUBUNIT_INFO = 0x31;
inline constexpr uint8_t ZB_AVRCP_OP_PASS_THROUGH = 0x7C;

inline constexpr uint32_t ZB_AVRCP_COMPANY_ID = 0x001958;

struct ZB_AVRCP_FRAME {
    uint8_t ctype; // or response code
    uint8_t subunitType;
    uint8_t subunitId;
    uint8_t opcode;
    const uint8_t* operands;
    uint16_t operandCount;
};

// ---- Metadata parameter records -------------------------------------------------------------

struct ZB_AVRCP_SETTING_TEXT {
    uint8_t id;
    uint16_t charset;
    const uint8_t* text;
    uint8_t length;
};

struct ZB_AVRCP_ELEMENT_ATTRIBUTE {
    uint32_t id;
    uint16_t charset;
    const uint8_t* value;
    uint16_t length;
};

struct ZB_AVRCP_EVENT {
    uint8_t id;
    union {
        uint8_t byte;           // 1, 6, 7, 13
        uint8_t track[8];       // 2
        uint32_t position;      // 5
        struct {
            const uint8_t* pairs;
            uint8_t count;
        } settings;             // 8
        struct {
            uint16_t playerId;
            uint16_t uidCounter;
        } player;               // 11
        uint16_t uidCounter;    // 12
    } value;
};

struct ZB_AVRCP_META_RESPONSE {
    uint8_t pdu;
    union {
        struct {
            uint8_t capability;
            uint8_t count;
            const void* list; // uint8_t events (3) or uint32_t company ids (2)
        } capabilities;                                         // 0x10
        struct {
            uint8_t count;
            const uint8_t* ids;
        } ids;                                                  // 0x11, 0x12; 0x13 pairs
        struct {
            uint8_t count;
            const ZB_AVRCP_SETTING_TEXT* entries;
        } texts;                                                // 0x15, 0x16
        struct {
            uint8_t count;
            const ZB_AVRCP_ELEMENT_ATTRIBUTE* entries;
        } attributes;                                           // 0x20
        struct {
            uint32_t length;
            uint32_t position;
            uint8_t status;
        } playStatus;                                           // 0x30
        const ZB_AVRCP_EVENT* event;                            // 0x31
        uint8_t volume;                                         // 0x50
    } u;
};

// Extra attributes of a role's service record; the list stays the caller's.
struct ZB_AVRCP_ATTRIBUTES {
    const ZB_SDPDB_ATTRIBUTE* list;
    uint16_t count;
};

// ---- Core -----------------------------------------------------------------------------------------

struct ZB_AVRCP_CALLBACKS {
    void (*connectInd)(const uint8_t* address);
    void (*disconnectInd)(const uint8_t* address, ZB_STATUS reason);
    void (*connectCfm)(const uint8_t* address, ZB_STATUS status);
    void (*browseConnectCfm)(const uint8_t* address, ZB_STATUS status, uint16_t mtu);
};

ZB_STATUS ZB_AVRCP_Init(const ZB_AVRCP_CALLBACKS* callbacks);
ZB_STATUS ZB_AVRCP_Terminate(void);
// Frees the context, both roles and their records and timers without
// callbacks (stack termination, and tests between stack runs); AVCTP is
// left to ZB_AVCTP_Shutdown.
void ZB_AVRCP_Shutdown(void);
ZB_STATUS ZB_AVRCP_Connect(const uint8_t* address, const ZB_L2CAP_CONNECT_PARAMS* params, uint8_t browsingWanted);
ZB_STATUS ZB_AVRCP_Accept(const uint8_t* address, uint8_t accept, uint8_t browsingWanted);
ZB_STATUS ZB_AVRCP_Disconnect(const uint8_t* address);
ZB_STATUS ZB_AVRCP_FastConnect_ConnectTable(const uint8_t* address);
ZB_STATUS ZB_AVRCP_FastConnect_DisconnectTable(const uint8_t* address);
ZB_STATUS ZB_AVRCP_SendFrame(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame);
ZB_STATUS ZB_AVRCP_ParseFrame(ZB_AVRCP_FRAME* frame, const uint8_t* bytes, uint16_t length);
// The frame's wire bytes into `out` (operand count + 3 bytes); the length.
uint16_t ZB_AVRCP_EncodeFrame(const ZB_AVRCP_FRAME* frame, uint8_t* out, uint16_t size);

// ---- Target ----------------------------------------------------------------------------------------

typedef const uint8_t* ZB_ADDR;

// A handler's non-zero result is answered as the protocol's error; 0 means
// the application answers through the response operations.
struct ZB_AVRCP_TARGET_HANDLERS {
    ZB_STATUS (*getCapabilities)(ZB_ADDR, uint8_t label, uint8_t capability);
    ZB_STATUS (*listAttributes)(ZB_ADDR, uint8_t label);
    ZB_STATUS (*listValues)(ZB_ADDR, uint8_t label, uint8_t attribute);
    ZB_STATUS (*getCurrentValues)(ZB_ADDR, uint8_t label, uint8_t count, const uint8_t* attributes);
    ZB_STATUS (*setValues)(ZB_ADDR, uint8_t label, uint8_t count, const uint8_t* pairs);
    ZB_STATUS (*getAttributeText)(ZB_ADDR, uint8_t label, uint8_t count, const uint8_t* attributes);
    ZB_STATUS (*getValueText)(ZB_ADDR, uint8_t label, uint8_t attribute, uint8_t count, const uint8_t* values);
    ZB_STATUS (*informCharset)(ZB_ADDR, uint8_t label, uint8_t count, const uint16_t* charsets);
    ZB_STATUS (*informBattery)(ZB_ADDR, uint8_t label, uint8_t status);
    ZB_STATUS (*getElementAttributes)(ZB_ADDR, uint8_t label, const uint8_t* identifier, uint8_t count,
                                      const uint32_t* attributes);
    ZB_STATUS (*getPlayStatus)(ZB_ADDR, uint8_t label);
    ZB_STATUS (*registerNotification)(ZB_ADDR, uint8_t label, uint8_t event, uint32_t interval);
    ZB_STATUS (*requestContinuing)(ZB_ADDR, uint8_t label, uint8_t pdu, uint16_t itemsSent, uint16_t offset);
    ZB_STATUS (*abortContinuing)(ZB_ADDR, uint8_t label, uint8_t pdu);
    ZB_STATUS (*vendorUnique)(ZB_ADDR, uint8_t label, uint16_t id, uint8_t pressed);
    ZB_STATUS (*setAddressedPlayer)(ZB_ADDR, uint8_t label, uint16_t player);
    ZB_STATUS (*setBrowsedPlayer)(ZB_ADDR, uint8_t label, uint16_t player);
    ZB_STATUS (*getFolderItems)(ZB_ADDR, uint8_t label, uint8_t scope, uint32_t start, uint32_t end, uint8_t count,
                                const uint8_t* attributes);
    ZB_STATUS (*changePath)(ZB_ADDR, uint8_t label, uint16_t uidCounter, uint8_t direction, const uint8_t* folder);
    ZB_STATUS (*getItemAttributes)(ZB_ADDR, uint8_t label, uint8_t scope, const uint8_t* uid, uint16_t uidCounter,
                                   uint8_t count, const uint8_t* attributes);
    ZB_STATUS (*search)(ZB_ADDR, uint8_t label, uint16_t charset, uint16_t length, const uint8_t* text);
    ZB_STATUS (*playItem)(ZB_ADDR, uint8_t label, uint8_t scope, const uint8_t* uid, uint16_t uidCounter);
    ZB_STATUS (*addToNowPlaying)(ZB_ADDR, uint8_t label, uint8_t scope, const uint8_t* uid, uint16_t uidCounter);
    ZB_STATUS (*setAbsoluteVolume)(ZB_ADDR, uint8_t label, uint8_t volume);
};

struct ZB_AVRCP_TARGET_CALLBACKS {
    ZB_STATUS (*passThrough)(ZB_ADDR, uint8_t label, uint8_t operation);
    ZB_STATUS (*vendorDependent)(ZB_ADDR, uint8_t label, const ZB_AVRCP_FRAME* frame);
    const ZB_AVRCP_TARGET_HANDLERS* handlers;
    ZB_STATUS (*otherFrame)(ZB_ADDR, uint8_t label, const ZB_AVRCP_FRAME* frame);
};

// companyId: 3 bytes or null (0xFF 0xFF 0xFF in UNIT INFO).
ZB_STATUS ZB_AVRCP_RegisterTarget(const ZB_AVRCP_TARGET_CALLBACKS* callbacks, uint16_t features,
                                  const uint8_t* companyId, const ZB_AVRCP_ATTRIBUTES* extra);
ZB_STATUS ZB_AVRCP_DeregisterTarget(void);
ZB_STATUS ZB_AVRCP_SendPassThroughResponse(const uint8_t* address, uint8_t label, uint8_t operation, uint8_t code);
ZB_STATUS ZB_AVRCP_SendMetaResponse(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame);
ZB_STATUS ZB_AVRCP_SendBrowsingResponse(const uint8_t* address, uint8_t label, const uint8_t* bytes, uint16_t length);
ZB_STATUS ZB_AVRCP_SendVendorUniqueResponse(const uint8_t* address, uint8_t label, uint16_t id, uint8_t pressed,
                                            uint8_t code);
// The target's service record handle (0 when none).
uint32_t ZB_AVRCP_TargetRecordHandle(void);

// ---- Metadata responses -------------------------------------------------------------------------

struct ZB_AVRCP_CONTINUATION_UPDATE {
    const void* item;
    const uint8_t* text;
};

ZB_STATUS ZB_AVRCP_SendSimpleMetaResponse(const uint8_t* address, uint8_t label, uint8_t pdu, ZB_STATUS status);
ZB_STATUS ZB_AVRCP_SendCompanyIDsResponse(const uint8_t* address, uint8_t label, uint8_t count, const uint32_t* ids);
ZB_STATUS ZB_AVRCP_SendEventsSupportedResponse(const uint8_t* address, uint8_t label, uint8_t count,
                                               const uint8_t* events);
ZB_STATUS ZB_AVRCP_SendListAttributesResponse(const uint8_t* address, uint8_t label, uint8_t count, const uint8_t* ids);
ZB_STATUS ZB_AVRCP_SendListValuesResponse(const uint8_t* address, uint8_t label, uint8_t count, const uint8_t* ids);
ZB_STATUS ZB_AVRCP_SendCurrentValuesResponse(const uint8_t* address, uint8_t label, uint8_t count,
                                             const uint8_t* pairs);
ZB_STATUS ZB_AVRCP_SendPlayStatusResponse(const uint8_t* address, uint8_t label, uint32_t length, uint32_t position,
                                          uint8_t status);
ZB_STATUS ZB_AVRCP_SendElementAttributesResponse(const uint8_t* address, uint8_t label, uint8_t count,
                                                 const ZB_AVRCP_ELEMENT_ATTRIBUTE* entries);
ZB_STATUS ZB_AVRCP_SendNotificationResponse(const uint8_t* address, uint8_t label, const ZB_AVRCP_EVENT* event,
                                            uint8_t final);
ZB_STATUS ZB_AVRCP_BuildMetaResponse(const uint8_t* address, uint8_t label, uint8_t code,
                                     const ZB_AVRCP_META_RESPONSE* response);
ZB_STATUS ZB_AVRCP_SendContinuingResponse(const uint8_t* address, uint8_t label, uint8_t pdu,
                                          const ZB_AVRCP_CONTINUATION_UPDATE* update);

// ---- Controller ---------------------------------------------------------------------------------

struct ZB_AVRCP_CONTROLLER_CALLBACKS {
    // frame null: the transaction ended without one (status says why).
    void (*response)(ZB_ADDR, uint8_t label, const ZB_AVRCP_FRAME* frame, ZB_STATUS status);
    void (*metaResponse)(ZB_ADDR, uint8_t label, const ZB_AVRCP_FRAME* frame, uint8_t pdu, uint8_t packetType,
                         ZB_STATUS status);
    void (*browseResponse)(ZB_ADDR, uint8_t label, uint8_t pdu, uint16_t length, const uint8_t* parameters);
};

struct ZB_AVRCP_META_COMMAND {
    uint8_t pdu;
    uint8_t ctype;
    uint8_t byte;                // 0x10, 0x18, 0x40, 0x41; 0x16 attribute id; 0x31 event id
    uint8_t count;               // lists
    const uint8_t* bytes;        // 0x12 (first byte), 0x13, 0x15, 0x16 ids; 0x14 pairs
    const uint16_t* charsets;    // 0x17
    uint8_t identifier[8];       // 0x20
    const uint32_t* attributes;  // 0x20
    uint32_t interval;           // 0x31
};

ZB_STATUS ZB_AVRCP_RegisterController(const ZB_AVRCP_CONTROLLER_CALLBACKS* callbacks, uint16_t features,
                                      const ZB_AVRCP_ATTRIBUTES* extra);
ZB_STATUS ZB_AVRCP_DeregisterController(void);
ZB_STATUS ZB_AVRCPController_SendCommand(const uint8_t* address, uint8_t* label, const ZB_AVRCP_FRAME* frame);
ZB_STATUS ZB_AVRCPController_SendPassThrough(const uint8_t* address, uint8_t* label, uint8_t operation);
ZB_STATUS ZB_AVRCPController_SetAbsoluteVolume(const uint8_t* address, uint8_t volume);
ZB_STATUS ZB_AVRCPController_GetCapabilities(const uint8_t* address, uint8_t* label);
ZB_STATUS ZB_AVRCPController_RegisterNotification(const uint8_t* address, uint8_t* label, uint8_t event);
ZB_STATUS ZB_AVRCPController_SendMetaCommand(const uint8_t* address, uint8_t* label,
                                             const ZB_AVRCP_META_COMMAND* command);
void ZB_AVRCPController_CommandFailed(const uint8_t* address, uint8_t label, ZB_STATUS status);
// area: 513 bytes, byte 512 the truncation flag.
ZB_STATUS ZB_AVRCP_UnmarshalMetaResponse(const ZB_AVRCP_FRAME* frame, uint8_t* pdu, ZB_AVRCP_META_RESPONSE* response,
                                         uint8_t* area);
uint32_t ZB_AVRCP_ControllerRecordHandle(void);

// Builds the operands of a metadata command (company id, PDU, packet type,
// length, parameters) into `out` (512 bytes); the operand count, or 0 for a
// PDU it does not know (*status 102) or one that does not fit (*status 101).
uint16_t ZB_AVRCP_EncodeMetaCommand(const ZB_AVRCP_META_COMMAND* command, uint8_t* out, ZB_STATUS* status);
