// The kernel-pipe driver record's trace and capture slots: each reaches the
// installed management client with its argument whole, and the client's
// platform code comes back as the stack's status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/support/support.h"
#include "bluetooth/stack/transport/transport.h"
#include "bluetooth/stack/transport/zb_corvexbt.h"

namespace {

std::vector<std::string> calls;
uint32_t answer = CORVEXBT_SUCCESS;

uint32_t recordMode(uint32_t mode) {
    calls.push_back("mode " + std::to_string(mode));
    return answer;
}
uint32_t recordLevel(uint32_t level) {
    calls.push_back("level " + std::to_string(level));
    return answer;
}
uint32_t recordMask(const CorvexBTTraceMask* mask) {
    char text[80];
    std::snprintf(text, sizeof text, "mask %016llX..%016llX", static_cast<unsigned long long>(mask->words[0]),
                  static_cast<unsigned long long>(mask->words[3]));
    calls.push_back(text);
    return answer;
}
uint32_t recordTimeout(uint32_t timeout) {
    calls.push_back("timeout " + std::to_string(timeout));
    return answer;
}
uint32_t recordCapture(uint32_t reason) {
    calls.push_back("capture " + std::to_string(reason));
    return answer;
}
uint32_t recordDebug(uint16_t code, const uint8_t* bytes, uint32_t length) {
    std::string call = "debug " + std::to_string(code) + " len " + std::to_string(length);
    if (length > 0) call += " last " + std::to_string(bytes[length - 1]);
    calls.push_back(call);
    return answer;
}

const CorvexBTClient kRecording{recordMode, recordLevel, recordMask, recordTimeout, recordCapture, recordDebug};

class CorvexBTDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        answer = CORVEXBT_SUCCESS;
    }
    void TearDown() override { corvexbt_set_client(nullptr); }
};

TEST_F(CorvexBTDebugTest, WithoutAClientEverySlotAnswersNotImplemented) {
    const HciDriver_t& d = ZB_CorvexBTDriver;
    uint8_t mask[32] = {};
    EXPECT_EQ(d.setTraceMode(1), ZB_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(d.setTraceLevel(1), ZB_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(d.setTraceMask(mask), ZB_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(d.setCaptureTimeout(1), ZB_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(d.triggerCapture(1), ZB_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(d.generalDebug(1, mask, 1), ZB_STATUS_NOT_IMPLEMENTED);
}

TEST_F(CorvexBTDebugTest, TheRecordsSlotsReachTheClientWithTheirArgumentsWhole) {
    corvexbt_set_client(&kRecording);
    const HciDriver_t& d = ZB_CorvexBTDriver;
    uint8_t mask[32];
    for (size_t i = 0; i < sizeof mask; ++i) mask[i] = uint8_t(i + 1);
    const uint8_t value[3] = {7, 8, 9};
    EXPECT_EQ(d.setTraceMode(3), ZB_OK);
    EXPECT_EQ(d.setTraceLevel(4), ZB_OK);
    EXPECT_EQ(d.setTraceMask(mask), ZB_OK);
    EXPECT_EQ(d.setCaptureTimeout(0x2345), ZB_OK);
    EXPECT_EQ(d.triggerCapture(0), ZB_OK);
    EXPECT_EQ(d.generalDebug(0x10005, value, sizeof value), ZB_OK);
    uint64_t first, last;
    std::memcpy(&first, mask, 8);
    std::memcpy(&last, mask + 24, 8);
    char maskLine[80];
    std::snprintf(maskLine, sizeof maskLine, "mask %016llX..%016llX", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(last));
    EXPECT_EQ(calls, (std::vector<std::string>{"mode 3", "level 4", maskLine, "timeout 9029", "capture 0",
                                               "debug 5 len 3 last 9"}));
    EXPECT_EQ(d.setTraceMask(nullptr), ZB_STATUS_INVALID_PARAMETERS);
}

TEST_F(CorvexBTDebugTest, TheClientsPlatformCodeBecomesTheStacksStatus) {
    corvexbt_set_client(&kRecording);
    const struct {
        uint32_t answer;
        ZB_STATUS want;
    } cases[] = {{CORVEXBT_SUCCESS, ZB_OK},
                 {CORVEXBT_UNSUPPORTED, ZB_STATUS_NOT_IMPLEMENTED},
                 {0xE00002BC, ZB_STATUS_INTERNAL_ERROR},
                 {5, ZB_STATUS_INTERNAL_ERROR}};
    for (const auto& c : cases) {
        answer = c.answer;
        EXPECT_EQ(ZB_CorvexBTDriver.triggerCapture(7), c.want) << std::hex << c.answer;
        EXPECT_EQ(ZB_CorvexBTDriver.setTraceMode(1), c.want) << std::hex << c.answer;
    }
}

} // namespace
