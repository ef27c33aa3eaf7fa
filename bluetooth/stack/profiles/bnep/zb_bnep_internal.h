// BNEP's records and the steps its two halves share: the connection table,
// registrations and queues (zb_bnep.cpp) and the receive parser with the
// control messages, extension headers and filter requests
// (zb_bnep_receive.cpp). This module only.
#pragma once

#include <cstdint>

#include "bluetooth/stack/profiles/bnep/bnep.h"

namespace bnep {

inline constexpr ZB_MODULE_ID kLog = ZB_MODULE_BNEP;

inline constexpr uint8_t kKindData = 0;
inline constexpr uint8_t kKindSetup = 1;
inline constexpr uint8_t kKindControl = 8;

inline constexpr uint8_t kPendingSetup = 0x01;
inline constexpr uint8_t kPendingNetFilter = 0x02;
inline constexpr uint8_t kPendingMulticastFilter = 0x04;

inline constexpr uint16_t kSetupWaitTicks = 100;

struct Connection;

inline constexpr uint8_t kMaxDataHeader = 15;

struct Packet {
    ZB_MBUF* mbuf;
    Connection* connection;
    uint8_t kind;
    uint8_t retries;
    uint8_t inFlight; // handed to L2CAP, its write confirmation not yet in
    uint16_t timeout; // 100 ms units, 0 none
    ZB_DispatchHandle timer;
    Packet* next;
    // A data frame's chain lives in the record (mbuf points here): its
    // header bytes are the record's, payload and extension headers the
    // writer's, so that a frame takes no allocation of its own.
    ZB_MBUF_Storage frame;
    uint8_t header[kMaxDataHeader];
};

struct Queue {
    Packet* head;
    Packet* tail;
};

struct Connection {
    uint32_t state;
    uint32_t previousState;
    ZB_STATUS reason;
    uint8_t* savedExtensions;
    uint16_t savedExtensionLength;
    ZB_DispatchHandle setupTimer;
    uint16_t cid;
    uint8_t address[6];
    uint16_t localUuid;
    uint16_t remoteUuid;
    uint8_t pending;
    uint32_t policyHandle;
    Queue sendQueue;
    Queue resendQueue;
    ZB_BNEP_CONNECT_CFM connectCfm;
    ZB_BNEP_WRITE_CFM writeCfm;
    ZB_BNEP_CALLBACKS callbacks;
};

struct Registration {
    uint16_t uuid;
    uint16_t psm;
    ZB_BNEP_CONNECT_IND connectInd;
};

struct Module {
    BNEP_CONFIG config;
    Registration* registrations;
    Connection* connections;
    uint32_t users;
};

// Null while the module is unused.
extern Module* gBnep;

uint16_t handleOf(const Connection* c);
Connection* byHandle(uint16_t handle);
// Closes the record (local side): state 9 and the channel's disconnect, or
// the release at once without a channel.
void freeConnection(Connection* c, ZB_STATUS reason);
// Sends a control message that expects no answer (responses, not understood).
ZB_STATUS sendControl(Connection* c, const uint8_t* bytes, uint16_t length);
ZB_STATUS sendResponse(Connection* c, uint8_t type, uint16_t code);
// Ends a pending request (the set-up request's end opens or closes the record).
void cancelControlTimer(Connection* c, uint8_t request, ZB_STATUS status);
const Registration* registrationOf(uint16_t uuid);
void processSavedExtensions(Connection* c, bool ignoreFilters);
// Called by the policy manager once an accepted connection was checked.
void acceptPolicyCB(uint32_t policyHandle, ZB_STATUS status, uint8_t securityFailed);

// The receive half.
void receive(Connection* c, const uint8_t* data, uint16_t length);
// Walks extension headers from `data`: extension control headers are parsed,
// the first header of another type starts the pass-through block returned in
// `block` and `blockLength`. 411 when a header runs past the end.
ZB_STATUS parseExtensionHeaders(Connection* c, const uint8_t* data, uint16_t length, bool ignoreFilters,
                                const uint8_t** block, uint16_t* blockLength, uint16_t* consumed);

} // namespace bnep
