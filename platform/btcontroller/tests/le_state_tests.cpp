// LE advertising, scanning and initiating as the hosts on both sides see
// them: directed advertising's time limit, what a scanner reports of each
// kind of advertisement, and which advertisements an initiator takes.
#include <gtest/gtest.h>

#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

namespace le_ev = hci::le_event;

// Drives simulated controllers with raw HCI commands, moves their shared clock by hand and
// compares the events each host receives, often octet by octet. Commands go in through command(),
// advanceBy() and pump() let frames cross the air, and take() picks out the events of one kind.
// The controllers keep their state from one table row to the next, so a row has to leave
// advertising, scanning and links as the following row expects them. One test skips the air and
// hands a prepared request straight to the advertiser's core.
TEST_F(TwoControllers, HighDutyDirectedAdvertisingEndsAfterItsTimeWithAnEvent) {
    // Directed at Alpha (type 1), Alpha neither scanning nor initiating.
    b->command(op::kLeSetAdvertisingParameters, hex("20 00 20 00 01 00 00 0A 00 00 00 00 00 07 00"));
    b->command(op::kLeSetAdvertisingEnable, hex("01"));
    b->host.clear();
    // 1270 ms is just short of the 1280 ms limit and the next 20 ms carry the clock to 1290 ms, so
    // the two steps bracket the end from both sides.
    air.advanceBy(1270);
    EXPECT_TRUE(b->take(ev::kLeMeta, le_ev::kConnectionComplete).empty()) << "ended before 1.28 s";
    air.advanceBy(20);
    auto done = b->take(ev::kLeMeta, le_ev::kConnectionComplete);
    ASSERT_EQ(done.size(), 1u);
    // After the subevent come status 3C, handle 0, role 01 (peripheral) and Alpha's address type
    // and address. Interval, latency and timeout are zero because no link was made.
    EXPECT_EQ(toHex(done[0]), "01 3C 00 00 01 00 0A 00 00 00 00 00 00 00 00 00 00 00 01");
    // It is over: a scanner hears nothing more of it.
    a->command(op::kLeSetScanParameters, hex("00 10 00 10 00 00 00"));
    // Duplicate filtering is off, so a repeated advertisement could not be hidden as one already
    // reported.
    a->command(op::kLeSetScanEnable, hex("01 00"));
    a->host.clear();
    air.advanceBy(100);
    EXPECT_TRUE(a->take(ev::kLeMeta, le_ev::kAdvertisingReport).empty());
}

// Gamma (…0C) joins for the cases that need a third controller.
class ThreeControllers : public TwoControllers {
protected:
    // The base builds Alpha and Beta first and Gamma then joins the same air. The pointer refers
    // to a harness obtained from air, so it must not be used after air is gone.
    void SetUp() override {
        TwoControllers::SetUp();
        c = &air.add(configWith("00:00:00:00:00:0C", "Gamma"));
        c->unmaskAll();
    }
    // Sends parameters, data and enable in that order, because parameters cannot be changed while
    // advertising runs; a caller must have stopped any earlier advertising. The arguments are hex
    // text pasted into the command, and peer matters only for the directed types 01 and 04.
    void advertise(Harness& h, const std::string& type, const std::string& peer = "00 00 00 00 00 00",
                   const std::string& policy = "00") {
        h.command(op::kLeSetAdvertisingParameters, hex("A0 00 A0 00 " + type + " 00 00 " + peer + " 07 " + policy));
        Bytes data = hex("03 02 01 06");
        // The command has a fixed size of 32 octets, one for the length and 31 for data. Here the
        // length is 3, the data is 02 01 06 and the rest is padding.
        data.resize(32, 0);
        h.command(op::kLeSetAdvertisingData, data);
        h.command(op::kLeSetAdvertisingEnable, hex("01"));
    }
    Harness* c = nullptr;
};

// advertise() sets data for directed types too, so a report with data length 00 shows that
// directed advertising leaves it out. Octet 2 of a report is the event type, 01 for directed and
// 00 for undirected; the last octet, C4, is the signal strength, -60 dBm as a signed value.
TEST_F(ThreeControllers, AScannerReportsDirectedAdvertisingOnlyWhenAimedAtItAndWithoutData) {
    a->command(op::kLeSetScanParameters, hex("00 10 00 10 00 00 00"));
    a->command(op::kLeSetScanEnable, hex("01 01"));
    struct Case {
        const char* type;
        const char* peer;
        const char* report; // empty: none
    } cases[] = {
        {"01", "0A 00 00 00 00 00", "02 01 01 00 0B 00 00 00 00 00 00 C4"},
        {"04", "0A 00 00 00 00 00", "02 01 01 00 0B 00 00 00 00 00 00 C4"}, // low duty: ADV_DIRECT_IND too
        {"01", "0C 00 00 00 00 00", ""},
        {"04", "0C 00 00 00 00 00", ""},
        {"00", "00 00 00 00 00 00", "02 01 00 00 0B 00 00 00 00 00 03 02 01 06 C4"},
    };
    for (const Case& k : cases) {
        // Stopping and restarting the scan begins a new duplicate filter. The second row expects
        // exactly the report of the first, which a filter carried over could swallow.
        a->command(op::kLeSetScanEnable, hex("00 00"));
        a->command(op::kLeSetScanEnable, hex("01 01"));
        a->host.clear();
        advertise(*b, k.type, k.peer);
        // Half of the 100 ms interval leaves room for one undirected advertisement, while the
        // filter folds the rapid repeats of high duty advertising into one report.
        air.advanceBy(50);
        auto reports = a->take(ev::kLeMeta, le_ev::kAdvertisingReport);
        if (*k.report) {
            ASSERT_EQ(reports.size(), 1u) << k.type << " at " << k.peer;
            EXPECT_EQ(toHex(reports[0]), k.report) << k.type << " at " << k.peer;
        } else {
            EXPECT_TRUE(reports.empty()) << k.type << " at " << k.peer;
        }
        b->command(op::kLeSetAdvertisingEnable, hex("00"));
    }
}

// Scan type 01 makes Alpha send scan requests. A scannable type thus yields two reports, first the
// advertisement and then the response, while type 03 cannot be scanned and yields one.
TEST_F(ThreeControllers, AnActiveScannerGetsTheScanResponseOfScannableAdvertisingOnly) {
    // Length 5, then one name structure: 4 octets follow, type 09, and the letters "Bet".
    Bytes rsp = hex("05 04 09 42 65 74");
    rsp.resize(32, 0);
    b->command(op::kLeSetScanResponseData, rsp);
    a->command(op::kLeSetScanParameters, hex("01 10 00 10 00 00 00"));
    struct Case {
        const char* type;
        bool response;
    } cases[] = {{"00", true}, {"02", true}, {"03", false}};
    for (const Case& k : cases) {
        a->command(op::kLeSetScanEnable, hex("01 01"));
        a->host.clear();
        advertise(*b, k.type);
        air.advanceBy(50);
        auto reports = a->take(ev::kLeMeta, le_ev::kAdvertisingReport);
        ASSERT_EQ(reports.size(), k.response ? 2u : 1u) << "type " << k.type;
        // For these three types the event type in the report has the same value as the advertising
        // type, so the table entry doubles as the expected octet.
        EXPECT_EQ(reports[0][2], hex(k.type)[0]);
        if (k.response) EXPECT_EQ(toHex(reports[1]), "02 01 04 00 0B 00 00 00 00 00 05 04 09 42 65 74 C4");
        b->command(op::kLeSetAdvertisingEnable, hex("00"));
        a->command(op::kLeSetScanEnable, hex("00 00"));
    }
}

TEST_F(TwoControllers, AdvertisementsFollowTheirIntervalAndAreScannedOnce) {
    // 0x00A0 slots of 0.625 ms: one each 100 ms.
    b->command(op::kLeSetAdvertisingParameters, hex("A0 00 A0 00 00 00 00 00 00 00 00 00 00 07 00"));
    b->command(op::kLeSetAdvertisingEnable, hex("01"));
    a->command(op::kLeSetScanParameters, hex("01 10 00 10 00 00 00"));
    a->command(op::kLeSetScanEnable, hex("01 00")); // every report, duplicates too
    a->host.clear();
    a->sentToAir.clear();
    air.advanceBy(1000);
    size_t advertisements = 0, responses = 0;
    // The conditional selects which counter is incremented: event type 04 is a scan response, and
    // the other types count as advertisements.
    for (const Bytes& r : a->take(ev::kLeMeta, le_ev::kAdvertisingReport)) (r[2] == 0x04 ? responses : advertisements)++;
    // At 100 ms apart, 1000 ms holds about ten advertisements. One either way allows for where the
    // first one falls and for delay added to the interval.
    EXPECT_GE(advertisements, 9u);
    EXPECT_LE(advertisements, 11u);
    EXPECT_EQ(a->sentOf(AirType::ScanRequest).size(), 1u) << "one scan request per advertiser while scanning";
    EXPECT_EQ(responses, 1u);
}

TEST_F(TwoControllers, AnInitiatorRefusedByTheAdvertisersPolicyTriesAgainAtItsNextAdvertisement) {
    auto advertise = [&](bool on) {
        // Policy 02 lets any device scan but takes connection requests only from devices on the
        // white list.
        b->command(op::kLeSetAdvertisingParameters, hex("A0 00 A0 00 00 00 00 00 00 00 00 00 00 07 02"));
        b->command(op::kLeSetAdvertisingEnable, hex(on ? "01" : "00"));
    };
    advertise(true);
    // Sent only once: the attempt has to stay pending through the refusals and the pause in
    // advertising, then succeed by itself. The timeout 0x2A is 420 ms, above twice the longest
    // interval (0x28, 50 ms), as the specification requires.
    a->command(op::kLeCreateConnection,
               hex("60 00 30 00 00 00 0B 00 00 00 00 00 00 18 00 28 00 00 00 2A 00 00 00 00 00"));
    // 250 ms spans at least two advertisements, so Alpha has had more than one chance and is still
    // not connected.
    air.advanceBy(250);
    EXPECT_TRUE(a->take(ev::kLeMeta, le_ev::kConnectionComplete).empty()) << "not on the white list";
    // The white list must not be changed while advertising that filters by it is running, so Beta
    // stops first.
    b->command(op::kLeSetAdvertisingEnable, hex("00"));
    b->command(op::kLeAddDeviceToWhiteList, hex("00 0A 00 00 00 00 00"));
    EXPECT_EQ(statusOfAnswer(*b, ev::kCommandComplete, op::kLeAddDeviceToWhiteList), 0x00);
    advertise(true);
    air.advanceBy(250);
    EXPECT_EQ(a->take(ev::kLeMeta, le_ev::kConnectionComplete).at(0)[1], 0x00);
    EXPECT_EQ(b->take(ev::kLeMeta, le_ev::kConnectionComplete).at(0)[1], 0x00);
}

// The initiator has to match address and address type together, and type 03 accepts no connection
// even when both match.
TEST_F(ThreeControllers, AnInitiatorTakesTheAdvertiserItNamesByAddressAndTypeDirectedOrNot) {
    struct Case {
        const char* type;
        const char* peer;
        const char* initiatorPeerType;
        bool connects;
    } cases[] = {
        {"00", "00 00 00 00 00 00", "00", true},
        {"00", "00 00 00 00 00 00", "01", false}, // a random address of the same value is another device
        {"01", "0A 00 00 00 00 00", "00", true},
        {"04", "0A 00 00 00 00 00", "00", true},
        {"01", "0A 00 00 00 00 00", "00", true},
        {"03", "00 00 00 00 00 00", "00", false},
    };
    for (const Case& k : cases) {
        const std::string what = std::string(k.type) + "/" + k.initiatorPeerType;
        advertise(*b, k.type, k.peer);
        a->command(op::kLeCreateConnection, hex(std::string("60 00 30 00 00 ") + k.initiatorPeerType +
                                                " 0B 00 00 00 00 00 00 18 00 28 00 00 00 2A 00 00 00 00 00"));
        air.advanceBy(50);
        auto atA = a->take(ev::kLeMeta, le_ev::kConnectionComplete);
        auto atB = b->take(ev::kLeMeta, le_ev::kConnectionComplete);
        if (k.connects) {
            ASSERT_EQ(atA.size(), 1u) << what;
            ASSERT_EQ(atB.size(), 1u) << what;
            EXPECT_EQ(atA[0][1], 0x00) << what;
            EXPECT_EQ(atA[0][4], 0x00) << what << ": the initiator is central";
            EXPECT_EQ(atB[0][4], 0x01) << what;
            // Ending handle 0x0001 and pumping clears the link on both sides, so the next row can
            // use the same handle. Advertising needs no stop here, since it ended when the link
            // was made.
            a->command(op::kDisconnect, hex("01 00 13"));
            air.pump();
        } else {
            EXPECT_TRUE(atA.empty()) << what;
            EXPECT_TRUE(atB.empty()) << what;
            // The attempt is still pending and would block the next create command. Cancelling it
            // reports a completion with status 02, unknown connection.
            a->command(op::kLeCreateConnectionCancel);
            EXPECT_EQ(a->take(ev::kLeMeta, le_ev::kConnectionComplete).at(0)[1], 0x02) << what;
            b->command(op::kLeSetAdvertisingEnable, hex("00"));
        }
        a->host.clear();
        b->host.clear();
    }
}

// A connection request as it arrives on the air, from `from`, for `target`.
Bytes leConnect(const std::string& from, const std::string& target) {
    // Both strings must be well-formed addresses, because the parse results are dereferenced
    // directly.
    const BdAddr src = *parseAddress(from), dst = *parseAddress(target);
    Writer w;
    w.u8(0).bytes(src).u8(0).bytes(dst).u16(0x0028).u16(0).u16(0x002A);
    writeDeviceInfo(w, DeviceInfo{});
    // The frame goes to Beta whatever the target is, so a request for ...0D still reaches it and
    // must be refused by the address inside the payload.
    return encodeAirFrame(AirType::LeConnect, src, *parseAddress("00:00:00:00:00:0B"), w.data());
}

// Nothing is put on Beta's white list here. Under policy 03 Gamma is therefore refused by
// undirected advertising, while Alpha gets in as the peer that directed advertising names.
TEST_F(ThreeControllers, AnAdvertiserTakesOnlyTheConnectionRequestsItAdvertisedFor) {
    struct Case {
        const char* type;
        const char* peer;
        const char* policy;
        const char* from;
        const char* target;
        bool taken;
    } cases[] = {
        {"00", "00 00 00 00 00 00", "00", "00:00:00:00:00:0C", "00:00:00:00:00:0B", true},
        {"00", "00 00 00 00 00 00", "00", "00:00:00:00:00:0C", "00:00:00:00:00:0D", false}, // for another address
        {"01", "0A 00 00 00 00 00", "00", "00:00:00:00:00:0A", "00:00:00:00:00:0B", true},
        {"01", "0A 00 00 00 00 00", "00", "00:00:00:00:00:0C", "00:00:00:00:00:0B", false}, // not the one named
        {"04", "0A 00 00 00 00 00", "00", "00:00:00:00:00:0A", "00:00:00:00:00:0B", true},
        // Directed advertising names its initiator: the white list does not apply.
        {"01", "0A 00 00 00 00 00", "03", "00:00:00:00:00:0A", "00:00:00:00:00:0B", true},
        {"00", "00 00 00 00 00 00", "03", "00:00:00:00:00:0C", "00:00:00:00:00:0B", false},
        {"02", "00 00 00 00 00 00", "00", "00:00:00:00:00:0C", "00:00:00:00:00:0B", false},
        {"03", "00 00 00 00 00 00", "00", "00:00:00:00:00:0C", "00:00:00:00:00:0B", false},
    };
    for (const Case& k : cases) {
        const std::string what = std::string(k.type) + " policy " + k.policy + " from " + k.from + " for " + k.target;
        advertise(*b, k.type, k.peer, k.policy);
        b->host.clear();
        b->sentToAir.clear();
        // Feeding the core directly needs no initiator on the other side, and the answer is
        // expected at once, without moving the clock.
        b->core.fromAir(leConnect(k.from, k.target));
        auto answers = b->sentOf(AirType::LeConnectResponse);
        ASSERT_EQ(answers.size(), 1u) << what;
        // A refusal is answered too, with 3E (connection failed to be established), but Beta's
        // host then gets no completion event.
        EXPECT_EQ(answers[0].payload[0], k.taken ? 0x00 : 0x3E) << what;
        auto done = b->take(ev::kLeMeta, le_ev::kConnectionComplete);
        EXPECT_EQ(done.size(), k.taken ? 1u : 0u) << what;
        b->command(op::kLeSetAdvertisingEnable, hex("00"));
        air.pump();
        // The device named never asked: it takes the link down again.
        EXPECT_EQ(b->take(ev::kDisconnectionComplete).size(), k.taken ? 1u : 0u) << what;
        a->host.clear();
        b->host.clear();
        c->host.clear();
    }
}

// In the first octet, bit 0 means no TX preference and bit 1 no RX preference. The link moves only
// if both bits are clear and both sets contain 2M (value 02): 03 qualifies as 1M plus 2M, but 02
// one way with 01 the other does not.
TEST_F(TwoControllers, TheCentralsDefaultPhyDecidesWhetherANewLinkMovesTo2m) {
    struct Case {
        const char* defaults; // all PHYs, TX, RX
        bool to2m;
    } cases[] = {
        {"00 02 02", true}, {"00 03 03", true}, {"01 02 02", false},
        {"02 02 02", false}, {"00 01 02", false}, {"00 02 01", false},
    };
    // Beta states no preference in either direction, so the outcome depends on Alpha's defaults
    // alone.
    b->command(op::kLeSetDefaultPhy, hex("03 00 00"));
    for (const Case& k : cases) {
        a->command(op::kLeSetDefaultPhy, hex(k.defaults));
        connectLe();
        // connectLe clears the hosts: the change came with the link, so look again after one more exchange.
        a->command(op::kLeReadPhy, hex("01 00"));
        auto answer = a->take(ev::kCommandComplete);
        ASSERT_FALSE(answer.empty()) << k.defaults;
        // The answer ends with the TX and RX PHY, where 01 is 1M and 02 is 2M. Taking the last
        // completion skips those of earlier commands.
        EXPECT_EQ(toHex(std::span<const uint8_t>(answer.back()).last(2)), k.to2m ? "02 02" : "01 01") << k.defaults;
        a->command(op::kDisconnect, hex("01 00 13"));
        air.pump();
        a->host.clear();
        b->host.clear();
    }
}

} // namespace
} // namespace tessel::btc::testing
