// The white list as the three filter policies use it (scanner, advertiser,
// initiator), and direct test mode between two controllers on one air.
#include <gtest/gtest.h>

#include <string>

#include "platform/btcontroller/ciphers.h"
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

// ---- address resolution ----

// The Core Specification's sample data for ah (Vol 3 Part H, Appendix D):
// IRK ec0234a357c8ad05341010a60a397d9b, prand 708194, hash 0dfbaa. HCI
// carries the IRK and the address least significant octet first.
const char* kBetaIrk = "9B 7D 39 0A A6 10 10 34 05 AD C8 57 A3 34 02 EC";
const char* kBetaPrivate = "AA FB 0D 94 81 70";
const char* kNoLocalIrk = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

TEST(AddressResolution, AhAndResolutionAgainstTheSampleData) {
    EXPECT_EQ(ah(reversed(hex(kBetaIrk)), 0x708194), 0x0DFBAAu);
    const struct {
        const char* irk;
        const char* address;
        bool resolves;
    } cases[] = {
        {kBetaIrk, kBetaPrivate, true},
        {kBetaIrk, "AB FB 0D 94 81 70", false},                                     // another hash
        {kBetaIrk, "AA FB 0D 94 81 F0", false},                                     // top bits 11: static
        {"9C 7D 39 0A A6 10 10 34 05 AD C8 57 A3 34 02 EC", kBetaPrivate, false}, // another IRK
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.irk) + " / " + c.address);
        const Bytes irk = hex(c.irk), address = hex(c.address);
        EXPECT_EQ(resolvesWith(std::span<const uint8_t, 16>(irk.data(), 16), std::span<const uint8_t, 6>(address.data(), 6)),
                  c.resolves);
    }

    // Only an address whose two top bits are 01 is resolvable, even when its
    // low half is the IRK's hash of its high half.
    const Bytes irk = hex(kBetaIrk);
    const struct {
        uint32_t prand;
        bool resolves;
    } kinds[] = {{0x708194, true}, {0x308194, false}, {0xB08194, false}, {0xF08194, false}};
    for (const auto& k : kinds) {
        const uint32_t hash = ah(reversed(irk), k.prand);
        const uint8_t address[6] = {uint8_t(hash), uint8_t(hash >> 8), uint8_t(hash >> 16),
                                    uint8_t(k.prand), uint8_t(k.prand >> 8), uint8_t(k.prand >> 16)};
        EXPECT_EQ(resolvesWith(std::span<const uint8_t, 16>(irk.data(), 16), std::span<const uint8_t, 6>(address, 6)),
                  k.resolves)
            << std::hex << k.prand;
    }
}

class ResolvingList : public TwoControllers {
protected:
    // Beta advertises connectable from the sample's resolvable private address.
    void advertiseFromBetasPrivateAddress() {
        b->command(op::kLeSetRandomAddress, hex(kBetaPrivate));
        b->command(op::kLeSetAdvertisingParameters, hex("20 00 20 00 00 01 00 00 00 00 00 00 00 07 00"));
        b->command(op::kLeSetAdvertisingEnable, hex("01"));
        b->host.clear();
    }
    // The command's Command Complete, as hex.
    std::string status(Harness* h, uint16_t opcode, const std::string& params = "") {
        h->host.clear();
        h->command(opcode, hex(params));
        return toHex(h->take(ev::kCommandComplete).at(0));
    }
    // Alpha knows Beta's public identity 0B... and its IRK.
    std::string addBeta(Harness* h) {
        return status(h, op::kLeAddDeviceToResolvingList, std::string(kBetaListed) + " " + kBetaIrk + " " + kNoLocalIrk);
    }
    // Alpha initiates through its white list, which names Beta's identity.
    void initiateThroughTheWhiteList() {
        a->command(op::kLeAddDeviceToWhiteList, hex(kBetaListed));
        a->command(op::kLeCreateConnection,
                   hex("60 00 30 00 01 00 CC CC CC CC CC CC 00 18 00 28 00 00 00 2A 00 00 00 00 00"));
        air.advanceBy(100);
    }
};

TEST_F(ResolvingList, CommandsKeepTheListAndRefuseChangesWhileItIsInUse) {
    EXPECT_EQ(status(a, op::kLeReadResolvingListSize), "01 2A 20 00 08");
    EXPECT_EQ(addBeta(a), "01 27 20 00");
    EXPECT_EQ(addBeta(a), "01 27 20 12") << "the identity is listed already";
    EXPECT_EQ(status(a, op::kLeRemoveDeviceFromResolvingList, "00 0C 00 00 00 00 00"), "01 28 20 02")
        << "no entry for that identity";
    EXPECT_EQ(status(a, op::kLeAddDeviceToResolvingList, std::string("00 0C 00 00 00 00 00 ") + kBetaIrk), "01 27 20 12")
        << "no local IRK";
    EXPECT_EQ(status(a, op::kLeAddDeviceToResolvingList, std::string("02 0C 00 00 00 00 00 ") + kBetaIrk + " " + kNoLocalIrk),
              "01 27 20 12")
        << "an identity is public or random";
    EXPECT_EQ(status(a, op::kLeSetAddressResolutionEnable, "02"), "01 2D 20 12");
    EXPECT_EQ(status(a, op::kLeSetAddressResolutionEnable, "01"), "01 2D 20 00");
    // While scanning with resolution on, neither the list nor the setting change.
    a->command(op::kLeSetScanEnable, hex("01 00"));
    a->host.clear();
    EXPECT_EQ(status(a, op::kLeClearResolvingList), "01 29 20 0C");
    EXPECT_EQ(status(a, op::kLeRemoveDeviceFromResolvingList, kBetaListed), "01 28 20 0C");
    EXPECT_EQ(status(a, op::kLeSetAddressResolutionEnable, "00"), "01 2D 20 0C");
    a->command(op::kLeSetScanEnable, hex("00 00"));
    a->host.clear();
    EXPECT_EQ(status(a, op::kLeRemoveDeviceFromResolvingList, kBetaListed), "01 28 20 00");
    for (int i = 0; i < 8; ++i) {
        Bytes entry = hex(std::string(kBetaListed) + " " + kBetaIrk);
        entry.resize(7 + 32, 0);
        entry[1] = uint8_t(0x20 + i);
        a->command(op::kLeAddDeviceToResolvingList, entry);
    }
    a->host.clear();
    EXPECT_EQ(addBeta(a), "01 27 20 07") << "eight entries fill it";
}

// Beta advertises from a private address; Alpha's white list names Beta's
// identity. Only the resolving list, with resolution on, lets Alpha see
// that the two are one device; the connection complete names the identity.
TEST_F(ResolvingList, AWhiteListedIdentityConnectsFromItsPrivateAddress) {
    advertiseFromBetasPrivateAddress();
    initiateThroughTheWhiteList();
    EXPECT_TRUE(a->take(ev::kLeMeta, le_ev::kConnectionComplete).empty()) << "no resolving list: no match";
    a->command(op::kLeCreateConnectionCancel);
    a->host.clear();
    EXPECT_EQ(addBeta(a), "01 27 20 00");
    initiateThroughTheWhiteList();
    EXPECT_TRUE(a->take(ev::kLeMeta, le_ev::kConnectionComplete).empty()) << "resolution is off";
    a->command(op::kLeCreateConnectionCancel);
    a->host.clear();
    EXPECT_EQ(status(a, op::kLeSetAddressResolutionEnable, "01"), "01 2D 20 00");
    initiateThroughTheWhiteList();
    const auto atA = a->take(ev::kLeMeta, le_ev::kConnectionComplete);
    ASSERT_EQ(atA.size(), 1u);
    EXPECT_EQ(toHex(atA[0]), "01 00 01 00 00 00 0B 00 00 00 00 00 28 00 00 00 2A 00 00")
        << "the plain event names the public identity";
}

TEST_F(ResolvingList, TheEnhancedEventNamesTheIdentityAndThePrivateAddress) {
    EXPECT_EQ(status(a, op::kLeSetEventMask, "FF FF FF FF FF FF FF FF"), "01 01 20 00");
    EXPECT_EQ(addBeta(a), "01 27 20 00");
    EXPECT_EQ(status(a, op::kLeSetAddressResolutionEnable, "01"), "01 2D 20 00");
    // A scanner with resolution on reports the advertiser by its identity.
    advertiseFromBetasPrivateAddress();
    a->command(op::kLeSetScanParameters, hex("00 10 00 10 00 00 00"));
    a->command(op::kLeSetScanEnable, hex("01 01"));
    air.advanceBy(100);
    const auto reports = a->take(ev::kLeMeta, le_ev::kAdvertisingReport);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(toHex(reports[0]).substr(0, 29), "02 01 00 02 0B 00 00 00 00 00");
    a->command(op::kLeSetScanEnable, hex("00 00"));
    a->host.clear();
    initiateThroughTheWhiteList();
    EXPECT_TRUE(a->take(ev::kLeMeta, le_ev::kConnectionComplete).empty()) << "replaced by the enhanced event";
    const auto atA = a->take(ev::kLeMeta, le_ev::kEnhancedConnectionComplete);
    ASSERT_EQ(atA.size(), 1u);
    EXPECT_EQ(toHex(atA[0]), std::string("0A 00 01 00 00 02 0B 00 00 00 00 00 00 00 00 00 00 00 ") + kBetaPrivate +
                                 " 28 00 00 00 2A 00 00");
}

// The first vendor family's own IRK command feeds the list, which its
// firmware uses without the host's resolution setting.
class VendorResolvingList : public ResolvingList {
protected:
    ControllerConfig config(const std::string& address, const std::string& name) override {
        ControllerConfig cfg = configWith(address, name);
        cfg.chipset = 7;
        return cfg;
    }
};

TEST_F(VendorResolvingList, TheVendorIrkCommandResolvesForTheWhiteList) {
    advertiseFromBetasPrivateAddress();
    EXPECT_EQ(status(a, 0xFCE9, std::string("02 ") + kBetaIrk + " " + kBetaListed), "01 E9 FC 00 02");
    EXPECT_EQ(status(a, 0xFCE9, "02 00 0B"), "01 E9 FC 12") << "a short command";
    initiateThroughTheWhiteList();
    const auto atA = a->take(ev::kLeMeta, le_ev::kConnectionComplete);
    ASSERT_EQ(atA.size(), 1u);
    EXPECT_EQ(toHex(atA[0]), "01 00 01 00 00 00 0B 00 00 00 00 00 28 00 00 00 2A 00 00");
    EXPECT_EQ(status(a, 0xFCE9, std::string("03 ") + kBetaListed), "01 E9 FC 00 03");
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
        uint64_t ms = 100, step = 10; // how long the test runs, how often the clocks move
    } cases[] = {
        {"other channel", op::kLeReceiverTest, "14", op::kLeTransmitterTest, "13 25 00", 0},
        {"2M transmitter, 1M receiver", op::kLeReceiverTest, "13", op::kLeEnhancedTransmitterTest, "13 25 00 02", 0},
        {"2M both", op::kLeEnhancedReceiverTest, "13 02 00", op::kLeEnhancedTransmitterTest, "13 25 00 02", 161},
        {"255 octets on 1M, 2.5 ms apart", op::kLeReceiverTest, "00", op::kLeTransmitterTest, "00 FF 07", 41},
        // 48 octets, 384 us: the gap after it makes two steps.
        {"38 octets on 1M, 1.25 ms apart", op::kLeReceiverTest, "00", op::kLeTransmitterTest, "00 26 00", 81},
        // 95 octets with the 2M preamble's second one, 380 us: two steps.
        {"84 octets on 2M, 1.25 ms apart", op::kLeEnhancedReceiverTest, "00 02 00", op::kLeEnhancedTransmitterTest,
         "00 54 00 02", 81},
        // A controller whose clock moves a second at once: 1601 packets,
        // more than one frame's count.
        {"a second in one step", op::kLeReceiverTest, "00", op::kLeTransmitterTest, "00 25 00", 1601, 1000, 1000},
        // Ended between two transmissions: what fell due since the last goes too.
        {"ended after 105 ms", op::kLeReceiverTest, "00", op::kLeTransmitterTest, "00 25 00", 169, 105, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetBoth(air, a, b);
        a->command(c.rxOpcode, hex(c.rx));
        b->command(c.txOpcode, hex(c.tx));
        air.advanceBy(c.ms, c.step);
        b->command(op::kLeTestEnd);
        air.pump();
        a->host.clear();
        a->command(op::kLeTestEnd);
        const Bytes end = a->take(ev::kCommandComplete).at(0);
        ASSERT_EQ(end.size(), 6u);
        EXPECT_EQ(end[4] | (end[5] << 8), c.expected);
    }
}

// A receiver sees packets while the transmitter still runs: the first as
// the test starts, before any time passes, then as they fall due.
TEST_F(DirectTest, PacketsReachTheReceiverWhileTheTransmitterRuns) {
    a->command(op::kLeReceiverTest, hex("13"));
    b->command(op::kLeTransmitterTest, hex("13 25 00"));
    air.pump();
    a->host.clear();
    a->command(op::kLeTestEnd);
    EXPECT_EQ(answer(a), "01 1F 20 00 01 00");
    a->command(op::kLeReceiverTest, hex("13"));
    air.advanceBy(50);
    a->host.clear();
    a->command(op::kLeTestEnd);
    EXPECT_EQ(answer(a), "01 1F 20 00 50 00") << "80 more in 50 ms";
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
        {op::kLeEnhancedTransmitterTest, "00 25 00 04", "01 34 20 11"}, // coded S=2: known, not here
        {op::kLeTestEnd, "00", "01 1F 20 12"},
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
