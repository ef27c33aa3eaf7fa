// Companion-link time sync (request checks, TIME_INFO and TIME_CORR on the
// slave, the master's answer with its correction after transmission) and
// the pipe statistics and idle check.
#include <gtest/gtest.h>

#include <atomic>

#include "bluetooth/stack/companion/tests/cl_fixture.h"

using namespace cl_test;

namespace {

struct TimeResult {
    ZB_HCI_CONNECTION* connection;
    uint64_t t1, m2, m1, correction;
    int32_t gmtDelta;
    void* context;
};
std::vector<TimeResult> g_times;
uint64_t join(const uint32_t w[2]) { return uint64_t(w[0]) << 32 | w[1]; }
void timeDone(ZB_HCI_CONNECTION* c, const uint32_t t1[2], const uint32_t m2[2], const uint32_t m1[2],
              const uint32_t correction[2], int32_t gmtDelta, void* context) {
    g_times.push_back({c, join(t1), join(m2), join(m1), join(correction), gmtDelta, context});
}

void putU64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void putU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
Bytes timeInfo(uint64_t t1, uint64_t m1, bool withGmt, int16_t gmtMinutes = 0) {
    Bytes b = {BT_CL_OP_TIME_INFO, uint8_t(withGmt ? 18 : 16)};
    putU64(b, t1);
    putU64(b, m1);
    if (withGmt) {
        b.push_back(uint8_t(uint16_t(gmtMinutes)));
        b.push_back(uint8_t(uint16_t(gmtMinutes) >> 8));
    }
    return b;
}
Bytes timeCorrection(uint64_t tx, uint32_t numer, uint32_t denom) {
    Bytes b = {BT_CL_OP_TIME_CORR, 16};
    putU64(b, tx);
    putU32(b, numer);
    putU32(b, denom);
    return b;
}

class TimeSync : public ClFixture {
protected:
    void SetUp() override {
        ClFixture::SetUp();
        g_times.clear();
    }
};

TEST_F(TimeSync, OnlyASlaveWithAPeerAsksAndOneRequestAtATime) {
    ZB_HCI_CONNECTION* master = masterLink(0x0040);
    EXPECT_EQ(BT_CL_RequestTimeInfo(master, timeDone, nullptr), ZB_STATUS_INVALID_HANDLE);
    EXPECT_TRUE(sent().empty());
    uint8_t other[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x46};
    ZB_HCI_CONNECTION* bare = up(0x0041, 1, 15, other);
    EXPECT_EQ(BT_CL_RequestTimeInfo(bare, timeDone, nullptr), ZB_STATUS_NOT_CONNECTED);
    uint8_t third[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x47};
    ZB_HCI_CONNECTION* slave = slaveLink(0x0042, 0x01, third);
    EXPECT_EQ(BT_CL_RequestTimeInfo(slave, timeDone, nullptr), ZB_OK);
    EXPECT_EQ(sent(), (std::vector<Bytes>{{0x70, 0}}));
    EXPECT_EQ(BT_CL_RequestTimeInfo(slave, timeDone, nullptr), ZB_STATUS_PENDING);
    EXPECT_TRUE(hci_event_test::logHas("Time update already pending."));
}

TEST_F(TimeSync, TheSlaveHandsTheValuesAndTheScaledCorrectionToItsCallback) {
    struct Case {
        const char* name;
        bool withGmt;
        int16_t gmtMinutes;
        int32_t gmtDelta;
    } cases[] = {{"16-byte TIME_INFO", false, 0, 0}, {"GMT offset -60", true, -60, -3600}, {"GMT +120", true, 120, 7200}};
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    int context = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_times.clear();
        ASSERT_EQ(BT_CL_RequestTimeInfo(c, timeDone, &context), ZB_OK);
        recv(c, timeInfo(0x0000000500000001ull, 1000, k.withGmt, k.gmtMinutes));
        recv(c, timeCorrection(1500, 3, 2));
        ASSERT_EQ(g_times.size(), 1u);
        EXPECT_EQ(g_times[0].t1, 0x0000000500000001ull);
        EXPECT_EQ(g_times[0].m1, 1000u);
        EXPECT_NE(g_times[0].m2, 0u);
        EXPECT_EQ(g_times[0].correction, 750u) << "(1500 - 1000) * 3 / 2";
        EXPECT_EQ(g_times[0].gmtDelta, k.gmtDelta);
        EXPECT_EQ(g_times[0].context, &context);
        sent();
    }
}

TEST_F(TimeSync, ACorrectionOlderThanTheInfoEndsTheRequestWithoutCallback) {
    ZB_HCI_CONNECTION* c = slaveLink(0x0040);
    ASSERT_EQ(BT_CL_RequestTimeInfo(c, timeDone, nullptr), ZB_OK);
    recv(c, timeInfo(1, 1000, true, 0));
    recv(c, timeCorrection(999, 1, 1));
    EXPECT_TRUE(g_times.empty());
    EXPECT_TRUE(hci_event_test::logHas("Invalid time, newer is smaller"));
    EXPECT_EQ(BT_CL_RequestTimeInfo(c, timeDone, nullptr), ZB_OK) << "no longer pending";
    // A peer's zero denominator is not divided by.
    recv(c, timeInfo(1, 1000, false));
    recv(c, timeCorrection(1010, 7, 0));
    ASSERT_EQ(g_times.size(), 1u);
    EXPECT_EQ(g_times[0].correction, 10u);
    // A timebase that scales past 64 bits saturates.
    ASSERT_EQ(BT_CL_RequestTimeInfo(c, timeDone, nullptr), ZB_OK);
    recv(c, timeInfo(1, 0, false));
    recv(c, timeCorrection(0x0100000000000000ull, 0xFFFFFFFFu, 1));
    ASSERT_EQ(g_times.size(), 2u);
    EXPECT_EQ(g_times[1].correction, UINT64_MAX);
}

// The master answers TIME_REQ with TIME_INFO, and TIME_CORR follows once
// that PDU was transmitted, carrying a tick count no older than m1.
TEST_F(TimeSync, TheMasterSendsItsCorrectionAfterTheInfoLeftAndReleasesItsAssertion) {
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    recv(c, {0x70, 0});
    EXPECT_TRUE(hci_event_test::logHas("AssertPower for lm 0x"));
    const std::vector<Bytes> out = sent();
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), 20u);
    EXPECT_EQ(out[0][0], BT_CL_OP_TIME_INFO);
    EXPECT_EQ(out[0][1], 0x12);
    ASSERT_EQ(out[1].size(), 18u);
    EXPECT_EQ(out[1][0], BT_CL_OP_TIME_CORR);
    EXPECT_EQ(out[1][1], 0x10);
    uint64_t m1 = 0, tx = 0;
    for (int i = 7; i >= 0; --i) {
        m1 = m1 << 8 | out[0][10 + i];
        tx = tx << 8 | out[1][2 + i];
    }
    EXPECT_GE(tx, m1);
    EXPECT_TRUE(hci_event_test::logHas("DeassertPower for lm 0x"));
    // A later PDU carries no hook: nothing follows it.
    BT_CL_SendVersionInfo(c);
    EXPECT_EQ(sent().size(), 1u);
}

// With signalling waiting for an outstanding write, the correction still
// follows its own TIME_INFO, not a PDU queued before it.
TEST_F(TimeSync, TheCorrectionWaitsForItsInfoBehindQueuedSignalling) {
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    for (uint8_t i = 0; i < 18; ++i) {
        uint8_t pdu[3] = {0x08, 1, i};
        ASSERT_EQ(BT_CL_SendPdu(c, pdu, sizeof pdu, 0), ZB_OK);
    }
    recv(c, {0x70, 0});
    std::vector<Bytes> out;
    for (int round = 0; round < 10; ++round) {
        std::vector<Bytes> more = sent();
        out.insert(out.end(), more.begin(), more.end());
    }
    size_t info = out.size(), correction = out.size();
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i][0] == BT_CL_OP_TIME_INFO) info = i;
        if (out[i][0] == BT_CL_OP_TIME_CORR) correction = i;
    }
    ASSERT_LT(info, out.size());
    ASSERT_LT(correction, out.size());
    EXPECT_EQ(correction, info + 1);
    EXPECT_EQ(out.size(), 20u);
}

// ---- Statistics and idle check ----------------------------------------------------------------

std::atomic<uint64_t> g_ticks{5'000'000'000ull};
uint64_t testTicks() { return g_ticks.load(); }

class Statistics : public ClFixture {
protected:
    void SetUp() override {
        ClFixture::SetUp();
        ZB_Time_SetHostTimebaseForTesting(1, 1, testTicks);
    }
    void TearDown() override {
        ZB_Time_SetHostTimebaseForTesting(1, 1, nullptr);
        ClFixture::TearDown();
    }
    static size_t countLines(const std::string& needle) {
        const std::string text = hci_event_test::logText();
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    ZB_L2CAP_CHANNEL* channelOfPipe(uint16_t cid) {
        ZB_L2CAP_CHANNEL* channel = nullptr;
        EXPECT_EQ(ZB_ChanMan_GetChannel(cid, &channel), ZB_OK);
        return channel;
    }
};

TEST_F(Statistics, OneLinePerSecondAndOnlyForPipesThatMoved) {
    ASSERT_EQ(reg("a", BT_CL_SERVICE_SERVER), ZB_OK);
    ASSERT_EQ(reg("b", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    const uint16_t a = openPipe(c, 1, 0x0050);
    const uint16_t b = openPipe(c, 2, 0x0051);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    channelOfPipe(a)->bytesWritten = 4000;
    g_ticks += 2'000'000'000ull;
    BT_CL_LogPipeStatistics(a);
    EXPECT_EQ(countLines("Pipe[ 0x"), 1u) << "pipe b did not move";
    EXPECT_TRUE(hci_event_test::logHas("B ] \tRx[ 0 kbps, 0 B ]"));
    channelOfPipe(a)->bytesWritten = 8000;
    g_ticks += 500'000'000ull;
    BT_CL_LogPipeStatistics(a);
    EXPECT_EQ(countLines("Pipe[ 0x"), 1u) << "500 ms later: no second line";
    g_ticks += 600'000'000ull;
    BT_CL_LogPipeStatistics(a);
    EXPECT_EQ(countLines("Pipe[ 0x"), 2u);
    EXPECT_TRUE(hci_event_test::logHas("d 1100] \tTx[ 24 kbps, 8000 B ]")) << "(4000 / 1100) * 8, integer steps";
    BT_CL_LogPipeStatistics(0x0999);
    EXPECT_TRUE(hci_event_test::logHas("Can not find channel/peer ID for pipe ID 2457"));
}

TEST_F(Statistics, TheIdleCheckSeesTrafficSinceTheLastCheckAndLinksKeptActive) {
    ASSERT_EQ(reg("a", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    const uint16_t a = openPipe(c, 1, 0x0050);
    EXPECT_FALSE(BT_CL_PipesIdle(nullptr));
    channelOfPipe(a)->bytesReceived += 10;
    EXPECT_FALSE(BT_CL_PipesIdle(c)) << "10 bytes moved";
    EXPECT_TRUE(BT_CL_PipesIdle(c)) << "nothing since";
    // A link with a pipe of a service that keeps it active is never idle.
    ASSERT_EQ(reg("ts", BT_CL_SERVICE_PEER_TO_PEER, 10, 0, 0, 1), ZB_OK);
    sent();
    openPipe(c, 2, 0x0051);
    EXPECT_FALSE(BT_CL_PipesIdle(c));
    EXPECT_FALSE(BT_CL_PipesIdle(c));
}

TEST_F(Statistics, AReportPrintsEachMovedPipeAndAnIntervalOfZeroGivesZeroKbps) {
    ASSERT_EQ(reg("a", BT_CL_SERVICE_SERVER), ZB_OK);
    ZB_HCI_CONNECTION* c = masterLink(0x0040);
    const uint16_t a = openPipe(c, 1, 0x0050);
    channelOfPipe(a)->bytesWritten = 5000;
    uint8_t report[BT_CL_LINK_STATISTICS_LENGTH] = {};
    report[21] = 30; // LE transmit pair (30, 10): 25 %
    report[23] = 10;
    report[38] = 7;
    EXPECT_EQ(BT_CL_ReportLinkStatistics(c, report), ZB_OK);
    EXPECT_TRUE(hci_event_test::logHas("Tx[    0 kbps,    5000 B,  0% "));
    EXPECT_TRUE(hci_event_test::logHas("25%  30 ]"));
    EXPECT_TRUE(hci_event_test::logHas("vse 7 le 0, cl 0"));
    const size_t lines = countLines("] Cl[ r ");
    EXPECT_EQ(BT_CL_ReportLinkStatistics(c, report), ZB_OK);
    EXPECT_EQ(countLines("] Cl[ r "), lines) << "nothing moved since";
    report[2] = 100; // 100 ms
    channelOfPipe(a)->bytesWritten = 6000;
    EXPECT_EQ(BT_CL_ReportLinkStatistics(c, report), ZB_OK);
    EXPECT_TRUE(hci_event_test::logHas("Tx[   80 kbps,    6000 B"));
    uint8_t other[7] = {0, 0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x48};
    EXPECT_EQ(BT_CL_ReportLinkStatistics(up(0x0041, 0, 15, other), report), ZB_OK) << "another link: no peer";
    EXPECT_EQ(BT_CL_ReportLinkStatistics(c, nullptr), ZB_OK);
}

} // namespace
