// The first family's vendor events: each sub-event's layout reaches its
// callback member, and short or unknown events are dropped unread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"
#include "bluetooth/stack/vsc/tests/vsc_test_support.h"

namespace {

using hci_event_test::connectedAcl;
using hci_event_test::logHas;
using vsc_test::Bytes;

std::vector<std::string> gEvents;
void add(const std::string& s) { gEvents.push_back(s); }
std::string n(unsigned v) { return std::to_string(v); }
std::string bytes(const uint8_t* p, unsigned count) {
    std::string s;
    for (unsigned i = 0; i < count; ++i) s += (i ? " " : "") + n(p[i]);
    return s;
}

ZB_HCI_CONNECTION* gLink = nullptr;

ZB_VSC_EVENT_CALLBACKS recorders() {
    ZB_VSC_EVENT_CALLBACKS c = {};
    c.remoteSleepStateCb = [](ZB_HCI_CONNECTION* link, uint8_t awake) {
        add(std::string("sleep ") + (link == gLink ? "link " : "other ") + n(awake));
    };
    c.linkStatusByteCb = [](uint16_t h, uint8_t v) { add("status " + n(h) + " " + n(v)); };
    c.lostDevicesCb = [](const uint8_t* a, uint8_t an, const uint8_t* b, uint8_t bn) {
        add("lost [" + bytes(a, an) + "] [" + bytes(b, bn) + "]");
    };
    c.rssiProximityAlertCb = [](ZB_HCI_CONNECTION* link, uint8_t v, int8_t rssi) {
        add(std::string("proximity ") + (link == gLink ? "link " : "other ") + n(v) + " " + std::to_string(rssi));
    };
    c.piconetClockCb = [](uint32_t a, uint32_t b) { add("clock " + n(a) + " " + n(b)); };
    c.transportSwitchResultCb = [](uint16_t h, uint8_t e) { add("switch " + n(h) + " " + n(e)); };
    c.linkQuadValueCb = [](uint16_t a, uint16_t b, uint16_t cc, uint16_t d) {
        add("quad " + n(a) + " " + n(b) + " " + n(cc) + " " + n(d));
    };
    c.linkTwoByteCb = [](uint16_t h, uint8_t a, uint8_t b) { add("two " + n(h) + " " + n(a) + " " + n(b)); };
    c.linkRecordCb = [](const uint8_t* r) { add("record " + n(r[0]) + " " + n(r[174])); };
    c.pipeStatsReportCb = [](const uint8_t* r) { add("pipe " + n(r[0])); };
    c.tripleByteDataCb = [](uint8_t a, uint8_t b, uint8_t cc, const uint8_t* d, uint8_t len) {
        add("triple " + n(a) + " " + n(b) + " " + n(cc) + " [" + bytes(d, len) + "]");
    };
    c.hdrPacketTypePreferenceCb = [](uint16_t h, uint8_t v) { add("hdrpref " + n(h) + " " + n(v)); };
    c.hdrConnPacketTypeCb = [](uint16_t h, uint32_t v) { add("hdrtypes " + n(h) + " " + n(v)); };
    c.rawReportCb = [](const uint8_t* r, uint8_t len) { add("raw [" + bytes(r, len) + "]"); };
    return c;
}

class BcmEventTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        ZB_VSC_BcmResetForTesting();
        callbacks_ = recorders();
        start(7, &callbacks_);
        const uint8_t addr[6] = {0, 1, 2, 3, 4, 5};
        gLink = connectedAcl(addr, 0x000B);
        gEvents.clear();
    }
    ZB_VSC_EVENT_CALLBACKS callbacks_;
};

TEST_F(BcmEventTest, EachSubEventReachesItsMember) {
    Bytes record(1 + 175, 0);
    record[0] = 0x88;
    record[1] = 0x11;
    record[175] = 0x22;
    Bytes pipe(1 + ZB_VSC_PIPE_STATS_LENGTH, 0);
    pipe[0] = 0x8E;
    pipe[1] = 0x27;
    const struct {
        Bytes event;
        std::vector<std::string> expected;
    } cases[] = {
        // Sleep states: asleep then awake; an unknown handle is skipped.
        {{0x5A, 0x03, 0x0B, 0x00, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x99, 0x00, 0x00, 0x00},
         {"sleep link 0", "sleep link 1"}},
        {{0x5A, 0x00}, {}},
        {{0x80, 0x0B, 0x00, 0x01, 0x02}, {"two 11 1 2"}},
        {record, {"record 17 34"}},
        {pipe, {"pipe 39"}},
        {{0xA2, 0xEE, 0xEE, 0xEE, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}, {"quad 1 2 3 4"}},
        {{0xA3, 0x0B, 0x00, 0x05}, {"status 11 5"}},
        {{0xB5, 0x01, 0x02, 0x03, 0x0A, 0x0B}, {"triple 1 2 3 [10 11]"}},
        {{0xB5, 0x01, 0x02, 0x03}, {"triple 1 2 3 []"}},
        {{0xB8, 0x07, 0x08}, {"raw [7 8]"}},
        {{0xE9, 0x02, 0x0B, 0x00, 0x03, 0xC4}, {"proximity link 3 -60"}},
        {{0xE9, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05}, {"lost [1 2] [3 4]"}},
        {{0xE9, 0x0B, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x80}, {"clock 1 2147483650"}},
        // Transport switch: the server hears of failures only.
        {{0xE9, 0x0C, 0x0B, 0x00, 0x00}, {}},
        {{0xE9, 0x0C, 0x0B, 0x00, 0x03}, {"switch 11 3"}},
        {{0xE9, 0x63, 0x01}, {}},
        {{0xFD, 0x0B, 0x00, 0x00, 0x10, 0x00, 0x00}, {"hdrtypes 11 4096"}},
        {{0xFE, 0x0B, 0x00, 0x02}, {"hdrpref 11 2"}},
        {{0x42, 0x01, 0x02}, {}},  // unknown code
    };
    for (const auto& c : cases) {
        gEvents.clear();
        vendorEvent(c.event);
        EXPECT_EQ(gEvents, c.expected) << "sub-event 0x" << std::hex << unsigned(c.event[0]);
    }
}

TEST_F(BcmEventTest, ShortEventsAreDroppedUnread) {
    const Bytes cases[] = {
        {0x5A, 0x02, 0x0B, 0x00, 0x01, 0x00},  // two entries announced, one there
        {0x80, 0x0B, 0x00, 0x01},
        {0xA2, 0xEE, 0xEE, 0xEE, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04},
        {0xA3, 0x0B, 0x00},
        {0xB5, 0x01, 0x02},
        {0xE9},
        {0xE9, 0x02, 0x0B, 0x00, 0x03},
        {0xE9, 0x0B, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00},
        {0xE9, 0x0C, 0x0B, 0x00},
        {0xF0, 0x00},
        {0xFD, 0x0B, 0x00, 0x00, 0x10, 0x00},
        {0xFE, 0x0B, 0x00},
        {0x88, 0x01, 0x02},  // not a whole record
        {0x8E, 0x27, 0x01},  // nor a whole pipe statistics record
        {0x1B},
        {0xF7, 0x00, 0x92},
    };
    for (const auto& c : cases) vendorEvent(c);
    EXPECT_TRUE(gEvents.empty());
    EXPECT_TRUE(logHas("Short vendor event"));
}

TEST_F(BcmEventTest, ReportsWithoutTheirLinkOrDataAreLogged) {
    vendorEvent({0xE9, 0x02, 0x99, 0x00, 0x03, 0xC4});
    EXPECT_TRUE(logHas("RSSI Prox alert: ACL handle invalid"));
    vendorEvent({0xE9, 0x07, 0x01});
    EXPECT_TRUE(logHas("LostDevice size is zero"));
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(BcmEventTest, HdrFieldsAreReadOnlyForASetMember) {
    ZB_VSC_EVENT_CALLBACKS none = {};
    ZB_VSC_SelectChipset(7, &none);
    vendorEvent({0xFE, 0x0B});
    vendorEvent({0xFD, 0x0B});
    EXPECT_FALSE(logHas("Short vendor event 0xFE")) << "nothing to read for";
    EXPECT_FALSE(logHas("Short vendor event 0xFD"));
}

TEST_F(BcmEventTest, TransportSwitchHandlerHearsEveryOutcomeFirst) {
    ZB_VSC_SetTransportSwitchHandler([](uint16_t h, uint8_t e) { add("handler " + n(h) + " " + n(e)); });
    vendorEvent({0xE9, 0x0C, 0x0B, 0x00, 0x00});
    vendorEvent({0xE9, 0x0C, 0x0B, 0x00, 0x03});
    EXPECT_EQ(gEvents, (std::vector<std::string>{"handler 11 0", "handler 11 3", "switch 11 3"}));
    ZB_VSC_SetTransportSwitchHandler(nullptr);
}

// The audio time-sync reports: the toggle's domain time and value, and the
// transmit-complete records as they came (count, flags, 11 bytes each); a
// report shorter than its count says is dropped whole.
TEST_F(BcmEventTest, AudioSyncReportsReachTheirReceivers) {
    ZB_VSC_AUDIO_SYNC_CALLBACKS sync = {};
    sync.gpioToggleCb = [](uint64_t domain, uint32_t value) {
        add("toggle " + std::to_string(domain) + " " + n(value));
    };
    sync.txCompleteCb = [](uint8_t count, uint8_t flags, const uint8_t* records, uint16_t length) {
        add("tx " + n(count) + " " + n(flags) + " [" + bytes(records, length) + "]");
    };
    ZB_VSC_SetAudioSyncCallbacks(&sync);
    const Bytes record1 = {0x10, 0x27, 0, 0, 0, 0, 0, 0, 0x0B, 0x00, 0x00};
    const Bytes record2 = {0x20, 0x4E, 0, 0, 0, 0, 0, 0, 0x0B, 0x00, 0x01};
    Bytes two = {0xC2, 2, 0x80};
    two.insert(two.end(), record1.begin(), record1.end());
    two.insert(two.end(), record2.begin(), record2.end());
    Bytes cut = two;
    cut.pop_back();
    const struct {
        Bytes event;
        std::vector<std::string> expected;
    } cases[] = {
        {{0xC1, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0, 0x01, 0x05, 0, 0}, {"toggle 1000000 1281"}},
        {{0xC1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, {"toggle 18446744073709551615 0"}},
        {{0xC1, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0, 0x01, 0x05, 0}, {}},
        {two, {"tx 2 128 [16 39 0 0 0 0 0 0 11 0 0 32 78 0 0 0 0 0 0 11 0 1]"}},
        {{0xC2, 0, 0}, {"tx 0 0 []"}},
        {cut, {}},
        {{0xC2, 1}, {}},
    };
    for (const auto& c : cases) {
        gEvents.clear();
        vendorEvent(c.event);
        EXPECT_EQ(gEvents, c.expected) << "event of " << c.event.size() << " bytes";
    }
    // Without receivers nothing is called.
    ZB_VSC_SetAudioSyncCallbacks(nullptr);
    gEvents.clear();
    vendorEvent(two);
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(BcmEventTest, CoreDumpEventsGoToTheDumpCollector) {
    // A dump stays under way for the rest of the process: in a child.
    EXPECT_EXIT(
        {
            ZB_OS_SetCoreDumpEnabled(true);
            vendorEvent({0x1B, 0x02, 0x00, 0x00});
            vendorEvent({0xF7, 0x00, 0x92, 0x02});
            const bool otherKinds = ZB_OS_CoreDumpInProgress();
            vendorEvent({0xF7, 0x00, 0x92, 0x03, 0x01});
            std::exit(!otherKinds && ZB_OS_CoreDumpInProgress() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ZB_OS_SetCoreDumpEnabled(true);
            vendorEvent({0x1B, 0x03, 0x00, 0x00});
            std::exit(ZB_OS_CoreDumpInProgress() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
