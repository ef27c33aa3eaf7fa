// LE links: the one pending connection attempt and its cancel, master-side
// parameter updates, references, disconnection, and what the controller's
// LE events do to a link; the set-up sequence every new link runs before
// the layers above hear `linkReady`, and the connection callback tables
// those layers register. Stack thread, stack lock held.
#pragma once

#include <cstdint>

#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION;
struct ZB_ByteStream;

// ---- What LE keeps of each LE link ---------------------------------------------------
// Beside the HCI record's LE view (address, identity, role, interval,
// latency, supervision timeout, CE length, Tx and Rx octets, state, ready
// state, encryption state, references): created when the link comes up,
// released with the record.
struct ZB_LE_CONNECTION {
    ZB_HCI_CONNECTION* connection;
    uint16_t remoteCompanyId;
    uint16_t remoteLmpSubversion;
    uint8_t remoteLmpVersion;
    uint8_t localAddr[7];
    uint16_t ceMinimum;
    uint16_t intervalMinimum, intervalMaximum;
    uint16_t pendingCeLength, pendingCeMinimum, pendingIntervalMaximum, pendingIntervalMinimum;
    uint16_t maxTxTime, maxRxTime;
    uint16_t allTimeMaxRxOctets;
    uint16_t classicAllowance;
    uint16_t remoteCompanyIdCopy;
    uint8_t masterClockAccuracy;
    uint8_t encryptionPending;
    uint8_t encryptionErrorSeen;
    int32_t probeState;  // 0 idle, 1 complete
    int32_t rxPhy, txPhy; // 1 LE 1M, 2 LE 2M
    uint8_t phyReady;
    uint8_t updatePending;
    // interval min, max, latency, timeout, CE min, CE max; timeout 0: none saved.
    uint16_t savedUpdate[6];
    uint8_t remoteFeatures[8];
    uint32_t throughput;       // kbit/s
    uint32_t bytesPerInterval;
    // Set by the LE audio control protocol's start of a stream.
    uint8_t audioStreaming;
    uint8_t audioStreamByte;
};

inline constexpr int32_t LE_PROBE_IDLE = 0;
inline constexpr int32_t LE_PROBE_COMPLETE = 1;

// LE's part of an LE link; null for a record that is not a live LE link or
// that never came up through LE Connection Complete.
ZB_LE_CONNECTION* LE_GetConnection(const ZB_HCI_CONNECTION* connection);

// ---- The connection attempt -------------------------------------------------------------

struct ConnectionInProgressStruct {
    uint8_t directed;
    uint8_t address[7];
    uint16_t scanInterval, scanWin; // 0.625 ms
    uint16_t connectionInt;         // ms as requested
    uint16_t ConnectionLatency;
    uint16_t supervisionTO;         // 10 ms
    uint16_t CELen;                 // 0.625 ms
};

// 1309 an attempt is pending, 1319 a cancel is pending, 133 already
// connected to the address, 101 parameters out of range, else the command's.
ZB_STATUS LE_CreateConnection(const uint8_t* typedAddr, uint16_t scanInterval, uint16_t scanWindow,
                              uint16_t connectionIntervalMs, uint16_t latency, uint16_t ceLength);
// The same through the controller's white list.
ZB_STATUS LE_CreateAutoConnection(uint16_t scanInterval, uint16_t scanWindow, uint16_t connectionIntervalMs,
                                  uint16_t latency, uint16_t ceLength);
// 1302 no attempt while a link is still setting up, 1301 no attempt at all.
ZB_STATUS LE_CancelConnection(uint8_t restart);
ZB_STATUS LE_RestartConnectionAttempt(uint8_t whiteListChange);
bool LE_IsConnectionInProgress(void);
bool LE_IsCancelInProgress(void);
bool LE_PendingConnectionUsesScan(uint16_t scanInterval, uint16_t scanWindow);
void LE_ResetConnectionAttempt(void);
// The cancel's Command Complete.
void LE_CancelConnectionComplete(ZB_STATUS status);

// ---- Links ----------------------------------------------------------------------------------

ZB_STATUS LE_DisconnectWithReason(ZB_HCI_CONNECTION* connection, uint8_t reason);
void LE_IncConnectionRef(ZB_HCI_CONNECTION* connection);
void LE_DecConnectionRef(ZB_HCI_CONNECTION* connection);
ZB_STATUS LE_UpdateConnectionParameters(ZB_HCI_CONNECTION* connection, uint16_t intervalMin, uint16_t intervalMax,
                                        uint16_t latency, uint16_t timeout, uint16_t ceMin, uint16_t ceMax);
ZB_STATUS LE_SendReadRemoteVersion(ZB_HCI_CONNECTION* connection);
ZB_STATUS LE_ReadRemoteUsedFeatures(ZB_HCI_CONNECTION* connection);
bool LE_ConnectionHasInterval(const ZB_HCI_CONNECTION* connection, uint16_t interval);
void LE_DumpConnectionState(void);

// The local typed address a new link records and an attempt sends its type of.
void LE_GAP_GetLocalAddress(uint8_t* typedAddr);

// ---- Event handlers (decoded by LE_HandleMetaEvent) ---------------------------------------

// LE Connection Complete (and Enhanced, folded in) as the controller reported it.
void LE_ConnectionComplete(uint8_t hciStatus, uint16_t handle, uint8_t role, const uint8_t* typedPeer,
                           uint16_t interval, uint16_t latency, uint16_t timeout, uint8_t clockAccuracy);
// A status already mapped to the stack's (a refused command).
void LE_ConnectionFailed(ZB_STATUS status);
void LE_ConnectionUpdateComplete(uint8_t hciStatus, uint16_t handle, uint16_t interval, uint16_t latency,
                                 uint16_t timeout);
void LE_DisconnectionComplete(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
void LE_ReadRemoteUsedFeaturesComplete(ZB_STATUS status, uint16_t handle, const uint8_t* features);
void LE_DataLengthChanged(uint16_t handle, uint16_t txOctets, uint16_t txTime, uint16_t rxOctets,
                          uint16_t rxTime);

// ---- Data lengths (zb_le_length.cpp) ------------------------------------------------------

// Airtime in microseconds of one packet of `octets` on LE 1M (1) or LE 2M (2).
uint32_t LE_Airtime(uint16_t octets, int32_t phy);
// Payload bytes one connection event carries, and the kbit/s that gives.
uint32_t LE_BytesPerInterval(uint16_t rxOctets, uint16_t txOctets, uint32_t ceMicros, int32_t rxPhy, int32_t txPhy);
uint32_t LE_ThroughputKbps(uint16_t rxOctets, uint16_t txOctets, uint32_t ceMicros, uint32_t intervalMs,
                           int32_t rxPhy, int32_t txPhy);
// The transmit length (251, 240, ... 30) carrying the most; the receive
// length through rxLength (min(tx, rxLimit) in static mode, tx otherwise).
uint16_t LE_FindBestFitLength(uint16_t rxLimit, uint16_t* rxLength, uint32_t ceMicros, uint32_t intervalMs,
                              bool staticMode, int32_t rxPhy, int32_t txPhy);
// Rescales one link: 4000 when its lengths stay, else the vendor request's status.
ZB_STATUS LE_ScaleDataLength(ZB_HCI_CONNECTION* connection);
// A synchronous link came, changed or went: every LE link above 27 octets is rescaled.
void LE_ClassicSynchronousConfigChanged(void);
// Told after every rescale, with the link's new throughput stored; the
// companion-link services above register it.
using LE_ThroughputChangedHook = void (*)(ZB_HCI_CONNECTION* connection);
void LE_SetThroughputChangedHook(LE_ThroughputChangedHook hook);
// 0: none.
void LE_SetTxLengthOverride(uint16_t octets);
uint16_t LE_GetLocalMaxTxOctets(void);
// The suggested default transmit octets written at start-up (0 before).
uint16_t LE_GetSuggestedTxOctets(void);

// ---- Advertising reports ---------------------------------------------------------------------

// One report of an LE Advertising Report event; data is valid during the call only.
struct LE_ADV_REPORT {
    uint8_t eventType;
    uint8_t addressType; // 0 public, 1 random (resolving-list identities folded in)
    uint8_t address[6];  // most significant first
    uint8_t dataLength;  // 0 to 31
    const uint8_t* data;
    int8_t rssi;
};
using LE_AdvertisingReportHandler = void (*)(const LE_ADV_REPORT* report);
void LE_SetAdvertisingReportHandler(LE_AdvertisingReportHandler handler);

// ---- Connection callbacks and link readiness ------------------------------------------------

struct LE_ConnectionCallbacks {
    void (*connectionComplete)(const uint8_t* typedAddr, ZB_HCI_CONNECTION* connection, ZB_STATUS status);
    void (*disconnected)(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
    void (*connectionAttemptEnded)(ZB_STATUS status);
    void (*connectionUpdated)(ZB_HCI_CONNECTION* connection, uint16_t interval, uint16_t latency, uint16_t timeout,
                              uint16_t ceLength);
    void (*linkReady)(ZB_HCI_CONNECTION* connection, ZB_STATUS status);
};
inline constexpr uint16_t LE_MAX_CONNECTION_CALLBACKS = 8;

// 0, or 4023 when 8 tables are registered; a table already there stays once.
ZB_STATUS LE_RegisterConnectionCallbacks(const LE_ConnectionCallbacks* table);
void LE_UnregisterConnectionCallbacks(const LE_ConnectionCallbacks* table);

using LE_AddressChangeCallback = void (*)(const uint8_t* typedAddr);
ZB_STATUS LE_GAP_RegisterAddressChangeCallback(LE_AddressChangeCallback callback);
void LE_GAP_UnregisterAddressChangeCallback(LE_AddressChangeCallback callback);
void LE_GAP_NotifyAddressChange(const uint8_t* typedAddr);

// A peer's Connection Parameter Update Request on the signalling channel:
// 0 when the handler answers it later (LE_RespondConnectionParameterUpdate),
// anything else rejects it at once.
using LE_ConnectionParameterRequestHandler = ZB_STATUS (*)(ZB_HCI_CONNECTION* connection, uint8_t identifier,
                                                           uint16_t intervalMin, uint16_t intervalMax,
                                                           uint16_t latency, uint16_t timeout);
// 0, or 119 when another handler is registered.
ZB_STATUS LE_RegisterConnectionParameterRequestHandler(LE_ConnectionParameterRequestHandler handler);
LE_ConnectionParameterRequestHandler LE_GetConnectionParameterRequestHandler(void);
// The handler's answer: 103 before initialisation, 1310 for a record that is
// not an LE link, else the response's status (accepting asks the controller
// for the parameters first).
ZB_STATUS LE_RespondConnectionParameterUpdate(ZB_HCI_CONNECTION* connection, uint8_t identifier, uint8_t accept,
                                              uint16_t intervalMin, uint16_t intervalMax, uint16_t latency,
                                              uint16_t timeout, uint16_t ceMin, uint16_t ceMax);

// Called once when the last LE link has gone, then cleared.
void LE_SetAllLinksDisconnectedCallback(void (*callback)(void));

void LE_GAP_SetSupportedStates(const uint8_t* states);
uint64_t LE_GAP_GetSupportedStates(void);
void LE_GAP_SetForceConnectionDelay(uint32_t milliseconds);

void LE_HandleMetaEvent(ZB_ByteStream* params, uint8_t paramLength);

void GAP_ConnectionCompleteCallback(const uint8_t* typedAddr, ZB_HCI_CONNECTION* connection, ZB_STATUS status);
ZB_STATUS LE_GAP_ReadRemoteVersionInformation(ZB_HCI_CONNECTION* connection);
void LE_SecurityStateChanged(ZB_HCI_CONNECTION* connection, ZB_STATUS status);
void ReadRemoteVersionInformationCB(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t lmpVersion,
                                    uint16_t companyId, uint16_t subversion);
void LE_RemoteFeaturesReceived(ZB_STATUS status, ZB_HCI_CONNECTION* connection, const uint8_t* features);
void LE_AdvanceLinkReady(ZB_HCI_CONNECTION* connection, bool lengthStep, bool phyStep);
void LE_NotifyLinkReady(ZB_HCI_CONNECTION* connection, ZB_STATUS status);
void LE_NotifyDisconnection(ZB_HCI_CONNECTION* connection, ZB_STATUS reason);
void LE_NotifyConnectionAttemptEnded(ZB_STATUS status);
void LE_NotifyConnectionUpdate(ZB_HCI_CONNECTION* connection, uint16_t interval, uint16_t latency, uint16_t timeout,
                               uint16_t ceLength);
const char* LE_ReadyStateName(int32_t state);

ZB_STATUS LE_GetConnectionInterval(const ZB_HCI_CONNECTION* connection, uint16_t* interval);
ZB_STATUS LE_GetConnectionAddress(const ZB_HCI_CONNECTION* connection, uint8_t* typedAddr, uint8_t* identity);
bool LE_ConnectionIsSlave(const ZB_HCI_CONNECTION* connection);
uint16_t LE_GetInterval(const ZB_HCI_CONNECTION* connection);
uint16_t LE_GetLatency(const ZB_HCI_CONNECTION* connection);
uint16_t LE_GetSupervisionTimeout(const ZB_HCI_CONNECTION* connection);

// Forgets callbacks, handlers and every link's LE part (termination, tests).
void LE_Events_Reset(void);
