// The phone-book access server (PBAP 1.0): one client at a time on the OBEX
// server, its current folder in the virtual phone-book tree, object names
// and application parameters checked, and the phone-book application driven
// through connection callbacks and an object-operations table. Stack
// thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

inline constexpr uint32_t ZB_PBAP_REPOSITORY_LOCAL = 0;
inline constexpr uint32_t ZB_PBAP_REPOSITORY_SIM1 = 1;

// Phone books, by index: "pb", "ich", "och", "mch" (missed calls), "cch".
inline constexpr uint32_t ZB_PBAP_PB = 0;
inline constexpr uint32_t ZB_PBAP_ICH = 1;
inline constexpr uint32_t ZB_PBAP_OCH = 2;
inline constexpr uint32_t ZB_PBAP_MCH = 3;
inline constexpr uint32_t ZB_PBAP_CCH = 4;

// Server states.
enum : uint32_t {
    ZB_PBAP_NOT_CONNECTED = 0,
    ZB_PBAP_CONNECTED = 1,
    ZB_PBAP_PHONEBOOK_OPEN = 2,
    ZB_PBAP_SIZE_WAITING = 3,
    ZB_PBAP_LISTING_OPEN = 4,
    ZB_PBAP_ENTRY_OPEN = 5,
};

typedef void (*ZB_PBAP_OPEN_DONE_CB)(void* object, ZB_STATUS status);
// status 135 (end of file) marks the last chunk.
typedef void (*ZB_PBAP_READ_DONE_CB)(void* object, const uint8_t* bytes, uint16_t length, ZB_STATUS status);

// The application's objects (supplied at registration, not copied). Bytes
// handed to a read-done callback stay valid until the next read or close.
struct ZB_PBAP_OBJECT_OPS {
    ZB_STATUS (*openListing)(uint32_t repository, uint32_t phoneBook, uint8_t order, uint8_t searchAttribute,
                             const uint8_t* searchValue, uint8_t searchValueLength, uint16_t maxListCount,
                             uint16_t listStartOffset, ZB_PBAP_OPEN_DONE_CB done, uint16_t handle);
    ZB_STATUS (*openPhoneBook)(uint32_t repository, uint32_t phoneBook, uint32_t filterHigh, uint32_t filterLow,
                               uint8_t format, uint16_t maxListCount, uint16_t listStartOffset,
                               ZB_PBAP_OPEN_DONE_CB done, uint16_t handle);
    ZB_STATUS (*openEntry)(uint32_t repository, uint32_t phoneBook, uint32_t index, uint32_t filterHigh,
                           uint32_t filterLow, uint8_t format, ZB_PBAP_OPEN_DONE_CB done, uint16_t handle);
    void (*close)(void* object, ZB_STATUS status, uint16_t handle);
    ZB_STATUS (*read)(void* object, uint16_t maxBytes, ZB_PBAP_READ_DONE_CB done, uint16_t handle);
};

typedef void (*ZB_PBAP_CONNECT_IND_CB)(const uint8_t* address, bool authRequested, const uint8_t* userId,
                                       uint8_t userIdLength, uint16_t handle);
typedef void (*ZB_PBAP_DISCONNECT_IND_CB)(uint16_t handle);
typedef void (*ZB_PBAP_SIZE_IND_CB)(uint16_t handle, uint32_t repository, uint32_t phoneBook);

ZB_STATUS ZB_PBAPServer_Register(uint32_t authMode, ZB_PBAP_CONNECT_IND_CB connectInd,
                                 ZB_PBAP_DISCONNECT_IND_CB disconnectInd, ZB_PBAP_SIZE_IND_CB sizeInd,
                                 const ZB_PBAP_OBJECT_OPS* ops, const ZB_SDPDB_ATTRIBUTE* attributes,
                                 uint16_t attributeCount, uint32_t* sdpHandle, uint8_t* serverChannel,
                                 uint8_t repositories);
ZB_STATUS ZB_PBAPServer_Deregister(void);
ZB_STATUS ZB_PBAPServer_AcceptConnection(uint16_t handle, uint8_t newMissedCalls, bool accept);
ZB_STATUS ZB_PBAPServer_AuthenticationRsp(uint16_t handle, const uint8_t* userId, uint8_t userIdLength,
                                          const char* password);
ZB_STATUS ZB_PBAPServer_Disconnect(uint16_t handle);
ZB_STATUS ZB_PBAPServer_GetSizeResponse(uint16_t handle, uint16_t size, ZB_STATUS status);

// The server's state (tests and the state dump).
uint32_t ZB_PBAPServer_GetState(void);
// The OBEX indications of the server, for a test that puts them on more
// than one OBEX registration.
const ZB_OBEXSRV_CALLBACKS* ZB_PBAPServer_ObexCallbacksForTesting(void);
