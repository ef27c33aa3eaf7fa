// Data lengths: the event arithmetic on worked figures, the best fit, and
// what a link's length exchanges, parameter updates and classic synchronous
// links do to its lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "bluetooth/stack/le/tests/le_link_fixture.h"
#include "bluetooth/stack/vsc/vsc.h"

using namespace le_link_test;

namespace {

// On 1M a full pair of 251 takes 2120 + 2120 + 300 = 4540 us. An event shorter than that counts as
// 27 bytes. Once the pair fits, the 251 rows divide by one long packet, an empty reply and the
// gaps: 2120 + 80 + 300 = 2500 us.
TEST(LeLengthArithmetic, BytesPerIntervalAndThroughput) {
    struct Case {
        const char* name;
        uint16_t rx, tx;
        uint32_t ce;
        int32_t rxPhy, txPhy;
        uint32_t bytes;
    } cases[] = {
        {"27/27 pairs on 1M", 27, 27, 7500, 1, 1, 189},  // 7500 / 956 = 7
        {"251 asymmetric on 1M", 251, 251, 7500, 1, 1, 753}, // 7500 / 2500 = 3
        {"251 asymmetric on 2M", 251, 251, 7500, 2, 2, 1255}, // 7500 / 1408 = 5
        {"event shorter than one pair", 251, 251, 4539, 1, 1, 27},
        {"event exactly one pair", 251, 251, 4540, 1, 1, 251},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LE_BytesPerInterval(c.rx, c.tx, c.ce, c.rxPhy, c.txPhy), c.bytes) << c.name;
    // 33 is the number of whole 30 ms intervals in a second, and 198.792 is cut to 198.
    EXPECT_EQ(LE_ThroughputKbps(251, 251, 7500, 30, 1, 1), 198u); // 753 * 8 * 33 / 1000
    // An interval of 0 yields 0 instead of a division by zero.
    EXPECT_EQ(LE_ThroughputKbps(251, 251, 7500, 0, 1, 1), 0u);
    // 14 bytes surround the data, at 8 us a byte: (251 + 14) * 8 = 2120. On 2M the preamble is one
    // byte longer and a byte takes 4 us: 266 * 4 = 1064.
    EXPECT_EQ(LE_Airtime(251, 1), 2120u);
    EXPECT_EQ(LE_Airtime(251, 2), 1064u);
}

TEST(LeLengthArithmetic, BestFit) {
    // In these rows the receive length is the chosen transmit length capped at the limit: 251
    // under a limit of 100 gives 100, while 40 under 251 stays 40. In a 1250 us event a pair of 40
    // fits, with 432 + 432 + 300 = 1164 us.
    struct Case {
        const char* name;
        uint16_t limit;
        uint32_t ce, interval;
        bool staticMode;
        uint16_t tx, rx;
    } cases[] = {
        {"the default event takes 251", 251, 7500, 30, false, 251, 251},
        // Every candidate carries 27 bytes: the first, longest one keeps the tie.
        {"too short for any pair", 251, 500, 30, false, 251, 251},
        {"static receive capped at the limit", 100, 500, 30, true, 251, 100},
        {"a 1250 us event", 251, 1250, 30, true, 40, 40},
    };
    for (const Case& c : cases) {
        // Starting from 0 shows that the function really writes the receive length.
        uint16_t rx = 0;
        EXPECT_EQ(LE_FindBestFitLength(c.limit, &rx, c.ce, c.interval, c.staticMode, 1, 1), c.tx) << c.name;
        EXPECT_EQ(rx, c.rx) << c.name;
    }
}

constexpr uint16_t kVendorSettings = 0xFCE2;
constexpr uint32_t kSetDataLength = 33;

// The fields stand in the order of the vendor command's payload, where they are 16-bit values from
// byte 6 onwards.
struct LengthRequest {
    uint16_t txOctets, txTime, rxOctets, rxTime;
};

class LeLength : public LeLinkFixture {
protected:
    void TearDown() override {
        LE_SetTxLengthOverride(0);
        LE_SetThroughputChangedHook(nullptr);
        // Clearing the vendor function table takes away the length request, so a test that selects
        // no chipset runs without one.
        std::memset(&ZB_VSC_FUNCTIONS, 0, sizeof ZB_VSC_FUNCTIONS);
        ZB_HCI_CONNECTION* c = nullptr;
        // A released connection cannot serve as the position to continue from, so each pass
        // searches from the start again.
        while (ZB_HCI_NextScoConnection(&c)) {
            ZB_HCI_ReleaseConnection(c);
            c = nullptr;
        }
        LeLinkFixture::TearDown();
    }
    // Builds an LE Data Length Change event, subevent 0x07. Its order is transmit before receive,
    // each length followed by its time in microseconds.
    static void lengthChange(uint16_t handle, uint16_t tx, uint16_t txTime, uint16_t rx, uint16_t rxTime) {
        Bytes p;
        for (uint16_t v : {handle, tx, txTime, rx, rxTime}) put16(p, v);
        deliverMeta(0x07, p);
    }
    // The vendor length request among the commands sent since the last call.
    static std::optional<LengthRequest> takeRequest() {
        // The search drains all recorded commands and returns the first match, so a second call
        // sees just what was sent later.
        for (const auto& p : takeCommands()) {
            if (p.handleOrOpcode != kVendorSettings || p.payload.size() != 14 || p.payload[0] != kSetDataLength)
                continue;
            return LengthRequest{get16(p.payload, 6), get16(p.payload, 8), get16(p.payload, 10),
                                 get16(p.payload, 12)};
        }
        return std::nullopt;
    }
    // A link through its set-up, so that no command is outstanding.
    ZB_HCI_CONNECTION* readyLink(uint16_t handle, uint8_t role) {
        ZB_HCI_CONNECTION* c = linkUp(handle, role);
        takeCommands();
        answerVersion(handle, 9);
        // The set-up of a link with role 0 also waits for the remote features; with role 1 the
        // version answer is enough here.
        if (role == 0) answerFeatures(handle, 0, 0);
        takeCommands();
        return c;
    }
    // A link already at 251 octets both ways, its probe complete.
    ZB_HCI_CONNECTION* longLink(uint16_t handle, uint8_t role) {
        ZB_HCI_CONNECTION* c = readyLink(handle, role);
        // 2120 us is the air time of 251 octets on 1M.
        lengthChange(handle, 251, 2120, 251, 2120);
        takeCommands();
        return c;
    }
};

TEST_F(LeLength, UnchangedExchangeCompletesTheProbeWithoutRescaling) {
    // Selecting this chipset makes the vendor length request available, so its absence below means
    // that none was wanted.
    ZB_VSC_SelectChipset(100, nullptr);
    ZB_HCI_CONNECTION* c = linkUp(0x0040, 0);
    // The event length counts in units of 625 us, and a 27/27 pair needs 956 us.
    c->le.ceLength = 1; // too short for the current pair: a rescale would ask
    takeCommands();
    lengthChange(0x0040, 27, 328, 27, 328);
    EXPECT_EQ(LE_GetConnection(c)->probeState, LE_PROBE_COMPLETE);
    EXPECT_FALSE(takeRequest().has_value());
}

TEST_F(LeLength, AnExchangeLongerThanTheEventAsksForTheBestFitAndTheAnswerCompletesTheProbe) {
    ZB_VSC_SelectChipset(100, nullptr);
    // Bit 0x20 is LE Data Packet Length Extension. With it on both sides, set-up waits for a
    // length exchange.
    setLocalFeatures(0x20, 0);
    ZB_HCI_CONNECTION* c = linkUp(0x0041, 0);
    c->le.ceLength = 2; // 1250 us
    answerVersion(0x0041, 9);
    answerFeatures(0x0041, 0x20, 0);
    ASSERT_EQ(c->le.readyState, LE_READY_WAIT_FOR_LENGTH);
    takeCommands();

    // A pair of 251 needs 4540 us, far more than the 1250 us event, so the stack asks for 40
    // octets, whose air time is (40 + 14) * 8 = 432 us.
    lengthChange(0x0041, 251, 2120, 251, 2120);
    const auto request = takeRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->txOctets, 40);
    EXPECT_EQ(request->txTime, 432);
    EXPECT_EQ(request->rxOctets, 40);
    EXPECT_EQ(request->rxTime, 432);
    EXPECT_EQ(LE_GetConnection(c)->probeState, LE_PROBE_IDLE) << "waits for the controller's answer";
    EXPECT_EQ(countTold('r'), 0u);

    // The answer carries the requested lengths. They are already the best fit, so no further
    // request follows and the probe can end.
    lengthChange(0x0041, 40, 432, 40, 432);
    EXPECT_FALSE(takeRequest().has_value());
    EXPECT_EQ(LE_GetConnection(c)->probeState, LE_PROBE_COMPLETE);
    // The maximum keeps the 251 once reached, although the link now uses 40.
    EXPECT_EQ(LE_GetConnection(c)->allTimeMaxRxOctets, 251);
    EXPECT_EQ(countTold('r'), 1u);
}

// Without the vendor request nothing more will come from the controller:
// set-up must not wait for another exchange.
TEST_F(LeLength, ARequestTheChipsetCannotSendStillEndsTheProbe) {
    setLocalFeatures(0x20, 0);
    ZB_HCI_CONNECTION* c = linkUp(0x0042, 0);
    c->le.ceLength = 2;
    answerVersion(0x0042, 9);
    answerFeatures(0x0042, 0x20, 0);
    takeCommands();
    // The same exchange as in the test above, but no chipset was selected, so the shorter lengths
    // cannot be requested.
    lengthChange(0x0042, 251, 2120, 251, 2120);
    EXPECT_EQ(LE_GetConnection(c)->probeState, LE_PROBE_COMPLETE);
    EXPECT_EQ(c->le.maxTxOctets, 251) << "the link keeps the controller's lengths";
    EXPECT_EQ(countTold('r'), 1u);
}

TEST_F(LeLength, ASlaveIsNeverGivenLongerLengths) {
    ZB_VSC_SelectChipset(100, nullptr);
    for (uint8_t role : {uint8_t(0), uint8_t(1)}) {
        const uint16_t handle = uint16_t(0x0050 + role);
        ZB_HCI_CONNECTION* c = readyLink(handle, role);
        c->le.ceLength = 1; // 625 us: no pair fits, 251 keeps the tie
        takeCommands();
        // Both links start at 27 octets. With role 0 the transmit length is raised to 251 and
        // receive stays at 27; with role 1 the call reports that nothing better exists and sends
        // nothing.
        const ZB_STATUS s = LE_ScaleDataLength(c);
        const auto request = takeRequest();
        if (role == 0) {
            EXPECT_EQ(s, ZB_OK);
            ASSERT_TRUE(request.has_value());
            EXPECT_EQ(request->txOctets, 251);
            EXPECT_EQ(request->rxOctets, 27);
        } else {
            EXPECT_EQ(s, LE_LENGTH_ALREADY_BEST_FIT);
            EXPECT_FALSE(request.has_value());
        }
    }
}

std::vector<uint32_t> g_throughputs;
// The throughput is read inside the hook, which shows that the new value is already stored when
// the hook runs.
void onThroughput(ZB_HCI_CONNECTION* c) { g_throughputs.push_back(LE_GetConnection(c)->throughput); }

TEST_F(LeLength, TxOverrideReplacesTheChoiceAndTheNewThroughputIsTold) {
    ZB_VSC_SelectChipset(100, nullptr);
    ZB_HCI_CONNECTION* c = longLink(0x0043, 0);
    LE_SetTxLengthOverride(100);
    // The record is cleared and the hook installed after the link's set-up, so the single entry
    // expected comes from the rescale.
    g_throughputs.clear();
    LE_SetThroughputChangedHook(onThroughput);
    EXPECT_EQ(LE_ScaleDataLength(c), ZB_OK);
    // 100 octets each 1292 us, five to the 7500 us event, at 30 ms (interval 24).
    ASSERT_EQ(g_throughputs.size(), 1u);
    // 500 bytes * 8 * 33 intervals / 1000 gives 132 kbps.
    EXPECT_EQ(g_throughputs[0], LE_ThroughputKbps(251, 100, 7500, 30, 1, 1));
    EXPECT_EQ(LE_GetConnection(c)->bytesPerInterval, 500u);
    const auto request = takeRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->txOctets, 100);
    // (100 + 14) * 8 = 912. The override leaves the receive length at 251.
    EXPECT_EQ(request->txTime, 912);
    EXPECT_EQ(request->rxOctets, 251);
}

TEST_F(LeLength, AShorterEventAfterAnUpdateRescales) {
    ZB_VSC_SelectChipset(100, nullptr);
    ZB_HCI_CONNECTION* c = longLink(0x0044, 0);
    // The last two arguments are the event length, 2 units or 1250 us, too short for the link's
    // 251 octet pair.
    ASSERT_EQ(LE_UpdateConnectionParameters(c, 24, 40, 0, 500, 2, 2), ZB_OK);
    commandStatus(kConnectionUpdate, 0);
    takeCommands();
    Bytes p = {0};
    // Connection Update Complete carries status, handle, interval, latency and timeout but no
    // event length, so the 2 checked below has to come from the request.
    for (uint16_t v : {0x0044, 24, 0, 500}) put16(p, v);
    deliverMeta(0x03, p);
    EXPECT_EQ(c->le.ceLength, 2);
    const auto request = takeRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->txOctets, 40);
}


TEST_F(LeLength, ASynchronousLinkLimitsTheEventToItsAllowance) {
    ZB_VSC_SelectChipset(100, nullptr);
    // This link is at 251 octets, while the second stays at 27 and so must not produce a request.
    ZB_HCI_CONNECTION* master = longLink(0x0045, 0);
    (void)readyLink(0x0046, 1); // a second piconet
    takeCommands();
    const uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
    ZB_HCI_CONNECTION* sco = ZB_HCI_AllocScoConnection(addr);
    ASSERT_NE(sco, nullptr);
    // As the device manager records the link's configuration: (6 - 2)
    // slots, less one for the second piconet: 1875 us.
    sco->sco.interval = 6;

    LE_ClassicSynchronousConfigChanged();
    const auto request = takeRequest();
    // The full pair has to fit in 1875 us, which limits a packet to 84 octets, and beyond 55
    // octets just one fits. Two packets of 50 carry 100 bytes and win.
    ASSERT_TRUE(request.has_value()) << "only the link above 27 octets asks";
    // Two 50-octet packets (892 us each) fit where longer ones fit once.
    EXPECT_EQ(request->txOctets, 50);
    EXPECT_EQ(request->rxOctets, 50);
    EXPECT_EQ(LE_GetConnection(master)->classicAllowance, 1875);

    // Released, the synchronous link leaves the whole event again.
    sco->sco.disconnected = 1;
    // No length change was delivered after the request, so the link still has 251 octets, the best
    // choice for the full 7500 us event. An allowance of 0 means no synchronous limit.
    EXPECT_EQ(LE_ScaleDataLength(master), LE_LENGTH_ALREADY_BEST_FIT);
    EXPECT_EQ(LE_GetConnection(master)->classicAllowance, 0);
}

TEST_F(LeLength, LocalMaximumWritesTheSuggestedDefault) {
    // The suggested default is written just when the controller supports the length extension, bit
    // 0x20.
    setLocalFeatures(0x20, 0);
    takeCommands();
    EXPECT_EQ(LE_SetLocalDataLength(251, 2120, 251, 2120), ZB_OK);
    EXPECT_EQ(LE_GetSuggestedTxOctets(), 251);
    EXPECT_EQ(LE_GetLocalMaxTxOctets(), 251);
    bool written = false;
    for (const auto& p : takeCommands()) {
        // 0x2024 is LE Write Suggested Default Data Length. It takes the transmit octets and time
        // alone, hence four bytes.
        if (p.handleOrOpcode != 0x2024) continue;
        written = true;
        ASSERT_EQ(p.payload.size(), 4u);
        EXPECT_EQ(get16(p.payload, 0), 251);
        EXPECT_EQ(get16(p.payload, 2), 2120);
    }
    EXPECT_TRUE(written);

    // Without data length extension only the maximum is kept.
    setLocalFeatures(0, 0);
    EXPECT_EQ(LE_SetLocalDataLength(27, 328, 27, 328), ZB_OK);
    EXPECT_EQ(countOpcode(takeCommands(), 0x2024), 0u);
    EXPECT_EQ(LE_GetControllerInfo()->maxTxOctets, 27);
}

} // namespace
