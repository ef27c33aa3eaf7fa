#include "bluetooth/stack/runtime/zb_os_testing.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/support/tests/log_since_case.h"
#include "bluetooth/stack/support/zb_log.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/deviceports/deviceports.h"
#include "platform/devicetraits/devicetraits.h"
#include "platform/primlib/values.h"
#include "platform/testing/testing.h"

namespace {

namespace prim = tessel::prim;

void setInternalBuild(bool internal) { ASSERT_TRUE(ZB_SetInternalBuildForTesting(internal)); }

using support_test::logHas;

TEST(LogTest, ModuleHandles) {
    struct Case {
        ZB_MODULE_ID id;
        const char* category;
    } cases[] = {
        {ZB_MODULE_AT, "Stack.AT"},       {ZB_MODULE_L2CAP, "Stack.L2CAP"},
        {ZB_MODULE_SDP_3, "Stack.SDP"},   {ZB_MODULE_TSALGORITHM, "Stack.TSAlgorithm"},
        {ZB_MODULE_ALL, "Stack.ALL"},     {ZB_MODULE_UNKNOWN, "Stack.UNKNOWN"},
    };
    for (const Case& c : cases) {
        const tessel::log::Logger& h = ZB_Log_GetModuleHandle(c.id);
        EXPECT_EQ(h.subsystem(), "com.corvex.bluetooth");
        EXPECT_EQ(h.category(), c.category);
    }
    // Ids sharing a name share a category; ids past the table are UNKNOWN.
    EXPECT_EQ(ZB_Log_GetModuleHandle(ZB_MODULE_BIP), ZB_Log_GetModuleHandle(ZB_MODULE_BIP_2));
    EXPECT_EQ(&ZB_Log_GetModuleHandle(200), &ZB_Log_GetModuleHandle(ZB_MODULE_UNKNOWN));
    EXPECT_EQ(&ZB_Log_GetModuleHandle(89), &ZB_Log_GetModuleHandle(ZB_MODULE_UNKNOWN));
    EXPECT_TRUE(ZB_Dbg_IsEnabled(9, ZB_MODULE_HCI));
}

TEST(LogTest, StatementWritesTextAndStatusByName) {
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_L2CAP, ZB_STATUS_INVALID_PARAMETERS, "cid %x refused", 0x40u);
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_NONE, "no status here");
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, 3702, "unnamed");
    ZB_LOG(ZB_LOG_ERROR, ZB_MODULE_HCI, ZB_STATUS_INVALID_STATE, "ends its line\n");
    ZB_LOG_TEXT(ZB_LOG_DEFAULT, ZB_MODULE_SDP_2, "plain %d", 5);
    EXPECT_TRUE(logHas("[com.corvex.bluetooth:Stack.L2CAP] cid 00000040 refused (status=ZB_STATUS_INVALID_PARAMETERS)"));
    EXPECT_TRUE(logHas("[com.corvex.bluetooth:Stack.HCI] no status here (status=ZB_STATUS_NONE)"));
    EXPECT_TRUE(logHas("unnamed (status=3702)"));
    // A message's own line end never shows before its status.
    EXPECT_TRUE(logHas("ends its line (status=ZB_STATUS_INVALID_STATE)\n"));
    EXPECT_FALSE(logHas("ends its line\\n"));
    EXPECT_TRUE(logHas("[com.corvex.bluetooth:Stack.SDP] plain 5\n"));
}

TEST(LogTest, PrintMessageReplacesBadFormat) {
    ZB_Dbg_PrintMessage("value %d", 12);
    EXPECT_STREQ(ZB_Dbg_MessageBuffer(), "value 12");
    ZB_Dbg_PrintMessage("broken %q here", 1);
    EXPECT_STREQ(ZB_Dbg_MessageBuffer(), "Bad format string in debug output: \"broken %q here\"");
    // Cleared before each line: nothing of a longer earlier text remains.
    ZB_Dbg_PrintMessage("x");
    EXPECT_STREQ(ZB_Dbg_MessageBuffer(), "x");
    EXPECT_EQ(ZB_Dbg_MessageBuffer()[5], '\0');
}

TEST(LogTest, PrintMessageKeepsWithinBuffer) {
    std::string big(5000, 'a');
    ZB_Dbg_PrintMessage("%s", big.c_str());
    EXPECT_EQ(std::strlen(ZB_Dbg_MessageBuffer()), ZB_DBG_MESSAGE_BUFFER_SIZE - 1);
}

TEST(LogTest, PrintfWritesUnderUnknown) {
    setInternalBuild(true);
    ZB_Printf("hello %s", "there");
    ZB_Printf("bad %q");
    EXPECT_TRUE(logHas("Default [com.corvex.bluetooth:Stack.UNKNOWN] hello there"));
    EXPECT_TRUE(logHas("Invalid parameter in debug output ZB_STRING_FORMAT_ERROR \"bad %q\""));
}

TEST(LogTest, AuxiliaryTexts) {
    setInternalBuild(true);
    const uint8_t address[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    EXPECT_STREQ(ZB_Dbg_BdAddrText(address), "A0:B1:C2:D3:E4:F5");
    const uint8_t bytes[] = {0xDE, 0xAD};
    EXPECT_STREQ(ZB_Dbg_BytesText(bytes, 2), "DE AD");
    setInternalBuild(false);
    EXPECT_STREQ(ZB_Dbg_BdAddrText(address), "<private>");
    EXPECT_EQ(ZB_Dbg_Init(), ZB_OK);
}

int gCaptures = 0;
uint32_t gCaptureReason = 99;
ZB_STATUS gCaptureAnswer = ZB_OK;
ZB_STATUS countCapture(uint32_t reason) {
    ++gCaptures;
    gCaptureReason = reason;
    return gCaptureAnswer;
}

TEST(LogTest, SoftAssertWithoutDriverSkips) {
    ZB_Transport_Install(nullptr, nullptr);
    ZB_SoftAssert_ResetDriver();
    ZB_SoftAssert();
    EXPECT_TRUE(logHas("BT driver not ready yet!, skipping"));
}

TEST(LogTest, SoftAssertTriggersCaptureAndReportsFailures) {
    static HciDriver_t driver{};
    driver.name = "test";
    driver.triggerCapture = countCapture;
    static HciTransport_t transport{};
    transport.name = "test";
    ZB_Transport_Install(&driver, &transport);
    ZB_SoftAssert_ResetDriver();
    gCaptures = 0;
    gCaptureAnswer = ZB_OK;

    ZB_SoftAssert();
    EXPECT_EQ(gCaptures, 1);
    EXPECT_EQ(gCaptureReason, 0u);
    gCaptureAnswer = ZB_STATUS_NOT_IMPLEMENTED; // not supported: no complaint
    ZB_SoftAssert();
    EXPECT_FALSE(logHas("triggerCapture failed"));
    gCaptureAnswer = ZB_FAIL;
    ZB_SoftAssert();
    EXPECT_EQ(gCaptures, 3);
    EXPECT_TRUE(logHas("Calling HciDriver_t::triggerCapture failed with status"));

    // The driver is remembered: selection is not asked again.
    ZB_Transport_Install(nullptr, nullptr);
    ZB_SoftAssert();
    EXPECT_EQ(gCaptures, 4);
}

uint32_t gReport[3];
std::string gReportName, gReportVersion;
void recordReport(uint32_t kind, uint32_t reason, uint32_t id, const char* name, const char* version) {
    gReport[0] = kind;
    gReport[1] = reason;
    gReport[2] = id;
    gReportName = name;
    gReportVersion = version;
}

TEST(LogTest, ProblemReportGoesToTheHandler) {
    ZB_ProblemReport_Request(1, 2, 3, "none", "0"); // no handler: nothing happens
    ZB_ProblemReport_SetHandler(recordReport);
    ZB_ProblemReport_Request(4, 5, 6, "Controller", "1.2");
    EXPECT_EQ(gReport[0], 4u);
    EXPECT_EQ(gReport[1], 5u);
    EXPECT_EQ(gReport[2], 6u);
    EXPECT_EQ(gReportName, "Controller");
    EXPECT_EQ(gReportVersion, "1.2");
}

TEST(LogTest, StackDumpOnlyOnInternalBuilds) {
    setInternalBuild(false);
    ZB_StackDump(105);
    EXPECT_FALSE(logHas("Stack Dump reason"));

    setInternalBuild(true);
    ZB_StackDump(105);
    EXPECT_TRUE(logHas("Stack Dump reason: ZB_STATUS_INTERNAL_ERROR (105)"));
    // The stack is not running in this process.
    EXPECT_TRUE(logHas("[com.corvex.bluetooth:Stack.UNKNOWN] Stack is not running"));
    EXPECT_STREQ(HciTrace_LastError(), "");
}

} // namespace
