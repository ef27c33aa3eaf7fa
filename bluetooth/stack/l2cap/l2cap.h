// The L2CAP module's umbrella header: every layer's header (channel table,
// initialisation and registries, signalling, connections, configuration,
// modes, enhanced retransmission, data, LE credit-based channels, receive
// routing, transmit queues and scheduler), and the entry points the core
// calls by their older names (transmit wake-up and termination, dumps).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bluetooth/stack/l2cap/zb_l2cap_chan.h"
#include "bluetooth/stack/l2cap/zb_l2cap_config.h"
#include "bluetooth/stack/l2cap/zb_l2cap_conn.h"
#include "bluetooth/stack/l2cap/zb_l2cap_data.h"
#include "bluetooth/stack/l2cap/zb_l2cap_ertm.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_le.h"
#include "bluetooth/stack/l2cap/zb_l2cap_lefc.h"
#include "bluetooth/stack/l2cap/zb_l2cap_modes.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sar.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sig.h"
#include "bluetooth/stack/l2cap/zb_l2cap_txq.h"
#include "bluetooth/stack/support/zb_status.h"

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

// --- SDP (its own module; here for the callers that know it through L2CAP) ---

#include "bluetooth/stack/sdp/zb_dataelement.h"
#include "bluetooth/stack/sdp/zb_sdp_server.h"

// --- Dumps (stack dump) --------------------------------------------------------

void ZB_L2CAP_DumpQueues(void);
