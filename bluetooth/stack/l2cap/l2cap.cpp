// The entry points the core knows L2CAP's transmit machinery and dumps by,
// over the scheduler and the transmit queues.
#include "bluetooth/stack/l2cap/l2cap.h"

bool ZB_L2CAP_TxQueueHasData(void) { return BT_L2CAP_Queue_IsReady(); }

ZB_STATUS ZB_L2CAP_WakeTxThread(void) {
    BT_L2CAP_Queue_Signal();
    return ZB_OK;
}

ZB_STATUS ZB_L2CAP_TerminateTx(ZB_STATUS /*leGapStatus*/) {
    BT_L2CAP_Queue_Terminate();
    return ZB_OK;
}

void ZB_L2CAP_DumpQueues(void) { BT_L2CAP_Queue_DumpAll(); }
