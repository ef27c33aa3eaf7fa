// PAN's contexts and what the common part and the two role modules share.
// This module only.
#pragma once

#include <cstdint>

#include "bluetooth/stack/profiles/pan/pan.h"
#include "bluetooth/stack/support/support.h"

namespace pan {

inline constexpr ZB_MODULE_ID kLog = ZB_MODULE_PAN;
inline constexpr uint8_t kMaxConnections = 7;
inline constexpr uint16_t kIdleTicks = 1200;

struct Context {
    uint32_t activeRole;
    uint32_t registeredRoles;
    uint8_t* recvBuf; // while a role is active
};
extern Context* gPan;

// ---- GN/NAP ---------------------------------------------------------------

struct ForwardPacket {
    uint8_t destination[6];
    uint8_t source[6];
    uint16_t protocol;
    uint8_t payload[PAN_MAX_FRAME];
    uint16_t payloadLength;
    uint8_t* extensions;
    uint16_t extensionLength;
    uint8_t connections; // one bit per table position writing it
    ForwardPacket* next;
    uint8_t fromHost;
};

struct GnConnection {
    uint32_t state; // 0 free, 1 indicated, 2 outgoing, 3 open
    uint16_t handle;
    uint8_t address[6];
    ForwardPacket* inFlight;
    PAN_CONNECTION_CALLBACKS callbacks;
    PAN_FILTER_LIST netTypes;
    PAN_FILTER_LIST multicast;
    PAN_FILTER_LIST pendingNetTypes;  // owned
    PAN_FILTER_LIST pendingMulticast; // owned
    uint8_t activated;                // holds an activation of the active role
};

struct GnContext {
    PAN_CONNECT_IND gnConnectInd, napConnectInd;
    PAN_NET_FILTER_IND gnNetFilterInd, napNetFilterInd;
    PAN_MULTICAST_FILTER_IND gnMulticastFilterInd, napMulticastFilterInd;
    PAN_FILTER_LIST gnDefaultNetTypes, napDefaultNetTypes;
    PAN_FILTER_LIST gnDefaultMulticast, napDefaultMulticast;
    ForwardPacket* forward;
    // Packets every peer finished with, kept for the next frames (a packet
    // holds a whole frame, too large for the allocator's fast sizes).
    ZB_SpareBlocks<kMaxConnections> spare;
    GnConnection connections[kMaxConnections];
    uint8_t count;
    uint8_t activeUsers;
    uint32_t activeRole;
    ZB_BNEP_CALLBACKS bnep;
    uint16_t policyUuid;
    uint32_t napRecord, gnRecord;
    uint32_t deliverAll;
};
extern GnContext* gGn;

// ---- PANU -----------------------------------------------------------------

struct PanuConnection {
    uint32_t state; // 0 free, 1 indicated, 2 outgoing, 3 open, 4 closing after the idle check
    uint16_t handle;
    uint8_t address[6];
    uint8_t learned[6];
    PAN_CONNECTION_CALLBACKS callbacks;
    uint8_t d2d;
    uint8_t activity;
};

struct PanuContext {
    PanuConnection connections[kMaxConnections];
    uint8_t count;
    uint16_t inFlight;
    PAN_CONNECT_IND connectInd;
    PAN_NET_FILTER_IND netFilterInd;
    PAN_MULTICAST_FILTER_IND multicastFilterInd;
    uint32_t record;
    ZB_BNEP_CALLBACKS bnep;
    PAN_FILTER_LIST netTypes, multicast, pendingNetTypes, pendingMulticast;
    PAN_FILTER_LIST defaultNetTypes, defaultMulticast;
    ZB_DispatchHandle idleTimer;
    uint8_t* recvBuf;
};
extern PanuContext* gPanu;

// ---- Common ---------------------------------------------------------------

bool registered(uint32_t role);
ZB_STATUS registerRole(uint32_t role);
ZB_STATUS deregisterRole(uint32_t role);
ZB_STATUS setActiveRole(uint32_t expected, uint32_t role);

// Filters: owned copies of received lists, applying a pending list.
ZB_STATUS copyList(PAN_FILTER_LIST* out, const void* ranges, uint16_t count, size_t rangeSize);
void freeList(PAN_FILTER_LIST* list);
// Frees `list` unless it is one of the defaults (never ours).
void freeUnlessDefault(PAN_FILTER_LIST* list, const PAN_FILTER_LIST* d1, const PAN_FILTER_LIST* d2);
ZB_STATUS applyList(PAN_FILTER_LIST* current, const PAN_FILTER_LIST* received, const PAN_FILTER_LIST* defaults,
                    size_t rangeSize, ZB_STATUS noMemory);
bool isGroup(const uint8_t* address);

// The role modules.
ZB_STATUS gnRegisterNap(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                        const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                        const PAN_FILTER_LIST* defaultMulticast, const ZB_SDPDB_ATTRIBUTE* extra, uint16_t extraCount,
                        uint16_t securityDescription, uint16_t netAccessType, uint32_t maxNetAccessRate,
                        uint32_t deliverAll);
ZB_STATUS gnDeregister(uint32_t role);
ZB_STATUS gnConnect(uint32_t localRole, const uint8_t* address, uint16_t psm, const PAN_CONNECTION_CALLBACKS* cb);
ZB_STATUS gnAccept(uint16_t handle, uint16_t localUuid, const PAN_CONNECTION_CALLBACKS* cb, uint8_t accept);
ZB_STATUS gnNetFilterResponse(uint16_t handle, ZB_STATUS status);
ZB_STATUS gnMulticastFilterResponse(uint16_t handle, ZB_STATUS status);
bool gnOwns(uint16_t handle);
void gnShutdown();
uint32_t gnStateForTesting(uint16_t handle);
ZB_STATUS gnSetUpForTesting(uint32_t role, PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                            const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                            const PAN_FILTER_LIST* defaultMulticast, uint32_t deliverAll);
uint16_t gnOpenForTesting(uint32_t role, const uint8_t* address, uint16_t cid, const PAN_CONNECTION_CALLBACKS* cb);

ZB_STATUS panuRegister(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                       const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                       const PAN_FILTER_LIST* defaultMulticast, const ZB_SDPDB_ATTRIBUTE* extra, uint16_t extraCount,
                       uint16_t securityDescription);
ZB_STATUS panuDeregister();
ZB_STATUS panuConnect(uint32_t remoteRole, const uint8_t* address, uint16_t psm, const PAN_CONNECTION_CALLBACKS* cb);
ZB_STATUS panuAccept(uint16_t handle, const PAN_CONNECTION_CALLBACKS* cb, uint8_t accept);
ZB_STATUS panuNetFilterResponse(uint16_t handle, ZB_STATUS status);
ZB_STATUS panuMulticastFilterResponse(uint16_t handle, ZB_STATUS status);
bool panuOwns(uint16_t handle);
void panuShutdown();
uint32_t panuStateForTesting(uint16_t handle);
ZB_STATUS panuSetUpForTesting(PAN_CONNECT_IND connectInd, PAN_NET_FILTER_IND netFilterInd,
                              const PAN_FILTER_LIST* defaultNetTypes, PAN_MULTICAST_FILTER_IND multicastFilterInd,
                              const PAN_FILTER_LIST* defaultMulticast);
uint16_t panuOpenForTesting(const uint8_t* address, uint16_t cid, uint8_t d2d, const PAN_CONNECTION_CALLBACKS* cb);

// Data elements of the service records.
constexpr ZB_DataElement uint16Element(uint16_t value) { return ZB_DataElement_Scalar(ZB_DATAELEM_UINT, 2, value); }
constexpr ZB_DataElement uuidElement(uint16_t value) { return ZB_DataElement_Scalar(ZB_DATAELEM_UUID, 2, value); }
constexpr ZB_DataElement sequence(const ZB_DataElement* elements, uint16_t count) {
    return ZB_DataElement_List(ZB_DATAELEM_SEQ, elements, count);
}

// A service record of eight (NAP) or four (PANU) attributes and the
// caller's extra ones, in one module-owned array sorted by id.
struct Record {
    ZB_SDPDB_ATTRIBUTE* attributes;
    uint16_t count;
};
ZB_STATUS buildRecord(Record* out, const ZB_SDPDB_ATTRIBUTE* base, uint16_t baseCount,
                      const ZB_SDPDB_ATTRIBUTE* extra, uint16_t extraCount);
void freeRecord(Record* record);

} // namespace pan
