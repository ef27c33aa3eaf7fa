// What the classic security manager (zb_secmgr.cpp) and its pairing
// dialogue (zb_secmgr_pairing.cpp) share: the one state record, the
// per-link security records, and the steps both sides take.
#pragma once

#include <cstdint>

#include "bluetooth/stack/security/security.h"

struct ZB_SECMGR_SECURITY_RECORD {
    ZB_HCI_CONNECTION* acl;
    uint32_t state; // ZB_SECMGR_LINK_*
    uint8_t autoReject;
};

inline constexpr uint32_t SSE_START = 0;
inline constexpr uint32_t SSE_AUTHENTICATING = 1;
inline constexpr uint32_t SSE_ENCRYPTING = 2;
inline constexpr uint32_t SSE_NOT_ENFORCING = 3;

struct ZB_SECMGR_PENDING_REQUEST {
    ZB_SECMGR_ENFORCE_CB callback;
    uint8_t address[6]; // all zero: none pending
    ZB_SECMGR_SERVICE_UUID service;
    uint32_t cookie;
    uint8_t incoming;
};

struct ZB_SECMGR_CONTEXT {
    uint8_t address[6];
    ZB_HCI_CONNECTION* acl;
    uint8_t mitmRequired;
    uint8_t sspInProgress;
    uint8_t sspCapable;
    // SEC_ST_REMOTE_SSP: the remote side's IO Capability Response.
    uint8_t remoteAuthReqs;
    uint8_t remoteIoCapability;
    // SEC_ST_ENFORCING.
    ZB_SECMGR_SERVICE_UUID service;
    uint32_t cookie;
    uint8_t incoming;
    uint32_t level;
    ZB_SECMGR_ENFORCE_CB callback;
    uint32_t substate;
};

struct ZB_SECMGR_STATE {
    uint32_t state;
    uint8_t bondable;
    uint8_t disableSecureConnections;
    uint8_t secureConnectionsHostSupport;
    uint8_t configFlag;
    const ZB_SECMGR_ESE* ese;
    const ZB_SECMGR_SECURITY_DB* db;
    ZB_SECMGR_AUDIT_CB audit;
    ZB_SECMGR_SECURITY_RECORD* records;
    uint16_t recordCount;
    uint16_t maxRecords;
    ZB_SECMGR_CONTEXT context;
    ZB_SECMGR_PENDING_REQUEST pending;
};

ZB_SECMGR_STATE& ZB_SECMGR_State(void);

// Initialised and registered; logs "!SECMGR_IS_INITIALIZED" when not.
bool ZB_SECMGR_ReadyOrLog(void);
bool ZB_SECMGR_IsContextAddress(const uint8_t* address);
// States 2 to 5.
bool ZB_SECMGR_IsBusy(void);
// Enters SEC_ST_IDLE, which may start the pending request.
void ZB_SECMGR_EnterIdle(void);
// The SSP-capable flag of a link: a 2.1 or later controller and a peer
// host with Simple Pairing.
uint8_t ZB_SECMGR_SspCapable(ZB_HCI_CONNECTION* acl);
ZB_SECMGR_SECURITY_RECORD* ZB_SECMGR_FindRecord(ZB_HCI_CONNECTION* acl);
// The device's link key (the entity's); false when none.
bool ZB_SECMGR_LookupLinkKey(const uint8_t* address, ZB_LINK_KEY_RECORD* out);
const char* ZB_SECMGR_StateName(uint32_t state);

// HCI's LE encryption events, which the LE security manager handles
// (zb_smp_encryption.cpp); the classic manager's table hands them on.
void ZB_HCIEventHandler_LeEncryptionChange(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t enabled);
void ZB_HCIEventHandler_LeKeyRefreshComplete(ZB_STATUS status, ZB_HCI_CONNECTION* connection);
