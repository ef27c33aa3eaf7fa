// HCI layer set-up and its state machine: ZB_HCIAPI_Init creates the layer's
// state and queues, ZB_HCI_StartDeviceInit runs the initialisation chain
// against the controller, and a controller reset reported by the transport
// is handled by a shorter reset chain plus the parameter-cache replay,
// retried with a transport reset before the daemon gives up.
//
// The HCI state (`hciState`) decides which commands the send path lets
// through; `initOverride` lets one send of an initialisation, reset or
// replay step through while the state is not ready.
#pragma once

#include <cstdint>

#include "bluetooth/stack/hci/zb_hci_cmd_desc.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION; // HCI connection record (zb_hci_conn)

// ---- HCI state (`hciState`) ----------------------------------------------------------
inline constexpr uint8_t ZB_HCI_STATE_CREATED = 0;      // controller not initialised
inline constexpr uint8_t ZB_HCI_STATE_INITIALIZING = 1; // initialisation chain running
inline constexpr uint8_t ZB_HCI_STATE_READY = 2;        // every command may be sent
inline constexpr uint8_t ZB_HCI_STATE_INIT_FAILED = 3;
inline constexpr uint8_t ZB_HCI_STATE_RESET_PENDING = 4; // reset runner scheduled
inline constexpr uint8_t ZB_HCI_STATE_RESETTING = 5;     // reset chain or replay running
inline constexpr uint8_t ZB_HCI_STATE_RESET_FAILED = 6;  // last reset attempt failed

// Retries of a failed controller-reset handling before the daemon stops.
inline constexpr int32_t ZB_HCI_MAX_RESET_RETRIES = 3;

// HCI configuration (module 46) fields read here: ZB_HciConfig::flags[i] is
// record byte 7 + i.
inline constexpr uint32_t ZB_HCI_CFG_ACL_FLOW_CONTROL = 0; // byte 7: Flow_Control_Enable for ACL
inline constexpr uint32_t ZB_HCI_CFG_SYNC_FLOW_CONTROL = 1; // byte 8: adds synchronous flow control
inline constexpr uint32_t ZB_HCI_CFG_LE_FLOW_CONTROL = 2;   // byte 9
inline constexpr uint32_t ZB_HCI_CFG_SKIP_RESET = 3;        // byte 10: no Reset, no transport reset

// ---- Set-up ---------------------------------------------------------------------------

// config: deprecated, pass null (a record given here becomes configuration
// module 46). 140 when already initialised, 127 without an HCI configuration,
// else the first failure of the connection records, the queues and the
// parameter cache, or 0.
ZB_STATUS ZB_HCIAPI_Init(const ZB_HciConfig* config);

using ZB_HCI_InitCallback = void (*)(ZB_STATUS status);

// Starts the initialisation chain (state 1). Without a callback answers
// ZB_HCI_GetInitStatus at once (the caller polls it while it answers 109);
// with one, polls it every 100 ms on the dispatcher and calls back with the
// final answer, answering the registration's status. 103 when HCI is not
// initialised.
ZB_STATUS ZB_HCI_StartDeviceInit(ZB_HCI_InitCallback callback);

// 103 not initialised, 109 chain running, 0 ready, 108 initialisation
// failed; 637 (after a failed internal check) while a reset is handled.
ZB_STATUS ZB_HCI_GetInitStatus(void);

// ---- Transport reports ----------------------------------------------------------------

// The controller has reset itself.
void ZB_HCIIfc_DeviceHasBeenReset(void);
// A data error on the transport: logged only.
void ZB_HCIIfc_DataErrorDetected(ZB_STATUS status);
// A fatal transport error: the fatal-error handler (ZB_FatalError) ends the
// daemon.
void ZB_HCIIfc_FatalErrorDetected(ZB_STATUS status);

// ---- State read by the rest of HCI ----------------------------------------------------

bool ZB_HCI_IsInitialized(void);
uint8_t ZB_HCI_GetState(void);
// `initOverride`: set by a step just before its one send, cleared after it.
uint8_t ZB_HCI_GetInitOverride(void);
void ZB_HCI_SetInitOverride(uint8_t on);

// What initialisation learned of the controller.
struct ZB_HCI_CONTROLLER_INFO {
    uint8_t lmpVersion; // 4 = 2.1, 5 = 3.0, 6 = 4.0 and later
    uint8_t brEdrSupported;
    uint8_t leSupported;
    uint8_t localAddr[6];    // stack byte order
    uint8_t features[3][8];  // LMP feature pages 0, 1, 2
    uint8_t leFeatures[8];
    uint16_t leBufferLength; // LE Read Buffer Size
    uint8_t leBufferCount;
    uint8_t leSharesAclBuffers; // 1: no separate LE buffers
    uint8_t maxFeaturePage;     // Max_Page_Number of the extended features; 0 when never read
};
const ZB_HCI_CONTROLLER_INFO* ZB_HCI_GetControllerInfo(void);

// The stack's restriction of LE to the 1M PHY; nothing sets it.
bool ZB_HCI_IsLe1MPhyOnly(void);

// ---- Callbacks HCI hands news through ---------------------------------------------------

// Data news for L2CAP, in this order (same layout as L2CAP's own table).
struct ZB_HCI_DATA_CALLBACKS {
    void (*packetSent)(ZB_HCI_CONNECTION* connection); // may be null
    void (*aclDataReceived)(ZB_HCI_CONNECTION* connection, uint8_t packetBoundary, uint8_t broadcast,
                            const uint8_t* data, uint16_t length);
    void (*readyToSend)(uint8_t unused, uint8_t linkKind); // 1 ACL, 3 LE, 5 OTHER
    void (*flushOccurred)(ZB_HCI_CONNECTION* connection, const uint8_t* params);
};

// Installs table (kept by pointer; it must stay alive). 103 when HCI is not
// initialised; 101 for a null table or a null aclDataReceived, readyToSend
// or flushOccurred. previous, when not null, gets the table in force before.
ZB_STATUS ZB_HCI_RegisterDataCallbacks(const ZB_HCI_DATA_CALLBACKS* table,
                                       const ZB_HCI_DATA_CALLBACKS** previous);
// The table in force (callbacks that do nothing until one is registered).
const ZB_HCI_DATA_CALLBACKS* ZB_HCI_GetDataCallbacks(void);

// L2CAP's operations table (ZB_L2CAP_Ops, l2cap/zb_l2cap_sar.h), kept by
// pointer and reached through the data callbacks: beforeSend runs where
// packetSent does. 103 when HCI is not initialised; 101 (a failed check) for
// a null table or a null aclDataReceived, resumeTransmit or flushOccurred.
// previous, when not null, gets the operations table in force before (null
// when none).
struct ZB_L2CAP_OPS {
    void (*beforeSend)(ZB_HCI_CONNECTION* connection);
    void (*aclDataReceived)(ZB_HCI_CONNECTION* connection, uint8_t packetBoundary,
                            uint8_t broadcast, const uint8_t* data, uint16_t length);
    void (*resumeTransmit)(uint8_t event, uint8_t linkKind);
    void (*flushOccurred)(ZB_HCI_CONNECTION* connection);
};
ZB_STATUS ZB_HCI_RegisterL2capOps(const ZB_L2CAP_OPS* ops, const ZB_L2CAP_OPS** previous);

// QoS Setup Complete and Flow Specification Complete consumers of the event
// dispatcher.
using ZB_HCI_QosSetupCallback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t flags,
                                         uint8_t serviceType, uint32_t tokenRate, uint32_t peakBandwidth,
                                         uint32_t latency, uint32_t delayVariation);
using ZB_HCI_FlowSpecCallback = void (*)(ZB_STATUS status, ZB_HCI_CONNECTION* connection, uint8_t flags,
                                         uint8_t direction, uint8_t serviceType, uint32_t tokenRate,
                                         uint32_t bucketSize, uint32_t peakBandwidth, uint32_t latency);
// The device manager replaces the QoS-setup callback; null restores the one
// that does nothing.
void ZB_HCI_SetQosSetupCallback(ZB_HCI_QosSetupCallback callback);
ZB_HCI_QosSetupCallback ZB_HCI_GetQosSetupCallback(void);
ZB_HCI_FlowSpecCallback ZB_HCI_GetFlowSpecCallback(void);

// ---- Seams for tests -----------------------------------------------------------------------

// Forgets the HCI layer's own state (initialised flag, state, chain, reset
// bookkeeping) so that a test can initialise it again.
void ZB_HCI_ResetForTesting(void);
int32_t ZB_HCI_GetResetRetryCountForTesting(void);
// While a hook is set, the commands of the initialisation, reset and replay
// steps go to it instead of ZB_HCI_SendCommand, with their parameters
// widened to words (integers by value, pointers as addresses). It answers
// as the send would; the callback is the step's, to be called later.
using ZB_HCI_StepSendHook = ZB_STATUS (*)(uint32_t commandId, ZB_HCI_Callback callback, const uintptr_t* args,
                                          uint32_t count);
void ZB_HCI_SetStepSendHookForTesting(ZB_HCI_StepSendHook hook);
ZB_HCI_StepSendHook ZB_HCI_GetStepSendHookForTesting(void);
