#include "bluetooth/stack/profiles/obex/obex.h"

#include <gtest/gtest.h>

#include "bluetooth/stack/support/support.h"

namespace {

TEST(ObexServer, WriteFailureDropsTheConnection) {
    ZB_OBEXSRV_CONTEXT context{0x0041};
    ZB_OBEXSRV_ConnectionSlots[3] = &context;
    ZB_OBEXSRV_WriteCfmHandler(&context, nullptr, ZB_OK);
    EXPECT_EQ(ZB_OBEXSRV_ConnectionSlots[3], &context);
    ZB_OBEXSRV_WriteCfmHandler(nullptr, nullptr, ZB_STATUS_WRITE_ERROR); // no context: nothing
    ZB_OBEXSRV_WriteCfmHandler(&context, nullptr, ZB_STATUS_WRITE_ERROR);
    EXPECT_EQ(ZB_OBEXSRV_ConnectionSlots[3], nullptr);
}

} // namespace
