// The AVRCP context the core and the two roles share (this module only).
#pragma once

#include <cstdint>

#include "bluetooth/stack/profiles/avrcp/avrcp.h"

inline constexpr ZB_MODULE_ID kAvrcpLog = ZB_MODULE_AVRCP;

inline constexpr uint8_t AVRCP_IDLE = 0;
inline constexpr uint8_t AVRCP_CONNECTED = 1;
inline constexpr uint8_t AVRCP_CONNECT_PENDING = 2;
inline constexpr uint8_t AVRCP_DISCONNECTING = 3;

inline constexpr uint8_t AVRCP_TX_FREE = 0;
inline constexpr uint8_t AVRCP_TX_WAITING = 2;
inline constexpr uint8_t AVRCP_TX_DELIVERING = 3;
inline constexpr uint8_t AVRCP_TX_TIMED_OUT = 4;

struct ZB_AVRCP_TRANSACTION {
    uint8_t state;
    uint32_t timer;
};

struct ZB_AVRCP_CONTINUATION {
    const void* item;
    const uint8_t* text;
    uint16_t itemsSent;
    uint16_t offset;
    uint16_t total;
    uint8_t pdu;
};

struct ZB_AVRCP_CONNECTION {
    uint8_t address[6];
    uint8_t state;
    ZB_AVRCP_TRANSACTION* transactions;
    uint8_t nextLabel;
    ZB_AVRCP_CONTINUATION* continuation;
};

struct AvrcpRole {
    uint32_t sdpHandle;
    ZB_AVRCP_CONNECTION* table; // null while the role is not registered
    // The record's storage: the attribute list (fixed ones, then the extra).
    ZB_SDPDB_ATTRIBUTE* attributes;
    ZB_DataElement* elements;
    uint8_t companyId[3];        // target
    uint16_t maxResponse;        // target
    uint16_t timeouts[3];        // controller: pass-through, control, status
};

struct AvrcpQueued {
    AvrcpQueued* next;
    uint8_t address[6];
    uint8_t label;
    uint8_t type;
    uint8_t* bytes;
    uint16_t length;
};

using AvrcpFrameHandler = void (*)(const uint8_t* address, uint8_t label, const ZB_AVRCP_FRAME* frame);
using AvrcpBrowseHandler = void (*)(const uint8_t* address, uint8_t label, uint8_t pdu, uint16_t length,
                                    const uint8_t* parameters);

struct AvrcpContext {
    ZB_AVRCP_CALLBACKS app;
    ZB_AVRCP_CONTROLLER_CALLBACKS controller;
    ZB_AVRCP_TARGET_CALLBACKS target;
    bool targetRegistered;
    bool controllerRegistered;
    AvrcpRole targetRole;
    AvrcpRole controllerRole;
    AvrcpFrameHandler targetCommand;
    AvrcpFrameHandler controllerResponse;
    AvrcpBrowseHandler targetBrowse;
    AvrcpBrowseHandler controllerBrowse;
    AvrcpQueued* queueHead;
    AvrcpQueued* queueTail;
    uint8_t maxTransactions;
    uint8_t maxConnections;
    uint8_t connections;
};

extern AvrcpContext* gAvrcp;

// Core services of the roles.
ZB_AVRCP_CONNECTION* AVRCP_FindEntry(AvrcpRole* role, const uint8_t* address);
ZB_STATUS AVRCP_RequestState(AvrcpRole* role, const uint8_t* address, uint8_t state);
ZB_STATUS AVRCP_ResetEntry(AvrcpRole* role, const uint8_t* address);
// label < 0: every queued frame of the address.
void AVRCP_DropQueued(const uint8_t* address, int label);
ZB_STATUS AVRCP_RegisterAvctp(void);
ZB_STATUS AVRCP_ReleaseAvctp(void);
const ZB_AVRCP_CONFIG* AVRCP_Config(void);
// Adds the role's service record from its fixed attributes and the extra
// ones; the role keeps the storage.
ZB_STATUS AVRCP_AddRecord(AvrcpRole* role, const ZB_SDPDB_ATTRIBUTE* fixed, uint16_t fixedCount,
                          const ZB_AVRCP_ATTRIBUTES* extra);
void AVRCP_RemoveRecord(AvrcpRole* role);
void AVRCP_FreeContinuation(ZB_AVRCP_CONNECTION* entry);
// The controller's part of a disconnection.
void AVRCP_ControllerDisconnected(const uint8_t* address, ZB_STATUS reason);
// Service record elements.
inline ZB_DataElement AVRCP_Scalar(uint8_t type, uint16_t size, uint32_t value) {
    ZB_DataElement e{};
    e.type = type;
    e.size = size;
    e.value.u32 = value;
    return e;
}
inline ZB_DataElement AVRCP_Sequence(const ZB_DataElement* elements, uint16_t count) {
    ZB_DataElement e{};
    e.type = ZB_DATAELEM_SEQ;
    e.size = count;
    e.value.elements = elements;
    return e;
}
// One protocol descriptor list: (L2CAP, PSM), (AVCTP, version 1.4), into
// the four elements `l2cap`, `avctp` and their two-element list `out`.
inline void AVRCP_ProtocolList(uint16_t psm, ZB_DataElement l2cap[2], ZB_DataElement avctp[2], ZB_DataElement out[2]) {
    l2cap[0] = AVRCP_Scalar(ZB_DATAELEM_UUID, 2, 0x0100);
    l2cap[1] = AVRCP_Scalar(ZB_DATAELEM_UINT, 2, psm);
    avctp[0] = AVRCP_Scalar(ZB_DATAELEM_UUID, 2, 0x0017);
    avctp[1] = AVRCP_Scalar(ZB_DATAELEM_UINT, 2, 0x0104);
    out[0] = AVRCP_Sequence(l2cap, 2);
    out[1] = AVRCP_Sequence(avctp, 2);
}
// Big-endian helpers.
inline uint16_t AVRCP_Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t AVRCP_Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
