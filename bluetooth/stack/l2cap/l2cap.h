// The L2CAP module's public header: the channel table, initialisation and
// registries, connections (with the hooks the transport switch installs),
// data, LE credit-based channels with what the LE stack installs, receive
// routing, transmit queues and scheduler, and the entry points the core
// calls by their older names (transmit wake-up and termination, dumps), and
// the echo exchange. The rest of signalling, configuration, modes and
// enhanced retransmission are internal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_brindle.h"
#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/support.h"

struct ZB_HCI_CONNECTION; // HCI connection record (owned by HCI)
struct ZB_VarString;      // growable text of the stack formatter

// --- Initialisation and the transmit machinery ------------------------------

// True while the transmit queues hold data for the transmit thread; read
// right after the stack lock is released.
bool ZB_L2CAP_TxQueueHasData(void);
// Signals the transmit thread's condition; answers the signalling result.
ZB_STATUS ZB_L2CAP_WakeTxThread(void);
// Stops the transmit machinery at stack termination. The LE GAP termination
// status is passed along and ignored.
ZB_STATUS ZB_L2CAP_TerminateTx(ZB_STATUS leGapStatus);

// Consumer of the HCI QoS Violation event.
void ZB_L2CAP_QosViolation(ZB_HCI_CONNECTION* connection);

// --- Echo ---------------------------------------------------------------------
// What the server's fast connect trades its parameters in.

// (address, context, request data and length, response data and length,
// result); no response data when the request failed.
typedef void (*ZB_L2CAP_ECHO_RESPONSE_CB)(const uint8_t* address, void* context, const uint8_t* requestData,
                                          uint16_t requestLength, const uint8_t* responseData,
                                          uint16_t responseLength, ZB_STATUS result);
// Brings the ACL link to `address` up when needed, then sends an Echo
// Request whose data is the 16-bit data length (little-endian) followed by
// `data`. 101 without callback or address, 104 when no tracker can be made.
ZB_STATUS ZB_L2CAP_EchoRequest(ZB_L2CAP_ECHO_RESPONSE_CB callback, void* context, const uint8_t* address,
                               const uint8_t* data, uint16_t length);

// A classic link went down (after its channels were closed and its echo
// and information requests dropped): (address, reason). An echo request
// outstanding on it never calls back, so its sender learns of it here.
// One observer at a time; null removes it.
typedef void (*ZB_L2CAP_LINK_DOWN_OBSERVER)(const uint8_t* address, ZB_STATUS reason);
void ZB_L2CAP_SetLinkDownObserver(ZB_L2CAP_LINK_DOWN_OBSERVER observer);

// (signalling buffer from the command's code byte, its length, echo data
// length, command identifier, connection handle). Called for every Echo
// Request of more than 23 data bytes instead of answering it; shorter ones
// the stack answers with their own data (at most 44 bytes).
typedef void (*ZB_L2CAP_ECHO_REQUEST_HANDLER)(const uint8_t* signalling, uint16_t length, uint16_t echoLength,
                                              uint8_t identifier, uint16_t handle);
// One handler at a time; 101 for none.
ZB_STATUS ZB_L2CAP_RegisterEchoRequestHandler(ZB_L2CAP_ECHO_REQUEST_HANDLER handler);
void ZB_L2CAP_DeregisterEchoRequestHandler(void);

// Sends signalling command `code` with `identifier` on the link `handle`:
// format "d" carries `data` and `length`, "" nothing (code 9 with no data is
// an empty Echo Response). 101 for any other format, 122 for an unknown
// link; otherwise the send status.
ZB_STATUS ZB_L2CAP_SendSignal(const char* format, uint8_t code, uint16_t handle, uint8_t identifier,
                              const uint8_t* data, uint16_t length);

// --- Dumps (stack dump) --------------------------------------------------------

void ZB_L2CAP_DumpQueues(void);

// ---- Start-up hooks ---------------------------------------------------------------------
// What this module hands the layers below it, installed by the file that
// serves it while the program starts (ZB_StartupHook, support/zb_host.h).
// The bring-up calls them again, so that every program that starts the
// stack has them all, even from a file nothing else in it uses.
void ZB_Sar_InstallHooks(void);             // HCI: reassembly buffers of link records, QoS Violation
void ZB_ConnectMan_InstallHooks(void);      // device manager: links that went down
void BT_L2CAP_Scheduler_InstallHooks(void); // stack lock release wakes the transmit thread
void BT_L2CAP_Queue_InstallHooks(void);     // stack dump: transmit queues
void ZB_ChanMan_InstallHooks(void);         // stack dump: channels
