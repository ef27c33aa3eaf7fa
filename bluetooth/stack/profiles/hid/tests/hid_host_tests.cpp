// The HID host on a connection made without signalling: one send at a time
// per channel, and a GET_REPORT the device leaves unanswered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/profiles/hid/tests/hid_test_connection.h"

namespace {

uint64_t gNowMs = 0;
void testClock(ZB_Time* out) {
    out->seconds = static_cast<uint32_t>(gNowMs / 1000);
    out->milliseconds = static_cast<uint16_t>(gNowMs % 1000);
}

std::vector<std::string> gEvents;
void connectInd(const uint8_t*, uint16_t) {}
void status(uint16_t, ZB_STATUS) {}
void unplug(uint16_t) {}
void getReport(uint16_t, uint8_t result, uint8_t type, const uint8_t* data, uint16_t length, uint8_t first,
               uint8_t last) {
    gEvents.push_back("get-report " + std::to_string(result) + " " + std::to_string(type) + " " +
                      std::to_string(length) + " " + std::to_string(first) + " " + std::to_string(last) +
                      (data == nullptr ? " -" : " data"));
}
void output(uint16_t, const uint8_t*, uint16_t length, ZB_STATUS s) {
    gEvents.push_back("output " + std::to_string(length) + " " + std::to_string(s));
}
const ZB_HIDHost_CALLBACKS kCallbacks = {connectInd, status,  status,  unplug,  getReport, nullptr, nullptr, nullptr,
                                         nullptr,    nullptr, nullptr, output,  nullptr,   nullptr, nullptr};

class HidHostConnection : public ::testing::Test {
protected:
    void SetUp() override {
        gEvents.clear();
        gNowMs = 0;
        ZB_Dispatch_SetClockForTesting(testClock);
        ASSERT_TRUE(hid_test::start(&kCallbacks));
        control_ = hid_test::channel(ZB_PSM_HID_CONTROL, 48);
        interrupt_ = hid_test::channel(ZB_PSM_HID_INTERRUPT, 48);
        ASSERT_NE(control_, 0);
        ASSERT_NE(interrupt_, 0);
        handle_ = ZB_HIDHost_OpenForTesting(hid_test::kDevice, control_, interrupt_, 48, 48, 1);
        ASSERT_NE(handle_, 0);
    }
    void TearDown() override {
        advance(0); // the last write's completion frees its segment
        ZB_HIDHost_Shutdown();
        hid_test::drop(control_);
        hid_test::drop(interrupt_);
        ZB_HCI_ReleaseAllConnections();
        BT_L2CAP_Queue_Terminate();
        ZB_L2CAP_Shutdown();
        ZB_Dispatch_SetClockForTesting(nullptr);
    }
    // Write completions and timers that are due.
    void advance(uint64_t ms) {
        gNowMs += ms;
        for (int i = 0; i < 4; ++i) ZB_Dispatch_Run();
    }

    uint16_t control_ = 0, interrupt_ = 0, handle_ = 0;
};

// A second send on a channel whose last write has not completed yet is
// refused with 410 and leaves the first alone; after the completion the
// channel takes the next one.
TEST_F(HidHostConnection, ASecondSendWhileTheChannelIsSendingIsRefused) {
    static const uint8_t kReport[] = {0x01, 0x03};
    struct Case {
        const char* what;
        ZB_STATUS (*send)(uint16_t handle);
        std::vector<std::string> confirmations; // the refused send has none
    } cases[] = {
        {"output reports on the interrupt channel",
         [](uint16_t h) { return ZB_HIDHost_SendOutputReport(h, 2, kReport, sizeof kReport); },
         {"output 2 0", "output 2 0"}},
        {"control operations on the control channel", [](uint16_t h) { return ZB_HIDHost_SendControl(h, 3); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gEvents.clear();
        ASSERT_EQ(c.send(handle_), ZB_OK);
        EXPECT_EQ(c.send(handle_), ZB_STATUS_WRITE_IN_PROGRESS);
        advance(0);
        EXPECT_EQ(c.send(handle_), ZB_OK) << "the channel is free again";
        advance(0);
        EXPECT_EQ(gEvents, c.confirmations);
    }
}

// An unanswered GET_REPORT ends 3 s later with result 15 and no data; the
// host takes a request again after it.
TEST_F(HidHostConnection, AnUnansweredGetReportTimesOutWithResult15) {
    ASSERT_EQ(ZB_HIDHost_GetReport(handle_, 1, 3, 64), ZB_OK);
    advance(0);
    EXPECT_EQ(ZB_HIDHost_GetReport(handle_, 1, 3, 64), ZB_BUSY_FAIL) << "one transaction at a time";
    advance(2900);
    EXPECT_TRUE(gEvents.empty()) << "not before 3 s";
    advance(200);
    EXPECT_EQ(gEvents, (std::vector<std::string>{"get-report 15 0 0 1 1 -"}));
    EXPECT_EQ(ZB_HIDHost_GetReport(handle_, 1, 3, 64), ZB_OK);
}

} // namespace
