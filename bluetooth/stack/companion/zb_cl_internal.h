// The companion link's own state, shared by its units: the peer table with
// each peer's channel entries, the local service table, and the helpers the
// signalling, service exchange, pipes, time sync and statistics share.
#pragma once

#include <cstdint>

#include "bluetooth/stack/companion/companion.h"
#include "bluetooth/stack/l2cap/l2cap.h"
#include "bluetooth/stack/support/support.h"

struct BT_CL_Channel {
    // Not necessarily NUL-terminated: a name of BT_CL_MAX_NAME bytes fills the array, so
    // nameLength is what ends it. Use BT_CL_NameText for logging; its output buffer has the one
    // extra byte for the terminator.
    uint8_t name[BT_CL_MAX_NAME];
    uint32_t nameLength;
    uint32_t serviceType;
    // Wider than the 16-bit service ids of BT_CL_LocalService and of the send functions, so a
    // value above 65535 would be cut when passed on.
    uint32_t serviceId;
    uint32_t localState;
    uint32_t remoteState;
    uint16_t pipeId;
    uint8_t priority;
    uint8_t pendingEncryption;
    uint8_t useErtm;
    uint8_t useFcs;
    ZB_L2CAP_CHANNEL* l2capChannel;
    // Traffic since the last line is the current counter minus this one. Unsigned subtraction
    // stays right across one wrap: from 4294967290 to 10 gives 16.
    uint32_t txBytes; // counters at the last statistics line
    uint32_t rxBytes;
    uint8_t keepsLinkActive;
};

// A 64-bit value in two halves. Widen `high` to 64 bits before shifting it by 32, since that shift
// on a 32-bit operand is undefined; high 1 with low 5 makes 4294967301.
struct BT_CL_TimeWords {
    uint32_t high;
    uint32_t low;
};

struct BT_CL_Peer {
    ZB_HCI_CONNECTION* connection;
    // An array of channelCount entries whose order is not stable. BT_CL_RemoveChannelAt on index 1
    // of 4 moves entry 3 into slot 1, so kept pointers and indexes may then mean another channel,
    // and a forward loop must look at slot 1 again.
    BT_CL_Channel* channels;
    uint32_t channelCount;
    BT_CL_TimeWords m1, m2, t1;
    int32_t gmtDelta;
    uint8_t version;
    uint32_t supportedFeatures;
    BT_CL_TIME_SYNC_CB timeSyncCallback;
    void* timeSyncContext;
    uint8_t powerAssertHeld;
    uint8_t active;
    uint8_t masterPendingVersion;
    uint8_t reservedPriorityPipe;
    ZB_Time statisticsTime;
    uint32_t txSum, rxSum, previousTxSum, previousRxSum;
};

struct BT_CL_LocalService {
    // Held by pointer, unlike the array in BT_CL_Channel, so copying the record copies the pointer
    // and leaves two records sharing one name.
    uint8_t* name;
    uint8_t nameLength;
    uint32_t serviceType;
    uint8_t requiresEncryption;
    uint16_t serviceId;
    uint8_t priority;
    uint8_t unpublishing;
    uint8_t useErtm;
    uint8_t useFcs;
    uint8_t unreliable;
    uint8_t keepsLinkActive;
    BT_CL_ServiceCallbacks callbacks;
};

// One instance serves all peers. Peers are held by pointer, while services lie in the array
// itself, so removing a service overwrites a record in place and a pointer to it then shows a
// different service.
struct BT_CL_State {
    uint8_t peripheralSupport;
    ZB_L2CAP_CHANNEL* signallingChannel;
    // This flag, the signalling channel and the send queue exist once and not per peer, so a
    // pending write for one peer concerns the signalling of all.
    uint8_t writePending;
    ZB_Queue* sendQueue;
    uint8_t automaticPairing;
    uint8_t initialised;
    uint32_t localFeatures;
    uint16_t peerCount;
    BT_CL_Peer* peers[BT_CL_MAX_PEERS];
    uint16_t serviceCount;
    BT_CL_LocalService services[BT_CL_MAX_SERVICES];
    uint8_t brindleEnabled;
    uint8_t forceErtm;
};

extern BT_CL_State g_cl;

// ---- Shared helpers -----------------------------------------------------------------------

BT_CL_Peer* BT_CL_PeerOf(ZB_HCI_CONNECTION* connection);
BT_CL_Peer* BT_CL_PeerAt(int32_t index);
uint16_t BT_CL_Handle(const ZB_HCI_CONNECTION* connection);
void BT_CL_SendError(ZB_HCI_CONNECTION* connection, uint8_t code);
uint16_t BT_CL_PipeMtu(ZB_HCI_CONNECTION* connection);
bool BT_CL_TypesFit(uint32_t a, uint32_t b);
// Takes no length: the caller must know that two bytes remain at `p`. The same holds for room when
// writing with BT_CL_PutU16.
uint16_t BT_CL_ReadU16(const uint8_t* p);
void BT_CL_PutU16(uint8_t* p, uint16_t v);
// Removes channel `index` of `peer` (the last entry moves into its place).
void BT_CL_RemoveChannelAt(BT_CL_Peer* peer, uint32_t index);
// Removes local service `index` (the last entry moves into its place).
void BT_CL_RemoveServiceAt(uint32_t index);
// A NUL-terminated copy of at most 32 name bytes, "Invalid" when empty.
const char* BT_CL_NameText(const uint8_t* name, uint32_t length, char out[BT_CL_MAX_NAME + 1]);
const char* BT_CL_StateName(uint32_t state);

// ---- Matching and the service exchange (bt_cl_services.cpp) ----------------------------------

bool BT_CL_MatchOwnService(const BT_CL_Channel* channel, uint32_t serviceIndex);
// Has the same parameter types as BT_CL_MatchOwnService, so the compiler will not notice if the
// two are swapped.
bool BT_CL_MatchPeerService(const BT_CL_Channel* channel, uint32_t serviceIndex);
bool BT_CL_MatchRemoteService(const BT_CL_Channel* channel, const uint8_t* name, uint32_t nameLength,
                              uint32_t serviceType);
void BT_CL_SendServices(ZB_HCI_CONNECTION* connection);
// `count` is the number of ids, not bytes: three ids occupy 6 bytes in the array.
void BT_CL_SendCommonServices(ZB_HCI_CONNECTION* connection, uint32_t count, const uint16_t* serviceIds);
// serviceId and serviceIndex are not interchangeable. When BT_CL_RemoveServiceAt removes index 0
// of 3, the service at index 2 moves to index 0 but keeps its id.
void BT_CL_SendServiceAdded(ZB_HCI_CONNECTION* connection, uint16_t serviceId, const uint8_t* name,
                            uint8_t nameLength, uint32_t serviceType, uint32_t serviceIndex);
void BT_CL_SendServiceRemoved(int32_t peerIndex, uint16_t serviceId);
void BT_CL_SendRemoveConfirm(ZB_HCI_CONNECTION* connection, uint16_t serviceId, uint8_t status);
void BT_CL_OnEncryptionChange(ZB_HCI_CONNECTION* connection, ZB_STATUS status, uint8_t encrypted, void* context);
void BT_CL_OnPairingComplete(const uint8_t* typedAddress, ZB_STATUS status, void* context);
void BT_CL_ResumeEncryptedServices(ZB_HCI_CONNECTION* connection, int32_t peerIndex);
void BT_CL_PurgeUnpublishedServices(void);
void BT_CL_ReceiveServices(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);
void BT_CL_ReceiveCommon(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);
void BT_CL_ReceiveAdded(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);
void BT_CL_ReceiveRemoved(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);
void BT_CL_ReceiveRemoveConfirm(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);

// ---- Pipes (bt_cl_pipes.cpp) -----------------------------------------------------------------

void BT_CL_SendCreateChannels(ZB_HCI_CONNECTION* connection, uint32_t count, BT_CL_Channel** entries);
void BT_CL_ReceiveCreate(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);
void BT_CL_ReceiveAccept(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);
void BT_CL_OnQueueStalled(uint16_t cid);
// Frees a pipe's L2CAP channel with its transmit queue.
void BT_CL_FreePipeChannel(BT_CL_Channel* channel);

// ---- Time sync (bt_cl_timesync.cpp) ----------------------------------------------------------

void BT_CL_ReceiveTimeRequest(ZB_HCI_CONNECTION* connection);
// Unlike the time request, this message and the correction come with a payload, so `length` has to
// be checked before any field is read.
void BT_CL_ReceiveTimeInfo(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);
void BT_CL_ReceiveTimeCorrection(ZB_HCI_CONNECTION* connection, const uint8_t* payload, uint16_t length);
