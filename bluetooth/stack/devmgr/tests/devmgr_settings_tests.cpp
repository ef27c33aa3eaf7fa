// The static settings write over HCI's send path and command queue to a
// transport whose controller answers each command with a Command Complete:
// commands the controller does not list are passed over, HCI errors are
// passed over and the last one is the result, and the completion comes
// once, after the call has returned.
#include "bluetooth/stack/devmgr/devmgr.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/hci.h"
#include "bluetooth/stack/hci/tests/scripted_init.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<uint16_t> gOpcodes;
std::deque<Bytes> gToHost;
std::map<uint16_t, uint8_t> gErrorFor; // HCI error code answered for an opcode

ZB_STATUS answerCommand(uint8_t packetType, uint16_t opcode, uint16_t) {
    if (ZB_HciIfc_GetPacket() == nullptr || packetType != ZB_HCI_PKT_COMMAND) return ZB_HCI_TX_ERROR;
    gOpcodes.push_back(opcode);
    auto it = gErrorFor.find(opcode);
    gToHost.push_back({0x0E, 0x04, 0x01, uint8_t(opcode), uint8_t(opcode >> 8),
                       it != gErrorFor.end() ? it->second : uint8_t(0)});
    return ZB_HCI_TX_COMPLETE;
}

// What the receive thread and the dispatcher do, until nothing is left.
void deliverAll() {
    ZB_Dispatch_RunPending();
    while (!gToHost.empty()) {
        Bytes event = gToHost.front();
        gToHost.pop_front();
        ZB_HCIIfc_DataReceived(ZB_HCI_PKT_EVENT, event.data(), uint16_t(event.size()));
        ZB_Dispatch_RunPending();
    }
}

struct Completion {
    int calls = 0;
    ZB_STATUS status = ZB_STATUS_NONE;
} gDone;
void onWritten(ZB_STATUS status, const ZB_DEVMGR_STATIC_SETTINGS* settings) {
    ++gDone.calls;
    gDone.status = status;
    EXPECT_NE(settings, nullptr);
}

// The order the settings go out in.
const std::vector<uint16_t> kAllSettings = {0x080F, 0x0C16, 0x0C18, 0x0C1C, 0x0C1E, 0x0C26, 0x0C43, 0x0C45, 0x0C47};

ZB_HciConfig gConfig = {1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}};
// Installed by pointer: it outlives every test.
hci_scripted::FakeTransport gFake;

bool logHas(const std::string& needle) {
    return tessel::testing::readFile(tessel::log::logFilePath()).find(needle) != std::string::npos;
}

class StaticSettings : public ::testing::Test {
protected:
    void SetUp() override {
        hci_scripted::installFakeTransport(gFake, "TEST", answerCommand);
        ASSERT_EQ(hci_scripted::startScriptedHci(gConfig), ZB_OK);
        ZB_InitFlags_Set(ZB_CONFIG_DEVMGR);
        ZB_DEVMGR_ResetControllerState();
        gOpcodes.clear();
        gToHost.clear();
        gErrorFor.clear();
        gDone = {};
    }

    // Clears a command's Supported Commands bit, as a controller without it reports.
    static void lacks(uint32_t commandId) {
        ZB_HCI_SetCommandMaskBit(ZB_HCI_GetCmdDesc(commandId)->supportedBit, false);
    }

    ZB_STATUS write() {
        ZB_DEVMGR_STATIC_SETTINGS settings{};
        settings.connectionAcceptTimeout = 0x1FA0;
        settings.pageTimeout = 0x2000;
        settings.inquiryMode = 2;
        return ZB_DEVMGR_WriteStaticSettings(onWritten, &settings);
    }
};

TEST_F(StaticSettings, MissingCommandsAndHciErrorsArePassedOver) {
    struct Case {
        const char* name;
        std::vector<uint32_t> missing;
        std::map<uint16_t, uint8_t> errors;
        std::vector<uint16_t> sent;
        ZB_STATUS result;
    } cases[] = {
        {"every setting written", {}, {}, kAllSettings, ZB_OK},
        // A 2.1 controller without interlaced inquiry scan.
        {"no Write Inquiry Scan Type",
         {ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE},
         {},
         {0x080F, 0x0C16, 0x0C18, 0x0C1C, 0x0C1E, 0x0C26, 0x0C45, 0x0C47},
         ZB_OK},
        {"the first and the last missing",
         {ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY, ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE},
         {},
         {0x0C16, 0x0C18, 0x0C1C, 0x0C1E, 0x0C26, 0x0C43, 0x0C45},
         ZB_OK},
        {"nothing listed",
         {ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY, ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO, ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT,
          ZB_HCI_CMD_ID_WRITE_PAGESCAN_ACT, ZB_HCI_CMD_ID_WRITE_INQUIRYSCAN_ACT, ZB_HCI_CMD_ID_WRITE_VOICE_SETTING,
          ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE, ZB_HCI_CMD_ID_WRITE_INQUIRY_MODE, ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE},
         {},
         {},
         ZB_OK},
        // Refusals by the controller do not stop the write; the last is its result.
        {"two HCI errors",
         {},
         {{0x0C43, 0x01}, {0x0C45, 0x12}},
         kAllSettings,
         ZB_HCIERR_INVALID_PARAMETERS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (uint32_t id : c.missing) lacks(id);
        gErrorFor = c.errors;
        ASSERT_EQ(write(), ZB_OK);
        EXPECT_EQ(gDone.calls, 0) << "the completion runs after the call returns";
        deliverAll();
        EXPECT_EQ(gOpcodes, c.sent);
        EXPECT_EQ(gDone.calls, 1);
        EXPECT_EQ(gDone.status, c.result);
    }
    EXPECT_TRUE(logHas("Write Inquiry Scan Type not supported by the controller, skipped"));
    EXPECT_TRUE(logHas("Write_Inquiry_Mode, ignoring error"));
}

TEST_F(StaticSettings, OneWriteAtATime) {
    ASSERT_EQ(write(), ZB_OK);
    EXPECT_EQ(write(), ZB_DEVMGR_BUSY);
    deliverAll();
    EXPECT_EQ(gDone.calls, 1);
    EXPECT_EQ(gOpcodes, kAllSettings);
    // A second write after the first is done goes through again.
    gOpcodes.clear();
    ASSERT_EQ(write(), ZB_OK);
    deliverAll();
    EXPECT_EQ(gDone.calls, 2);
    EXPECT_EQ(gOpcodes, kAllSettings);
}

} // namespace
