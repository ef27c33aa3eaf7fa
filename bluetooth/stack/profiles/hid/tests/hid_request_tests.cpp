// The HID host's GET_REPORT request coding and its refusals without a
// registration.
#include <gtest/gtest.h>

#include <vector>

#include "bluetooth/stack/profiles/hid/hid.h"

namespace {

TEST(HidGetReport, HeaderAndPayloadFollowTheRequest) {
    struct Case {
        const char* name;
        uint8_t type;
        int id;
        uint16_t size;
        // High nibble 4 is GET_REPORT. In the low nibble, bit 3 is set when a size follows and the
        // low bits hold the report type, so type 1 with a size gives 0x40 + 0x08 + 0x01 = 0x49.
        uint8_t header;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"input report 3, at most 64 bytes", 1, 3, 64, 0x49, {0x03, 0x40, 0x00}},
        {"feature report without id or size", 3, -1, 0xFFFF, 0x43, {}},
        {"output report 2 without size", 2, 2, 0xFFFF, 0x42, {0x02}},
        {"a size of 0x0102 least significant first", 1, -1, 0x0102, 0x49, {0x02, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t header = 0;
        // Room for the longest payload: one id byte and two size bytes.
        uint8_t out[3] = {};
        // With a buffer supplied the result is a length, not -1, so it can serve as the end of the
        // range compared below.
        const int n = ZB_HIDHost_GetReportRequest(c.type, c.id, c.size, &header, out);
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.payload);
    }
}

// Holds only while no host is registered in the process, so a test that registers one must shut it
// down again.
TEST(HidHost, WithoutRegistrationRequestsAreRefused) {
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    uint16_t handle = 0;
    EXPECT_EQ(ZB_HIDHost_Connect(address, nullptr, &handle), ZB_HID_HOST_SERVICE_NOT_STARTED);
    EXPECT_EQ(ZB_HIDHost_Deregister(), ZB_STATUS_NOT_REGISTERED);
    EXPECT_EQ(ZB_HIDHost_GetReport(0x40, 1, 1, 0xFFFF), ZB_STATUS_INVALID_STATE);
    const ZB_HIDHost_CONFIG config{1};
    // Value-initialised, so the required slots are null too.
    ZB_HIDHost_CALLBACKS partial{};
    EXPECT_EQ(ZB_HIDHost_Register(&config, &partial), ZB_STATUS_INVALID_PARAMETERS) << "slots 0 to 3 are required";
    EXPECT_EQ(ZB_HIDHost_Register(nullptr, &partial), ZB_STATUS_INVALID_PARAMETERS);
}

} // namespace
