// LE advertising: the legacy set's command sequence with the Core
// Specification's parameter layouts (Vol 4 Part E 7.8.5 to 7.8.9), the
// checks before anything is sent, the stop and restart sequences, a slave
// link ending advertising, GAP's flags, data and default intervals with the
// limited-discoverable timeout, and two vendor instances on a first-family
// controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/le/tests/le_link_fixture.h"
#include "bluetooth/stack/le/zb_le_adv.h"
#include "bluetooth/stack/vsc/vsc.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

using namespace le_link_test;

namespace {

std::string logText() { return tessel::testing::readFile(tessel::log::logFilePath()); }

constexpr uint16_t kParams = 0x2006;
constexpr uint16_t kData = 0x2008;
constexpr uint16_t kScanRsp = 0x2009;
constexpr uint16_t kEnable = 0x200A;
constexpr uint16_t kCreateInstance = 0xFD48;
constexpr uint16_t kInstanceParams = 0xFD4A;
constexpr uint16_t kInstanceData = 0xFD4B;
constexpr uint16_t kInstanceScanRsp = 0xFD4C;
constexpr uint16_t kInstanceEnable = 0xFD4D;
constexpr uint16_t kInstanceAddress = 0xFD4E;
// HCI's Command Disallowed (0x0C) as the stack reports it.
constexpr uint8_t kDisallowed = 0x0C;
const std::string kFailed = "c" + std::to_string(700 + kDisallowed) + "/0 ";

std::string g_calls;
void done(ZB_STATUS status, void*, uint8_t instance) {
    g_calls += "c" + std::to_string(status) + "/" + std::to_string(instance) + " ";
}
std::vector<uint8_t> g_handles;
ZB_STATUS g_createStatus = 0;
void created(ZB_STATUS status, const uint8_t* handles, uint8_t count) {
    g_createStatus = status;
    g_handles.assign(handles, handles + count);
}

class LeAdv : public LeLinkFixture {
protected:
    void SetUp() override {
        LeLinkFixture::SetUp();
        g_calls.clear();
        g_handles.clear();
        g_createStatus = 0xFFFF;
        const uint8_t states[8] = {0x0F};
        LE_SetSupportedStates(states);
        ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_PERIPHERAL), ZB_OK);
    }
    void TearDown() override {
        LE_ResetAdvertisingState();
        std::memset(&ZB_VSC_FUNCTIONS, 0, sizeof ZB_VSC_FUNCTIONS);
        LeLinkFixture::TearDown();
    }
    static const Bytes* find(const std::vector<hci_event_test::TxPacket>& sent, uint16_t opcode) {
        for (const auto& p : sent)
            if (p.handleOrOpcode == opcode) return &p.payload;
        return nullptr;
    }
    // The payload of the one command `opcode` among those sent, empty when none.
    static Bytes takeOne(uint16_t opcode) {
        const auto sent = takeCommands();
        const Bytes* p = find(sent, opcode);
        return p != nullptr ? *p : Bytes{};
    }
    // The legacy start sequence, each step answered with success.
    void legacyUp() {
        commandComplete(kParams, {0});
        commandComplete(kData, {0});
        commandComplete(kScanRsp, {0});
        commandComplete(kEnable, {0});
        takeCommands();
    }
    void instancesUp() {
        ZB_VSC_SelectChipset(100, nullptr);
        const uint8_t typed[7] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        ASSERT_EQ(LE_CreateAdvertisingInstances(created, typed), ZB_OK);
        takeCommands();
        commandComplete(kCreateInstance, {0, 5});
        const auto sent = takeCommands();
        const Bytes* second = find(sent, kCreateInstance);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(second->size(), 7u);
        EXPECT_EQ((*second)[0], 1) << "the second instance on a random address";
        EXPECT_EQ((*second)[6] & 0xC0, 0) << "non-resolvable: the two top bits clear";
        commandComplete(kCreateInstance, {0, 6});
        ASSERT_EQ(g_createStatus, ZB_OK);
        ASSERT_EQ(g_handles, (std::vector<uint8_t>{5, 6}));
    }
};

TEST_F(LeAdv, LegacySequenceSendsTheCoreLayouts) {
    const uint8_t data[3] = {0x02, 0x01, 0x06};
    const uint8_t scan[4] = {0x03, 0x09, 'a', 'b'};
    ASSERT_EQ(LE_StartAdvertising(done, nullptr, 0x0020, 0x0040, 0, nullptr, 7, 0, 3, data, 4, scan, 0), ZB_OK);
    auto sent = takeCommands();
    ASSERT_NE(find(sent, kParams), nullptr);
    // interval min, max, type, own address type, peer type, peer address, map, policy
    EXPECT_EQ(*find(sent, kParams), (Bytes{0x20, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0}));
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_STARTING);
    EXPECT_EQ(LE_StartAdvertising(done, nullptr, 0x20, 0x40, 0, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0),
              ZB_BUSY_FAIL);
    commandComplete(kParams, {0});
    sent = takeCommands();
    ASSERT_NE(find(sent, kData), nullptr);
    Bytes want(32, 0);
    want[0] = 3;
    std::memcpy(&want[1], data, 3);
    EXPECT_EQ(*find(sent, kData), want) << "length, then the 31-byte field";
    commandComplete(kData, {0});
    sent = takeCommands();
    ASSERT_NE(find(sent, kScanRsp), nullptr);
    EXPECT_EQ((*find(sent, kScanRsp))[0], 4);
    commandComplete(kScanRsp, {0});
    sent = takeCommands();
    ASSERT_NE(find(sent, kEnable), nullptr);
    EXPECT_EQ(*find(sent, kEnable), (Bytes{1}));
    commandComplete(kEnable, {0});
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_ADVERTISING);
    EXPECT_TRUE(LE_IsConnectableAdvertising());
    EXPECT_EQ(g_calls, "c0/0 ");

    ASSERT_EQ(LE_StopAdvertising(), ZB_OK);
    EXPECT_EQ(takeOne(kEnable), (Bytes{0}));
    commandComplete(kEnable, {0});
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_IDLE);
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->dataLength, 0) << "a stop clears the data";
    EXPECT_EQ(g_calls, "c0/0 c0/0 ");
}

TEST_F(LeAdv, InvalidRequestsAreRefusedBeforeAnythingIsSent) {
    const uint8_t peer[7] = {0, 1, 2, 3, 4, 5, 6};
    const uint8_t badPeer[7] = {2, 1, 2, 3, 4, 5, 6};
    const uint8_t d[31] = {};
    struct Case {
        const char* name;
        uint16_t mn, mx;
        uint8_t type;
        const uint8_t* peer;
        uint8_t map, policy, len;
        const uint8_t* data;
        uint8_t scanLen;
        const uint8_t* scan;
        uint8_t instance;
        const char* logged; // the refusal's own words
    } cases[] = {
        {"interval below 32", 31, 64, 0, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0,
         "Invalid advertising interval parameters : 31"},
        {"interval above 16384", 32, 16385, 0, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0,
         "Invalid advertising interval parameters : 16385"},
        {"type 4", 32, 64, 4, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0, "Invalid advertising type parameters : 4"},
        {"directed without address", 32, 64, 1, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0, "Address can't be NULL (status"},
        {"directed to address type 2", 32, 64, 1, badPeer, 7, 0, 0, nullptr, 0, nullptr, 0,
         "Invalid address type parameters : 2"},
        {"channel map 0", 32, 64, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0,
         "Invalid advertising map parameters : 0"},
        {"channel map 8", 32, 64, 0, nullptr, 8, 0, 0, nullptr, 0, nullptr, 0,
         "Invalid advertising map parameters : 8"},
        {"filter policy 4", 32, 64, 0, nullptr, 7, 4, 0, nullptr, 0, nullptr, 0,
         "Invalid advertising filter parameters : 4"},
        {"data length without data", 32, 64, 0, nullptr, 7, 0, 3, nullptr, 0, nullptr, 0,
         "Invalid advertising data length parameters : 3"},
        {"data past 31", 32, 64, 0, nullptr, 7, 0, 32, d, 0, nullptr, 0,
         "Invalid advertising data length parameters : 32"},
        {"scan response without data", 32, 64, 0, nullptr, 7, 0, 0, nullptr, 2, nullptr, 0,
         "Invalid scan data length parameters : 2"},
        {"scan response past 31", 32, 64, 0, nullptr, 7, 0, 0, nullptr, 32, d, 0,
         "Invalid scan data length parameters : 32"},
        {"instance 1 while legacy", 32, 64, 3, nullptr, 7, 0, 0, nullptr, 0, nullptr, 1,
         "We're doing legacy advertising, why did we try to set handle to 1"},
    };
    EXPECT_EQ(LE_StartAdvertising(nullptr, nullptr, 32, 64, 0, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0),
              ZB_STATUS_INVALID_PARAMETERS);
    for (const Case& c : cases) {
        const size_t mark = logText().size();
        EXPECT_EQ(LE_StartAdvertising(done, nullptr, c.mn, c.mx, c.type, c.peer, c.map, c.policy, c.len, c.data,
                                      c.scanLen, c.scan, c.instance),
                  ZB_STATUS_INVALID_PARAMETERS)
            << c.name;
        const std::string text = logText();
        EXPECT_NE(text.find(c.logged, mark), std::string::npos) << c.name;
    }
    EXPECT_TRUE(takeCommands().empty());
    ASSERT_EQ(LE_StartAdvertising(done, nullptr, 32, 64, 1, peer, 7, 0, 0, nullptr, 0, nullptr, 0), ZB_OK);
    const Bytes q = takeOne(kParams);
    const Bytes* p = &q;
    ASSERT_FALSE(q.empty());
    EXPECT_EQ((*p)[4], 1) << "directed";
    EXPECT_EQ((*p)[6], 0) << "the peer's address type";
    EXPECT_EQ(Bytes(p->begin() + 7, p->begin() + 13), (Bytes{6, 5, 4, 3, 2, 1})) << "the peer, least significant first";
}

TEST_F(LeAdv, FailuresInsideTheSequenceEndItIdle) {
    struct Case {
        uint16_t failing;
        uint8_t scanLength;
    } cases[] = {
        {kParams, 0},
        {kData, 0},
        {kScanRsp, 2},
        {kEnable, 0},
    };
    const uint8_t scan[2] = {0x01, 0x09};
    for (const Case& c : cases) {
        g_calls.clear();
        ASSERT_EQ(LE_StartAdvertising(done, nullptr, 32, 64, 0, nullptr, 7, 0, 0, nullptr, c.scanLength, scan, 0),
                  ZB_OK);
        for (uint16_t op : {kParams, kData, kScanRsp, kEnable}) {
            commandComplete(op, {uint8_t(op == c.failing ? kDisallowed : 0)});
            if (op == c.failing) break;
        }
        takeCommands();
        EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_IDLE) << c.failing;
        EXPECT_EQ(g_calls, kFailed) << c.failing;
        EXPECT_EQ(LE_GetAdvertisingRecord(0)->dataLength, 0) << "a failure clears the data";
    }
    // A refused empty scan response goes on to enabling.
    g_calls.clear();
    ASSERT_EQ(LE_StartAdvertising(done, nullptr, 32, 64, 0, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0), ZB_OK);
    commandComplete(kParams, {0});
    commandComplete(kData, {0});
    commandComplete(kScanRsp, {kDisallowed});
    EXPECT_EQ(countOpcode(takeCommands(), kEnable), 1u);
    commandComplete(kEnable, {0});
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_ADVERTISING);
}

TEST_F(LeAdv, RestartAndSlaveLink) {
    ASSERT_EQ(LE_StartAdvertising(done, nullptr, 32, 64, 0, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0), ZB_OK);
    legacyUp();
    g_calls.clear();
    ASSERT_EQ(LE_RestartAdvertising(1), ZB_OK);
    EXPECT_TRUE(takeCommands().empty()) << "no white-list filtering, nothing to restart";
    ASSERT_EQ(LE_RestartAdvertising(0), ZB_OK);
    EXPECT_EQ(takeOne(kEnable), (Bytes{0}));
    EXPECT_EQ(LE_RestartAdvertising(0), ZB_OK) << "a restart pending";
    commandComplete(kEnable, {0});
    EXPECT_EQ(countOpcode(takeCommands(), kParams), 1u) << "the parameters again, with the current own address";
    legacyUp();
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_ADVERTISING);
    EXPECT_EQ(g_calls, "") << "a restart is the layer's own business";

    g_calls.clear();
    ASSERT_NE(linkUp(0x0040, 1), nullptr);
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_IDLE) << "the controller ended advertising";
    EXPECT_EQ(g_calls, "c0/0 ");
    EXPECT_EQ(countOpcode(takeCommands(), kEnable), 0u);
}

// The controller takes no new random address while legacy advertising is
// on: a rotation stops it, sends the address while it is off, and starts
// it again with the new address.
TEST_F(LeAdv, RotationWhileAdvertisingSendsTheAddressWhileItIsOff) {
    constexpr uint16_t kSetRandomAddress = 0x2005;
    const uint8_t irk[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
    ZB_SMP_SetLocalIrk(irk);
    ASSERT_EQ(LE_GAP_GenerateAddress(LE_ADDRESS_RESOLVABLE, 1, 0, nullptr), ZB_OK);
    commandComplete(kSetRandomAddress, {0});
    takeCommands();
    ASSERT_EQ(LE_StartAdvertising(done, nullptr, 32, 64, 0, nullptr, 7, 0, 0, nullptr, 0, nullptr, 0), ZB_OK);
    legacyUp();
    takeCommands();
    g_calls.clear();

    // Commands go out one at a time, each after the last one completed.
    hci_event_test::advanceTicks(LE_PRIVATE_ADDRESS_TICKS + 1);
    std::vector<uint16_t> order;
    for (uint16_t answered : {kEnable, kSetRandomAddress}) {
        for (const auto& p : takeCommands()) order.push_back(p.handleOrOpcode);
        commandComplete(answered, {0});
    }
    for (const auto& p : takeCommands()) order.push_back(p.handleOrOpcode);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], kEnable) << "advertising off";
    EXPECT_EQ(order[1], kSetRandomAddress);
    EXPECT_EQ(order[2], kParams) << "advertising again";
    legacyUp();
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_ADVERTISING);
    EXPECT_EQ(g_calls, "") << "the pause is the layer's own business";
    ZB_SMP_SetLocalIrk(nullptr);
}

TEST_F(LeAdv, GapBuildsFlagsDataAndDefaultIntervals) {
    LE_AdvertisingInstanceParams r{};
    r.limited = 1;
    r.includeTxPower = 1;
    LE_GAP_SetTxPowerLevel(-4);
    r.dataLength = 3;
    r.data[0] = 0x02;
    r.data[1] = 0x09;
    r.data[2] = 'A';
    ASSERT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), ZB_OK);
    auto sent = takeCommands();
    const Bytes* p = find(sent, kParams);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(get16(*p, 0), 400);
    EXPECT_EQ(get16(*p, 2), 800);
    commandComplete(kParams, {0});
    const Bytes dq = takeOne(kData);
    const Bytes* d = &dq;
    ASSERT_FALSE(dq.empty());
    const uint8_t flags = LE_GAP_GetState()->ADFlags;
    EXPECT_EQ(flags & 3, 1);
    EXPECT_EQ(Bytes(d->begin(), d->begin() + 10), (Bytes{9, 0x02, 0x01, flags, 0x02, 0x0A, 0xFC, 0x02, 0x09, 'A'}))
        << "flags with limited discoverable, transmit power, then the caller's data";
    commandComplete(kData, {0});
    commandComplete(kScanRsp, {0});
    commandComplete(kEnable, {0});
    takeCommands();
    ASSERT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_ADVERTISING);
    hci_event_test::advanceTicks(LE_ADV_LIMITED_TICKS);
    EXPECT_EQ(takeOne(kEnable), (Bytes{0})) << "limited discoverable stops after 30 s";
    commandComplete(kEnable, {0});

    // General: 2048..4096 and no timeout.
    r = {};
    ASSERT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), ZB_OK);
    const Bytes q2 = takeOne(kParams);
    p = &q2;
    ASSERT_FALSE(q2.empty());
    EXPECT_EQ(get16(*p, 0), 2048);
    EXPECT_EQ(get16(*p, 2), 4096);
    EXPECT_EQ(LE_GAP_GetState()->ADFlags & 3, 2);
    legacyUp();
    hci_event_test::advanceTicks(LE_ADV_LIMITED_TICKS * 2);
    EXPECT_EQ(countOpcode(takeCommands(), kEnable), 0u);
    EXPECT_EQ(LE_GAP_StopAdvertising(), ZB_OK);
    EXPECT_EQ(LE_GAP_GetState()->ADFlags & 3, 0);
}

TEST_F(LeAdv, GapChecksRolesStatesAndRoom) {
    LE_AdvertisingInstanceParams r{};
    EXPECT_EQ(LE_InitMultipleAdvertising(&r, 0, nullptr, done, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    LE_AdvertisingInstanceParams two[2] = {};
    EXPECT_EQ(LE_InitMultipleAdvertising(two, 2, nullptr, done, nullptr), ZB_STATUS_INVALID_PARAMETERS)
        << "two instances without multi-advertising";
    EXPECT_EQ(LE_InitMultipleAdvertising(two, 3, nullptr, done, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    r.interval = 16384;
    EXPECT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), ZB_STATUS_INVALID_PARAMETERS)
        << "every instance skipped";
    r = {};
    r.includeTxPower = 1;
    r.dataLength = 26; // 3 + 3 + 26 = 32
    EXPECT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    r.dataLength = 25;
    EXPECT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), ZB_OK) << "31 bytes fit";
    legacyUp();
    LE_ResetAdvertisingState();

    r = {};
    r.type = 3;
    const uint8_t noNonConnectable[8] = {0x0E};
    LE_SetSupportedStates(noNonConnectable);
    EXPECT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), ZB_DEVMGR_NO_SUPPORT);
    const uint8_t all[8] = {0x0F};
    LE_SetSupportedStates(all);
    ASSERT_EQ(LE_GAP_ClearRole(LE_ROLE_PERIPHERAL), ZB_OK);
    EXPECT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), ZB_STATUS_INVALID_ROLE);
    ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_BROADCASTER), ZB_OK);
    r.type = 0;
    EXPECT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), LE_GAP_START_ADVERTISING_ERROR)
        << "connectable needs the peripheral role";
    r.type = 3;
    ASSERT_EQ(LE_InitMultipleAdvertising(&r, 1, nullptr, done, nullptr), ZB_OK);
    EXPECT_EQ(LE_GAP_GetState()->ADFlags & 3, 0) << "a broadcaster is not discoverable";
    EXPECT_EQ(countOpcode(takeCommands(), kParams), 1u);
    EXPECT_FALSE(LE_IsConnectableAdvertising());
}

TEST_F(LeAdv, TwoInstancesOnTheFirstFamily) {
    instancesUp();
    LE_AdvertisingInstanceParams two[2] = {};
    two[1].type = 0; // forced non-connectable
    ASSERT_EQ(LE_InitMultipleAdvertising(two, 2, nullptr, done, nullptr), ZB_OK);
    auto sent = takeCommands();
    const Bytes* p = find(sent, kInstanceParams);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((*p)[0], 5) << "instance 0's handle";
    EXPECT_EQ((*p)[5], 0);
    for (uint16_t op : {kInstanceParams, kInstanceData, kInstanceScanRsp, kInstanceEnable}) commandComplete(op, {0});
    sent = takeCommands();
    p = find(sent, kInstanceParams);
    ASSERT_NE(p, nullptr) << "the second instance starts once the first runs";
    EXPECT_EQ((*p)[0], 6);
    EXPECT_EQ((*p)[5], 3) << "instance 1 is non-connectable";
    commandComplete(kInstanceParams, {0});
    const Bytes dq = takeOne(kInstanceData);
    const Bytes* d = &dq;
    ASSERT_FALSE(dq.empty());
    EXPECT_EQ(Bytes(d->begin(), d->begin() + 5), (Bytes{6, 3, 0x02, 0x01, uint8_t(LE_GAP_GetState()->ADFlags | 3)}))
        << "both discoverable bits";
    EXPECT_TRUE(g_calls.empty()) << "the caller hears at the end of the chain";
    for (uint16_t op : {kInstanceData, kInstanceScanRsp, kInstanceEnable}) commandComplete(op, {0});
    EXPECT_EQ(g_calls, "c0/0 ");
    EXPECT_EQ(LE_GetAdvertisingRecord(1)->state, LE_ADV_ADVERTISING);

    // Stopping disables instance after instance.
    g_calls.clear();
    takeCommands();
    ASSERT_EQ(LE_StopAdvertising(), ZB_OK);
    const Bytes e1 = takeOne(kInstanceEnable);
    ASSERT_GE(e1.size(), 2u);
    EXPECT_EQ(Bytes(e1.begin(), e1.begin() + 2), (Bytes{5, 0}));
    commandComplete(kInstanceEnable, {0});
    const Bytes e2 = takeOne(kInstanceEnable);
    ASSERT_GE(e2.size(), 2u);
    EXPECT_EQ(Bytes(e2.begin(), e2.begin() + 2), (Bytes{6, 0}));
    commandComplete(kInstanceEnable, {0});
    EXPECT_EQ(g_calls, "c0/0 ") << "the end of the stop reaches the caller once";
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_IDLE);

    // The local address goes to instance 0, a fresh non-resolvable one to instance 1.
    const uint8_t typed[7] = {1, 0xC1, 2, 3, 4, 5, 6};
    ASSERT_EQ(LE_GAP_SetRandomAddress(typed, 1), ZB_OK);
    const Bytes a0 = takeOne(kInstanceAddress);
    ASSERT_EQ(a0.size(), 8u);
    EXPECT_EQ(a0[0], 5);
    EXPECT_EQ(Bytes(a0.begin() + 1, a0.end()), (Bytes{1, 6, 5, 4, 3, 2, 0xC1}));
    commandComplete(kInstanceAddress, {0});
    const Bytes a1 = takeOne(kInstanceAddress);
    ASSERT_EQ(a1.size(), 8u);
    EXPECT_EQ(a1[0], 6);
    EXPECT_EQ(a1[7] & 0xC0, 0) << "instance 1 on a non-resolvable address";
    commandComplete(kInstanceAddress, {0});
    EXPECT_EQ(countOpcode(takeCommands(), 0x2005), 1u);
}

TEST_F(LeAdv, InstanceSetUpRefusals) {
    const uint8_t typed[7] = {0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(LE_RemoveAdvertisingInstances(), ZB_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(LE_CreateAdvertisingInstances(created, typed), BT_VSC_NOT_IMPLEMENTED_ERROR)
        << "a chipset without the commands";
    ZB_VSC_SelectChipset(100, nullptr);
    ASSERT_EQ(LE_CreateAdvertisingInstances(created, typed), ZB_OK);
    EXPECT_EQ(LE_CreateAdvertisingInstances(created, typed), ZB_STATUS_INVALID_STATE);
    commandComplete(kCreateInstance, {0x07, 0});
    EXPECT_NE(g_createStatus, ZB_OK);
    EXPECT_EQ(LE_GetNumAdvertisingInstances(), 0);
    takeCommands();
    instancesUp();
    EXPECT_EQ(LE_CreateAdvertisingInstances(created, typed), ZB_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(LE_RemoveAdvertisingInstances(), ZB_OK);
    EXPECT_EQ(takeOne(0xFD49), (Bytes{5}));
    commandComplete(0xFD49, {0});
    EXPECT_EQ(takeOne(0xFD49), (Bytes{6}));
    commandComplete(0xFD49, {0});
    EXPECT_EQ(LE_GAP_GetNumAdvertisingInstances(), 0);
}

} // namespace

namespace {

TEST_F(LeAdv, WhiteListRestartAndRoleClearing) {
    ASSERT_EQ(LE_StartAdvertising(done, nullptr, 32, 64, 0, nullptr, 7, 3, 0, nullptr, 0, nullptr, 0), ZB_OK);
    legacyUp();
    ASSERT_EQ(LE_RestartAdvertising(1), ZB_OK);
    EXPECT_EQ(takeOne(kEnable), (Bytes{0})) << "filtering by the white list: restarted";
    commandComplete(kEnable, {0});
    legacyUp();
    ASSERT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_ADVERTISING);

    // Losing the peripheral role while connectable advertising runs stops it.
    g_calls.clear();
    ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_BROADCASTER), ZB_OK);
    ASSERT_EQ(LE_GAP_ClearRole(LE_ROLE_PERIPHERAL), ZB_OK);
    EXPECT_EQ(takeOne(kEnable), (Bytes{0}));
    commandComplete(kEnable, {0});
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_IDLE);
    EXPECT_EQ(LE_GAP_GetState()->ADFlags & 3, 0);
    EXPECT_EQ(g_calls, "c0/0 ");
    LE_DumpAdvertisingState();
}

TEST_F(LeAdv, AddressGenerationCreatesTheInstances) {
    ZB_VSC_SelectChipset(100, nullptr);
    ASSERT_EQ(LE_GAP_GenerateAddress(LE_ADDRESS_STATIC, 0, 1, created), ZB_OK);
    const Bytes first = takeOne(kCreateInstance);
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(first[0], 1) << "instance 0 on the new static address";
    EXPECT_EQ(first[6] & 0xC0, 0xC0);
    commandComplete(kCreateInstance, {0, 1});
    commandComplete(0x2005, {0}); // the local address, sent behind the first instance
    commandComplete(kCreateInstance, {0, 2});
    EXPECT_EQ(g_createStatus, ZB_OK);
    EXPECT_EQ(g_handles, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(LE_GAP_GetNumAdvertisingInstances(), 2);

    // A failing second instance ends a two-instance start with its status
    // and stops the first: both run or neither.
    LE_AdvertisingInstanceParams two[2] = {};
    takeCommands();
    ASSERT_EQ(LE_InitMultipleAdvertising(two, 2, nullptr, done, nullptr), ZB_OK);
    for (uint16_t op : {kInstanceParams, kInstanceData, kInstanceScanRsp, kInstanceEnable}) commandComplete(op, {0});
    EXPECT_TRUE(g_calls.empty());
    takeCommands();
    commandComplete(kInstanceParams, {kDisallowed});
    EXPECT_EQ(g_calls, "c" + std::to_string(700 + kDisallowed) + "/2 ");
    EXPECT_EQ(LE_GetAdvertisingRecord(1)->state, LE_ADV_IDLE);
    EXPECT_EQ(LE_GetAdvertisingRecord(0)->state, LE_ADV_STOPPING);
    const Bytes stop = takeOne(kInstanceEnable);
    ASSERT_GE(stop.size(), 2u);
    EXPECT_EQ(Bytes(stop.begin(), stop.begin() + 2), (Bytes{1, 0}));
}

} // namespace
