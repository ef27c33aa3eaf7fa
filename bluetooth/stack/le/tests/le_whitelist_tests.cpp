// The white list's copy and its queue of changes matched to the
// controller's completions in order, its listeners and the restarts of
// filtered scanning; direct test mode's one command at a time and its end
// with the packet count.
#include <gtest/gtest.h>

#include <string>

#include "bluetooth/stack/le/tests/le_link_fixture.h"

using namespace le_link_test;

namespace {

constexpr uint16_t kAdd = 0x2011;
constexpr uint16_t kRemove = 0x2012;
constexpr uint16_t kClear = 0x2010;
constexpr uint16_t kScanParameters = 0x200B;
constexpr uint16_t kScanEnable = 0x200C;
constexpr uint16_t kReceiverTest = 0x201D;
constexpr uint16_t kTransmitterTest = 0x201E;
constexpr uint16_t kTestEnd = 0x201F;

constexpr uint8_t kA[7] = {0, 0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0A};
constexpr uint8_t kB[7] = {1, 0xC0, 0x1B, 0xDC, 0x00, 0x00, 0x0B};
constexpr uint8_t kC[7] = {0, 0x00, 0x1B, 0xDC, 0x00, 0x00, 0x0C};

std::string g_heard;
std::string name(const uint8_t* a) { return a[6] == 0x0A ? "A" : a[6] == 0x0B ? "B" : "?"; }
void heardAdded(const uint8_t* a, ZB_STATUS s) { g_heard += "+" + name(a) + std::to_string(s); }
void heardRemoved(const uint8_t* a, ZB_STATUS s) { g_heard += "-" + name(a) + std::to_string(s); }
const LE_WhiteListCallbacks kListener = {heardAdded, heardRemoved};

void noScanCall(void*) {}
void noScanReport(const LE_AdvertisingReport*, void*) {}
void noScanStop(ZB_STATUS, void*) {}

class LeWhiteList : public LeLinkFixture {
protected:
    void SetUp() override {
        LeLinkFixture::SetUp();
        g_heard.clear();
        LE_WhiteList_Init(4);
        ASSERT_EQ(LE_WhiteList_RegisterCallbacks(&kListener), ZB_OK);
        takeCommands();
    }
    void TearDown() override {
        LE_WhiteList_UnregisterCallbacks(&kListener);
        LE_ResetScanState();
        LE_WhiteList_Free();
        LeLinkFixture::TearDown();
    }
    // A scan with `policy` up, its commands answered.
    void scanning(uint8_t policy) {
        ASSERT_EQ(LE_StartScan(0, 0x60, 0x30, policy, 1, noScanCall, noScanReport, noScanStop, nullptr), ZB_OK);
        commandComplete(kScanParameters, {0x00});
        commandComplete(kScanEnable, {0x00});
        takeCommands();
    }
};

TEST_F(LeWhiteList, ChangesCompleteInOrderIntoTheCopyAndReachListeners) {
    ASSERT_EQ(LE_WhiteList_Add(kA), ZB_OK);
    ASSERT_EQ(LE_WhiteList_Add(kB), ZB_OK) << "a second addition while the first is pending";
    EXPECT_EQ(LE_WhiteList_Add(kA), LE_WHITELIST_DUPLICATE_ADDRESS_FOUND_ERROR) << "already on its way in";
    auto sent = takeCommands();
    ASSERT_EQ(countOpcode(sent, kAdd), 1u) << "one command at a time";
    EXPECT_EQ(sent[0].payload, (Bytes{0x00, 0x0A, 0x00, 0x00, 0xDC, 0x1B, 0x00}));
    EXPECT_FALSE(LE_WhiteList_Contains(kA)) << "not before the controller has it";
    EXPECT_EQ(LE_WhiteList_Remove(kA), LE_WHITELIST_ADDRESS_NOT_FOUND_ERROR) << "its addition is still pending";

    commandComplete(kAdd, {0x00});
    EXPECT_TRUE(LE_WhiteList_Contains(kA));
    EXPECT_FALSE(LE_WhiteList_Contains(kB));
    sent = takeCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (Bytes{0x01, 0x0B, 0x00, 0x00, 0xDC, 0x1B, 0xC0}));
    commandComplete(kAdd, {0x00});
    EXPECT_EQ(g_heard, "+A0+B0");
    EXPECT_EQ(LE_WhiteList_GetCount(), 2);

    EXPECT_EQ(LE_WhiteList_Add(kA), LE_WHITELIST_DUPLICATE_ADDRESS_FOUND_ERROR);
    uint8_t otherType[7];
    std::memcpy(otherType, kA, 7);
    otherType[0] = 1;
    EXPECT_EQ(LE_WhiteList_Remove(otherType), LE_WHITELIST_ADDRESS_NOT_FOUND_ERROR) << "the type is part of it";
    EXPECT_EQ(LE_WhiteList_Remove(kC), LE_WHITELIST_ADDRESS_NOT_FOUND_ERROR);
    EXPECT_TRUE(takeCommands().empty()) << "refused before sending";

    ASSERT_EQ(LE_WhiteList_Remove(kA), ZB_OK);
    EXPECT_EQ(countOpcode(takeCommands(), kRemove), 1u);
    commandComplete(kRemove, {0x00});
    EXPECT_FALSE(LE_WhiteList_Contains(kA));
    EXPECT_TRUE(LE_WhiteList_Contains(kB)) << "the last entry moved into the gap";
    EXPECT_EQ(g_heard, "+A0+B0-A0");

    ASSERT_EQ(LE_WhiteList_Clear(), ZB_OK);
    EXPECT_EQ(countOpcode(takeCommands(), kClear), 1u);
    commandComplete(kClear, {0x00});
    EXPECT_EQ(LE_WhiteList_GetCount(), 0);
    EXPECT_FALSE(LE_WhiteList_Contains(kB));
    EXPECT_EQ(g_heard, "+A0+B0-A0") << "a clear tells nobody";
}

// Pending additions take room and count as duplicates: the controller
// would refuse one past its size, or keep one entry for two copies here.
TEST_F(LeWhiteList, PendingAdditionsTakeRoomAndCountAsDuplicates) {
    LE_WhiteList_Init(1);
    ASSERT_EQ(LE_WhiteList_Add(kA), ZB_OK);
    EXPECT_EQ(LE_WhiteList_Add(kB), ZB_STATUS_NO_RESOURCES) << "one addition pending fills a list of one";
    commandComplete(kAdd, {0x00});
    EXPECT_EQ(LE_WhiteList_Add(kB), ZB_STATUS_NO_RESOURCES) << "and so does the completed one";
    EXPECT_EQ(LE_WhiteList_GetSize(), 1);
    ASSERT_EQ(LE_WhiteList_Remove(kA), ZB_OK);
    commandComplete(kRemove, {0x00});
    EXPECT_EQ(LE_WhiteList_Add(kB), ZB_OK);
}

TEST_F(LeWhiteList, WithoutATableEveryChangeIsRefused) {
    LE_WhiteList_Free();
    EXPECT_EQ(LE_WhiteList_Add(kA), ZB_BUSY_FAIL);
    EXPECT_EQ(LE_WhiteList_Remove(kA), ZB_BUSY_FAIL);
    EXPECT_EQ(LE_WhiteList_Clear(), ZB_BUSY_FAIL);
    EXPECT_FALSE(LE_WhiteList_Contains(kA));
    EXPECT_EQ(LE_WhiteList_GetSize(), 0);
    EXPECT_TRUE(takeCommands().empty());
    // The controller's size comes with the HCI initialisation chain; LE's
    // termination frees the table.
    LE_SetWhiteListSize(3);
    EXPECT_EQ(LE_WhiteList_GetSize(), 3);
    ASSERT_EQ(LE_GAP_Terminate(), ZB_OK);
    EXPECT_EQ(LE_WhiteList_GetSize(), 0);
    ASSERT_EQ(LE_GAP_Init(), ZB_OK);
}

TEST_F(LeWhiteList, EightListenersAtMostEachOnce) {
    static LE_WhiteListCallbacks tables[8] = {};
    ASSERT_EQ(LE_WhiteList_RegisterCallbacks(&kListener), ZB_OK) << "twice keeps one";
    for (int i = 0; i < 7; ++i) EXPECT_EQ(LE_WhiteList_RegisterCallbacks(&tables[i]), ZB_OK);
    EXPECT_EQ(LE_WhiteList_RegisterCallbacks(&tables[7]), LE_WHITELIST_CALLBACK_MAX_ERROR);
    ASSERT_EQ(LE_WhiteList_Add(kA), ZB_OK);
    commandComplete(kAdd, {0x00});
    EXPECT_EQ(g_heard, "+A0") << "told once, and tables without callbacks are skipped";
    for (auto& t : tables) LE_WhiteList_UnregisterCallbacks(&t);
}

TEST_F(LeWhiteList, ACompletedChangeRestartsOnlyAFilteredScan) {
    for (uint8_t policy : {0, 1}) {
        SCOPED_TRACE("filter policy " + std::to_string(policy));
        ASSERT_NO_FATAL_FAILURE(scanning(policy));
        ASSERT_EQ(LE_WhiteList_Add(kA), ZB_OK);
        takeCommands();
        commandComplete(kAdd, {0x00});
        const auto sent = takeCommands();
        EXPECT_EQ(countOpcode(sent, kScanEnable), policy == 1 ? 1u : 0u);
        if (policy == 1) {
            EXPECT_EQ(sent[0].payload, (Bytes{0x00, 0x01})) << "stopped, to start again";
            commandComplete(kScanEnable, {0x00});
            EXPECT_EQ(countOpcode(takeCommands(), kScanParameters), 1u);
            commandComplete(kScanParameters, {0x00});
            commandComplete(kScanEnable, {0x00});
        }
        LE_ResetScanState();
        ASSERT_EQ(LE_WhiteList_Remove(kA), ZB_OK);
        commandComplete(kRemove, {0x00});
        takeCommands();
    }
}

void noAdvertisingCall(ZB_STATUS, void*, uint8_t) {}

TEST_F(LeWhiteList, ACompletedChangeRestartsOnlyAdvertisingThatFiltersBoth) {
    constexpr uint16_t kParams = 0x2006, kData = 0x2008, kScanRsp = 0x2009, kEnable = 0x200A;
    const uint8_t states[8] = {0x0F};
    LE_SetSupportedStates(states);
    for (uint8_t policy : {1, 3}) {
        SCOPED_TRACE("filter policy " + std::to_string(policy));
        ASSERT_EQ(LE_StartAdvertising(noAdvertisingCall, nullptr, 32, 64, 0, nullptr, 7, policy, 0, nullptr, 0,
                                      nullptr, 0),
                  ZB_OK);
        for (uint16_t step : {kParams, kData, kScanRsp, kEnable}) commandComplete(step, {0});
        takeCommands();
        ASSERT_EQ(LE_WhiteList_Add(kA), ZB_OK);
        takeCommands();
        commandComplete(kAdd, {0x00});
        const auto sent = takeCommands();
        ASSERT_EQ(countOpcode(sent, kEnable), policy == 3 ? 1u : 0u);
        if (policy == 3) {
            EXPECT_EQ(sent[0].payload, Bytes{0x00}) << "stopped, to start again";
            commandComplete(kEnable, {0});
            EXPECT_EQ(countOpcode(takeCommands(), kParams), 1u) << "and started again";
            for (uint16_t step : {kParams, kData, kScanRsp, kEnable}) commandComplete(step, {0});
        }
        LE_ResetAdvertisingState();
        ASSERT_EQ(LE_WhiteList_Remove(kA), ZB_OK);
        commandComplete(kRemove, {0x00});
        takeCommands();
    }
}

// A refused change leaves the controller and the copy out of step: the
// daemon starts again.
TEST_F(LeWhiteList, ARefusedChangeRestartsTheDaemon) {
    ASSERT_EQ(LE_WhiteList_Add(kA), ZB_OK);
    EXPECT_EXIT(commandComplete(kAdd, {0x07}), [](int) { return true; }, "");
}

// ---- direct test mode ----

std::string g_ended;
void ended(ZB_STATUS status, uint16_t packets) { g_ended += std::to_string(status) + "/" + std::to_string(packets); }

class LeDirectTest : public LeLinkFixture {
protected:
    void SetUp() override {
        LeLinkFixture::SetUp();
        LE_TestReset();
        g_ended.clear();
        takeCommands();
    }
    void TearDown() override {
        LE_TestReset();
        LeLinkFixture::TearDown();
    }
};

TEST_F(LeDirectTest, OneCommandAtATimeThenTheEndWithThePacketCount) {
    ASSERT_EQ(LE_TestReceiverStart(39), ZB_OK) << "channel 39 is the last";
    auto sent = takeCommands();
    ASSERT_EQ(countOpcode(sent, kReceiverTest), 1u);
    EXPECT_EQ(sent[0].payload, Bytes{39});
    EXPECT_EQ(LE_TestTransmitterStart(0, 37, 0), ZB_BUSY_FAIL) << "the receiver's start is pending";
    EXPECT_EQ(LE_TestGetState()->active, 0);
    commandComplete(kReceiverTest, {0x00});
    EXPECT_EQ(LE_TestGetState()->active, 1);
    EXPECT_EQ(LE_TestReceiverStart(2), ZB_BUSY_FAIL) << "a receiver test runs";

    ASSERT_EQ(LE_TestTransmitterStart(12, 37, 7), ZB_OK);
    sent = takeCommands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, (Bytes{12, 37, 7}));
    commandComplete(kTransmitterTest, {0x00});
    EXPECT_EQ(LE_TestGetState()->active, 3);

    ASSERT_EQ(LE_TestEnd(ended), ZB_OK);
    EXPECT_EQ(countOpcode(takeCommands(), kTestEnd), 1u);
    commandComplete(kTestEnd, {0x0C, 0x00, 0x00});
    EXPECT_EQ(g_ended, std::to_string(ZB_HCIERR_COMMAND_DISALLOWED) + "/0");
    EXPECT_EQ(LE_TestGetState()->active, 3) << "a failed end leaves the tests running";
    EXPECT_EQ(LE_TestGetState()->commandPending, 0);

    ASSERT_EQ(LE_TestEnd(ended), ZB_OK);
    commandComplete(kTestEnd, {0x00, 0x34, 0x12});
    EXPECT_EQ(g_ended, std::to_string(ZB_HCIERR_COMMAND_DISALLOWED) + "/00/4660");
    EXPECT_EQ(LE_TestGetState()->active, 0);
    EXPECT_EQ(LE_TestEnd(ended), ZB_FAIL) << "nothing runs now";
}

TEST_F(LeDirectTest, ARefusedStartLeavesNoTest) {
    ASSERT_EQ(LE_TestTransmitterStart(0, 0, 0), ZB_OK);
    commandComplete(kTransmitterTest, {0x12});
    EXPECT_EQ(LE_TestGetState()->active, 0);
    EXPECT_EQ(LE_TestGetState()->commandPending, 0);
    EXPECT_EQ(LE_TestEnd(nullptr), ZB_FAIL);
    EXPECT_EQ(LE_TestTransmitterStart(0, 0, 0), ZB_OK) << "it can start again";
}

} // namespace

// ---- GAP's auto-connection through the white list ----

namespace {

class LeAutoConnection : public LeWhiteList {
protected:
    static void states(uint8_t byte0) {
        const uint8_t s[8] = {byte0, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0, 0};
        LE_GAP_SetSupportedStates(s);
    }
    void TearDown() override {
        LE_ResetConnectionAttempt();
        LeWhiteList::TearDown();
    }
};

TEST_F(LeAutoConnection, NeedsTheInitiatingStateTheCentralRoleAndAListedDevice) {
    states(0xBF);
    EXPECT_EQ(LE_GAP_StartAutoConnection(0, 0), ZB_DEVMGR_NO_SUPPORT);
    states(0xFF);
    EXPECT_EQ(LE_GAP_StartAutoConnection(0, 0), LE_GAP_AUTO_CONNECT_ROLE_ERROR);
    ASSERT_EQ(LE_GAP_SetRole(LE_ROLE_CENTRAL), ZB_OK);
    EXPECT_EQ(LE_GAP_StartAutoConnection(0, 0), LE_GAP_AUTO_CONNECT_WHITELIST_ERROR);
    ASSERT_EQ(LE_WhiteList_Add(kA), ZB_OK);
    EXPECT_EQ(LE_GAP_StartAutoConnection(0, 0), LE_GAP_AUTO_CONNECT_WHITELIST_ERROR) << "not before it completed";
    EXPECT_EQ(countOpcode(takeCommands(), kCreateConnection), 0u);
    commandComplete(kAdd, {0x00});

    struct Case {
        uint16_t interval, window;
        Bytes scan;
    } cases[] = {{0, 0, {0xCC, 0x00, 0x6C, 0x00}}, {0x60, 0x30, {0x60, 0x00, 0x30, 0x00}}};
    for (const Case& c : cases) {
        ASSERT_EQ(LE_GAP_StartAutoConnection(c.interval, c.window), ZB_OK);
        const auto sent = takeCommands();
        ASSERT_EQ(countOpcode(sent, kCreateConnection), 1u);
        // Filter policy 1 and no peer; 20 ms as 10..30 ms, no latency, CE length 12.
        Bytes expected = c.scan;
        const Bytes rest = {0x01, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00, 0x18, 0x00,
                            0x00, 0x00, 0x48, 0x00, 0x02, 0x00, 0x0C, 0x00};
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(sent[0].payload, expected);
        commandStatus(kCreateConnection, 0);
        EXPECT_EQ(LE_GAP_StartAutoConnection(c.interval, c.window), ZB_DEVMGR_CONNECTION_LIST_FULL)
            << "one attempt at a time";
        LE_ResetConnectionAttempt();
    }
    ASSERT_EQ(LE_GAP_Terminate(), ZB_OK);
    EXPECT_EQ(LE_GAP_StartAutoConnection(0, 0), ZB_STATUS_NOT_INITIALIZED);
    ASSERT_EQ(LE_GAP_Init(), ZB_OK);
}

} // namespace
