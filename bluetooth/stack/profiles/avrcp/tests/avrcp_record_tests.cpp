// The target's and controller's service records as the SDP database holds
// them, each attribute marshalled and compared with the bytes the profile
// specifies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/avctp/avctp.h"
#include "bluetooth/stack/profiles/avrcp/avrcp.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/sdp/tests/sdp_record_text.h"

namespace {

// Registers the AVRCP roles against a fresh SDP database and reads their records back as text, one
// string per attribute. The fixture brings up L2CAP without its transmit thread, then SDP, then
// AVRCP, and takes the upper layers down again in reverse order. The last test looks at lifetime
// instead: both roles share one AVCTP registration, which must stay until the second role is gone.
void noTimer(uint32_t) {}

const ZB_AVRCP_CALLBACKS kApp = {};
const ZB_AVRCP_TARGET_CALLBACKS kTarget = {};
void response(ZB_ADDR, uint8_t, const ZB_AVRCP_FRAME*, ZB_STATUS) {}
const ZB_AVRCP_CONTROLLER_CALLBACKS kController = {response, nullptr, nullptr};

using sdp_test::hex;

std::vector<std::string> attributes(uint32_t handle) { return sdp_test::recordAttributes(handle); }

class AvrcpRecords : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        ASSERT_EQ(ZB_AVRCP_Init(&kApp), ZB_OK);
        // The lengths are counted by hand without the terminating zero: 12 and 21 characters. A
        // changed text needs its length here changed, and also the length byte in kProvider or
        // kService (0c and 15 in hex).
        provider_ = {ZB_DATAELEM_TEXT, 12, {}};
        provider_.value.text = "AVRCP Device";
        service_ = {ZB_DATAELEM_TEXT, 21, {}};
        service_.value.text = "Remote Control Device";
        // The elements are copied into the table, so their text must be set before this.
        extra_[0] = {0x0100, provider_};
        extra_[1] = {0x0101, service_};
    }
    void TearDown() override {
        ZB_AVRCP_Shutdown();
        ZB_AVCTP_Shutdown();
        ZB_SDPDB_Shutdown();
    }
    ZB_DataElement provider_{}, service_{};
    ZB_SDPDB_ATTRIBUTE extra_[2];
};

// Attribute id, a space, then the value: 25 marks a text with a one-byte length, 0c is that
// length. The tests cut the first five characters off with substr(5) and write the id themselves.
const std::string kProvider = "0100 250c" + hex({'A', 'V', 'R', 'C', 'P', ' ', 'D', 'e', 'v', 'i', 'c', 'e'});
const std::string kService = "0101 2515" + hex({'R', 'e', 'm', 'o', 't', 'e', ' ', 'C', 'o', 'n', 't', 'r', 'o', 'l',
                                                ' ', 'D', 'e', 'v', 'i', 'c', 'e'});

TEST_F(AvrcpRecords, TheTargetRecordNamesBothChannelsAndItsFeatures) {
    const ZB_AVRCP_ATTRIBUTES extra = {extra_, 2};
    ASSERT_EQ(ZB_AVRCP_RegisterTarget(&kTarget, 0x00D1, nullptr, &extra), ZB_OK);
    // Adjacent literals join into one string, and a comma ends an attribute. 35 opens a sequence,
    // followed by its length in bytes: 3510 holds 16 bytes, two inner sequences of 2 + 6 each.
    const std::vector<std::string> expected = {
        "0001 3503" "19110c",
        "0004 3510" "3506" "190100" "090017" "3506" "190017" "090104",
        "0009 3508" "3506" "19110e" "090104",
        "000d 3512" "3510" "3506" "190100" "09001b" "3506" "190017" "090104",
        "0100 " + kProvider.substr(5),
        "0101 " + kService.substr(5),
        "0311 0900d1",
    };
    EXPECT_EQ(attributes(ZB_AVRCP_TargetRecordHandle()), expected);
    EXPECT_EQ(ZB_AVRCP_RegisterTarget(&kTarget, 0x00D1, nullptr, &extra), ZB_STATUS_ALREADY_REGISTERED);
    EXPECT_EQ(ZB_AVRCP_DeregisterTarget(), ZB_OK);
    // A handle of 0 means that no target record exists.
    EXPECT_EQ(ZB_AVRCP_TargetRecordHandle(), 0u);
}

TEST_F(AvrcpRecords, TheControllerRecordNamesBothClasses) {
    const ZB_AVRCP_ATTRIBUTES extra = {extra_, 2};
    ASSERT_EQ(ZB_AVRCP_RegisterController(&kController, 0x0002, &extra), ZB_OK);
    const std::vector<std::string> expected = {
        "0001 3506" "19110e" "19110f",
        "0004 3510" "3506" "190100" "090017" "3506" "190017" "090104",
        "0009 3508" "3506" "19110e" "090104",
        "0100 " + kProvider.substr(5),
        "0101 " + kService.substr(5),
        "0311 090002",
    };
    EXPECT_EQ(attributes(ZB_AVRCP_ControllerRecordHandle()), expected);
    // Without a table of extra attributes registration is refused.
    EXPECT_EQ(ZB_AVRCP_DeregisterController(), ZB_OK);
    // The role was deregistered just before, so this refusal comes from the null table and not
    // from a controller already registered.
    EXPECT_EQ(ZB_AVRCP_RegisterController(&kController, 0x0002, nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(AvrcpRecords, TheRolesShareAvctpAndTerminateOnlyWhenBothAreGone) {
    const ZB_AVRCP_ATTRIBUTES extra = {extra_, 2};
    ASSERT_EQ(ZB_AVRCP_RegisterTarget(&kTarget, 0x0011, nullptr, &extra), ZB_OK);
    ASSERT_EQ(ZB_AVRCP_RegisterController(&kController, 0x0002, &extra), ZB_OK);
    EXPECT_EQ(ZB_AVRCP_Terminate(), ZB_STATUS_INVALID_COMMAND);
    EXPECT_EQ(ZB_AVRCP_DeregisterTarget(), ZB_OK);
    // AVCTP still holds the PID for the controller.
    const ZB_AVCTP_CALLBACKS none = {};
    // Registering the PID again serves as a probe: the refusal shows that it is still taken.
    EXPECT_EQ(ZB_AVCTP_Register(ZB_AVCTP_PID_AVRCP, &none), ZB_STATUS_ALREADY_REGISTERED);
    EXPECT_EQ(ZB_AVRCP_DeregisterController(), ZB_OK);
    EXPECT_EQ(ZB_AVCTP_Deregister(ZB_AVCTP_PID_AVRCP), ZB_STATUS_INVALID_STATE) << "released with the last role";
    EXPECT_EQ(ZB_AVRCP_Terminate(), ZB_OK);
    EXPECT_EQ(ZB_AVRCP_Terminate(), ZB_STATUS_INVALID_STATE);
}

} // namespace
