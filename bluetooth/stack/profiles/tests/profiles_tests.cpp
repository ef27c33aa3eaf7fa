#include "bluetooth/stack/profiles/profiles.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceIdentification, VendorIdSourceMustBeOneOrTwo) {
    ZB_DI_RECORD record{};
    record.serviceName = "Device ID";
    ZB_DI_HANDLE handle = 0;
    for (uint16_t source : {0, 3, 0xFFFF}) {
        record.vendorIdSource = source;
        EXPECT_EQ(ZB_DI_Register(&record, &handle), ZB_STATUS_INVALID_PARAMETERS) << source;
    }
    record.vendorIdSource = 2;
    EXPECT_EQ(ZB_DI_Register(nullptr, &handle), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_DI_Register(&record, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(ZB_DI_Register(&record, &handle), ZB_OK);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(ZB_DI_Deregister(handle), ZB_OK);
    EXPECT_EQ(ZB_DI_Deregister(handle), ZB_STATUS_INVALID_PARAMETERS) << "already removed";
}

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
