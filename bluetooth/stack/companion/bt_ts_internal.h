// The transport switch's own state, shared by its units: the peer table,
// the local transport table and the helpers the protocol, the algorithm,
// the link operations and the metrics share.
#pragma once

#include <cstdint>

#include "bluetooth/stack/companion/transport_switch.h"
#include "bluetooth/stack/support/support.h"

// Holds the per-peer record, the global state and the function declarations through which the
// transport switch's units work on them. A peer is found by connection, link or pipe as an index,
// and the index is turned into a pointer with BT_TS_PeerAt. The algorithm writes its pick into the
// peer, and the protocol and link functions are then called to carry it out. Two different numbers
// describe a transport: a technology code, and an index into the peer's capability list.
struct TsTransportHandle {
    ZB_HCI_CONNECTION* link;
    uint8_t tech;
};

// Mixes technology codes (currenTech, localReq, remoteReq) with list indices
// (calculatedTransportIndex). Convert through caps before comparing one with the other.
struct TsPeer {
    ZB_HCI_CONNECTION* connectionHandle;
    uint16_t pipeID;
    // Number of entries in use in transportHandles, at most 2. With 0, the algorithm treats the
    // peer as being on index 0, whatever currenTech says.
    uint8_t nbTransportHandles;
    TsTransportHandle transportHandles[2];
    // New switches start only in BT_TS_STATE_IDLE. In BT_TS_STATE_DOWNGRADE_STALL, Apply waits for
    // the alternate link to drain.
    uint32_t state;
    uint32_t messageTimer;
    uint32_t version;
    // An array of nbCaps entries whose order matters: index 0 takes the LE throughput, index 1 is
    // the forced classic choice, and index 2 is tied to the high power mode. Selection walks it
    // upward.
    TsCapability* caps;
    uint32_t nbCaps;
    uint8_t currenTech;
    uint8_t updateTech;
    uint8_t samplingConfirmCount;
    uint8_t connectRetries;
    // The technology each side last asked for. Only the master combines the two.
    uint32_t localReq, remoteReq;
    // chipFull is a count of full reports in a row, not a flag. The weighted values are moving
    // averages in bytes and milliseconds, and calculatedTransportIndex is the value Apply acts on.
    uint32_t totalBytesQueued, bytesSentOnTransport, chipFull, weightedLength, weightedInterPacketGap,
        numOfEwmaSamples, transportSelectReason, calculatedTransportIndex, actionToBeConfirm, prevTSAction;
    ZB_Time lastUpgradeDone, lastSample, lastAssessLog; // stack clock
    ZB_Time upgradeStart, tsTimeoutStamp;               // wall clock
    // Running sums and averages of the free controller buffers, updated on queued writes only.
    uint32_t aclFreeSum, leFreeSum, aclAverage, leAverage, bufferSamples;
    int32_t leRSSI;
    // Also serves as the empty value of tsTimeoutStamp: when the two are equal, no timeout is
    // noted.
    ZB_Time pipeStart;
    uint32_t upgradeCount;
    uint32_t timeSpentUpgraded;
    ZB_Time lastSwitch;
    // Despite the names, these also hold the clients' own requirements. A nonzero
    // latencyRequirement takes priority over the packet rate when the latency limit is worked out.
    uint32_t overrideIncomingRate, overrideOutgoingRate, overridePacketRate, latencyRequirement;
    // Dispatcher handle; 0 means no timer is armed.
    uint32_t idleTimer;
    uint8_t forceClassic, tsTimeoutRequired, bidirectionalMaxPowerModeActionPending, bidirectionalMaxPowerModeAction;
    uint16_t contiguousFailures;
    TsMetrics metrics;
    // Set only after disableTimer has been registered, so that an expiry exists to clear it.
    uint8_t upgradeDisabled;
    uint32_t disableTimer;
    uint8_t classicAddress[6]; // the address the master's classic connect asked for
    uint8_t classicAddressValid;
};

// Action coding of actionToBeConfirm and prevTSAction.
inline constexpr uint32_t BT_TS_ACTION_NONE = 0;
inline constexpr uint32_t BT_TS_ACTION_UPGRADE = 1;
inline constexpr uint32_t BT_TS_ACTION_DOWNGRADE = 2;

// Assessment inputs.
inline constexpr uint32_t BT_TS_INPUT_QUEUED = 0;
// Like BT_TS_INPUT_REMOTE, it skips the four-sample confirmation and the hold-offs after an
// upgrade.
inline constexpr uint32_t BT_TS_INPUT_OVERRIDE = 1;
// Adds 0x40 to the stored select reason when it leads to a switch.
inline constexpr uint32_t BT_TS_INPUT_IDLE = 2;
inline constexpr uint32_t BT_TS_INPUT_REMOTE = 3;
inline constexpr uint32_t BT_TS_INPUT_FORCE_CLASSIC = 4;

struct TsState {
    // Only the first peerCount entries are in use, and loops must stop there.
    TsPeer peers[BT_TS_MAX_PEERS];
    uint32_t peerCount;
    TsCapability* local;
    uint8_t localCount;
    TsClientCallbacks callbacks;
    uint8_t flushDisabled;
    // Overriding is active as soon as one of these is nonzero, and then all three apply.
    uint32_t overridePacketRate, overrideInputRate, overrideOutputRate;
    uint8_t perPacketLogging;
    uint8_t upgradeAssertionHeld;
};

extern TsState g_ts;

// ---- Shared helpers ---------------------------------------------------------------------------

// The peer whose LE connection or one of whose alternate links is `link` (-1 none).
int32_t BT_TS_PeerIndexOfLink(ZB_HCI_CONNECTION* link);
// The peer whose LE connection is `connection` (-1 none).
int32_t BT_TS_PeerIndexOfConnection(ZB_HCI_CONNECTION* connection);
int32_t BT_TS_PeerIndexOfPipe(uint16_t pipeId);
// Callers pass the -1 of a failed lookup straight in and test the pointer for null, so both must
// keep working together.
TsPeer* BT_TS_PeerAt(int32_t index);
uint16_t BT_TS_Handle(const ZB_HCI_CONNECTION* connection);
const TsCapability* BT_TS_LocalOfTech(uint8_t tech);
void BT_TS_ReportMetric(ZB_HCI_CONNECTION* connection, uint32_t reason, ZB_STATUS status);
void BT_TS_Energy(const char* event, uint32_t value);
// The earlier time comes first, and both must come from the same clock.
uint32_t BT_TS_MsSince(const ZB_Time& then, const ZB_Time& now);
bool BT_TS_TimeoutNoted(const TsPeer& peer);

// Protocol (bt_ts_protocol.cpp).
ZB_STATUS BT_TS_Send(TsPeer& peer, const uint8_t* pdu, uint16_t length);
void BT_TS_SendError(uint16_t pipeId, ZB_HCI_CONNECTION* connection, uint8_t opcode, uint8_t code);
void BT_TS_SetPeerState(uint16_t pipeId, uint32_t state);
ZB_STATUS BT_TS_SendUpgrade(ZB_HCI_CONNECTION* connection, uint8_t tech);
ZB_STATUS BT_TS_SendUpgradeReq(ZB_HCI_CONNECTION* connection, uint8_t tech);
ZB_STATUS BT_TS_SendUpgradeComplete(ZB_HCI_CONNECTION* connection, uint8_t code);
void BT_TS_StartCriticalTimer(uint16_t pipeId, uint32_t ms);
void BT_TS_CancelCriticalTimer(uint16_t pipeId);
void BT_TS_RemovePeerAt(uint32_t index);
bool BT_TS_WriteCapsList(uint8_t* out, uint32_t room);
ZB_STATUS BT_TS_ParseCapsList(const uint8_t* list, uint32_t size, TsCapability** caps, uint32_t* count);

// Algorithm (bt_ts_algorithm.cpp).
void BT_TSAlgorithm_Assess(uint32_t input, uint32_t bytes, uint32_t peerIndex);
void BT_TSAlgorithm_ScheduleApply(void);
// Visits all peers, not just the one that was assessed, and uses the index stored on each at the
// time it runs.
void BT_TSAlgorithm_Apply(void);
// Besides returning the index it writes calculatedTransportIndex, except when classic is forced.
// The reason pointer may be null.
uint32_t BT_TSAlgorithm_SelectTransport(TsPeer& peer, uint32_t required, uint32_t latency, uint32_t latencyLimit,
                                        uint32_t current, uint32_t* reason);
// The index must be below nbCaps; a larger one raises a soft assert and returns false.
bool BT_TSAlgorithm_IsCapabilityEligible(const TsPeer& peer, uint32_t index);
void BT_TSAlgorithm_ApplyOverrides(uint32_t peerIndex);
uint32_t BT_TSAlgorithm_CurrentIndex(const TsPeer& peer);
// The status of the request; a failure is logged here.
ZB_STATUS BT_TSAlgorithm_ReadRssi(ZB_HCI_CONNECTION* connection);
// Test seam: the executor runs at once when scheduled (null: the dispatcher).
void BT_TSAlgorithm_SetApplyHookForTesting(void (*hook)(void));

// Link operations (bt_ts_links.cpp).
void BT_TS_InstallLinkHooks(bool on);
void BT_TS_ClassicSecurityDone(ZB_STATUS status, uint32_t pipeId);
ZB_HCI_CONNECTION* BT_TS_GetTransportLink(const TsPeer& peer);
void BT_TS_StallLink(ZB_HCI_CONNECTION* link);
void BT_TS_UnstallLink(ZB_HCI_CONNECTION* link);
void BT_TS_MoveChannels(ZB_HCI_CONNECTION* from, ZB_HCI_CONNECTION* to);
void BT_TS_SetCurrentTech(uint32_t peerIndex, uint8_t tech);
uint8_t BT_TS_StartClassicLink(ZB_HCI_CONNECTION* leLink);
ZB_STATUS BT_TS_TransportLinkUp(ZB_HCI_CONNECTION* leLink, ZB_HCI_CONNECTION* link, ZB_STATUS status, bool secure);
bool BT_TS_TransportLinkDown(ZB_HCI_CONNECTION* link, ZB_STATUS reason);
void BT_TS_SendUpgradeCompleteCfm(ZB_HCI_CONNECTION* leLink, uint8_t code);
ZB_STATUS BT_TS_SendDowngrade(ZB_HCI_CONNECTION* leLink);
void BT_TS_SendDowngradeCfm(ZB_HCI_CONNECTION* leLink, uint8_t code, ZB_HCI_CONNECTION* alternate);
void BT_TS_DowngradeDone(uint32_t peerIndex, uint8_t previousTech, bool skipCallback);
void BT_TS_ReleaseAlternateLinks(uint32_t peerIndex);
void BT_TS_CloseAlternateLinks(uint32_t peerIndex);
uint8_t BT_TS_StartExternalTransport(uint8_t tech, ZB_HCI_CONNECTION* leLink, const uint8_t* payload,
                                     uint16_t length, bool master);
void BT_TS_SetBidirectionalMaxPowerMode(uint8_t enable, ZB_HCI_CONNECTION* aclLink);
void BT_TS_SetBrindleMode(ZB_HCI_CONNECTION* link, uint8_t on);
void BT_TS_LinkDrained(ZB_HCI_CONNECTION* link);
bool BT_TS_LinkHasPackets(ZB_HCI_CONNECTION* link);
// Apply checks this before BT_TS_LinkHasPackets, so that the packet count is asked only of a valid
// link.
bool BT_TS_IsValidLink(ZB_HCI_CONNECTION* link);

// Reports (bt_ts_metrics.cpp).
void BT_TS_ReportTransportChange(TsPeer& peer, uint32_t reason, uint8_t fromTech, uint32_t retries);
void BT_TS_ReportConnectionEnded(TsPeer& peer);
