// The command send path, the Command Complete decoders and the transmit
// request, over a transport stand-in that takes each packet the way a real
// transport does (pulling it back during its send operation).
#include "bluetooth/stack/hci/zb_hci_send.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_conn.h"
#include "bluetooth/stack/hci/zb_hci_ifc.h"
#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_queue.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// ---- Transport and driver stand-ins -------------------------------------------------------

struct Wire {
    std::vector<Bytes> packets;           // what the transport pulled
    std::vector<uint16_t> sizeRequests;   // handle position of packet type 7
    bool copyPayload = false;             // pull the payload only
    uint32_t captures = 0;                // soft assertions (diagnostic captures)
};
Wire wire;

uint16_t PacketHeaderLength(uint8_t type) { return type == ZB_HCI_PKT_ACL ? 5 : 4; }

ZB_STATUS FakeSendRequest(uint8_t type, uint16_t handleOrOpcode, uint16_t length) {
    if (type == ZB_HCI_PKT_ACL_SIZE_LIMIT) {
        wire.sizeRequests.push_back(handleOrOpcode);
        return ZB_OK;
    }
    if (wire.copyPayload) {
        Bytes payload(length);
        ZB_HciIfc_CopyPayload(payload.data());
        wire.packets.push_back(payload);
        return ZB_HCI_TX_COMPLETE;
    }
    const uint8_t* packet = ZB_HciIfc_GetPacket();
    if (packet == nullptr) return ZB_HCI_TX_ERROR;
    wire.packets.emplace_back(packet, packet + PacketHeaderLength(type) + length);
    return ZB_HCI_TX_COMPLETE;
}

ZB_STATUS FakeTriggerCapture(uint32_t) {
    ++wire.captures;
    return ZB_OK;
}

HciTransport_t MakeTransport() {
    HciTransport_t t{};
    t.kind = 6;
    t.name = "test";
    t.sendRequest = FakeSendRequest;
    return t;
}
HciDriver_t MakeDriver() {
    HciDriver_t d{};
    d.kind = 3;
    d.name = "test";
    d.triggerCapture = FakeTriggerCapture;
    return d;
}
const HciTransport_t kTransport = MakeTransport();
const HciDriver_t kDriver = MakeDriver();

// ---- Callback recorders ------------------------------------------------------------------------

struct Calls {
    int count = 0;
    ZB_STATUS status = ZB_STATUS_NONE;
    ZB_HCI_CONNECTION* connection = nullptr;
    int32_t value = -1;
    std::string text;
    std::vector<uint32_t> laps;
};
Calls calls;

void OnStatus(ZB_STATUS s) {
    ++calls.count;
    calls.status = s;
}
void OnU8(ZB_STATUS s, uint8_t v) {
    ++calls.count;
    calls.status = s;
    calls.value = v;
}
void OnConnValue(ZB_STATUS s, ZB_HCI_CONNECTION* c, int32_t v) {
    ++calls.count;
    calls.status = s;
    calls.connection = c;
    calls.value = v;
}
void OnText(ZB_STATUS s, const char* t) {
    ++calls.count;
    calls.status = s;
    calls.text = t;
}
void OnLaps(ZB_STATUS s, uint8_t n, const uint32_t* laps) {
    ++calls.count;
    calls.status = s;
    calls.value = n;
    calls.laps.assign(laps, laps + (laps ? n : 0));
}
void OnBytes(ZB_STATUS s, const uint8_t*) {
    ++calls.count;
    calls.status = s;
}

// A decoder run on return parameters (after the status byte).
void Decode(uint32_t id, ZB_STATUS status, ZB_HCI_Callback cb, const Bytes& params) {
    ZB_HCI_CmdCompleteDecoder decoder = ZB_HCI_DecoderForCommand(id);
    ASSERT_NE(decoder, nullptr);
    Bytes buffer = params;
    buffer.push_back(0);  // a stream needs room; the extra byte is cut off
    ZB_ByteStream bs;
    ByteStream_Init(bs, buffer.data(), static_cast<uint16_t>(buffer.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetSize(bs, static_cast<uint16_t>(params.size()));
    decoder(status, cb, &bs);
}

// ---- Fixture -------------------------------------------------------------------------------------

class HciSend : public ::testing::Test {
protected:
    void SetUp() override {
        wire = Wire{};
        calls = Calls{};
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_Dispatch_Init(nullptr, nullptr), ZB_OK);
        ZB_Transport_Install(&kDriver, &kTransport);
        ZB_SoftAssert_ResetDriver();
    }
    void TearDown() override {
        ZB_HCI_ReleaseAllConnections();
        ZB_Transport_Install(nullptr, nullptr);
    }

    void InitHci() { ASSERT_EQ(ZB_HCIAPI_Init(nullptr), ZB_OK); }
};

// ---- Gating -----------------------------------------------------------------------------------------

TEST_F(HciSend, RefusedBeforeHciIsInitialised) {
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_RESET, nullptr), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_INQUIRY, 0x9E8B33u, 8u, 0u), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(wire.packets.empty());
}

TEST_F(HciSend, BeforeTheControllerIsReadyOnlyTheWhitelistGoesOut) {
    InitHci();
    ASSERT_NE(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, ZB_HCI_CB(OnStatus), 3u),
              ZB_HCI_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_INQUIRY, 0x9E8B33u, 8u, 0u), ZB_HCI_DEVICE_NOT_INITIALIZED);
    EXPECT_TRUE(wire.packets.empty());

    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_RESET, ZB_HCI_CB(OnStatus)), ZB_OK);
    ASSERT_EQ(wire.packets.size(), 1u);
    EXPECT_EQ(wire.packets[0], Hex("01 03 0C 00"));
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_BD_ADDR, nullptr), ZB_OK) << "queued behind the Reset";

    // One step of the initialisation may send anything.
    ZB_HCI_SetInitOverride(1);
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, ZB_HCI_CB(OnStatus), 3u), ZB_OK);
    ZB_HCI_SetInitOverride(0);
    EXPECT_EQ(calls.count, 0) << "nothing answered yet";
}

TEST_F(HciSend, SupportedCommandsBitmapGatesTheSend) {
    InitHci();
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS, nullptr), ZB_HCI_UNSUPPORTED_COMMAND);
    ZB_HCI_CommandMaskApplyHciVersion(2);
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS, nullptr), ZB_OK);
    ZB_HCI_CommandMaskApplyHciVersion(1);
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS, nullptr), ZB_HCI_UNSUPPORTED_COMMAND);
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_DESC_COUNT, nullptr), ZB_HCI_DEVICE_NOT_INITIALIZED)
        << "an unknown id is not on the whitelist either";
    ZB_HCI_SetInitOverride(1);
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_DESC_COUNT, nullptr), ZB_HCI_UNKNOWN_CMD_ID);
    ZB_HCI_SetInitOverride(0);
}

TEST_F(HciSend, ByEventCommandThroughSendCommandStillGoesOutWithACapture) {
    InitHci();
    ZB_HCI_SetInitOverride(1);
    EXPECT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_INQUIRY, nullptr, 0x9E8B33u, 0x30u, 0u), ZB_OK);
    ZB_HCI_SetInitOverride(0);
    ASSERT_EQ(wire.packets.size(), 1u);
    EXPECT_EQ(wire.packets[0], Hex("01 01 04 05 33 8B 9E 30 00"));
    EXPECT_EQ(wire.captures, 1u);
    EXPECT_EQ(ZB_HCI_GetInquiryWatchdog(), 61);
}

TEST_F(HciSend, VendorPassThrough) {
    InitHci();
    const uint8_t params[2] = {0x01, 0x02};
    EXPECT_EQ(ZB_HCI_SendVendorPassThrough(0x0C03, 2, params, ZB_HCI_CB(OnStatus), nullptr),
              ZB_HCI_INVALID_OPCODE_ERROR);
    EXPECT_EQ(ZB_HCICmdQ_Count(), 0);
    EXPECT_TRUE(wire.packets.empty());

    EXPECT_EQ(ZB_HCI_SendVendorPassThrough(0xFC4E, 2, params, ZB_HCI_CB(OnStatus), nullptr), ZB_OK);
    ASSERT_EQ(wire.packets.size(), 1u);
    EXPECT_EQ(wire.packets[0], Hex("01 4E FC 02 01 02"));
    ASSERT_EQ(ZB_HCIExpEvQ_Count(), 1);
    ZB_HCI_EXPECTED_EVENT* waiter = ZB_HCIExpEvQ_Get(0);
    ASSERT_NE(waiter, nullptr);
    EXPECT_EQ(waiter->opcode, 0xFC4E);
    EXPECT_EQ(waiter->commandId, ZB_HCI_CMD_ID_VENDOR_PASSTHROUGH);
    EXPECT_EQ(waiter->eventCode, 14);
    EXPECT_EQ(waiter->vendorSubcode, 0x01);
    // Without a decoder of its own nothing ever calls the callback.
    ASSERT_NE(waiter->complete.decoder, nullptr);
    waiter->complete.decoder(ZB_OK, waiter->complete.callback, nullptr);
    EXPECT_EQ(calls.count, 0);
}

TEST_F(HciSend, CommandCompleteWaiterCarriesDecoderAndCallback) {
    InitHci();
    ASSERT_EQ(ZB_HCI_SendCommand(ZB_HCI_CMD_ID_RESET, nullptr), ZB_OK);
    ZB_HCI_EXPECTED_EVENT* waiter = ZB_HCIExpEvQ_Get(0);
    ASSERT_NE(waiter, nullptr);
    EXPECT_EQ(waiter->opcode, ZB_DHCI_RESET_OPCODE);
    EXPECT_EQ(waiter->eventCode, 14);
    EXPECT_EQ(waiter->complete.callback, ZB_HCI_NoCallback) << "a null callback becomes the one that does nothing";
    EXPECT_EQ(waiter->complete.decoder, ZB_HCI_DecoderForCommand(ZB_HCI_CMD_ID_RESET));
    // Every decoder takes the callback that does nothing, whatever its kind.
    const uint8_t zeros[255] = {};
    for (uint32_t id = 0; id < ZB_HCI_CMD_DESC_COUNT; ++id) {
        ZB_HCI_CmdCompleteDecoder decoder = ZB_HCI_DecoderForCommand(id);
        if (decoder == nullptr) continue;
        Decode(id, ZB_OK, ZB_HCI_NoCallback, Bytes(zeros, zeros + 255));
        decoder(ZB_HCI_EXPECTED_EVENT_TIMEOUT, ZB_HCI_NoCallback, nullptr);
    }
}

// ---- By-event commands, once the controller is ready ---------------------------------------------

// Answers every step of the initialisation chain with a plausible controller's
// return parameters, through the decoder the send path would store.
std::deque<std::pair<uint32_t, ZB_HCI_Callback>> pendingSteps;

ZB_STATUS StepHook(uint32_t commandId, ZB_HCI_Callback callback, const uintptr_t*, uint32_t) {
    pendingSteps.emplace_back(commandId, callback);
    return ZB_OK;
}

Bytes StepAnswer(uint32_t id) {
    Bytes params(255, 0);
    auto put = [&](const Bytes& b) { std::copy(b.begin(), b.end(), params.begin()); };
    switch (id) {
    case ZB_HCI_CMD_ID_READ_LOCAL_VER_INFO: put(Hex("09 00 00 09 0F 00 00 00")); break;
    case ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS: put(Bytes(64, 0xFF)); break;
    case ZB_HCI_CMD_ID_READ_BD_ADDR: put(Hex("66 55 44 33 22 11")); break;
    case ZB_HCI_CMD_ID_READ_LOCAL_FEATURES:
    case ZB_HCI_CMD_ID_LE_READ_LOCAL_SUPPORTED_FEATURES:
    case ZB_HCI_CMD_ID_LE_READ_SUPPORTED_STATES: put(Bytes(8, 0xFF)); break;
    case ZB_HCI_CMD_ID_READ_LOCAL_EXT_FEATURES: put(Hex("02 02 FF FF FF FF FF FF FF FF")); break;
    case ZB_HCI_CMD_ID_READ_BUFFER_SIZE: put(Hex("FD 03 40 08 00 08 00")); break;
    case ZB_HCI_CMD_ID_LE_READ_BUFFER_SIZE: put(Hex("FB 00 08")); break;
    case ZB_HCI_CMD_ID_LE_READ_MAXIMUM_DATA_LENGTH: put(Hex("FB 00 48 08 FB 00 48 08")); break;
    case ZB_HCI_CMD_ID_LE_READ_WHITE_LIST_SIZE: put(Hex("10")); break;
    default: break;
    }
    return params;
}

class HciSendReady : public HciSend {
protected:
    void SetUp() override {
        HciSend::SetUp();
        InitHci();
        pendingSteps.clear();
        ZB_HCI_SetStepSendHookForTesting(StepHook);
        ZB_HCI_StartDeviceInit(nullptr);
        for (int guard = 0; guard < 200 && ZB_HCI_GetState() != ZB_HCI_STATE_READY; ++guard) {
            if (!pendingSteps.empty()) {
                auto [id, cb] = pendingSteps.front();
                pendingSteps.pop_front();
                Decode(id, ZB_OK, cb, StepAnswer(id));
            }
            ZB_Dispatch_RunPending();
        }
        ZB_HCI_SetStepSendHookForTesting(nullptr);
        ASSERT_EQ(ZB_HCI_GetState(), ZB_HCI_STATE_READY);
        // What the layers above sent on the real send path during
        // initialisation (LE's suggested default data length, since this
        // controller has data length extension) is taken as answered.
        while (ZB_HCIExpEvQ_Count() > 0) ASSERT_EQ(ZB_HCIExpEvQ_RemoveEvent(0), ZB_OK);
        ZB_HCIFlow_NumCmdPktsAllowed = 1;
        wire.packets.clear();
        wire.captures = 0;
    }
};

struct EventCase {
    const char* name;
    std::function<ZB_STATUS()> send;
    const char* packet;
    std::function<void(const ZB_HCI_EXPECTED_EVENT&)> check;
};

TEST_F(HciSendReady, ByEventCommandsWaitForCommandStatusWithTheirMatchData) {
    static const uint8_t peer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    static const uint8_t lePeer[6] = {0xC0, 0x01, 0x02, 0x03, 0x04, 0x05};
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(peer, ZB_HCI_CONN_CONNECTED);
    ASSERT_NE(acl, nullptr);
    acl->lmHandle = 0x0040;

    const EventCase cases[] = {
        {"Disconnect matches the handle", [&] { return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_DISC, acl, 0x13u); },
         "01 06 04 03 40 00 13", [](const ZB_HCI_EXPECTED_EVENT& r) { EXPECT_EQ(r.matchHandle, 0x0040); }},
        {"Create Connection matches the address",
         [&] { return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_CREATE_CNCT, peer, 0xCC18u, 1u, 0u, 0u, 1u); },
         "01 05 04 0D 55 44 33 22 11 00 18 CC 01 00 00 00 01",
         [](const ZB_HCI_EXPECTED_EVENT& r) { EXPECT_EQ(0, std::memcmp(r.matchAddr, peer, 6)); }},
        {"a new synchronous link matches the ACL's peer",
         [&] {
             return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_SETUP_SYNCHRONOUS_CNCT, acl, 8000u, 8000u, 0xFFFFu, 0x0060u,
                                            0xFFu, 0x003Fu);
         },
         "01 28 04 11 40 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00",
         [](const ZB_HCI_EXPECTED_EVENT& r) { EXPECT_EQ(0, std::memcmp(r.matchAddr, peer, 6)); }},
        {"a renegotiated synchronous link matches the handle",
         [&] {
             return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_CHANGE_SYNCHRONOUS_CNCT, acl, 8000u, 8000u, 0xFFFFu,
                                            0x0060u, 0xFFu, 0x003Fu);
         },
         "01 28 04 11 40 00 40 1F 00 00 40 1F 00 00 FF FF 60 00 FF 3F 00",
         [](const ZB_HCI_EXPECTED_EVENT& r) { EXPECT_EQ(r.matchHandle, 0x0040); }},
        {"LE Create Connection matches the typed address",
         [&] {
             return ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_LE_CREATE_CONNECTION, 0x60u, 0x30u, 0u, 1u, lePeer, 0u,
                                            0x18u, 0x28u, 0u, 0x2Au, 0u, 0u);
         },
         "01 0D 20 19 60 00 30 00 00 01 05 04 03 02 01 C0 00 18 00 28 00 00 00 2A 00 00 00 00 00",
         [](const ZB_HCI_EXPECTED_EVENT& r) {
             const uint8_t typed[7] = {0x01, 0xC0, 0x01, 0x02, 0x03, 0x04, 0x05};
             EXPECT_EQ(0, std::memcmp(r.matchTypedAddr, typed, 7));
         }},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        wire.packets.clear();
        ASSERT_EQ(c.send(), ZB_OK);
        ASSERT_EQ(wire.packets.size(), 1u);
        EXPECT_EQ(wire.packets[0], Hex(c.packet));
        ASSERT_EQ(ZB_HCIExpEvQ_Count(), 1);
        const ZB_HCI_EXPECTED_EVENT record = *ZB_HCIExpEvQ_Get(0);
        EXPECT_EQ(record.eventCode, 15);
        EXPECT_EQ(record.opcode, wire.packets[0][1] | (wire.packets[0][2] << 8));
        c.check(record);
        // Room for the next case: the waiter answered, a credit back.
        ASSERT_EQ(ZB_HCIExpEvQ_RemoveEvent(0), ZB_OK);
        ZB_HCIFlow_NumCmdPktsAllowed = 1;
    }
    EXPECT_EQ(wire.captures, 0u);
}

TEST_F(HciSendReady, CommandCompleteRowThroughSendEventCommandIsACheck) {
    EXPECT_EQ(ZB_HCI_SendEventCommand(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE, 3u), ZB_OK);
    ASSERT_EQ(wire.packets.size(), 1u);
    EXPECT_EQ(wire.packets[0], Hex("01 1A 0C 01 03"));
    EXPECT_EQ(wire.captures, 1u);
}

TEST_F(HciSendReady, WrappersResolveTheAclOfAnAddress) {
    const uint8_t unknown[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ZB_HCI_ReadClock(nullptr, nullptr, 0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_HCI_ReadEncryptionKeySize(nullptr, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    ZB_STATUS missing = ZB_HCI_ReadClock(nullptr, unknown, 0);
    EXPECT_NE(missing, ZB_OK);
    EXPECT_EQ(ZB_HCI_ReadEncryptionKeySize(nullptr, unknown), missing) << "the device manager's answer, unchanged";
    EXPECT_TRUE(wire.packets.empty());
}

// ---- Errors and names -------------------------------------------------------------------------------

TEST(HciSendNames, ErrorCodesMapToStackStatuses) {
    struct {
        uint8_t code;
        ZB_STATUS status;
    } const cases[] = {{0x00, 0}, {0x01, 701}, {0x05, 705}, {0x2A, 742}, {0x2B, 769}, {0x31, 769},
                       {0x33, 769}, {0x3F, 763}, {0x40, 769}, {0xFF, 769}};
    for (const auto& c : cases) EXPECT_EQ(ZB_HCI_ErrorToStatus(c.code), c.status) << int(c.code);
}

TEST(HciSendNames, OpcodeNames) {
    struct {
        uint16_t opcode;
        const char* name;
    } const cases[] = {
        {0x0C03, "ZB_DHCI_RESET_OPCODE"},
        {0x0428, "ZB_DHCI_SETUP_SYNCHRONOUS_CNCT_OPCODE"},
        {0x200D, "ZB_DHCI_CMD_ID_LE_CREATE_CONNECTION_OPCODE"},
        {0x0000, "ZB_DHCI_NOP_OPCODE"},
        {0x0435, "ZB_DHCI_CMD_ID_CREATE_PHYSICAL_LINK_OPCODE"},
        {0x0420, "Unknown"},  // Read LMP Handle has no name
        {0x2033, "Unknown"},
        {0xFC00, "ZB_DHCI_VENDOR_OPCODE"},
        {0xFC4E, "ZB_DHCI_VENDOR_OPCODE"},
        {0xF801, "ZB_DHCI_BLUETOOTH_LOGO_TEST_OPCODE"},
        {0x0BFF, "Unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ZB_HCI_OpcodeName(c.opcode), c.name) << std::hex << c.opcode;
    EXPECT_FALSE(ZB_HCI_IsPassThroughActive());
}

// ---- Decoders ------------------------------------------------------------------------------------------

TEST_F(HciSend, UnderrunKeepsAFailureAndTurnsSuccessInto605) {
    Decode(ZB_HCI_CMD_ID_READ_SCAN_ENABLE, ZB_OK, ZB_HCI_CB(OnU8), {});
    EXPECT_EQ(calls.status, ZB_HCI_EVENT_UNDERRUN);
    EXPECT_EQ(calls.value, 0);
    Decode(ZB_HCI_CMD_ID_READ_SCAN_ENABLE, ZB_HCIERR_HARDWARE_FAILURE, ZB_HCI_CB(OnU8), {});
    EXPECT_EQ(calls.status, ZB_HCIERR_HARDWARE_FAILURE);
    // The expected-event queue hands failures over without a reader.
    ZB_HCI_DecoderForCommand(ZB_HCI_CMD_ID_READ_SCAN_ENABLE)(ZB_HCI_EXPECTED_EVENT_TIMEOUT, ZB_HCI_CB(OnU8), nullptr);
    EXPECT_EQ(calls.status, ZB_HCI_EXPECTED_EVENT_TIMEOUT);
    Decode(ZB_HCI_CMD_ID_READ_SCAN_ENABLE, ZB_OK, ZB_HCI_CB(OnU8), {0x03});
    EXPECT_EQ(calls.status, ZB_OK);
    EXPECT_EQ(calls.value, 3);
    EXPECT_EQ(calls.count, 4);
}

TEST_F(HciSend, ReadRssiResolvesTheHandleAndSignExtends) {
    InitHci();
    Decode(ZB_HCI_CMD_ID_READ_RSSI, ZB_OK, ZB_HCI_CB(OnConnValue), {0x41, 0x00, 0xC4});
    EXPECT_EQ(calls.status, ZB_HCI_NO_SUCH_CONNECTION);
    EXPECT_EQ(calls.connection, nullptr);
    EXPECT_EQ(calls.value, 0);
    Decode(ZB_HCI_CMD_ID_READ_RSSI, ZB_HCIERR_UNKNOWN_CONNECTION_IDENTIFIER, ZB_HCI_CB(OnConnValue), {});
    EXPECT_EQ(calls.status, 702);
    EXPECT_EQ(calls.connection, nullptr);
    EXPECT_EQ(calls.value, 0);

    const uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
    ZB_HCI_CONNECTION* acl = ZB_HCI_AllocAclConnection(addr, ZB_HCI_CONN_CONNECTED);
    ASSERT_NE(acl, nullptr);
    acl->lmHandle = 0x0041;
    Decode(ZB_HCI_CMD_ID_READ_RSSI, ZB_OK, ZB_HCI_CB(OnConnValue), {0x41, 0x00, 0xC4});
    EXPECT_EQ(calls.status, ZB_OK);
    EXPECT_EQ(calls.connection, acl);
    EXPECT_EQ(calls.value, -60);
    // Transmit power level is decoded as an unsigned byte.
    Decode(ZB_HCI_CMD_ID_READ_TX_POWER_LEVEL, ZB_OK, ZB_HCI_CB(OnConnValue), {0x41, 0x00, 0xC4});
    EXPECT_EQ(calls.value, 0xC4);
}

TEST_F(HciSend, ReadLocalNameIsCutAtTheConfiguredLimitOnACharacterBoundary) {
    Bytes name(248, 0);
    for (int i = 0; i < 100; ++i) name[i] = static_cast<uint8_t>('a' + i % 26);
    Decode(ZB_HCI_CMD_ID_READ_LOCAL_NAME, ZB_OK, ZB_HCI_CB(OnText), name);
    EXPECT_EQ(calls.text.size(), 61u) << "the default limit";
    EXPECT_EQ(calls.text, std::string(reinterpret_cast<char*>(name.data()), 61));

    name[60] = 0xC3;  // a two-byte character at bytes 61 and 62
    name[61] = 0xA9;
    Decode(ZB_HCI_CMD_ID_READ_LOCAL_NAME, ZB_OK, ZB_HCI_CB(OnText), name);
    EXPECT_EQ(calls.text.size(), 60u);

    Bytes shortName(248, 0);
    std::memcpy(shortName.data(), "phone", 5);
    Decode(ZB_HCI_CMD_ID_READ_LOCAL_NAME, ZB_OK, ZB_HCI_CB(OnText), shortName);
    EXPECT_EQ(calls.text, "phone");

    Decode(ZB_HCI_CMD_ID_READ_LOCAL_NAME, ZB_OK, ZB_HCI_CB(OnText), Bytes(247, 'x'));
    EXPECT_EQ(calls.status, ZB_HCI_EVENT_UNDERRUN);
    EXPECT_EQ(calls.text, "");
}

TEST_F(HciSend, ReadLocalNameOfFullLengthGetsItsOwnTerminator) {
    ZB_InitFlags_Clear();  // module 40 is configurable only before any module is initialised
    ZB_CommonConfig common = *static_cast<const ZB_CommonConfig*>(ZB_ConfigTable_GetConfig(ZB_CONFIG_COMMON));
    common.maxLocalNameLength = 248;
    ZB_ConfigTable_SetConfig(&common, ZB_CONFIG_COMMON);
    Decode(ZB_HCI_CMD_ID_READ_LOCAL_NAME, ZB_OK, ZB_HCI_CB(OnText), Bytes(248, 'n'));
    EXPECT_EQ(calls.status, ZB_OK);
    EXPECT_EQ(calls.text, std::string(248, 'n'));
}

TEST_F(HciSend, ReadCurrentIacLap) {
    Decode(ZB_HCI_CMD_ID_READ_CURRENT_IAC_LAP, ZB_OK, ZB_HCI_CB(OnLaps), Hex("02 33 8B 9E 00 8B 9E"));
    EXPECT_EQ(calls.status, ZB_OK);
    EXPECT_EQ(calls.laps, (std::vector<uint32_t>{0x9E8B33, 0x9E8B00}));
    Decode(ZB_HCI_CMD_ID_READ_CURRENT_IAC_LAP, ZB_OK, ZB_HCI_CB(OnLaps), Hex("02 33 8B 9E 00 8B"));
    EXPECT_EQ(calls.status, ZB_HCI_EVENT_UNDERRUN);
    EXPECT_EQ(calls.value, 2);
    EXPECT_EQ(calls.laps, (std::vector<uint32_t>{0, 0})) << "zero-filled";
    Decode(ZB_HCI_CMD_ID_READ_CURRENT_IAC_LAP, ZB_HCIERR_COMMAND_DISALLOWED, ZB_HCI_CB(OnLaps), Hex("02"));
    EXPECT_EQ(calls.status, ZB_HCIERR_COMMAND_DISALLOWED);
    EXPECT_EQ(calls.value, 0);
}

TEST_F(HciSend, ReadLocalSupportedCommandsReplacesTheBitmap) {
    ZB_HCI_InitCommandMask();
    Bytes octets(64, 0);
    octets[5] = 0x80;  // Reset only
    Decode(ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS, ZB_OK, ZB_HCI_CB(OnBytes), octets);
    EXPECT_EQ(calls.status, ZB_OK);
    EXPECT_TRUE(ZB_HCI_IsCommandSupported(ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_RESET)));
    EXPECT_TRUE(ZB_HCI_IsCommandSupported(ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS))) << "forced on";
    EXPECT_FALSE(ZB_HCI_IsCommandSupported(ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_INQUIRY)));
    // A failed answer leaves the bitmap alone.
    Decode(ZB_HCI_CMD_ID_READ_LOCAL_SUP_CMDS, ZB_HCIERR_HARDWARE_FAILURE, ZB_HCI_CB(OnBytes), Bytes(64, 0xFF));
    EXPECT_FALSE(ZB_HCI_IsCommandSupported(ZB_HCI_GetCmdDesc(ZB_HCI_CMD_ID_INQUIRY)));
}

// ---- Transmit request ----------------------------------------------------------------------------------

TEST_F(HciSend, AclPacketIsBuiltWithATwoByteLength) {
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    ZB_MBUF_Append(&storage.header, payload.data(), 300, ZB_MBUF_REF);
    EXPECT_EQ(ZB_HCIIfc_Send_Req(ZB_HCI_PKT_ACL, 0x2041, &storage.header, 300), ZB_HCI_TX_COMPLETE);
    ZB_MBUF_Reset(&storage.header);
    ASSERT_EQ(wire.packets.size(), 1u);
    Bytes expected = Hex("02 41 20 2C 01");
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(wire.packets[0], expected);
}

TEST_F(HciSend, PayloadCopyAndPullsOutsideARequest) {
    wire.copyPayload = true;
    const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    ZB_MBUF_Append(&storage.header, payload, 3, ZB_MBUF_REF);
    EXPECT_EQ(ZB_HCIIfc_Send_Req(ZB_HCI_PKT_SCO, 0x0005, &storage.header, 3), ZB_HCI_TX_COMPLETE);
    ZB_MBUF_Reset(&storage.header);
    ASSERT_EQ(wire.packets.size(), 1u);
    EXPECT_EQ(wire.packets[0], Hex("AA BB CC"));

    uint8_t untouched[3] = {1, 2, 3};
    ZB_HciIfc_CopyPayload(untouched);
    EXPECT_EQ(untouched[0], 1);
    EXPECT_EQ(untouched[2], 3);
    EXPECT_EQ(ZB_HciIfc_GetPacket(), nullptr);
}

TEST_F(HciSend, ShortChainIsACheckAndSendsZerosNotStaleMemory) {
    const uint8_t payload[2] = {0x11, 0x22};
    ZB_MBUF_Storage storage;
    ZB_MBUF_Init(&storage.header, 1);
    ZB_MBUF_Append(&storage.header, payload, 2, ZB_MBUF_REF);
    EXPECT_EQ(ZB_HCIIfc_Send_Req(ZB_HCI_PKT_ACL, 0x0001, &storage.header, 4), ZB_HCI_TX_COMPLETE);
    ZB_MBUF_Reset(&storage.header);
    EXPECT_EQ(wire.captures, 1u);
    ASSERT_EQ(wire.packets.size(), 1u);
    EXPECT_EQ(wire.packets[0], Hex("02 01 00 04 00 11 22 00 00"));
}

TEST_F(HciSend, AclPacketSizeLimitGoesToTheTransportAsType7) {
    EXPECT_EQ(ZB_HCI_SetAclPacketSizeLimit(1), ZB_OK);
    EXPECT_EQ(ZB_HCI_SetAclPacketSizeLimit(2), ZB_OK);
    EXPECT_EQ(wire.sizeRequests, (std::vector<uint16_t>{496, 240}));
    EXPECT_TRUE(wire.packets.empty());
}

} // namespace
