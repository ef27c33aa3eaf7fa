// The configuration table: one pointer per stack module id 0 to 69 to that
// module's configuration record (limits and defaults), and the
// module-initialised flags every module sets when it starts. Each record
// belongs to its module; the table only holds pointers, and a record set by
// a caller must stay alive while the stack runs.
//
// Module initialisers follow one pattern: an optional configuration record
// is deprecated (logged as "<initialiser>: configuration parameter is
// deprecated" and stored with ZB_ConfigTable_SetConfig); the module then
// reads its record with ZB_ConfigTable_GetConfig, does its work and sets its
// flag with ZB_InitFlags_Set. A second initialisation answers or logs
// ZB_STATUS_ALREADY_INITIALIZED (140).
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/zb_status.h"

inline constexpr uint32_t ZB_CONFIG_MODULE_COUNT = 70;

// Configuration module ids with a default record (the stack module ids).
inline constexpr uint32_t ZB_CONFIG_AVDTP = 3;
inline constexpr uint32_t ZB_CONFIG_AVRCP = 4;
inline constexpr uint32_t ZB_CONFIG_BNEP = 7;
inline constexpr uint32_t ZB_CONFIG_HANDSFREE_AG = 16;
inline constexpr uint32_t ZB_CONFIG_OBEX_CLIENT = 23;
inline constexpr uint32_t ZB_CONFIG_OBEX_SERVER = 24;
inline constexpr uint32_t ZB_CONFIG_PBAP = 29;
inline constexpr uint32_t ZB_CONFIG_COMMON = 40;
inline constexpr uint32_t ZB_CONFIG_CMDCHAIN = 41;
inline constexpr uint32_t ZB_CONFIG_DISPATCH = 42;
inline constexpr uint32_t ZB_CONFIG_DEVMGR = 44;
inline constexpr uint32_t ZB_CONFIG_HCI = 46;
inline constexpr uint32_t ZB_CONFIG_L2CAP = 47;
inline constexpr uint32_t ZB_CONFIG_MEMMGR = 48;
inline constexpr uint32_t ZB_CONFIG_POLICYMGR = 49;
inline constexpr uint32_t ZB_CONFIG_RFCOMM = 50;
inline constexpr uint32_t ZB_CONFIG_SDP_CLIENT = 52;
inline constexpr uint32_t ZB_CONFIG_SDP_SERVER = 53;

// Typed views of the records whose fields are read in the core. Layouts
// match the stored bytes (little-endian, natural alignment, no padding).

// Module 40 (COMMON_CONFIG).
struct ZB_CommonConfig {
  uint8_t maxAclConnections;    // 7
  uint8_t maxScoConnections;    // 3
  uint8_t maxLeConnections;     // 16
  uint8_t maxOtherConnections;  // 10
  uint8_t maxLocalNameLength;   // 61; above 248 is a soft assertion
  uint8_t reserved0;
  uint16_t maxMtu;              // 2048, the largest MTU a channel may ask for
  uint8_t aclExitSniffForData;  // 1: ACL records leave sniff mode for outgoing data,
                                // and sniffing links before a voice link is set up
  uint8_t reserved1;
};
static_assert(sizeof(ZB_CommonConfig) == 10);

// Module 44 (DEVMGR).
struct ZB_DevMgrConfig {
  uint16_t inquiryCacheEntries;  // 64
  uint16_t disconnectDelay;      // 10: 100 ms units from the last reference to the Disconnect
  uint16_t idleTimeout;          // 40: 100 ms units an unclaimed link stays up; 0: none
  uint8_t requestLifetime;       // 15: seconds a connect request may wait in the queue
  uint8_t observerSlots;         // 4
  uint16_t aclPacketTypes;       // 0xCC18: used when connecting and changing packet types
  uint16_t defaultLinkPolicy;    // 4: written as (value & 6) | 1
  uint8_t piconetLimit;          // 2: role switch allowed in fewer piconets than this
  uint8_t noMasterAttempt;       // 0: 1 connects without trying the master role first
  uint8_t alwaysRequestMaster;   // 0: 1 accepts every incoming link asking for the master role
  uint8_t skipGentleMaster;      // 0
};
static_assert(sizeof(ZB_DevMgrConfig) == 16);

// Module 46 (HCI).
struct ZB_HciConfig {
  uint16_t syncPacketLength;  // 1024, the host's synchronous packet length
  uint8_t cmdQueueEntries;    // 16
  uint8_t waitSeconds[4];     // 10, 10, 45, 16
  uint8_t flags[5];           // flow-control and reset flags, all 0
};
static_assert(sizeof(ZB_HciConfig) == 12);

// Module 47 (L2CAP).
struct ZB_L2capConfig {
  uint16_t psmTableSize;             // 32: PSM registry and group receive table entries
  uint16_t maxChannels;              // 64: channel table records (at most 256)
  uint16_t connectionlessMtu;        // 672
  uint16_t responseTimeout;          // 60, in 100 ms ticks: signalling responses
  uint16_t extendedResponseTimeout;  // 600: after a pending Connection Response
  uint16_t configTimeout;            // 100: channel configuration
  uint8_t ertmSupported;             // 1
  uint8_t fcsSupported;              // 1
};
static_assert(sizeof(ZB_L2capConfig) == 14);

// Modules 23 and 24 (OBEX).
struct ZB_ObexConfig {
  uint16_t field0;  // 100 / 50
  uint16_t field1;  // 0 / 300
  uint32_t field2;  // 0
  uint32_t field3;  // 4000
  const char* text;
};

// Module 42 (DISPATCH) is ZB_DispatchConfig in zb_dispatch.h.

// Clears all module-initialised flags (stack initialisation).
void ZB_InitFlags_Clear(void);
void ZB_InitFlags_Set(uint32_t module);
void ZB_InitFlags_Unset(uint32_t module);
uint32_t ZB_InitFlags_IsSet(uint32_t module);
bool ZB_InitFlags_NoneSet(void);

// Copies the default record pointers into the table (stack initialisation,
// after the flags are cleared).
void ZB_ConfigTable_Init(void);
// Null (and a soft assertion) for an id above 69 or a module without a record.
const void* ZB_ConfigTable_GetConfig(uint32_t module);
// Refused (logged) once the module is initialised, and for module 40 once
// any module is initialised.
void ZB_ConfigTable_SetConfig(const void* record, uint32_t module);
