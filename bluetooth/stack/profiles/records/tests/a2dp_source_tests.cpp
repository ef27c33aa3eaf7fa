#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bluetooth/stack/profiles/records/records.h"
#include "bluetooth/stack/profiles/records/tests/device_id_records.h"
#include "bluetooth/stack/sdp/sdp.h"
#include "bluetooth/stack/support/support.h"

namespace {

using device_id_test::lookup;

// The bytes of one attribute value as a peer's query reads them.
std::vector<uint8_t> wire(uint32_t handle, uint16_t id) {
    const ZB_SDPDB_ATTRIBUTE* attribute = lookup(handle, id);
    if (attribute == nullptr) return {};
    uint8_t buffer[128];
    ZB_ByteStream stream;
    ByteStream_Init(stream, buffer, sizeof buffer);
    ByteStream_Open(stream, BYTESTREAM_WRITE);
    if (!ZB_DataElement_Marshal(&stream, &attribute->value)) return {};
    return {buffer, buffer + ByteStream_GetPos(stream)};
}

class A2dpSourceRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ZB_InitFlags_Clear();
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
        name_.type = ZB_DATAELEM_TEXT;
        name_.size = 12;
        name_.value.text = "Audio Source";
        language_[0] = {0x0100, name_};
    }
    void TearDown() override {
        ZB_A2DP_DeregisterSource();
        ZB_SDPDB_Shutdown();
    }

    ZB_DataElement name_{};
    ZB_SDPDB_ATTRIBUTE language_[1]{};
};

using Bytes = std::vector<uint8_t>;

TEST_F(A2dpSourceRecord, AttributesMatchTheProfilesBytes) {
    ASSERT_EQ(ZB_A2DP_RegisterSource(0x0001, language_, 1), ZB_OK);
    const uint32_t h = ZB_A2DP_SourceHandleForTesting();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(wire(h, 0x0001), (Bytes{0x35, 0x03, 0x19, 0x11, 0x0A}));
    EXPECT_EQ(wire(h, 0x0004), (Bytes{0x35, 0x10, 0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x19, 0x35, 0x06, 0x19,
                                      0x00, 0x19, 0x09, 0x01, 0x03}));
    EXPECT_EQ(wire(h, 0x0009), (Bytes{0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x0D, 0x09, 0x01, 0x03}));
    EXPECT_EQ(wire(h, 0x0311), (Bytes{0x09, 0x00, 0x01}));
    EXPECT_EQ(wire(h, 0x0100), (Bytes{0x25, 0x0C, 'A', 'u', 'd', 'i', 'o', ' ', 'S', 'o', 'u', 'r', 'c', 'e'}));
}

TEST_F(A2dpSourceRecord, FeaturesZeroLeaveSupportedFeaturesOut) {
    ASSERT_EQ(ZB_A2DP_RegisterSource(0, language_, 1), ZB_OK);
    const uint32_t h = ZB_A2DP_SourceHandleForTesting();
    EXPECT_EQ(lookup(h, 0x0311), nullptr);
    EXPECT_NE(lookup(h, 0x0009), nullptr);
}

TEST_F(A2dpSourceRecord, DeregisteringTwiceAnswersNotInitialized) {
    ASSERT_EQ(ZB_A2DP_RegisterSource(0x0001, language_, 1), ZB_OK);
    const uint32_t h = ZB_A2DP_SourceHandleForTesting();
    EXPECT_EQ(ZB_A2DP_DeregisterSource(), ZB_OK);
    EXPECT_EQ(lookup(h, 0x0001), nullptr);
    EXPECT_EQ(ZB_A2DP_SourceHandleForTesting(), 0u);
    EXPECT_EQ(ZB_A2DP_DeregisterSource(), ZB_STATUS_NOT_INITIALIZED);
}

TEST_F(A2dpSourceRecord, ASecondRegistrationIsRefusedAndKeepsTheFirstRecord) {
    ASSERT_EQ(ZB_A2DP_RegisterSource(0x0001, language_, 1), ZB_OK);
    const uint32_t h = ZB_A2DP_SourceHandleForTesting();
    EXPECT_EQ(ZB_A2DP_RegisterSource(0x0001, language_, 1), ZB_STATUS_ALREADY_REGISTERED);
    EXPECT_EQ(ZB_A2DP_SourceHandleForTesting(), h);
    EXPECT_EQ(ZB_A2DP_DeregisterSource(), ZB_OK);
    EXPECT_EQ(lookup(h, 0x0001), nullptr);
}

TEST_F(A2dpSourceRecord, ADatabaseRefusalLeavesNothingRegistered) {
    ZB_SDPDB_Shutdown();
    EXPECT_NE(ZB_A2DP_RegisterSource(0x0001, language_, 1), ZB_OK);
    EXPECT_EQ(ZB_A2DP_SourceHandleForTesting(), 0u);
    EXPECT_EQ(ZB_A2DP_DeregisterSource(), ZB_STATUS_NOT_INITIALIZED);
    ASSERT_EQ(ZB_SDPDB_Init(), ZB_OK);
}

} // namespace
