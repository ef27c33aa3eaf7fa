// The L2CAP module's public header: the channel table, initialisation and
// registries, connections (with the hooks the transport switch installs),
// data, LE credit-based channels with what the LE stack installs, receive
// routing, transmit queues and scheduler, and the entry points the core
// calls by their older names (transmit wake-up and termination, dumps).
// Signalling, configuration, modes and enhanced retransmission are
// internal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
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
