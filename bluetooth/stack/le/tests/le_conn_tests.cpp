// The LE connection attempt (checks, derived parameters, the bytes of LE
// Create Connection), its cancel and restart in both orders the controller
// may report them, duplicates of a resolved identity, references and
// master-side parameter updates.
#include <gtest/gtest.h>

#include "bluetooth/stack/le/tests/le_link_fixture.h"

using namespace le_link_test;

namespace {

class LeConn : public LeLinkFixture {};

// The fields of the one LE Create Connection sent.
struct Create {
    uint16_t scanInterval, scanWindow;
    uint8_t filter, peerType;
    uint8_t peer[6]; // as sent (least significant first)
    uint8_t ownType;
    uint16_t minInterval, maxInterval, latency, timeout, ceMin, ceMax;
};
Create sentCreate() {
    auto sent = takeCommands();
    EXPECT_EQ(countOpcode(sent, kCreateConnection), 1u);
    Create c{};
    for (const auto& p : sent) {
        if (p.handleOrOpcode != kCreateConnection) continue;
        const Bytes& b = p.payload;
        EXPECT_EQ(b.size(), 25u);
        if (b.size() != 25) break;
        c = {get16(b, 0), get16(b, 2), b[4], b[5], {b[6], b[7], b[8], b[9], b[10], b[11]}, b[12],
             get16(b, 13), get16(b, 15), get16(b, 17), get16(b, 19), get16(b, 21), get16(b, 23)};
    }
    return c;
}

TEST_F(LeConn, DirectedAttemptChecksInOrder) {
    struct Case {
        const char* name;
        uint16_t scanInterval, scanWindow, ms, latency;
        ZB_STATUS status;
    } cases[] = {
        {"scan interval low", 3, 16, 30, 0, ZB_STATUS_INVALID_PARAMETERS},
        {"scan interval high", 16385, 16, 30, 0, ZB_STATUS_INVALID_PARAMETERS},
        {"scan window low", 16, 3, 30, 0, ZB_STATUS_INVALID_PARAMETERS},
        {"latency high", 16, 16, 30, 501, ZB_STATUS_INVALID_PARAMETERS},
        {"interval below 7.5 ms", 16, 16, 7, 0, ZB_STATUS_INVALID_PARAMETERS},
        {"interval above 4 s", 16, 16, 4001, 0, ZB_STATUS_INVALID_PARAMETERS},
        {"latency 25 at 10 ms", 16, 16, 10, 25, ZB_STATUS_INVALID_PARAMETERS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LE_CreateConnection(kPeer, c.scanInterval, c.scanWindow, c.ms, c.latency, 0), c.status);
        EXPECT_FALSE(LE_IsConnectionInProgress());
        EXPECT_TRUE(takeCommands().empty());
    }
}

TEST_F(LeConn, DirectedAttemptSendsDerivedParameters) {
    ASSERT_EQ(LE_CreateConnection(kPeer, 0x60, 0x30, 10, 24, 4), ZB_OK);
    const Create c = sentCreate();
    EXPECT_EQ(c.scanInterval, 0x60);
    EXPECT_EQ(c.scanWindow, 0x30);
    EXPECT_EQ(c.filter, 0);
    EXPECT_EQ(c.peerType, 0);
    const uint8_t wire[6] = {0x0C, 0x0B, 0x0A, 0xDC, 0x1B, 0x00};
    EXPECT_EQ(std::memcmp(c.peer, wire, 6), 0);
    EXPECT_EQ(c.minInterval, 8);
    EXPECT_EQ(c.maxInterval, 8);
    EXPECT_EQ(c.latency, 24);
    EXPECT_EQ(c.timeout, 600) << "(3 x 24 + 3) x 8 = 600";
    EXPECT_EQ(c.ceMin, 2);
    EXPECT_EQ(c.ceMax, 4);
    EXPECT_TRUE(LE_IsConnectionInProgress());
    EXPECT_TRUE(LE_PendingConnectionUsesScan(0x60, 0x30));
    EXPECT_FALSE(LE_PendingConnectionUsesScan(0x60, 0x31));

    EXPECT_EQ(LE_CreateConnection(kPeer, 0x60, 0x30, 10, 24, 4), ZB_DEVMGR_CONNECTION_LIST_FULL);
    EXPECT_EQ(LE_CreateAutoConnection(0x60, 0x30, 30, 0, 0), ZB_DEVMGR_CONNECTION_LIST_FULL);
    EXPECT_TRUE(takeCommands().empty());
}

TEST_F(LeConn, WhiteListAttemptIntervalPairs) {
    struct Case {
        uint16_t ms;
        uint16_t min, max;
    } cases[] = {{20, 8, 24}, {30, 16, 32}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.ms);
        ASSERT_EQ(LE_CreateAutoConnection(0x10, 0x10, k.ms, 0, 0), ZB_OK);
        const Create c = sentCreate();
        EXPECT_EQ(c.filter, 1);
        EXPECT_EQ(c.minInterval, k.min);
        EXPECT_EQ(c.maxInterval, k.max);
        const uint8_t none[6] = {};
        EXPECT_EQ(std::memcmp(c.peer, none, 6), 0);
        commandStatus(kCreateConnection, 0);
        LE_ResetConnectionAttempt();
    }
}

TEST_F(LeConn, AlreadyConnectedAddressIsRefused) {
    ASSERT_NE(linkUp(0x0040, 1), nullptr);
    takeCommands();
    EXPECT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_STATUS_ALREADY_CONNECTED);
}

TEST_F(LeConn, CancelWithoutAttempt) {
    EXPECT_EQ(LE_CancelConnection(0), ZB_DEVMGR_NO_CONNECTION);
    ASSERT_NE(linkUp(0x0040, 1), nullptr); // waits for its version
    EXPECT_EQ(LE_CancelConnection(0), ZB_DEVMGR_CONNECTION_PENDING_READY);
}

TEST_F(LeConn, CancelEndsTheAttemptAndTellsTheTables) {
    ASSERT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_OK);
    commandStatus(kCreateConnection, 0);
    ASSERT_EQ(LE_CancelConnection(0), ZB_OK);
    EXPECT_EQ(countOpcode(takeCommands(), kCreateCancel), 1u);
    EXPECT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_DEVMGR_CONNECTION_LIST_FULL);
    commandComplete(kCreateCancel, {0x00});
    EXPECT_FALSE(LE_IsCancelInProgress());
    EXPECT_EQ(countTold('a'), 1u);
    // The controller ends the attempt with Unknown Connection Identifier.
    deliverMeta(0x01, connectionCompleteParams(0x02, 0, 0, kPeer));
    EXPECT_FALSE(LE_IsConnectionInProgress());
    EXPECT_EQ(countOpcode(takeCommands(), kCreateConnection), 0u);
}

// A restart re-issues the attempt exactly once, whichever of the cancel's
// completion and the attempt's end the controller reports first.
TEST_F(LeConn, RestartReissuesOnceInEitherOrder) {
    for (bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "cancel completes first" : "attempt ends first");
        g_told.clear();
        LE_ResetConnectionAttempt();
        ASSERT_EQ(LE_CreateAutoConnection(0x20, 0x10, 30, 0, 0), ZB_OK);
        commandStatus(kCreateConnection, 0);
        ASSERT_EQ(LE_RestartConnectionAttempt(0), ZB_OK);
        EXPECT_EQ(countOpcode(takeCommands(), kCreateCancel), 1u);
        EXPECT_EQ(LE_RestartConnectionAttempt(0), ZB_OK) << "a restart already requested";
        EXPECT_TRUE(takeCommands().empty());
        if (cancelFirst) {
            commandComplete(kCreateCancel, {0x00});
            deliverMeta(0x01, connectionCompleteParams(0x02, 0, 0, kPeer));
        } else {
            deliverMeta(0x01, connectionCompleteParams(0x02, 0, 0, kPeer));
            commandComplete(kCreateCancel, {0x00});
        }
        const Create c = sentCreate();
        EXPECT_EQ(c.filter, 1);
        EXPECT_EQ(c.scanInterval, 0x20);
        EXPECT_TRUE(LE_IsConnectionInProgress());
        EXPECT_EQ(countTold('a'), 0u) << "a restarted attempt has not ended";
        EXPECT_EQ(countTold('c'), 0u);
        commandStatus(kCreateConnection, 0);
    }
}

TEST_F(LeConn, IncomingSlaveLinkLeavesThePendingAttempt) {
    ASSERT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_OK);
    commandStatus(kCreateConnection, 0);
    const uint8_t other[7] = {0, 1, 2, 3, 4, 5, 6};
    ASSERT_NE(linkUp(0x0041, 1, other), nullptr);
    EXPECT_TRUE(LE_IsConnectionInProgress());
    ASSERT_NE(linkUp(0x0042, 0), nullptr);
    EXPECT_FALSE(LE_IsConnectionInProgress()) << "our own attempt came up";
}

TEST_F(LeConn, FailedAttemptIsReportedWithoutLink) {
    ASSERT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_OK);
    commandStatus(kCreateConnection, 0);
    deliverMeta(0x01, connectionCompleteParams(0x09, 0, 0, kPeer)); // connection limit exceeded
    EXPECT_FALSE(LE_IsConnectionInProgress());
    ASSERT_EQ(countTold('c'), 1u);
    EXPECT_EQ(g_told[0].connection, nullptr);
    EXPECT_EQ(g_told[0].status, ZB_HCIERR_MAX_NUM_OF_CONNECTIONS);
    EXPECT_EQ(ZB_HCI_CountLeConnections(), 0u);
}

TEST_F(LeConn, RefusedCreateConnectionEndsTheAttempt) {
    ASSERT_EQ(LE_CreateConnection(kPeer, 16, 16, 30, 0, 0), ZB_OK);
    commandStatus(kCreateConnection, 0x0C); // command disallowed
    EXPECT_FALSE(LE_IsConnectionInProgress());
    ASSERT_EQ(countTold('c'), 1u);
    EXPECT_EQ(g_told[0].status, ZB_HCIERR_COMMAND_DISALLOWED);
}

TEST_F(LeConn, ResolvedIdentityAlreadyConnectedIsDisconnectedSilently) {
    const uint8_t irk[16] = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                             0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};
    ASSERT_EQ(ZB_SMP_AddIdentityKey(kPeer, irk), ZB_OK);
    const uint8_t rpa[7] = {1, 0x70, 0x81, 0x94, 0x0d, 0xfb, 0xaa};

    ZB_HCI_CONNECTION* first = linkUp(0x0040, 1, rpa);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->le.hasIdentity, 1);
    ASSERT_EQ(countTold('c'), 1u);
    EXPECT_EQ(std::memcmp(g_told[0].address, kPeer, 7), 0) << "the identity goes up, not the random address";
    uint8_t reported[7], identity[7];
    ASSERT_EQ(LE_GetConnectionAddress(first, reported, identity), ZB_OK);
    EXPECT_EQ(std::memcmp(reported, rpa, 7), 0);
    EXPECT_EQ(std::memcmp(identity, kPeer, 7), 0);
    takeCommands();
    commandStatus(kReadRemoteVersion, 0);

    ZB_HCI_CONNECTION* second = linkUp(0x0041, 1, rpa);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->le.state, ZB_HCI_CONN_DISCONNECTED);
    EXPECT_EQ(countTold('c'), 1u) << "nobody hears of the duplicate";
    bool disconnectSent = false;
    for (const auto& p : takeCommands())
        if (p.handleOrOpcode == kDisconnect) disconnectSent = p.payload == Bytes({0x41, 0x00, 0x13});
    EXPECT_TRUE(disconnectSent);
}

TEST_F(LeConn, ReferencesStayWithinZeroAnd255) {
    ZB_HCI_CONNECTION* c = linkUp(0x0040, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->le.refCount, 0);
    LE_DecConnectionRef(c);
    EXPECT_EQ(c->le.refCount, 0);
    LE_IncConnectionRef(c);
    EXPECT_EQ(c->le.refCount, 1);
    c->le.refCount = 255;
    LE_IncConnectionRef(c);
    EXPECT_EQ(c->le.refCount, 255);
    LE_DecConnectionRef(c);
    EXPECT_EQ(c->le.refCount, 255);
    c->le.refCount = 0;
}

TEST_F(LeConn, ParameterUpdatesAsMaster) {
    ZB_HCI_CONNECTION* slave = linkUp(0x0041, 1);
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(LE_UpdateConnectionParameters(slave, 24, 40, 0, 500, 0, 0), ZB_STATUS_INVALID_ROLE);

    ZB_HCI_CONNECTION* c = linkUp(0x0040, 0);
    ASSERT_NE(c, nullptr);
    commandStatus(kReadRemoteVersion, 0); // the slave's
    commandStatus(kReadRemoteVersion, 0); // the master's
    takeCommands();
    EXPECT_EQ(LE_UpdateConnectionParameters(c, 40, 24, 0, 500, 0, 0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(LE_UpdateConnectionParameters(c, 24, 400, 0, 39, 0, 0), ZB_STATUS_INVALID_PARAMETERS)
        << "10 x timeout below the maximum interval";

    ASSERT_EQ(LE_UpdateConnectionParameters(c, 24, 40, 0, 500, 2, 12), ZB_OK);
    auto sent = takeCommands();
    ASSERT_EQ(countOpcode(sent, kConnectionUpdate), 1u);
    EXPECT_EQ(LE_UpdateConnectionParameters(c, 6, 12, 0, 300, 2, 12), ZB_OK) << "saved while pending";
    EXPECT_EQ(LE_UpdateConnectionParameters(c, 8, 16, 0, 300, 2, 12), ZB_OK) << "replaces the saved one";
    EXPECT_TRUE(takeCommands().empty());

    commandStatus(kConnectionUpdate, 0);
    Bytes p = {0};
    for (uint16_t v : {0x0040, 40, 0, 500}) put16(p, v);
    deliverMeta(0x03, p);
    EXPECT_EQ(c->le.interval, 40);
    ASSERT_EQ(countTold('u'), 1u);
    EXPECT_EQ(g_told.back().interval, 40);
    sent = takeCommands();
    ASSERT_EQ(countOpcode(sent, kConnectionUpdate), 1u);
    for (const auto& s : sent)
        if (s.handleOrOpcode == kConnectionUpdate) EXPECT_EQ(get16(s.payload, 2), 8) << "the last saved request";

    commandStatus(kConnectionUpdate, 0);
    p = {0};
    for (uint16_t v : {0x0040, 16, 0, 300}) put16(p, v);
    deliverMeta(0x03, p);
    EXPECT_EQ(LE_UpdateConnectionParameters(c, 8, 16, 0, 300, 2, 12), ZB_STATUS_INVALID_PARAMETERS)
        << "already configured so";
    EXPECT_TRUE(takeCommands().empty());
}

TEST_F(LeConn, BytesPerIntervalAndThroughput) {
    EXPECT_EQ(LE_BytesPerInterval(27, 27, 7500, 1, 1), 189u);
    EXPECT_EQ(LE_BytesPerInterval(251, 251, 7500, 1, 1), 753u);
    EXPECT_EQ(LE_ThroughputKbps(251, 251, 7500, 30, 1, 1), 198u);
    EXPECT_EQ(LE_BytesPerInterval(251, 251, 1000, 1, 1), 27u) << "an event too short for one pair";
}

} // namespace
