// Inquiry as a pager's host sees it: its length in units of 1.28 s, its
// trains reaching a scanner that turns on late, only its access code
// answered, and what of a scanner's EIR goes on the air.
#include <gtest/gtest.h>

#include "platform/btcontroller/tests/two_controllers.h"

namespace tessel::btc::testing {
namespace {

TEST_F(TwoControllers, AnInquiryLastsItsLengthAndReachesAScannerThatTurnsOnLate) {
    a->command(op::kInquiry, hex("33 8B 9E 02 00")); // 2 × 1.28 s
    air.advanceBy(100);
    b->command(op::kWriteScanEnable, hex("01"));
    air.advanceBy(1200);
    EXPECT_EQ(a->take(ev::kInquiryResult).size(), 1u) << "the train repeated at 1.28 s reaches it";
    air.advanceBy(1240);
    EXPECT_TRUE(a->take(ev::kInquiryComplete).empty()) << "ended before 2.56 s";
    air.advanceBy(30);
    EXPECT_EQ(toHex(a->take(ev::kInquiryComplete).at(0)), "00");
}

TEST_F(TwoControllers, AScannerAnswersOnlyTheAccessCodesItListensFor) {
    b->command(op::kWriteScanEnable, hex("01"));
    a->command(op::kInquiry, hex("00 8B 9E 01 00")); // the limited access code
    air.advanceBy(1300);
    EXPECT_TRUE(a->take(ev::kInquiryResult).empty());
    b->command(op::kWriteCurrentIacLap, hex("02 33 8B 9E 00 8B 9E"));
    a->command(op::kInquiry, hex("00 8B 9E 01 00"));
    air.advanceBy(1300);
    EXPECT_EQ(a->take(ev::kInquiryResult).size(), 1u);
}

TEST_F(TwoControllers, OnlyTheSignificantPartOfTheEirGoesOnTheAir) {
    b->command(op::kWriteScanEnable, hex("01"));
    a->command(0x0C45, hex("02")); // extended inquiry mode
    // Without EIR the result carries RSSI only.
    a->command(op::kInquiry, hex("33 8B 9E 01 01"));
    air.pump();
    EXPECT_TRUE(a->take(ev::kExtendedInquiryResult).empty());
    EXPECT_EQ(a->take(ev::kInquiryResultWithRssi).size(), 1u);
    air.advanceBy(1300);

    struct Case {
        const char* name;
        Bytes eir;       // FEC octet, then the 240 octets
        size_t carried;  // octets of it the result shows
    };
    Bytes afterEnd = hex("00 05 09 42 65 74 61 00 FF FF");
    afterEnd.resize(241, 0xEE);
    Bytes overrun = hex("00 05 09 42 65 74 61 E0 FF");
    overrun.resize(232, 0xAB);
    overrun.push_back(9); // nine octets announced, eight left
    overrun.resize(241, 0xCD);
    Case cases[] = {{"octets after the zero length", afterEnd, 6}, {"a structure past the end", overrun, 231}};
    for (const Case& k : cases) {
        b->command(op::kWriteExtendedInquiryResponse, k.eir);
        a->command(op::kInquiry, hex("33 8B 9E 01 01"));
        air.pump();
        auto ext = a->take(ev::kExtendedInquiryResult);
        ASSERT_EQ(ext.size(), 1u) << k.name;
        ASSERT_EQ(ext[0].size(), 255u) << k.name;
        Bytes shown(ext[0].begin() + 15, ext[0].end());
        Bytes expected(k.eir.begin() + 1, k.eir.begin() + 1 + long(k.carried));
        expected.resize(240, 0);
        EXPECT_EQ(toHex(shown), toHex(expected)) << k.name;
        air.advanceBy(1300);
        a->host.clear();
    }
}

TEST_F(TwoControllers, ANameRequestIsAnsweredUnderPageScanOrOverALinkElseItTimesOut) {
    const Bytes beta = [] {
        Bytes n = hex("00 0B 00 00 00 00 00 42 65 74 61");
        n.resize(1 + 6 + 248, 0);
        return n;
    }();
    // Discoverable only: the pager hears nothing and times out after the page timeout.
    b->command(op::kWriteScanEnable, hex("01"));
    a->command(op::kRemoteNameRequest, hex("0B 00 00 00 00 00 01 00 00 00"));
    air.advanceBy(5100);
    EXPECT_TRUE(a->take(ev::kRemoteNameRequestComplete).empty());
    air.advanceBy(100);
    auto timedOut = a->take(ev::kRemoteNameRequestComplete);
    ASSERT_EQ(timedOut.size(), 1u);
    EXPECT_EQ(toHex(std::span<const uint8_t>(timedOut[0]).first(7)), "04 0B 00 00 00 00 00");

    b->command(op::kWriteScanEnable, hex("02"));
    a->command(op::kRemoteNameRequest, hex("0B 00 00 00 00 00 01 00 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kRemoteNameRequestComplete).at(0)), toHex(beta));

    // Over a link the name comes with page scan off too.
    connectClassic();
    b->command(op::kWriteScanEnable, hex("00"));
    a->command(op::kRemoteNameRequest, hex("0B 00 00 00 00 00 01 00 00 00"));
    air.pump();
    EXPECT_EQ(toHex(a->take(ev::kRemoteNameRequestComplete).at(0)), toHex(beta));
}

} // namespace
} // namespace tessel::btc::testing
