// PAN 1.0 over BNEP: the roles (PANU, and NAP as a network access point;
// GN exists in the tables but this system never registers it), their
// service records and connection tables, the six callbacks that tie each
// connection to a host network interface, the peers' filter requests and
// the frame path between the host and the peers. Stack thread, stack lock
// held; every call answers a ZB_STATUS. Handles are BNEP handles.
#pragma once

#include <cstdint>

#include "bluetooth/stack/profiles/bnep/bnep.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

inline constexpr uint32_t PAN_ROLE_PANU = 2;
inline constexpr uint32_t PAN_ROLE_GN = 4;
inline constexpr uint32_t PAN_ROLE_NAP = 8;

inline constexpr uint16_t PAN_UUID_PANU = 0x1115;
inline constexpr uint16_t PAN_UUID_NAP = 0x1116;
inline constexpr uint16_t PAN_UUID_GN = 0x1117;

// The Networking major service class bit, set while a role is registered.
inline constexpr uint32_t PAN_SERVICE_CLASS_NETWORKING = 0x20000;

// An Ethernet frame as the host interface sees it: destination (6), source
// (6), protocol type (2, big-endian), at most 1500 bytes of payload.
inline constexpr uint16_t PAN_ETHERNET_HEADER = 14;
inline constexpr uint16_t PAN_MAX_FRAME = PAN_ETHERNET_HEADER + 1500;

// A role module's host-to-PAN entry, handed to the open callback.
typedef ZB_STATUS (*PAN_SEND_FROM_HOST)(const uint8_t* frame, uint16_t length);

// Given for one connection with ZB_PAN_Connect or ZB_PAN_Accept; all six
// required.
struct PAN_CONNECTION_CALLBACKS {
    void (*connectCfm)(uint16_t handle, const uint8_t* address, ZB_STATUS status);
    ZB_STATUS (*open)(PAN_SEND_FROM_HOST send);
    ZB_STATUS (*close)(void);
    ZB_STATUS (*write)(const uint8_t* frame, uint16_t length);
    void (*resume)(void);
    void (*disconnectInd)(uint16_t handle, ZB_STATUS reason);
};

// A filter list: net type lists hold BNEP_NET_TYPE_RANGE, multicast lists
// BNEP_MULTICAST_RANGE. No ranges: no filter; ranges with count 0 stop
// every frame the list applies to. Default lists given at registration are
// referenced, never copied.
struct PAN_FILTER_LIST {
    const void* ranges;
    uint16_t count;
};

typedef void (*PAN_CONNECT_IND)(uint16_t handle, const uint8_t* address, uint32_t localRole, uint32_t remoteRole);
typedef void (*PAN_NET_FILTER_IND)(uint16_t handle, const BNEP_NET_TYPE_RANGE* ranges, uint16_t count);
typedef void (*PAN_MULTICAST_FILTER_IND)(uint16_t handle, const BNEP_MULTICAST_RANGE* ranges, uint16_t count);

ZB_STATUS ZB_PAN_RegisterNAP(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                             const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                             const PAN_FILTER_LIST* defaultMulticast, const ZB_SDPDB_ATTRIBUTE* extraAttributes,
                             uint16_t extraCount, uint16_t securityDescription, uint16_t netAccessType,
                             uint32_t maxNetAccessRate, uint32_t deliverAll);
// No extra attributes: no service record.
ZB_STATUS ZB_PAN_RegisterPANU(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                              const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                              const PAN_FILTER_LIST* defaultMulticast, const ZB_SDPDB_ATTRIBUTE* extraAttributes,
                              uint16_t extraCount, uint16_t securityDescription);
ZB_STATUS ZB_PAN_Deregister(uint32_t role);
ZB_STATUS ZB_PAN_Connect(uint32_t localRole, uint32_t remoteRole, const uint8_t* address, uint16_t psm,
                         const PAN_CONNECTION_CALLBACKS* callbacks);
ZB_STATUS ZB_PAN_Accept(uint16_t handle, uint32_t localRole, const PAN_CONNECTION_CALLBACKS* callbacks,
                        uint8_t accept);
ZB_STATUS ZB_PAN_Disconnect(uint16_t handle);
ZB_STATUS ZB_PAN_GetNAPRecordHandle(uint32_t* recordHandle);
// The application's answer to a filter indication: 0 takes the pending
// list; 2021..2024 (net type) or 2031..2034 (multicast) refuse it.
ZB_STATUS ZB_PAN_NetFilterResponse(uint16_t handle, ZB_STATUS status);
ZB_STATUS ZB_PAN_MulticastFilterResponse(uint16_t handle, ZB_STATUS status);

// Whether a frame to `destination` of `protocol` may go to a peer with these
// current lists (either may be null: no list).
bool PAN_FilterPasses(const uint8_t* destination, uint16_t protocol, const PAN_FILTER_LIST* netTypes,
                      const PAN_FILTER_LIST* multicast);

// The host-to-PAN entries of the two role modules.
ZB_STATUS PAN_GN_SendFromHost(const uint8_t* frame, uint16_t length);
ZB_STATUS PANU_SendFromHost(const uint8_t* frame, uint16_t length);

uint32_t PAN_UuidToRole(uint16_t uuid);
uint16_t PAN_RoleToUuid(uint32_t role);

// Frees both role modules and the context without callbacks (stack
// termination, and tests between runs); BNEP is left to its own shutdown.
void ZB_PAN_Shutdown(void);
