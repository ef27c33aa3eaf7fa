// The initialisation chain and a controller reset over the real HCI layer:
// commands go through the send path, the command queue and the transmit
// request to a test transport, whose controller answers every command with a
// Command Complete in the bytes of the Bluetooth Core Specification; the
// events come back through the receive path and the decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_cache.h"
#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Command {
    uint16_t opcode;
    Bytes params;
};

std::vector<Command> gCommands;
std::deque<Bytes> gToHost;
std::map<uint16_t, uint8_t> gErrorFor; // HCI error code answered for an opcode
Bytes gSupportedCommands;              // Read Local Supported Commands
uint8_t gMaxPage = 2;                  // of the extended features; above it 0x12
uint32_t gTick = 0;

// Return parameters (after the status byte) of a dual-mode 5.0 controller.
Bytes returnParameters(uint16_t opcode, const Bytes& params) {
    switch (opcode) {
    case 0x1001: return {0x09, 0x01, 0x00, 0x09, 0xFF, 0xFF, 0x01, 0x00};
    case 0x1002: return gSupportedCommands;
    case 0x1009: return {0x01, 0x00, 0x00, 0x5E, 0xC0, 0x00};
    case 0x1003: return {0xFF, 0xFF, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87};
    case 0x1004: return {params.at(0), gMaxPage, uint8_t(0x28 + params.at(0)), 0, 0, 0, 0, 0, 0, 0};
    case 0x2003: return {0x3F, 0x01, 0, 0, 0, 0, 0, 0};
    case 0x2002: return {0xFB, 0x00, 0x08};
    case 0x202F: return {0xFB, 0x00, 0x48, 0x08, 0xFB, 0x00, 0x48, 0x08};
    case 0x201C: return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00};
    case 0x200F: return {0x10};
    case 0x1005: return {0xFD, 0x03, 0x40, 0x08, 0x00, 0x08, 0x00};
    case 0x2007: return {0x04};
    default: return {};
    }
}

ZB_STATUS sendRequest(uint8_t packetType, uint16_t opcode, uint16_t length) {
    const uint8_t* packet = ZB_HciIfc_GetPacket();
    if (packet == nullptr || packetType != ZB_HCI_PKT_COMMAND) return ZB_HCI_TX_ERROR;
    gCommands.push_back({opcode, Bytes(packet + 4, packet + 4 + length)});
    const Bytes& params = gCommands.back().params;
    Bytes event = {0x0E, 0, 0x01, uint8_t(opcode), uint8_t(opcode >> 8)};
    if (opcode == 0x1004 && params.at(0) > gMaxPage) gErrorFor[opcode] = 0x12;
    auto it = gErrorFor.find(opcode);
    event.push_back(it != gErrorFor.end() ? it->second : 0x00);
    if (it == gErrorFor.end()) {
        Bytes rp = returnParameters(opcode, params);
        event.insert(event.end(), rp.begin(), rp.end());
    }
    event[1] = uint8_t(event.size() - 2);
    gToHost.push_back(event);
    return ZB_HCI_TX_COMPLETE;
}

// What a receive thread does: one event at a time, then the zero-timeout
// work it queued.
void deliverAll() {
    while (!gToHost.empty()) {
        Bytes event = gToHost.front();
        gToHost.pop_front();
        ZB_HCIIfc_DataReceived(ZB_HCI_PKT_EVENT, event.data(), uint16_t(event.size()));
        ZB_Dispatch_RunPending();
    }
}

void fakeClock(ZB_Time* out) {
    out->seconds = gTick / 10;
    out->milliseconds = uint16_t((gTick % 10) * 100);
}
void noTimer(uint32_t) {}
ZB_STATUS nothing(void) { return ZB_OK; }
uint16_t maxPacket(void) { return 1100; }

HciDriver_t gDriver{};
HciTransport_t gTransport{};

std::vector<uint16_t> opcodes(size_t from = 0) {
    std::vector<uint16_t> out;
    for (size_t i = from; i < gCommands.size(); ++i) out.push_back(gCommands[i].opcode);
    return out;
}

const Command* lastCommand(uint16_t opcode) {
    for (size_t i = gCommands.size(); i-- > 0;)
        if (gCommands[i].opcode == opcode) return &gCommands[i];
    return nullptr;
}

bool logHas(const std::string& needle) {
    return tessel::testing::readFile(tessel::log::logFilePath()).find(needle) != std::string::npos;
}

const std::vector<uint16_t> kInitOpcodes = {0x0C03, 0x1001, 0x1002, 0x1009, 0x1003, 0x1004, 0x1004, 0x2003,
                                            0x0C01, 0x2001, 0x0C56, 0x0C6D, 0x2002, 0x202F, 0x2031,
                                            // LE's suggested default data length, from the data
                                            // length the controller reported.
                                            0x2024, 0x201C, 0x200F, 0x1005, 0x0C33, 0x0C31, 0x0C5B, 0x2007};
const std::vector<uint16_t> kShortResetOpcodes = {0x0C33, 0x0C31, 0x0C01, 0x0C56, 0x0C6D};
const std::vector<uint16_t> kReplayOpcodes = {0x0C16, 0x0C18, 0x0C1A, 0x0C1C, 0x0C1E, 0x0C20, 0x0C22, 0x0C26,
                                              0x0C2A, 0x0C2C, 0x0C2F, 0x0C3C, 0x0C3E, 0x0C43, 0x0C45, 0x0C47,
                                              0x0C49, 0x080F, 0x0C3F, 0x0C56, 0x0C5B, 0x0C52};

class HciInitControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCommands.clear();
        gToHost.clear();
        gErrorFor.clear();
        gSupportedCommands = Bytes(64, 0xFF);
        gMaxPage = 2;
        gTick = 1000;
        gDriver = HciDriver_t{};
        gDriver.kind = ZB_DRIVER_KIND_VIRT;
        gDriver.name = "TEST";
        gTransport = HciTransport_t{};
        gTransport.kind = ZB_TRANSPORT_KIND_VIRT;
        gTransport.name = "TEST";
        gTransport.init = nothing;
        gTransport.isReady = nothing;
        gTransport.maxPacketSize = maxPacket;
        gTransport.sendRequest = sendRequest;
        ZB_Transport_Install(&gDriver, &gTransport);
        ZB_SoftAssert_ResetDriver();
        ZB_Dispatch_SetClockForTesting(fakeClock);
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, noTimer), ZB_OK);
        ASSERT_EQ(ZB_HCIAPI_Init(nullptr), ZB_OK);
    }
    void TearDown() override {
        ZB_HCI_ReleaseAllConnections();
        ZB_HCICmdQ_Flush();
        ZB_Transport_ClearInstall();
        ZB_Dispatch_SetClockForTesting(nullptr);
    }

    void initialise() {
        ASSERT_EQ(ZB_HCI_StartDeviceInit(nullptr), ZB_STATUS_INITIALIZATION_PENDING);
        deliverAll();
        ASSERT_EQ(ZB_HCI_GetInitStatus(), ZB_OK);
    }

    void advanceTicks(uint32_t ticks) {
        for (uint32_t i = 0; i < ticks; ++i) {
            ++gTick;
            ZB_Dispatch_Run();
            deliverAll();
        }
    }
};

TEST_F(HciInitControllerTest, InitialisationChainOverTheSendPath) {
    initialise();
    EXPECT_EQ(opcodes(), kInitOpcodes);
    EXPECT_EQ(lastCommand(0x0C01)->params, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}));
    // Page 1 first; page 2 because page 1's Max_Page_Number names it.
    EXPECT_EQ(gCommands[5].params, Bytes{0x01});
    EXPECT_EQ(gCommands[6].params, Bytes{0x02});
    EXPECT_EQ(lastCommand(0x2031)->params, (Bytes{0x00, 0x02, 0x02}));
    // ACL length 1021 + 4, synchronous length capped at 255, one packet each.
    EXPECT_EQ(lastCommand(0x0C33)->params, (Bytes{0x01, 0x04, 0xFF, 0x01, 0x00, 0x01, 0x00}));
    const ZB_HCI_CONTROLLER_INFO* info = ZB_HCI_GetControllerInfo();
    const uint8_t address[6] = {0x00, 0xC0, 0x5E, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(info->localAddr, address, 6), 0);
    EXPECT_EQ(info->leSupported, 1);
    EXPECT_EQ(info->leBufferCount, 8);
    // Written during initialisation through the cached rows.
    EXPECT_EQ(ZB_HCIParmCache_Get()->simplePairingMode, 1);
    EXPECT_EQ(ZB_HCIParmCache_Get()->defaultErroneousDataReporting, 1);
}

// A controller without Write Default Erroneous Data Reporting and host flow
// control, whose feature pages end at page 1: initialisation asks for no
// page it does not have and passes over the commands it does not list.
TEST_F(HciInitControllerTest, ControllerWithoutOptionalCommandsComesUp) {
    gMaxPage = 1;
    gSupportedCommands[18] &= uint8_t(~0x08); // Write Default Erroneous Data Reporting
    gSupportedCommands[10] &= uint8_t(~0x60); // Set Controller To Host Flow Control, Host Buffer Size
    initialise();
    std::vector<uint16_t> expected;
    bool page2 = true;
    for (uint16_t op : kInitOpcodes) {
        if (op == 0x1004 && std::exchange(page2, false)) continue;
        if (op != 0x0C5B && op != 0x0C33 && op != 0x0C31) expected.push_back(op);
    }
    EXPECT_EQ(opcodes(), expected);
    EXPECT_EQ(lastCommand(0x1004)->params, Bytes{0x01});
    EXPECT_EQ(ZB_HCI_GetControllerInfo()->maxFeaturePage, 1);
    EXPECT_TRUE(logHas("Write Default Erroneous Data Reporting not supported by the controller, skipped"));
}

TEST_F(HciInitControllerTest, ControllerResetReplaysWhatTheHostWrote) {
    initialise();
    // Settings written once the stack runs reach the cache through the send path.
    ASSERT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, nullptr, 3), ZB_OK);
    ASSERT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_CLASS_OF_DEVICE, nullptr, 0x5A020C), ZB_OK);
    deliverAll();
    EXPECT_EQ(ZB_HCIParmCache_Get()->scanEnable, 3);

    // Thirty seconds later the controller resets itself.
    advanceTicks(300);
    const size_t mark = gCommands.size();
    gErrorFor[0x0C3C] = 0x0C; // one replayed setting refused: Command Disallowed
    ZB_HCIIfc_DeviceHasBeenReset();
    advanceTicks(9);
    EXPECT_EQ(gCommands.size(), mark);
    advanceTicks(1);

    std::vector<uint16_t> expected = kShortResetOpcodes;
    expected.push_back(0x0C24);
    expected.insert(expected.end(), kReplayOpcodes.begin(), kReplayOpcodes.end());
    EXPECT_EQ(opcodes(mark), expected);
    EXPECT_EQ(lastCommand(0x0C1A)->params, Bytes{0x03});
    EXPECT_EQ(lastCommand(0x0C24)->params, (Bytes{0x0C, 0x02, 0x5A}));
    EXPECT_TRUE(logHas("Assuming unsupported command"));
    EXPECT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    EXPECT_EQ(ZB_HCI_GetInitStatus(), ZB_OK);
}

} // namespace
