// The static settings write over HCI's send path and command queue to a
// transport whose controller answers each command with a Command Complete:
// commands the controller does not list are passed over, HCI errors are
// passed over and the last one is the result, and the completion comes
// once, after the call has returned.
#include "bluetooth/stack/devmgr/devmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr uint16_t kReadScanEnable = 0x0C19;
constexpr uint16_t kWriteScanEnable = 0x0C1A;
constexpr uint16_t kWriteClassOfDevice = 0x0C24;
constexpr uint16_t kWriteIacLap = 0x0C3A;
constexpr uint16_t kWriteDefaultLinkPolicy = 0x080F;

std::vector<uint16_t> gOpcodes;
uint8_t gScanEnable = 0;            // the controller's register
std::vector<uint32_t> gClass;       // class of device values written
std::vector<uint8_t> gIacCounts;    // IACs of each Current IAC LAP write
uint16_t gDefaultPolicy = 0;        // the last Write Default Link Policy Settings
std::deque<Bytes> gToHost;
std::map<uint16_t, uint8_t> gErrorFor; // HCI error code answered for an opcode

ZB_STATUS answerCommand(uint8_t packetType, uint16_t opcode, uint16_t) {
    const uint8_t* packet = ZB_HciIfc_GetPacket();
    if (packet == nullptr || packetType != ZB_HCI_PKT_COMMAND) return ZB_HCI_TX_ERROR;
    gOpcodes.push_back(opcode);
    auto it = gErrorFor.find(opcode);
    const uint8_t status = it != gErrorFor.end() ? it->second : uint8_t(0);
    if (opcode == kReadScanEnable) {
        gToHost.push_back({0x0E, 0x05, 0x01, uint8_t(opcode), uint8_t(opcode >> 8), status, gScanEnable});
        return ZB_HCI_TX_COMPLETE;
    }
    // The whole packet: type, opcode, parameter length, parameters.
    const std::vector<uint8_t> params(packet + 4, packet + 4 + packet[3]);
    if (opcode == kWriteScanEnable && status == 0 && !params.empty()) gScanEnable = params[0];
    if (opcode == kWriteClassOfDevice && params.size() == 3) gClass.push_back(params[0] | params[1] << 8 | params[2] << 16);
    if (opcode == kWriteIacLap && !params.empty()) gIacCounts.push_back(params[0]);
    if (opcode == kWriteDefaultLinkPolicy && params.size() == 2) gDefaultPolicy = uint16_t(params[0] | params[1] << 8);
    gToHost.push_back({0x0E, 0x04, 0x01, uint8_t(opcode), uint8_t(opcode >> 8), status});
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

// The dispatcher's clock, moved by the tests in 100 ms ticks.
uint32_t gTick = 1000;
void testClock(ZB_Time* out) {
    out->seconds = gTick / 10;
    out->milliseconds = uint16_t((gTick % 10) * 100);
}
void advanceTicks(uint32_t ticks) {
    for (uint32_t i = 0; i < ticks; ++i) {
        ++gTick;
        ZB_Dispatch_Run();
        deliverAll();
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
const std::vector<uint16_t> kAllSettings = {0x080F, 0x0C16, 0x0C18, 0x0C1C, 0x0C1E, 0x0C26, 0x0C2A,
                                            0x0C2C, 0x0C2F, 0x0C3C, 0x0C43, 0x0C45, 0x0C47, 0x0C49};

// kAllSettings without the opcodes given.
std::vector<uint16_t> allBut(std::initializer_list<uint16_t> missing) {
    std::vector<uint16_t> sent;
    for (uint16_t op : kAllSettings)
        if (std::find(missing.begin(), missing.end(), op) == missing.end()) sent.push_back(op);
    return sent;
}

ZB_HciConfig gConfig = {1024, 16, {10, 10, 45, 16}, {0, 0, 0, 0, 0}};
// Installed by pointer: it outlives every test.
hci_scripted::FakeTransport gFake;

bool logHas(const std::string& needle) {
    return tessel::testing::readFile(tessel::log::logFilePath()).find(needle) != std::string::npos;
}

class StaticSettings : public ::testing::Test {
protected:
    void TearDown() override { ZB_Dispatch_SetClockForTesting(nullptr); }
    void SetUp() override {
        ZB_Dispatch_SetClockForTesting(testClock);
        hci_scripted::installFakeTransport(gFake, "TEST", answerCommand);
        ASSERT_EQ(hci_scripted::startScriptedHci(gConfig), ZB_OK);
        ZB_InitFlags_Set(ZB_CONFIG_DEVMGR);
        ZB_DEVMGR_ResetControllerState();
        gOpcodes.clear();
        gToHost.clear();
        gErrorFor.clear();
        gScanEnable = 0;
        gClass.clear();
        gIacCounts.clear();
        gDone = {};
    }

    // Clears a command's Supported Commands bit, as a controller without it reports.
    static void lacks(uint32_t commandId) {
        ZB_HCI_SetCommandMaskBit(ZB_HCI_GetCmdDesc(commandId)->supportedBit, false);
    }

    ZB_STATUS write() {
        // The device manager reads the record until the completion.
        static ZB_DEVMGR_STATIC_SETTINGS settings;
        settings = {};
        settings.connectionAcceptTimeout = 0x1FA0;
        settings.pageTimeout = 0x2000;
        settings.inquiryMode = 2;
        settings.afhChannelAssessmentMode = 1;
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
         allBut({0x0C43}),
         ZB_OK},
        {"the first and the last missing",
         {ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY, ZB_HCI_CMD_ID_WRITE_AFH_CHAN_ASSESS_MODE},
         {},
         allBut({0x080F, 0x0C49}),
         ZB_OK},
        {"nothing listed",
         {ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY, ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO, ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT,
          ZB_HCI_CMD_ID_WRITE_PAGESCAN_ACT, ZB_HCI_CMD_ID_WRITE_INQUIRYSCAN_ACT, ZB_HCI_CMD_ID_WRITE_VOICE_SETTING,
          ZB_HCI_CMD_ID_WRITE_NUM_BC_RETRANS, ZB_HCI_CMD_ID_WRITE_HOLD_MODE_ACT, ZB_HCI_CMD_ID_WRITE_SCO_FLOW_CTL_ENA,
          ZB_HCI_CMD_ID_WRITE_PAGESCAN_PRD_MODE, ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE, ZB_HCI_CMD_ID_WRITE_INQUIRY_MODE,
          ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE, ZB_HCI_CMD_ID_WRITE_AFH_CHAN_ASSESS_MODE},
         {},
         {},
         ZB_OK},
        // Refusals by the controller do not stop the write; the last is its result.
        {"two HCI errors",
         {},
         {{0x0C43, 0x01}, {0x0C45, 0x12}},
         kAllSettings,
         ZB_HCIERR_INVALID_PARAMETERS},
        {"a Hold Mode Activity refusal is the result", {}, {{0x0C2C, 0x12}}, kAllSettings, ZB_HCIERR_INVALID_PARAMETERS},
        // Synchronous flow control is optional: its refusal is never the result.
        {"a Synchronous Flow Control refusal is not", {}, {{0x0C2F, 0x01}}, kAllSettings, ZB_OK},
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

// The policy comes from the configuration (0x0004: sniff), hold and sniff
// kept and role switch added, whatever the record's last byte says.
TEST_F(StaticSettings, TheDefaultLinkPolicyIsTheConfiguredOne) {
    gDefaultPolicy = 0;
    ASSERT_EQ(write(), ZB_OK);
    deliverAll();
    EXPECT_EQ(gDefaultPolicy, 0x0005);
}

TEST_F(StaticSettings, OneWriteAtATime) {
    ASSERT_EQ(write(), ZB_OK);
    EXPECT_EQ(write(), ZB_DEVMGR_PARAM_IO_ACTIVE);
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

std::vector<std::pair<ZB_STATUS, uint8_t>> gConnectable;
void onConnectable(ZB_STATUS status, uint8_t value) { gConnectable.push_back({status, value}); }
std::vector<ZB_STATUS> gDiscoverable;
void onDiscoverable(ZB_STATUS status) { gDiscoverable.push_back(status); }

size_t sent(uint16_t opcode) { return size_t(std::count(gOpcodes.begin(), gOpcodes.end(), opcode)); }

// Connectability is counted: only the first request and the last release
// reach the controller; the others complete from the dispatcher.
TEST_F(StaticSettings, ConnectabilityIsCountedAndOnlyTheEdgesWriteScanEnable) {
    gConnectable.clear();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ZB_DEVMGR_SetLocalDeviceConnectability(onConnectable, 1), ZB_OK);
        deliverAll();
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ZB_DEVMGR_SetLocalDeviceConnectability(onConnectable, 0), ZB_OK);
        deliverAll();
    }
    EXPECT_EQ(gScanEnable & 0x02, 0x02) << "one request left: page scan stays on";
    EXPECT_EQ(sent(kReadScanEnable), 1u) << "the register is read once";
    EXPECT_EQ(sent(kWriteScanEnable), 1u);
    ASSERT_EQ(gConnectable.size(), 5u);
    for (const auto& c : gConnectable) EXPECT_EQ(c.first, ZB_OK);
    ASSERT_EQ(ZB_DEVMGR_SetLocalDeviceConnectability(onConnectable, 0), ZB_OK);
    deliverAll();
    EXPECT_EQ(gScanEnable & 0x02, 0) << "the last release turns it off";
    // Released once more than asked for: (0, 0) and nothing sent.
    gOpcodes.clear();
    ZB_SoftAssert_ResetDriver();
    ASSERT_EQ(ZB_DEVMGR_SetLocalDeviceConnectability(onConnectable, 0), ZB_OK);
    deliverAll();
    EXPECT_TRUE(gOpcodes.empty());
    EXPECT_EQ(gConnectable.back(), std::make_pair(ZB_STATUS(ZB_OK), uint8_t(0)));
}

// The register is read first and merged: what another owner set stays;
// when it already holds what is wanted nothing is written.
TEST_F(StaticSettings, DiscoverabilityMergesWithTheControllersScanEnable) {
    struct Case {
        const char* name;
        uint8_t controller;  // the register before
        uint8_t mode;
        size_t writes;       // Write Scan Enable commands
        uint8_t after;
        uint8_t iacs;
    } cases[] = {
        {"general over page scan", 0x02, 2, 1, 0x03, 1},
        {"already inquiry scanning", 0x01, 2, 0, 0x01, 1},
        {"off keeps page scan", 0x03, 0, 1, 0x02, 1},
        {"limited", 0x00, 1, 1, 0x01, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        gDiscoverable.clear();
        gScanEnable = c.controller;
        ASSERT_EQ(ZB_DEVMGR_WriteDiscoverability(onDiscoverable, c.mode), ZB_OK);
        EXPECT_EQ(ZB_DEVMGR_WriteDiscoverability(onDiscoverable, c.mode), ZB_DEVMGR_PARAM_IO_ACTIVE);
        deliverAll();
        ASSERT_EQ(gDiscoverable, std::vector<ZB_STATUS>{ZB_OK});
        EXPECT_EQ(sent(kReadScanEnable), 1u);
        EXPECT_EQ(sent(kWriteScanEnable), c.writes);
        EXPECT_EQ(gScanEnable, c.after);
        ASSERT_EQ(gIacCounts.size(), 1u);
        EXPECT_EQ(gIacCounts[0], c.iacs);
    }
    EXPECT_EQ(ZB_DEVMGR_WriteDiscoverability(onDiscoverable, 3), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(StaticSettings, LimitedDiscoverabilitySetsTheClassBitAndEndsInGeneral) {
    // The register is known, so the limited bit follows the write.
    gScanEnable = 0x02;
    ASSERT_EQ(ZB_DEVMGR_SetLocalDeviceConnectability(nullptr, 1), ZB_OK);
    deliverAll();
    gDiscoverable.clear();
    ASSERT_EQ(ZB_DEVMGR_WriteDiscoverability(onDiscoverable, 1), ZB_OK);
    deliverAll();
    ASSERT_EQ(gDiscoverable, std::vector<ZB_STATUS>{ZB_OK});
    ASSERT_FALSE(gClass.empty());
    EXPECT_EQ(gClass.back() & 0x2000, 0x2000u);
    EXPECT_EQ(gScanEnable, 0x03);
    // 60 s later: inquiry scan off and the bit cleared, then general again.
    gIacCounts.clear();
    advanceTicks(601);
    EXPECT_EQ(gClass.back() & 0x2000, 0u);
    ASSERT_EQ(gIacCounts, std::vector<uint8_t>{1}) << "general: the GIAC only";
    EXPECT_EQ(gScanEnable, 0x03);
}

TEST_F(StaticSettings, ServiceClassesAreCountedAndTheClassWrittenOnChange) {
    constexpr uint32_t kAudio = 1u << 21;
    ASSERT_EQ(ZB_DEVMGR_SetDeviceClass(0x0200, 0x0C), ZB_OK);
    deliverAll();
    ASSERT_EQ(gClass, std::vector<uint32_t>{0x00020C});
    ASSERT_EQ(ZB_DEVMGR_AddServiceClass(kAudio), ZB_OK);
    ASSERT_EQ(ZB_DEVMGR_AddServiceClass(kAudio), ZB_OK);
    deliverAll();
    ASSERT_EQ(ZB_DEVMGR_RemoveServiceClass(kAudio), ZB_OK);
    deliverAll();
    EXPECT_EQ(gClass, (std::vector<uint32_t>{0x00020C, 0x20020C})) << "written once, when the first added it";
    EXPECT_EQ(ZB_DEVMGR_RemoveServiceClass(1u << 22), ZB_STATUS_NOT_REGISTERED);
    EXPECT_EQ(ZB_DEVMGR_AddServiceClass(1u << 12), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_DEVMGR_GetLocalClassOfDevice(), 0x20020Cu);
}

TEST_F(StaticSettings, ClassChangesDuringAWriteCauseOneMoreWriteWithTheNewest) {
    ASSERT_EQ(ZB_DEVMGR_SetDeviceClass(0x0100, 0x04), ZB_OK);
    ASSERT_EQ(ZB_DEVMGR_SetDeviceClass(0x0200, 0x0C), ZB_OK);
    ASSERT_EQ(ZB_DEVMGR_SetDeviceClass(0x0400, 0x18), ZB_OK);
    deliverAll();
    EXPECT_EQ(gClass, (std::vector<uint32_t>{0x000104, 0x000418}));
}

} // namespace
