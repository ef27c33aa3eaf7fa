// L2CAP on its own, for unit tests, fuzz targets and benchmarks: a fresh
// configuration, the dispatcher with `timerFn` as its timer, HCI's
// connection table with HCI counted as up (not ready), and L2CAP initialised
// without its transmit thread (scheduler passes run only when the caller
// asks).
#pragma once

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/l2cap/zb_l2cap_init.h"
#include "bluetooth/stack/l2cap/zb_l2cap_sched.h"
#include "bluetooth/stack/support/support.h"

namespace l2cap_test {

inline ZB_STATUS bringUpL2capWithoutThread(ZB_DispatchTimerFn timerFn) {
    ZB_InitFlags_Clear();
    ZB_ConfigTable_Init();
    if (ZB_STATUS s = ZB_Dispatch_Init(nullptr, timerFn); s != ZB_OK) return s;
    if (ZB_STATUS s = ZB_HCI_InitConnections(); s != ZB_OK) return s;
    // Up but not ready, whatever HCI state an earlier test of the program left.
    ZB_HCI_ResetForTesting();
    ZB_InitFlags_Set(ZB_CONFIG_HCI);
    BT_L2CAP_Queue_SetThreadEnabledForTesting(false);
    return ZB_L2CAP_Init(nullptr);
}

} // namespace l2cap_test
