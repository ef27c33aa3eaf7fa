#include "bluetooth/stack/l2cap/l2cap.h"

#include <gtest/gtest.h>

namespace {

TEST(L2capTransmit, NothingQueuedAndWakeSucceeds) {
    EXPECT_FALSE(ZB_L2CAP_TxQueueHasData());
    EXPECT_EQ(ZB_L2CAP_WakeTxThread(), ZB_OK);
    EXPECT_EQ(ZB_L2CAP_TerminateTx(ZB_STATUS_NOT_INITIALIZED), ZB_OK);
}

} // namespace
