// The gateway without a unit: its SDP record against the bytes the profile
// specifies, registration and the calls made before it, the result code
// texts, the indicator values kept gateway-wide, and the SLC limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bluetooth/stack/l2cap/tests/l2cap_bringup.h"
#include "bluetooth/stack/profiles/handsfree/handsfree.h"
#include "bluetooth/stack/profiles/handsfree/zb_handsfree_internal.h"
#include "bluetooth/stack/rfcomm/rfcomm.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/sdp/tests/sdp_record_text.h"

namespace {

// Timer hook for a stack brought up without its thread; it does nothing because the one timed case
// moves a fake clock and runs the dispatcher itself.
void noTimer(uint32_t) {}
// Registration refuses a null event callback, so even tests that look at no event have to pass
// this one.
void noEvent(const ZB_HANDSFREE_EVENT*) {}

std::string hex(const uint8_t* bytes, size_t n) { return sdp_test::hex(std::vector<uint8_t>(bytes, bytes + n)); }

// Each test gets a fresh stack with an empty SDP database but no registered gateway, so that a
// test can also make calls before registration.
class HandsfreeGateway : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(l2cap_test::bringUpL2capWithoutThread(noTimer), ZB_OK);
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        name_[0] = {0x0100, ZB_DataElement_Text(ZB_DATAELEM_TEXT, "Handsfree Gateway")};
    }
    void TearDown() override {
        // The real clock and, with 0, the default SLC limit go back first: the limit outlives a
        // registration and would otherwise leak into the next test. The layers then go down from
        // the top, the gateway before the RFCOMM, SDP and L2CAP layers it stands on. GoogleTest
        // runs this even after a failed assertion in SetUp.
        ZB_Dispatch_SetClockForTesting(nullptr);
        ZB_HandsfreeAG_SetSlcTimeout(0);
        ZB_HandsfreeAG_Shutdown();
        ZB_RFCOMM_ResetForTesting();
        ZB_SDPDB_Shutdown();
        ZB_L2CAP_Shutdown();
    }
    // Registers with codec mask 3 (CVSD and mSBC) and automatic OK off; the handle of the new SDP
    // record lands in record_. Only the feature word varies between tests.
    ZB_STATUS registerGateway(uint16_t features) {
        const ZB_HANDSFREE_SDP_ATTRIBUTES extra = {name_, 1};
        return ZB_HandsfreeAG_Register(&extra, &record_, features, 3, noEvent, 0);
    }
    // The service name attribute handed to registration; as a member, the list outlives the local
    // struct that points to it.
    ZB_SDPDB_ATTRIBUTE name_[1];
    uint32_t record_ = 0;
};

TEST_F(HandsfreeGateway, TheRecordNamesChannel8TheProfileVersionAndTheFeatures) {
    // Three-way calling, voice recognition, call rejection, codec negotiation.
    ASSERT_EQ(registerGateway(0x0225), ZB_OK);
    EXPECT_EQ(ZB_HandsfreeRaw_GetServerChannel(), 8);
    // One string per attribute: the id, then its value as SDP data elements. 35 opens a sequence
    // with a one-byte length, 19 is a 16-bit UUID, 08 and 09 are 8-bit and 16-bit unsigned
    // integers, 25 is text. So "3505 190003 0808" is five bytes naming RFCOMM (0003) and channel
    // 8, "090106" is version 1.6 and 2511 starts 17 characters of text. Of the registered 0x0225,
    // bit 9 does not show in the last value, 0x0025.
    const std::vector<std::string> expected = {
        "0001 3506" "19111f" "191203",
        "0004 350c" "3503" "190100" "3505" "190003" "0808",
        "0009 3508" "3506" "19111e" "090106",
        "0100 2511" + hex(reinterpret_cast<const uint8_t*>("Handsfree Gateway"), 17),
        "0301 0801",
        "0311 090025",
    };
    // The whole list is compared, so an additional, missing or reordered attribute fails as well.
    EXPECT_EQ(sdp_test::recordAttributes(record_), expected);
    EXPECT_EQ(ZB_HandsfreeAG_Deregister(), ZB_OK);
    EXPECT_EQ(ZB_HandsfreeAG_Deregister(), ZB_STATUS_INVALID_STATE);
}

TEST_F(HandsfreeGateway, RegistrationAndCallsBeforeIt) {
    const ZB_HANDSFREE_SDP_ATTRIBUTES extra = {name_, 1};
    const uint8_t address[6] = {0, 0x1B, 0xDC, 0, 0, 1};
    // Before registration Connect has a status of its own, while the calls below it answer with
    // the general invalid state.
    EXPECT_EQ(ZB_HandsfreeAG_Connect(address, 8), ZB_HANDSFREE_AG_SERVICE_NOT_STARTED);
    EXPECT_EQ(ZB_HandsfreeAG_Disconnect(0x0110), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(ZB_HandsfreeAG_SendText(0x0110, "x", 1), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(ZB_HandsfreeAG_SetCallIndicator(0x0110, 1), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(ZB_HandsfreeAG_SetFeatures(1), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(ZB_HandsfreeAG_RegisterVendorCommandCallback(nullptr, 0), ZB_STATUS_INVALID_STATE);
    EXPECT_FALSE(ZB_HandsfreeAG_IsAudioConnected(0x0110));
    EXPECT_EQ(ZB_HandsfreeAG_Register(&extra, nullptr, 0, 3, nullptr, 0), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_HandsfreeAG_Register(nullptr, nullptr, 0, 3, noEvent, 0), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(registerGateway(0x0001), ZB_OK);
    EXPECT_EQ(registerGateway(0x0001), ZB_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(ZB_HandsfreeAG_Connect(nullptr, 8), ZB_STATUS_INVALID_PARAMETERS);
    // The same calls as before registration now get past the state check and fail on the handle,
    // which no unit has.
    EXPECT_EQ(ZB_HandsfreeAG_Disconnect(0x0110), ZB_HANDSFREE_NOT_CONNECTED);
    EXPECT_EQ(ZB_HandsfreeAG_SendText(0x0110, "x", 1), ZB_HANDSFREE_NOT_CONNECTED);
    EXPECT_EQ(ZB_HandsfreeAG_ConnectAudio(0x0110), ZB_HANDSFREE_NOT_CONNECTED);
    // No unit has this handle either, yet the answer is about the parameter: gain 16 is one above
    // the profile's top value of 15, and arguments are judged before the unit is looked up.
    EXPECT_EQ(ZB_HandsfreeAG_SetSpeakerGain(0x0110, 16), ZB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(ZB_HandsfreeAG_SendOperator(0x0110, 5, nullptr), ZB_STATUS_INVALID_PARAMETERS);
    // Only feature bit 0 is registered, so these two are refused for the missing feature, again
    // ahead of the unknown handle.
    EXPECT_EQ(ZB_HandsfreeAG_SendInput(0x0110, "1"), ZB_HANDSFREE_FEATURE_NOT_SUPPORTED);
    EXPECT_EQ(ZB_HandsfreeAG_SendCurrentCall(0x0110, 1, 0, 0, 0, 0, "1", 129, nullptr),
              ZB_HANDSFREE_FEATURE_NOT_SUPPORTED);
    uint16_t hold = 0;
    ASSERT_EQ(ZB_HandsfreeAG_GetCallHoldFeatures(0, &hold), ZB_OK);
    EXPECT_EQ(hold, 0x0A) << "options 1 and 2 only";
    // The mask and the answer number their bits differently. Mask 0x19 has bits 0, 3 and 4 for
    // options 0, 3 and 4, which come back as bits 0, 5 and 6 (0x61); options 1 and 2 (0x0A) stay
    // in without being asked for, which gives 0x6B.
    ASSERT_EQ(ZB_HandsfreeAG_SetCallHoldOptions(0x19), ZB_OK);
    ASSERT_EQ(ZB_HandsfreeAG_GetCallHoldFeatures(0, &hold), ZB_OK);
    EXPECT_EQ(hold, 0x6B) << "0, 1, 2, 3 and 4";
    ASSERT_EQ(ZB_HandsfreeAG_SetFeatures(0x0000), ZB_OK);
    EXPECT_EQ(ZB_HandsfreeAG_GetCallHoldFeatures(0, &hold), ZB_AT_ERROR) << "without three-way calling";
}

TEST(HandsfreeResultText, StatusesToTheirTexts) {
    // cmee tells whether the unit turned on extended error reports. Without it a CME error becomes
    // plain ERROR, and a status with no text of its own becomes ERROR even with it.
    struct Case {
        ZB_STATUS status;
        uint32_t number;
        bool cmee;
        const char* text;
    } cases[] = {
        {ZB_OK, 0, false, "\r\nOK\r\n"},
        {ZB_AT_ERROR, 0, false, "\r\nERROR\r\n"},
        {ZB_AT_NO_CARRIER, 0, false, "\r\nNO CARRIER\r\n"},
        {ZB_AT_BUSY, 0, false, "\r\nBUSY\r\n"},
        {ZB_AT_NO_ANSWER, 0, false, "\r\nNO ANSWER\r\n"},
        {ZB_AT_DELAYED, 0, false, "\r\nDELAYED\r\n"},
        {ZB_AT_BLACKLISTED, 0, false, "\r\nBLACKLISTED\r\n"},
        {ZB_AT_CME_ERROR, 30, true, "\r\n+CME ERROR: 30\r\n"},
        {ZB_AT_CMS_ERROR, 500, true, "\r\n+CMS ERROR: 500\r\n"},
        {ZB_AT_CME_ERROR, 30, false, "\r\nERROR\r\n"},
        {ZB_STATUS_PARSE_ERROR, 0, true, "\r\nERROR\r\n"},
        {ZB_STATUS_NO_RESOURCES, 0, false, "\r\nERROR\r\n"},
        {ZB_HANDSFREE_PARAMS_EXCEEDED, 0, false, "\r\nERROR\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        ZB_VarString text{};
        // Eight bytes are fewer than most of these texts need ("+CME ERROR: 30" with its line ends
        // takes 18), so the string also has to grow.
        ASSERT_EQ(ZB_VarString_Alloc(&text, 8), ZB_OK);
        ASSERT_EQ(HfAg_ResultText(&text, c.status, c.number, c.cmee), ZB_OK);
        EXPECT_EQ(std::string(ZB_VarString_GetString(&text)), c.text);
        ZB_VarString_Free(&text);
    }
}

// The values are stored gateway-wide before the unit is looked for, and
// AT+CIND? and the fast-connect descriptor read them back.
TEST_F(HandsfreeGateway, IndicatorValuesAreKeptEvenForAnUnknownUnit) {
    ASSERT_EQ(registerGateway(0x0040), ZB_OK); // enhanced call status, no three-way calling
    const uint16_t nobody = 0x0210;
    struct Case {
        const char* what;
        ZB_STATUS (*set)(uint16_t, uint8_t);
        uint8_t value;
        ZB_STATUS status;
    } cases[] = {
        {"service", ZB_HandsfreeAG_SetServiceIndicator, 7, ZB_HANDSFREE_NOT_CONNECTED},
        {"call", ZB_HandsfreeAG_SetCallIndicator, 1, ZB_HANDSFREE_NOT_CONNECTED},
        {"call set-up", ZB_HandsfreeAG_SetCallSetupIndicator, 3, ZB_HANDSFREE_NOT_CONNECTED},
        {"call set-up out of range", ZB_HandsfreeAG_SetCallSetupIndicator, 5, ZB_STATUS_INVALID_PARAMETERS},
        {"held without three-way calling", ZB_HandsfreeAG_SetCallHeldIndicator, 1, ZB_HANDSFREE_FEATURE_NOT_SUPPORTED},
        {"battery", ZB_HandsfreeAG_SetBatteryIndicator, 5, ZB_HANDSFREE_NOT_CONNECTED},
        {"battery out of range", ZB_HandsfreeAG_SetBatteryIndicator, 6, ZB_STATUS_INVALID_PARAMETERS},
        {"signal", ZB_HandsfreeAG_SetSignalIndicator, 4, ZB_HANDSFREE_NOT_CONNECTED},
        {"roaming", ZB_HandsfreeAG_SetRoamIndicator, 2, ZB_HANDSFREE_NOT_CONNECTED},
    };
    // Two kinds of odd value are told apart: service 7 and roaming 2 are taken as on and stored as
    // 1, whereas set-up 5 and battery 6 are refused and leave the earlier 3 and 5 in place.
    for (const Case& c : cases) EXPECT_EQ(c.set(nobody, c.value), c.status) << c.what;
    uint8_t values[7] = {};
    ASSERT_EQ(ZB_HandsfreeAG_GetIndicatorValues(values, 7), ZB_OK);
    // Byte order is service, call, call set-up, battery, signal, roaming, call held. The last byte
    // is still 0 because the held setter was refused.
    EXPECT_EQ(hex(values, 7), "01010305040100");
    uint8_t ranges[7] = {};
    ASSERT_EQ(ZB_HandsfreeAG_GetIndicatorRanges(ranges, 7), ZB_OK);
    EXPECT_EQ(hex(ranges, 7), "01010305050101") << "call held 0 to 1 without three-way calling";
    // A buffer shorter than the seven indicators is refused, not filled in part.
    EXPECT_EQ(ZB_HandsfreeAG_GetIndicatorValues(values, 6), ZB_AT_ERROR);
    EXPECT_EQ(ZB_HandsfreeAG_SetCallState(1, 5, 0), ZB_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(ZB_HandsfreeAG_SetCallState(0, 1, 2), ZB_OK);
    // The arguments are service, roaming, signal, battery, which is not the order of the bytes
    // read back: signal 2 and battery 1 appear below as 01 02, battery first.
    ASSERT_EQ(ZB_HandsfreeAG_SetNetworkIndicators(0, 0, 2, 1), ZB_OK);
    ASSERT_EQ(ZB_HandsfreeAG_GetIndicatorValues(values, 7), ZB_OK);
    EXPECT_EQ(hex(values, 7), "00000101020002");
}

} // namespace

// The dispatcher's clock for the SLC limit case, in milliseconds.
uint32_t gNowMs = 0;
// Splits the milliseconds into seconds and a rest: 5059900 becomes 5059 s and 900 ms.
void fakeClock(ZB_Time* out) { *out = {gNowMs / 1000, uint16_t(gNowMs % 1000)}; }

// A unit whose RFCOMM link came up and that never completes its SLC is
// timed out at the limit, 60 s unless set otherwise, and not a tick before.
TEST_F(HandsfreeGateway, TheSlcLimitEndsASilentUnitAtItsTickAndNotBefore) {
    ASSERT_EQ(registerGateway(0x0225), ZB_OK);
    ZB_Dispatch_SetClockForTesting(fakeClock);
    const uint8_t address[6] = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x5B};
    // 0 selects the default of 600 ticks, and 0xFFFF is cut to 0x7FFF. The closing 0 shows that
    // the default returns after another limit was set.
    const struct Case {
        uint16_t setting;
        uint16_t limit; // ticks of 100 ms
    } cases[] = {{0, 600}, {30, 30}, {0xFFFF, 0x7FFF}, {0, 600}};
    uint16_t handle = 0x0300;
    for (const Case& c : cases) {
        SCOPED_TRACE("setting " + std::to_string(c.setting));
        // Has to come before the link event, since a unit already waiting keeps the limit it
        // started with.
        ZB_HandsfreeAG_SetSlcTimeout(c.setting);
        gNowMs = 5'000'000;
        ZB_HANDSFREE_EVENT up{};
        up.event = ZB_HFAG_EVENT_CONNECTED;
        up.handle = ++handle;
        up.arg1.address = address;
        up.arg2.status = ZB_OK;
        // Plays the link layer's part: a successful connected event is what creates the slot and
        // starts its limit.
        HfAg_LinkEvent(&up);
        HfSlot* slot = HfAg_FindSlot(handle);
        ASSERT_NE(slot, nullptr);
        // One tick short of the limit: for 600 ticks the clock moves 59900 ms and the unit must
        // still be waiting; the 100 ms added below reach 60000 and end it.
        gNowMs += uint32_t(c.limit - 1) * 100;
        ZB_Dispatch_Run();
        EXPECT_EQ(slot->slcStatus, ZB_HANDSFREE_NOT_CONNECTED) << "timed out a tick early";
        gNowMs += 100;
        ZB_Dispatch_Run();
        EXPECT_EQ(slot->slcStatus, ZB_HANDSFREE_AG_TIMEOUT);
        // The slot outlives its timeout, so it can still be read here, and no timer may remain on
        // it. The test then removes it itself, leaving nothing behind when the next case sets the
        // clock back.
        EXPECT_EQ(slot->slcTimer, 0u);
        HfAg_DestroySlot(handle);
    }
}
