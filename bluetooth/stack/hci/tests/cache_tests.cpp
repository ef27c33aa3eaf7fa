// The HCI parameter cache: what each cached command records, how badly
// formed packets are refused, and the replay chain (through the step-send
// seam, which records each replayed command and lets the test answer it).
#include "bluetooth/stack/hci/zb_hci_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bluetooth/stack/hci/zb_hci_init.h"
#include "bluetooth/stack/hci/zb_hci_send.h"
#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace {

struct Replayed {
    uint32_t id;
    ZB_HCI_Callback callback;
    std::vector<uintptr_t> args;
    bool override;
};

std::vector<Replayed> gSent;
size_t gAnswered = 0;
std::map<uint32_t, ZB_STATUS> gRefuse; // the send answers this
std::map<uint32_t, ZB_STATUS> gFail;   // the callback gets this
std::vector<ZB_STATUS> gCompletions;
int gCaptures = 0;

ZB_STATUS stepSend(uint32_t id, ZB_HCI_Callback callback, const uintptr_t* args, uint32_t count) {
    if (auto it = gRefuse.find(id); it != gRefuse.end()) return it->second;
    gSent.push_back({id, callback, std::vector<uintptr_t>(args, args + count), ZB_HCI_GetInitOverride() != 0});
    return ZB_OK;
}

void answerAll() {
    while (gAnswered < gSent.size()) {
        const Replayed r = gSent[gAnswered++];
        ZB_STATUS st = ZB_OK;
        if (auto it = gFail.find(r.id); it != gFail.end()) st = it->second;
        reinterpret_cast<ZB_HCI_StatusCallback>(r.callback)(st);
    }
}

void onReplayDone(ZB_STATUS status) { gCompletions.push_back(status); }

ZB_STATUS countCapture(uint32_t) {
    ++gCaptures;
    return ZB_OK;
}
HciDriver_t gDriver{};
HciTransport_t gTransport{};

std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }
bool logHas(const std::string& needle) { return logText().find(needle) != std::string::npos; }

// A command packet as the send path builds it.
std::vector<uint8_t> packet(uint16_t opcode, std::vector<uint8_t> params) {
    std::vector<uint8_t> p = {0x01, uint8_t(opcode), uint8_t(opcode >> 8), uint8_t(params.size())};
    p.insert(p.end(), params.begin(), params.end());
    return p;
}

ZB_STATUS store(const std::vector<uint8_t>& p) { return ZB_HCIParmCache_Store(p.data(), uint16_t(p.size())); }

// The 22 commands every replay sends, in order.
const std::vector<uint32_t> kAlwaysReplayed = {
    ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO,       ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT,
    ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE,          ZB_HCI_CMD_ID_WRITE_PAGESCAN_ACT,
    ZB_HCI_CMD_ID_WRITE_INQUIRYSCAN_ACT,      ZB_HCI_CMD_ID_WRITE_AUTHENT_ENABLE,
    ZB_HCI_CMD_ID_WRITE_ENCRYPTION_MODE,      ZB_HCI_CMD_ID_WRITE_VOICE_SETTING,
    ZB_HCI_CMD_ID_WRITE_NUM_BC_RETRANS,       ZB_HCI_CMD_ID_WRITE_HOLD_MODE_ACT,
    ZB_HCI_CMD_ID_WRITE_SCO_FLOW_CTL_ENA,     ZB_HCI_CMD_ID_WRITE_PAGESCAN_PRD_MODE,
    ZB_HCI_CMD_ID_WRITE_PAGESCAN_MODE,        ZB_HCI_CMD_ID_WRITE_INQUIRY_SCAN_TYPE,
    ZB_HCI_CMD_ID_WRITE_INQUIRY_MODE,         ZB_HCI_CMD_ID_WRITE_PAGESCAN_TYPE,
    ZB_HCI_CMD_ID_WRITE_AFH_CHAN_ASSESS_MODE, ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY,
    ZB_HCI_CMD_ID_SET_AFH_CHAN_CLASS,         ZB_HCI_CMD_ID_WRITE_SIMPLE_PAIRING_MODE,
    ZB_HCI_CMD_ID_WRITE_DEF_ERR_DATA_REPORT,  ZB_HCI_CMD_ID_WRITE_EXT_INQ_RESP,
};

std::vector<uint32_t> sentIds() {
    std::vector<uint32_t> ids;
    for (const Replayed& r : gSent) ids.push_back(r.id);
    return ids;
}

const Replayed* findSent(uint32_t id) {
    for (const Replayed& r : gSent)
        if (r.id == id) return &r;
    return nullptr;
}

class HciCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSent.clear();
        gAnswered = 0;
        gRefuse.clear();
        gFail.clear();
        gCompletions.clear();
        gCaptures = 0;
        gDriver = HciDriver_t{};
        gDriver.name = "TEST";
        gDriver.triggerCapture = countCapture;
        gTransport = HciTransport_t{};
        gTransport.name = "TEST";
        ZB_Transport_Install(&gDriver, &gTransport);
        ZB_SoftAssert_ResetDriver();
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ZB_HCI_SetStepSendHookForTesting(stepSend);
        ASSERT_EQ(ZB_HCIParmCache_Init(), ZB_OK);
    }
    void TearDown() override { ZB_HCI_SetStepSendHookForTesting(nullptr); }

    void replay() {
        ASSERT_EQ(ZB_HCIParmCache_Replay(onReplayDone), ZB_OK);
        answerAll();
    }
};

TEST_F(HciCacheTest, InitialValues) {
    const ZB_HCI_PARM_CACHE* c = ZB_HCIParmCache_Get();
    EXPECT_EQ(c->connectionAcceptTimeout, 0x1FA0);
    EXPECT_EQ(c->voiceSetting, 0x0063);
    EXPECT_EQ(c->pageTimeout, 0x2000);
    EXPECT_EQ(c->pageScanInterval, 0x0800);
    EXPECT_EQ(c->inquiryScanWindow, 0x0012);
    EXPECT_EQ(c->defaultLinkPolicySettings, 0x000F);
    EXPECT_EQ(c->numBroadcastRetransmissions, 1);
    EXPECT_EQ(c->inquiryMode, 1);
    const uint8_t afh[10] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(c->channelClassification, afh, 10), 0);
    EXPECT_EQ(c->classOfDeviceKnown, 0);
    EXPECT_EQ(c->pinTypeKnown, 0);
    EXPECT_EQ(c->inquiryTxPowerKnown, 0);
    EXPECT_FALSE(ZB_HCIParmCache_IsReplaying());
}

TEST_F(HciCacheTest, StoreRecordsEachSetting) {
    using C = ZB_HCI_PARM_CACHE;
    struct Case {
        const char* name;
        uint16_t opcode;
        std::vector<uint8_t> params;
        bool (*check)(const C&);
    } cases[] = {
        {"accept timeout", 0x0C16, {0x40, 0x1F}, [](const C& c) { return c.connectionAcceptTimeout == 0x1F40; }},
        {"voice setting", 0x0C26, {0x60, 0x00}, [](const C& c) { return c.voiceSetting == 0x0060; }},
        {"page timeout", 0x0C18, {0x00, 0x40}, [](const C& c) { return c.pageTimeout == 0x4000; }},
        {"page scan activity", 0x0C1C, {0x00, 0x04, 0x24, 0x00},
         [](const C& c) { return c.pageScanInterval == 0x0400 && c.pageScanWindow == 0x0024; }},
        {"inquiry scan activity", 0x0C1E, {0x00, 0x10, 0x12, 0x00},
         [](const C& c) { return c.inquiryScanInterval == 0x1000 && c.inquiryScanWindow == 0x0012; }},
        {"link policy keeps its low byte", 0x080F, {0x05, 0x01},
         [](const C& c) { return c.defaultLinkPolicySettings == 0x0005; }},
        {"scan enable", 0x0C1A, {3}, [](const C& c) { return c.scanEnable == 3; }},
        {"authentication", 0x0C20, {1}, [](const C& c) { return c.authenticationEnable == 1; }},
        {"encryption mode", 0x0C22, {1}, [](const C& c) { return c.encryptionMode == 1; }},
        {"broadcast retransmissions", 0x0C2A, {4}, [](const C& c) { return c.numBroadcastRetransmissions == 4; }},
        {"hold mode", 0x0C2C, {2}, [](const C& c) { return c.holdModeActivity == 2; }},
        {"sync flow control", 0x0C2F, {1}, [](const C& c) { return c.syncFlowControlEnable == 1; }},
        {"page scan period mode", 0x0C3C, {2}, [](const C& c) { return c.pageScanPeriodMode == 2; }},
        {"page scan mode", 0x0C3E, {1}, [](const C& c) { return c.pageScanMode == 1; }},
        {"inquiry scan type", 0x0C43, {1}, [](const C& c) { return c.inquiryScanType == 1; }},
        {"inquiry mode", 0x0C45, {2}, [](const C& c) { return c.inquiryMode == 2; }},
        {"page scan type", 0x0C47, {1}, [](const C& c) { return c.pageScanType == 1; }},
        {"AFH assessment", 0x0C49, {1}, [](const C& c) { return c.afhChannelAssessmentMode == 1; }},
        {"AFH classification", 0x0C3F, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x7F},
         [](const C& c) { return c.channelClassification[0] == 1 && c.channelClassification[9] == 0x7F; }},
        {"simple pairing", 0x0C56, {1}, [](const C& c) { return c.simplePairingMode == 1; }},
        {"erroneous data", 0x0C5B, {1}, [](const C& c) { return c.defaultErroneousDataReporting == 1; }},
        {"class of device", 0x0C24, {0x0C, 0x02, 0x5A},
         [](const C& c) { return c.classOfDeviceKnown == 1 && c.classOfDevice == 0x5A020C; }},
        {"PIN type", 0x0C0A, {1}, [](const C& c) { return c.pinTypeKnown == 1 && c.pinType == 1; }},
        {"inquiry transmit power", 0x0C59, {0xF6},
         [](const C& c) { return c.inquiryTxPowerKnown == 1 && c.inquiryTxPower == -10; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store(packet(c.opcode, c.params)), ZB_OK);
        EXPECT_TRUE(c.check(*ZB_HCIParmCache_Get()));
    }

    std::vector<uint8_t> eir(241);
    for (size_t i = 0; i < eir.size(); ++i) eir[i] = uint8_t(i);
    EXPECT_EQ(store(packet(0x0C52, eir)), ZB_OK);
    EXPECT_EQ(std::memcmp(ZB_HCIParmCache_Get()->extendedInqResponse, eir.data(), 241), 0);
}

TEST_F(HciCacheTest, BadlyFormedPacketsAreRefusedAndRecordNothing) {
    const ZB_HCI_PARM_CACHE before = *ZB_HCIParmCache_Get();
    std::vector<uint8_t> lengthLies = packet(0x0C18, {0x00, 0x40});
    lengthLies[3] = 3;
    std::vector<uint8_t> headerOnly = {0x01, 0x18, 0x0C};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ZB_STATUS expected;
        bool check;
    } cases[] = {
        {"length byte disagrees", lengthLies, ZB_STATUS_INVALID_PARAMETERS, true},
        {"shorter than a header", headerOnly, ZB_STATUS_INVALID_PARAMETERS, true},
        {"u16 field with one byte", packet(0x0C18, {0x40}), ZB_STATUS_INVALID_PARAMETERS, true},
        {"scan activity with two bytes", packet(0x0C1C, {0x00, 0x04}), ZB_STATUS_INVALID_PARAMETERS, true},
        {"class of device with two bytes", packet(0x0C24, {0x0C, 0x02}), ZB_STATUS_INVALID_PARAMETERS, true},
        {"short EIR", packet(0x0C52, std::vector<uint8_t>(240, 0xAA)), ZB_STATUS_INVALID_PARAMETERS, true},
        {"scan enable without value", packet(0x0C1A, {}), ZB_STATUS_INVALID_PARAMETERS, true},
        {"a command the cache does not keep", packet(0x0C13, {'a'}), ZB_STATUS_INTERNAL_ERROR, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int captures = gCaptures;
        EXPECT_EQ(ZB_HCIParmCache_Store(c.bytes.data(), uint16_t(c.bytes.size())), c.expected);
        EXPECT_EQ(std::memcmp(ZB_HCIParmCache_Get(), &before, sizeof before), 0);
        if (c.check) EXPECT_EQ(gCaptures, captures + 1);
    }
    EXPECT_TRUE(logHas("ZB_HCIParmCache, unknown opcode 0x00000C13"));
}

TEST_F(HciCacheTest, ReplayOfDefaultsSendsTwentyTwoCommands) {
    replay();
    EXPECT_EQ(sentIds(), kAlwaysReplayed);
    ASSERT_EQ(gCompletions.size(), 1u);
    EXPECT_EQ(gCompletions[0], ZB_OK);
    EXPECT_FALSE(ZB_HCIParmCache_IsReplaying());
    for (const Replayed& r : gSent) EXPECT_TRUE(r.override) << "id " << r.id;
    EXPECT_EQ(ZB_HCI_GetInitOverride(), 0);

    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO)->args, std::vector<uintptr_t>{0x1FA0});
    EXPECT_EQ(findSent(ZB_HCI_CMD_ID_WRITE_PAGESCAN_ACT)->args, (std::vector<uintptr_t>{0x0800, 0x0012}));
    const Replayed* afh = findSent(ZB_HCI_CMD_ID_SET_AFH_CHAN_CLASS);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(afh->args[0])[0], 0x7F);
    const Replayed* eir = findSent(ZB_HCI_CMD_ID_WRITE_EXT_INQ_RESP);
    ASSERT_EQ(eir->args.size(), 2u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(eir->args[1]), ZB_HCIParmCache_Get()->extendedInqResponse + 1);
}

TEST_F(HciCacheTest, ReplaySendsWhatTheHostLastAskedFor) {
    ASSERT_EQ(store(packet(0x0C24, {0x0C, 0x02, 0x5A})), ZB_OK);
    ASSERT_EQ(store(packet(0x0C0A, {1})), ZB_OK);
    ASSERT_EQ(store(packet(0x0C59, {0xF6})), ZB_OK);
    ASSERT_EQ(store(packet(0x0C1A, {3})), ZB_OK); // even if the controller refused it
    ASSERT_EQ(store(packet(0x080F, {0x05, 0x01})), ZB_OK);
    std::vector<uint8_t> eir(241, 0);
    eir[0] = 1;
    eir[1] = 0x42;
    ASSERT_EQ(store(packet(0x0C52, eir)), ZB_OK);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        gSent.clear();
        gAnswered = 0;
        replay();
        const std::vector<uint32_t> ids = sentIds();
        ASSERT_EQ(ids.size(), 25u);
        EXPECT_EQ(ids[0], ZB_HCI_CMD_ID_WRITE_CLASS_OF_DEVICE);
        EXPECT_EQ(ids[1], ZB_HCI_CMD_ID_WRITE_PIN_TYPE);
        EXPECT_EQ(ids[24], ZB_HCI_CMD_ID_WRITE_INQ_RESP_TX_PWR);
        EXPECT_EQ(gSent[0].args, std::vector<uintptr_t>{0x5A020C});
        EXPECT_EQ(gSent[1].args, std::vector<uintptr_t>{1});
        EXPECT_EQ(gSent[24].args, std::vector<uintptr_t>{0xF6});
        EXPECT_EQ(findSent(ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE)->args, std::vector<uintptr_t>{3});
        EXPECT_EQ(findSent(ZB_HCI_CMD_ID_WRITE_DEFAULT_LINKPOLICY)->args, std::vector<uintptr_t>{0x0005});
        const Replayed* e = findSent(ZB_HCI_CMD_ID_WRITE_EXT_INQ_RESP);
        EXPECT_EQ(e->args[0], 1u);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(e->args[1])[0], 0x42);
    }
}

TEST_F(HciCacheTest, ControllerRefusalsNeverStopTheReplay) {
    struct Case {
        ZB_STATUS status;
        const char* logged; // null: nothing particular
    } cases[] = {
        {ZB_HCI_UNSUPPORTED_COMMAND, nullptr},
        {ZB_HCIERR_UNSUPPORTED, "Unsupported command"},
        {ZB_HCIERR_COMMAND_DISALLOWED, "Assuming unsupported command"},
        {ZB_HCIERR_UNKNOWN_HCI_COMMAND, "Assuming unsupported command"},
        {ZB_HCIERR_UNKNOWN_ERROR, "Assuming unsupported command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SetUp();
        gFail[ZB_HCI_CMD_ID_WRITE_PAGE_TIMEOUT] = c.status;
        replay();
        EXPECT_EQ(sentIds(), kAlwaysReplayed);
        ASSERT_EQ(gCompletions.size(), 1u);
        EXPECT_EQ(gCompletions[0], ZB_OK);
        if (c.logged) EXPECT_TRUE(logHas(c.logged));
    }
}

TEST_F(HciCacheTest, StackFailuresEndTheReplayWithTheirStatus) {
    for (ZB_STATUS status : {ZB_HCI_EXPECTED_EVENT_TIMEOUT, ZB_HCI_CMD_QUEUE_FULL, ZB_STATUS_RESET_IN_PROGRESS}) {
        SCOPED_TRACE(status);
        SetUp();
        gFail[ZB_HCI_CMD_ID_WRITE_SCAN_ENABLE] = status;
        replay();
        EXPECT_EQ(sentIds().size(), 3u); // nothing after the failed step
        ASSERT_EQ(gCompletions.size(), 1u);
        EXPECT_EQ(gCompletions[0], status);
        EXPECT_FALSE(ZB_HCIParmCache_IsReplaying());
    }
    EXPECT_TRUE(logHas("commonRestoreCb"));
}

TEST_F(HciCacheTest, SendFailuresAreHandledAtOnce) {
    // Every send refused as unsupported: the whole replay runs inside its
    // start and still completes.
    for (uint32_t id : kAlwaysReplayed) gRefuse[id] = ZB_HCI_UNSUPPORTED_COMMAND;
    ASSERT_EQ(ZB_HCIParmCache_Replay(onReplayDone), ZB_OK);
    ASSERT_EQ(gCompletions.size(), 1u);
    EXPECT_EQ(gCompletions[0], ZB_OK);
    EXPECT_FALSE(ZB_HCIParmCache_IsReplaying());

    // The first send failing for want of room ends the replay with that.
    SetUp();
    gRefuse[ZB_HCI_CMD_ID_WRITE_CNCT_ACCEPT_TO] = ZB_HCI_CMD_QUEUE_FULL;
    ASSERT_EQ(ZB_HCIParmCache_Replay(onReplayDone), ZB_OK);
    ASSERT_EQ(gCompletions.size(), 1u);
    EXPECT_EQ(gCompletions[0], ZB_HCI_CMD_QUEUE_FULL);
    EXPECT_TRUE(logHas("ZB_HCICMD_WriteConnectionAcceptTimeout failed"));
    EXPECT_FALSE(ZB_HCIParmCache_IsReplaying());
    EXPECT_TRUE(gSent.empty());
}

TEST_F(HciCacheTest, AbortEndsARunningReplayOnly) {
    ZB_HCIParmCache_Abort(ZB_HCI_TRANSPORT_RESET);
    EXPECT_TRUE(gCompletions.empty());

    ASSERT_EQ(ZB_HCIParmCache_Replay(onReplayDone), ZB_OK);
    ASSERT_EQ(gSent.size(), 1u);
    ZB_HCIParmCache_Abort(ZB_HCI_TRANSPORT_RESET);
    ASSERT_EQ(gCompletions.size(), 1u);
    EXPECT_EQ(gCompletions[0], ZB_HCI_TRANSPORT_RESET);
    EXPECT_FALSE(ZB_HCIParmCache_IsReplaying());

    answerAll(); // the answer in flight finds no replay
    EXPECT_TRUE(logHas("Orphaned parm chache callback"));
    EXPECT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gCompletions.size(), 1u);

    // A new replay starts from the first step again.
    gSent.clear();
    gAnswered = 0;
    replay();
    EXPECT_EQ(sentIds(), kAlwaysReplayed);
}

TEST_F(HciCacheTest, NullCompletionIsAFailedCheck) {
    EXPECT_EQ(ZB_HCIParmCache_Replay(nullptr), ZB_OK);
    EXPECT_EQ(gCaptures, 1);
    answerAll();
    EXPECT_FALSE(ZB_HCIParmCache_IsReplaying());
}

} // namespace
