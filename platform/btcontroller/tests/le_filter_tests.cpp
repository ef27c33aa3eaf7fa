// The white list as the three filter policies use it (scanner, advertiser,
// initiator), and direct test mode between two controllers on one air.
#include <gtest/gtest.h>

#include <string>

#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

namespace le_ev = hci::le_event;

const char* kBetaListed = "00 0B 00 00 00 00 00";
const char* kAlphaListed = "00 0A 00 00 00 00 00";

// Both controllers back to their reset state, events unmasked, between the
// cases of a table.
void resetBoth(Air& air, Harness* a, Harness* b) {
    a->command(hci::opcode::kReset);
    b->command(hci::opcode::kReset);
    air.pump();
    a->unmaskAll();
    b->unmaskAll();
}

class WhiteListFilters : public TwoControllers {
protected:
    // Beta advertises connectable and scannable with the given filter policy.
    void advertiseFromBeta(uint8_t policy) {
        Bytes params = hex("20 00 20 00 00 00 00 00 00 00 00 00 00 07");
        params.push_back(policy);
        b->command(op::kLeSetAdvertisingParameters, params);
        Bytes rsp = hex("05 04 09 42 65 74");
        rsp.resize(32, 0);
        b->command(op::kLeSetScanResponseData, rsp);
        b->command(op::kLeSetAdvertisingEnable, hex("01"));
        b->host.clear();
    }
    static size_t reportsOfType(const std::vector<Bytes>& reports, uint8_t type) {
        size_t n = 0;
        for (const Bytes& r : reports) n += r.size() > 2 && r[2] == type;
        return n;
    }
};

TEST_F(WhiteListFilters, AFilteringScannerReportsOnlyListedAdvertisers) {
    advertiseFromBeta(0);
    a->command(op::kLeSetScanParameters, hex("00 10 00 10 00 00 01"));
    a->command(op::kLeSetScanEnable, hex("01 01"));
    a->host.clear();
    air.advanceBy(100);
    EXPECT_TRUE(a->take(ev::kLeMeta, le_ev::kAdvertisingReport).empty()) << "the white list is empty";
    a->command(op::kLeAddDeviceToWhiteList, hex(kBetaListed));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 11 20 00");
    air.advanceBy(100);
    EXPECT_EQ(a->take(ev::kLeMeta, le_ev::kAdvertisingReport).size(), 1u) << "Beta is listed now";
    // A random address of the same six bytes is another device.
    a->command(op::kLeClearWhiteList);
    a->command(op::kLeAddDeviceToWhiteList, hex("01 0B 00 00 00 00 00"));
    a->command(op::kLeSetScanEnable, hex("00 00"));
    a->command(op::kLeSetScanEnable, hex("01 01"));
    a->host.clear();
    air.advanceBy(100);
    EXPECT_TRUE(a->take(ev::kLeMeta, le_ev::kAdvertisingReport).empty());
}

// Each advertising filter policy against a scanner and initiator that is
// or is not on the advertiser's white list.
TEST_F(WhiteListFilters, TheAdvertisingPolicyFiltersScanAndConnectionRequests) {
    struct Case {
        uint8_t policy;
        bool listed;
        bool scanResponse, connects;
    } cases[] = {
        {0, false, true, true},  {1, false, false, true}, {2, false, true, false}, {3, false, false, false},
        {1, true, true, true},   {2, true, true, true},   {3, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy) + (c.listed ? " listed" : " not listed"));
        resetBoth(air, a, b);
        if (c.listed) b->command(op::kLeAddDeviceToWhiteList, hex(kAlphaListed));
        advertiseFromBeta(c.policy);
        a->command(op::kLeSetScanParameters, hex("01 10 00 10 00 00 00"));
        a->command(op::kLeSetScanEnable, hex("01 01"));
        a->host.clear();
        air.advanceBy(100);
        const auto reports = a->take(ev::kLeMeta, le_ev::kAdvertisingReport);
        EXPECT_EQ(reportsOfType(reports, 0x00), 1u) << "the advertisement itself is never filtered";
        EXPECT_EQ(reportsOfType(reports, 0x04), c.scanResponse ? 1u : 0u);
        a->command(op::kLeSetScanEnable, hex("00 00"));
        a->command(op::kLeCreateConnection,
                   hex("60 00 30 00 00 00 0B 00 00 00 00 00 00 18 00 28 00 00 00 2A 00 00 00 00 00"));
        air.advanceBy(100);
        const auto atA = a->take(ev::kLeMeta, le_ev::kConnectionComplete);
        ASSERT_EQ(atA.size(), c.connects ? 1u : 0u) << "an initiator the policy refuses keeps waiting";
        if (c.connects) EXPECT_EQ(atA[0][1], 0x00);
    }
}

TEST_F(WhiteListFilters, AWhiteListInitiatorConnectsToTheFirstListedAdvertiser) {
    advertiseFromBeta(0);
    // Filter policy 1: the peer address given is ignored.
    const Bytes create = hex("60 00 30 00 01 00 CC CC CC CC CC CC 00 18 00 28 00 00 00 2A 00 00 00 00 00");
    a->command(op::kLeCreateConnection, create);
    air.advanceBy(100);
    EXPECT_TRUE(a->take(ev::kLeMeta, le_ev::kConnectionComplete).empty()) << "nobody is listed";
    a->command(op::kLeAddDeviceToWhiteList, hex(kBetaListed));
    air.advanceBy(100);
    const auto atA = a->take(ev::kLeMeta, le_ev::kConnectionComplete);
    ASSERT_EQ(atA.size(), 1u);
    EXPECT_EQ(toHex(atA[0]), "01 00 01 00 00 00 0B 00 00 00 00 00 28 00 00 00 2A 00 00");
}

TEST_F(WhiteListFilters, AddRemoveAndCapacity) {
    a->command(op::kLeRemoveDeviceFromWhiteList, hex(kBetaListed));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 12 20 00") << "removing an absent entry is no error";
    for (int i = 0; i < 16; ++i) {
        Bytes entry = hex("00 00 00 00 00 00 00");
        entry[1] = uint8_t(i);
        a->command(op::kLeAddDeviceToWhiteList, entry);
    }
    a->host.clear();
    a->command(op::kLeAddDeviceToWhiteList, hex("00 99 00 00 00 00 00"));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 11 20 07") << "16 entries fill it";
    a->command(op::kLeAddDeviceToWhiteList, hex("02 99 00 00 00 00 00"));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 11 20 12") << "address type 2 is invalid";
    a->command(op::kLeAddDeviceToWhiteList, hex("00 99 00 00 00 00"));
    EXPECT_EQ(toHex(a->take(ev::kCommandComplete).at(0)), "01 11 20 12") << "one byte short";
}

// ---- direct test mode ----

class DirectTest : public TwoControllers {
protected:
    std::string answer(Harness* h) { return toHex(h->take(ev::kCommandComplete).at(0)); }
};

TEST_F(DirectTest, TheReceiverCountsEveryPacketTheTransmitterSent) {
    a->command(op::kLeReceiverTest, hex("13"));
    EXPECT_EQ(answer(a), "01 1D 20 00");
    // 37 octets: 47 on the air, 376 us, one packet each 625 us.
    b->command(op::kLeTransmitterTest, hex("13 25 00"));
    EXPECT_EQ(answer(b), "01 1E 20 00");
    air.advanceBy(100);
    b->command(op::kLeTestEnd);
    EXPECT_EQ(answer(b), "01 1F 20 00 00 00") << "a transmitter reports no packets";
    air.pump();
    a->command(op::kLeTestEnd);
    EXPECT_EQ(answer(a), "01 1F 20 00 A1 00") << "1 at once, then 160 in 100 ms";
    a->command(op::kLeTestEnd);
    EXPECT_EQ(answer(a), "01 1F 20 00 00 00") << "the count went with the test";
}

TEST_F(DirectTest, AReceiverOnAnotherChannelOrPhyCountsNothing) {
    struct Case {
        const char* name;
        uint16_t rxOpcode;
        const char* rx;
        uint16_t txOpcode;
        const char* tx;
        uint16_t expected;
    } cases[] = {
        {"other channel", op::kLeReceiverTest, "14", op::kLeTransmitterTest, "13 25 00", 0},
        {"2M transmitter, 1M receiver", op::kLeReceiverTest, "13", op::kLeEnhancedTransmitterTest, "13 25 00 02", 0},
        {"2M both", op::kLeEnhancedReceiverTest, "13 02 00", op::kLeEnhancedTransmitterTest, "13 25 00 02", 161},
        {"255 octets on 1M, 2.5 ms apart", op::kLeReceiverTest, "00", op::kLeTransmitterTest, "00 FF 07", 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetBoth(air, a, b);
        a->command(c.rxOpcode, hex(c.rx));
        b->command(c.txOpcode, hex(c.tx));
        air.advanceBy(100);
        b->command(op::kLeTestEnd);
        air.pump();
        a->host.clear();
        a->command(op::kLeTestEnd);
        const Bytes end = a->take(ev::kCommandComplete).at(0);
        ASSERT_EQ(end.size(), 6u);
        EXPECT_EQ(end[4] | (end[5] << 8), c.expected);
    }
}

TEST_F(DirectTest, StartsAreCheckedAndOneTestRunsAtATime) {
    struct Case {
        uint16_t opcode;
        const char* params;
        const char* answer;
    } cases[] = {
        {op::kLeReceiverTest, "28", "01 1D 20 12"},                 // channel 40
        {op::kLeReceiverTest, "27 00", "01 1D 20 12"},              // too long
        {op::kLeTransmitterTest, "27 25 08", "01 1E 20 12"},        // payload type 8
        {op::kLeEnhancedReceiverTest, "00 03 00", "01 33 20 11"},   // no coded PHY here
        {op::kLeEnhancedReceiverTest, "00 01 02", "01 33 20 12"},   // modulation index 2
        {op::kLeEnhancedTransmitterTest, "00 25 00 05", "01 34 20 12"},
        {op::kLeReceiverTest, "27", "01 1D 20 00"},                 // channel 39
        {op::kLeTransmitterTest, "00 25 00", "01 1E 20 0C"},        // a test runs
        {op::kLeReceiverTest, "00", "01 1D 20 0C"},
    };
    for (const Case& c : cases) {
        a->command(c.opcode, hex(c.params));
        EXPECT_EQ(answer(a), c.answer) << std::hex << c.opcode << " " << c.params;
    }
    a->command(op::kReset);
    a->host.clear();
    a->command(op::kLeTransmitterTest, hex("00 25 00"));
    EXPECT_EQ(answer(a), "01 1E 20 00") << "Reset ends the test";
}

} // namespace
} // namespace tessel::btc::testing
