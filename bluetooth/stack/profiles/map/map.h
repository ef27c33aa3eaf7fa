// The message access server (MAP 1.0, MAS) and its message notification
// client (MNS): up to 7 peers, each GET and PUT collected across its
// packets, the Type header and the MAP application parameters decoded, the
// message application called through its callback table and answered
// through the operations below; event reports pushed over the peer's
// notification server. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

inline constexpr uint8_t ZB_MAP_MAX_CONNECTIONS = 7;
inline constexpr uint8_t ZB_MAP_MAX_PARAMETERS = 16;

// The application's callbacks (copied at registration). A request callback
// answers 0 when it will answer through the operations below; any other
// status is sent as the response at once. Texts are UTF-8, zero-terminated,
// valid during the call.
struct ZB_MAP_CALLBACKS {
    void (*connectInd)(const uint8_t* address, bool authRequested, const uint8_t* userId, uint8_t userIdLength,
                       uint16_t handle);
    void (*disconnectInd)(uint16_t handle, ZB_STATUS status);
    ZB_STATUS (*getMessage)(uint16_t handle, const char* messageHandle, uint8_t attachment, uint8_t charset,
                            uint8_t fractionRequest);
    ZB_STATUS (*pushMessage)(uint16_t handle, uint8_t transparent, uint8_t retry, bool charsetUtf8, const char* folder,
                             const uint8_t* message, uint16_t length);
    ZB_STATUS (*getMessageListing)(uint16_t handle, const char* folder, uint16_t maxListCount, uint16_t listStartOffset,
                                   uint8_t subjectLength, uint32_t parameterMask, uint8_t filterMessageType,
                                   const char* filterPeriodBegin, const char* filterPeriodEnd, uint8_t filterReadStatus,
                                   const char* filterRecipient, const char* filterOriginator, uint8_t filterPriority);
    ZB_STATUS (*getFolderListing)(uint16_t handle, uint16_t maxListCount, uint16_t listStartOffset);
    ZB_STATUS (*setFolder)(uint16_t handle, const char* name, uint16_t length, bool backUp, bool create);
    ZB_STATUS (*updateInbox)(const void* request, uint16_t handle);
    ZB_STATUS (*setReadStatus)(uint16_t handle, bool read, const char* messageHandle);
    ZB_STATUS (*setDeletedStatus)(uint16_t handle, bool deleted, const char* messageHandle);
    ZB_STATUS (*notificationRegistration)(uint16_t handle, uint8_t notificationStatus);
};

// Completion of an event report: (MNS client handle, status).
typedef void (*ZB_MAP_SEND_COMPLETE_CB)(uint16_t clientHandle, ZB_STATUS status);

ZB_STATUS ZB_MAPServer_Register(const ZB_MAP_CALLBACKS* callbacks, const ZB_SDPDB_ATTRIBUTE* attributes,
                                uint16_t attributeCount, uint8_t supportedMessageTypes);
ZB_STATUS ZB_MAPServer_Deregister(void);
ZB_STATUS ZB_MAPServer_AcceptConnection(uint16_t handle, bool accept);
ZB_STATUS ZB_MAPServer_Disconnect(uint16_t handle);
ZB_STATUS ZB_MAPServer_SendEvent(uint16_t handle, ZB_MAP_SEND_COMPLETE_CB sendComplete, const uint8_t* report,
                                 uint16_t length);
ZB_STATUS ZB_MAPServer_SendMessage(uint16_t handle, const uint8_t* message, uint16_t length, uint8_t fractionDeliver);
ZB_STATUS ZB_MAPServer_SendMessageListing(uint16_t handle, uint8_t newMessage, uint16_t listingSize,
                                          const uint8_t* listing, uint16_t length, const char* serverTime);
ZB_STATUS ZB_MAPServer_SendFolderListing(uint16_t handle, uint16_t listingSize, const uint8_t* listing, uint16_t length);

// The server channel and record handle of the registration (0 when none).
uint8_t ZB_MAPServer_GetServerChannel(void);
uint32_t ZB_MAPServer_GetRecordHandle(void);
// Live MAP connections and MNS connections.
uint8_t ZB_MAPServer_ConnectionCount(void);
uint8_t ZB_MAPServer_NotificationCount(void);
// The OBEX indications of the server, for a test that puts them on more
// than one OBEX registration (one OBEX registration takes one link).
const ZB_OBEXSRV_CALLBACKS* ZB_MAPServer_ObexCallbacksForTesting(void);
