// The second family's vendor events: each 16-bit sub-event reaches its
// member, fixed-size records only whole, the rest logged as unhandled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/vsc/qmx/zb_vsc_qmx.h"
#include "bluetooth/stack/vsc/tests/vsc_test_support.h"

namespace {

using hci_event_test::connectedAcl;
using hci_event_test::logHas;
using vsc_test::Bytes;

std::vector<std::string> gEvents;
void add(const std::string& s) { gEvents.push_back(s); }
std::string n(unsigned v) { return std::to_string(v); }

ZB_HCI_CONNECTION* gLink = nullptr;

template <int Member>
void recordCb(const uint8_t* r, uint8_t length) {
    add("record" + n(Member) + " " + n(length) + " " + n(r[0]) + " " + n(r[length - 1]));
}

ZB_VSC_EVENT_CALLBACKS recorders() {
    ZB_VSC_EVENT_CALLBACKS c = {};
    c.remoteSleepStateCb = [](ZB_HCI_CONNECTION* link, uint8_t awake) {
        add(std::string("sleep ") + (link == gLink ? "link " : "other ") + n(awake));
    };
    c.lostDevicesCb = [](const uint8_t* a, uint8_t an, const uint8_t* b, uint8_t bn) {
        add("lost " + n(an) + " " + n(a[0]) + " " + n(bn) + " " + n(b[0]));
    };
    c.transportSwitchResultCb = [](uint16_t h, uint8_t e) { add("switch " + n(h) + " " + n(e)); };
    c.reportCb8 = recordCb<8>;
    c.reportCb9 = recordCb<9>;
    c.reportCb10 = recordCb<10>;
    c.reportCb11 = recordCb<11>;
    c.reportCb12 = recordCb<12>;
    c.reportCb13 = recordCb<13>;
    c.pipeStatsReportCb = [](const uint8_t* r) { add("pipe " + n(r[0])); };
    c.hdrPacketTypePreferenceCb = [](uint16_t h, uint8_t v) { add("hdrpref " + n(h) + " " + n(v)); };
    c.hdrConnPacketTypeCb = [](uint16_t h, uint32_t v) { add("hdrtypes " + n(h) + " " + n(v)); };
    c.statisticsCb19 = recordCb<19>;
    c.statisticsCb20 = recordCb<20>;
    return c;
}

// The sub-event code low byte first, then a record of `size` bytes running 1, 2, 3, ...
Bytes recordEvent(uint16_t code, size_t size) {
    Bytes e{uint8_t(code), uint8_t(code >> 8)};
    for (size_t i = 0; i < size; ++i) e.push_back(uint8_t(1 + i));
    return e;
}

// Sub-event 0x1900: two bytes not used and a 30-byte reason.
Bytes problemReport() {
    Bytes e{0x00, 0x19, 0x00, 0x00};
    const std::string reason = "controller assert in scheduler";
    e.insert(e.end(), reason.begin(), reason.end());
    e.resize(4 + 30, 0);
    return e;
}

class QmxEventTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        ZB_VSC_QmxResetForTesting();
        callbacks_ = recorders();
        start(2000, &callbacks_);
        const uint8_t addr[6] = {0, 1, 2, 3, 4, 5};
        gLink = connectedAcl(addr, 0x0042);
        gEvents.clear();
    }
    void TearDown() override {
        ZB_VSC_QmxResetForTesting();
        vsc_test::VscFixture::TearDown();
    }
    ZB_VSC_EVENT_CALLBACKS callbacks_;
};

TEST_F(QmxEventTest, EachSubEventReachesItsMember) {
    const struct {
        Bytes event;
        std::vector<std::string> expected;
    } cases[] = {
        {{0x00, 0x08, 0x42, 0x00, 0x01, 0x00}, {"sleep link 0"}},
        {{0x00, 0x08, 0x42, 0x00, 0x00, 0x00}, {"sleep link 1"}},
        {{0x00, 0x08, 0x42, 0x00, 0x02, 0x00}, {"sleep link 1"}},
        // Kind 1 and 7 bytes: two lists of 3, the last byte left out.
        {{0x00, 0x16, 0x01, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}, {"lost 3 10 3 13"}},
        {{0x00, 0x23, 0x42, 0x00, 0x00, 0x10, 0x00, 0x00}, {"hdrtypes 66 4096"}},
        {{0x00, 0x24, 0x42, 0x00, 0x02}, {"hdrpref 66 2"}},
        {{0x0C, 0xE9, 0x42, 0x00, 0x00}, {}},
        {{0x0C, 0xE9, 0x42, 0x00, 0x05}, {"switch 66 5"}},
        {{0x01, 0xFF, 0x01}, {}},
        {{0x08, 0xFF}, {}},
        {recordEvent(0xFF06, 172), {"record19 172 1 172"}},
        {recordEvent(0xFF07, 110), {"record20 110 1 110"}},
        {recordEvent(0xFF09, 251), {"record8 251 1 251"}},
        {recordEvent(0xFF0A, 220), {"record9 220 1 220"}},
        {recordEvent(0xFF11, 64), {"record10 64 1 64"}},
        {recordEvent(0xFF12, 224), {"record11 224 1 224"}},
        {recordEvent(0xFF13, 218), {"record12 218 1 218"}},
        {recordEvent(0xFF14, 240), {"record13 240 1 240"}},
        {recordEvent(0xFF8E, ZB_VSC_PIPE_STATS_LENGTH), {"pipe 1"}},
    };
    for (const auto& c : cases) {
        gEvents.clear();
        vendorEvent(c.event);
        EXPECT_EQ(gEvents, c.expected) << "sub-event 0x" << std::hex << (c.event[0] | c.event[1] << 8);
    }
    EXPECT_FALSE(vsc_test::logLineHas("Unhandled Vendor Specific Event", "")) << "all of them handled";
}

TEST_F(QmxEventTest, UnusablePayloadsAreUnhandledAndShortOnesDropped) {
    const Bytes unhandled[] = {
        {0x00, 0x08, 0x99, 0x00, 0x01, 0x00},  // no link with that handle
        {0x00, 0x16, 0x02, 0x0A, 0x0B},        // a kind other than 1
        problemReport(),  // problem reports are off
        {0x02, 0xFF},
        {0x10, 0xFF},
    };
    for (const auto& e : unhandled) vendorEvent(e);
    EXPECT_TRUE(logHas("Unhandled Vendor Specific Event: 0x00000800"));
    EXPECT_TRUE(logHas("Unhandled Vendor Specific Event: 0x00001900"));
    EXPECT_TRUE(logHas("Unhandled Vendor Specific Event: 0x0000FF02"));
    vendorEvent({0x00, 0x16, 0x01});
    EXPECT_TRUE(logHas("LostDevice size is zero"));
    EXPECT_TRUE(logHas("Unhandled Vendor Specific Event: 0x00001600"));
    const int before = hci_event_test::gSoftAsserts;
    const Bytes shortOnes[] = {
        {0x00},
        {0x00, 0x08, 0x42, 0x00, 0x01},
        {0x00, 0x23, 0x42, 0x00, 0x00},
        {0x0C, 0xE9, 0x42, 0x00},
        recordEvent(0xFF06, 171),
        recordEvent(0xFF09, 252),
        recordEvent(0xFF8E, ZB_VSC_PIPE_STATS_LENGTH - 1),
    };
    for (const auto& e : shortOnes) vendorEvent(e);
    EXPECT_TRUE(gEvents.empty());
    EXPECT_GT(hci_event_test::gSoftAsserts, before) << "a record of the wrong length is reported";
    EXPECT_TRUE(logHas("Short vendor event"));
}

TEST_F(QmxEventTest, NullMembersDropWellFormedEventsWithoutALog) {
    ZB_VSC_EVENT_CALLBACKS none = {};
    ZB_VSC_QmxResetForTesting();
    ZB_VSC_SelectChipset(2000, &none);
    vendorEvent(recordEvent(0xFF06, 3));  // the length is not compared either
    vendorEvent({0x00, 0x24, 0x42});
    EXPECT_FALSE(vsc_test::logLineHas("Short vendor event", ""));
    EXPECT_FALSE(vsc_test::logLineHas("Unhandled Vendor Specific Event", ""));
}

TEST_F(QmxEventTest, TransportSwitchHandlerHearsEveryOutcomeFirst) {
    ZB_VSC_SetTransportSwitchHandler([](uint16_t h, uint8_t e) { add("handler " + n(h) + " " + n(e)); });
    vendorEvent({0x0C, 0xE9, 0x42, 0x00, 0x00});
    vendorEvent({0x0C, 0xE9, 0x42, 0x00, 0x05});
    EXPECT_EQ(gEvents, (std::vector<std::string>{"handler 66 0", "handler 66 5", "switch 66 5"}));
    ZB_VSC_SetTransportSwitchHandler(nullptr);
}

TEST_F(QmxEventTest, SuccessfulCommandStatusNeverCompletesAVendorCommand) {
    static ZB_STATUS answered = ZB_STATUS_NONE;
    auto cb = [](ZB_STATUS s) { answered = s; };
    ASSERT_EQ(ZB_VSC_SendCommand(0x00, nullptr, 0, ZB_HCI_CB(+cb), [](ZB_STATUS s, ZB_HCI_Callback c, ZB_ByteStream*) {
                  reinterpret_cast<void (*)(ZB_STATUS)>(c)(s);
              }),
              ZB_OK);
    takeSent();
    commandStatus(0xFC00, 0x00);
    EXPECT_EQ(answered, ZB_HCIERR_UNKNOWN_ERROR);
    ASSERT_EQ(ZB_VSC_SendCommand(0x4E, nullptr, 0, ZB_HCI_CB(+cb), [](ZB_STATUS s, ZB_HCI_Callback c, ZB_ByteStream*) {
                  reinterpret_cast<void (*)(ZB_STATUS)>(c)(s);
              }),
              ZB_OK);
    takeSent();
    commandStatus(0xFC4E, 0x0C);
    EXPECT_EQ(answered, ZB_HCI_ErrorToStatus(0x0C));
    EXPECT_TRUE(logHas("myopcode 0000004E"));
}

} // namespace
