// The second family's completion parsers of its own and its first encoder.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bluetooth/stack/vsc/qmx/zb_vsc_qmx.h"
#include "bluetooth/stack/vsc/tests/vsc_test_support.h"
#include "bluetooth/stack/vsc/zb_vsc_family.h"

namespace {

using vsc_test::Bytes;

std::string gLast;
void rssiCb(ZB_STATUS s, uint16_t h, uint8_t v) {
    gLast = std::to_string(s) + " " + std::to_string(h) + " " + std::to_string(int(int8_t(v)));
}
void countersCb(ZB_STATUS s, const uint32_t* c, uint8_t n) {
    gLast = std::to_string(s);
    for (uint8_t i = 0; i < n; ++i) gLast += " " + std::to_string(c[i]);
}

void parse(ZB_HCI_CmdCompleteDecoder parser, ZB_STATUS status, ZB_HCI_Callback cb, const Bytes& returned) {
    Bytes buffer{0x00};
    buffer.insert(buffer.end(), returned.begin(), returned.end());
    ZB_ByteStream bs;
    ByteStream_Init(bs, buffer.data(), static_cast<uint16_t>(buffer.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetPos(bs, 1);
    parser(status, cb, &bs);
}

TEST(QmxCompletion, RawRssiIsDeliveredInWholeDecibels) {
    const struct {
        Bytes returned;
        std::string expected;
    } cases[] = {
        {{0x40, 0x00, 0x40, 0xFC}, "0 64 -60"},
        {{0x40, 0x00, 0x00, 0x00}, "0 64 0"},
        {{0x40, 0x00, 0x10, 0x00}, "0 64 1"},
        {{0x40, 0x00, 0xF0, 0xFF}, "0 64 -1"},
        {{0x40, 0x00, 0x40}, std::to_string(ZB_HCI_BAD_EVENT_PARM_LEN) + " 0 0"},
    };
    for (const auto& c : cases) {
        parse(ZB_VSC_QmxRawRssiComplete, ZB_OK, ZB_HCI_CB(rssiCb), c.returned);
        EXPECT_EQ(gLast, c.expected);
    }
    parse(ZB_VSC_QmxRawRssiComplete, 712, ZB_HCI_CB(rssiCb), {0x40, 0x00, 0x40, 0xFC});
    EXPECT_EQ(gLast, "712 0 0");
}

TEST(QmxCompletion, ProfileStatisticsSwapTheSeventhAndEighthCounters) {
    Bytes returned;
    for (uint32_t i = 1; i <= 14; ++i) returned.insert(returned.end(), {uint8_t(i), 0, 0, 0});
    parse(ZB_VSC_QmxProfileStatsComplete, ZB_OK, ZB_HCI_CB(countersCb), returned);
    EXPECT_EQ(gLast, "0 1 2 3 4 5 6 8 7 9 10 11 12 13 14");
    returned.pop_back();
    parse(ZB_VSC_QmxProfileStatsComplete, ZB_OK, ZB_HCI_CB(countersCb), returned);
    EXPECT_EQ(gLast, std::to_string(ZB_HCI_BAD_EVENT_PARM_LEN) + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    parse(ZB_VSC_QmxProfileStatsComplete, 712, ZB_HCI_CB(countersCb), {});
    EXPECT_EQ(gLast, "712 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_TRUE(hci_event_test::logHas("durationTotal"));
}

TEST(QmxCompletion, TransportSwitchStatisticsAreFourCounters) {
    parse(ZB_VSC_QmxTransportSwitchStatsComplete, ZB_OK, ZB_HCI_CB(countersCb),
          {0x0A, 0, 0, 0, 0x08, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0x01, 0, 0});
    EXPECT_EQ(gLast, "0 10 8 1 256");
    parse(ZB_VSC_QmxTransportSwitchStatsComplete, ZB_OK, ZB_HCI_CB(countersCb), {0x0A, 0, 0, 0});
    EXPECT_EQ(gLast, std::to_string(ZB_HCI_BAD_EVENT_PARM_LEN) + " 0 0 0 0");
    parse(ZB_VSC_QmxTransportSwitchStatsComplete, 712, ZB_HCI_CB(countersCb), {});
    EXPECT_EQ(gLast, "712 0 0 0 0");
    EXPECT_TRUE(hci_event_test::logHas("involuntaryDowngraded"));
}

class QmxEncoderTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        start(2000);
        const uint8_t addr[6] = {0, 1, 2, 3, 4, 5};
        link_ = hci_event_test::connectedAcl(addr, 0x0040);
    }
    ZB_HCI_CONNECTION* link_ = nullptr;
};

TEST_F(QmxEncoderTest, ConnectionDescriptorDurationIsScaledBy1_25) {
    const struct {
        uint32_t descriptor;
        uint16_t duration;
        Bytes expected;
    } cases[] = {
        {5, 8, {0xC2, 0xFF, 0x09, 0x01, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0A, 0x00}},
        {5, 7, {0xC2, 0xFF, 0x09, 0x01, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00, 0x08, 0x00}},
        {0x01020304, 52429, {0xC2, 0xFF, 0x09, 0x01, 0x40, 0x00, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00}},
        {0, 65535, {0xC2, 0xFF, 0x09, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0x3F}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(BT_VSC_SetConnectionDescriptor(link_, c.descriptor, c.duration, nullptr), ZB_OK);
        EXPECT_EQ(takeSent(), (std::vector<Bytes>{c.expected})) << c.duration;
        complete(0xFFC2, 0x00);
    }
}

TEST(QmxTemplate, FillsOnlyTheOperationsItHasEncodersFor) {
    // Those this family leaves empty; every other is filled.
    const std::set<size_t> neverFilled = {2,  3,  6,  9,  11, 12, 13, 14, 15, 16, 19, 21, 25, 26, 27, 28, 34,
                                          43, 44, 48, 49, 50, 51, 54, 56, 57, 60, 62, 63, 64, 65, 66, 67, 69,
                                          70, 71, 72, 73, 74, 75, 77, 79, 80, 90, 91, 92, 93, 95, 102, 103, 105,
                                          113, 114, 116, 117, 118, 121, 122, 123};
    std::set<size_t> built;
    for (size_t slot = 0; slot < ZB_VSC_SLOT_COUNT; ++slot)
        if (!neverFilled.count(slot)) built.insert(slot);
    EXPECT_EQ(built.size(), 74u);
    for (size_t slot = 0; slot < ZB_VSC_SLOT_COUNT; ++slot) {
        EXPECT_EQ(ZB_VSC_SlotFilled(&ZB_VSC_QmxTemplate, slot), built.count(slot) == 1) << slot;
    }
}

} // namespace
