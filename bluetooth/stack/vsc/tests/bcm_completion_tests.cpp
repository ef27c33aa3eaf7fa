// The first family's completion parsers and HCI hooks: what each callback
// receives from good and short return parameters, and how Command Status and
// LE meta completions pair with pending commands.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "bluetooth/stack/vsc/bcm/zb_vsc_bcm.h"
#include "bluetooth/stack/vsc/tests/vsc_test_support.h"

namespace {

using hci_event_test::connectedAcl;
using hci_event_test::logHas;
using vsc_test::Bytes;

std::string gLast;
int gCalls = 0;

template <typename... V>
void record(V... values) {
    std::ostringstream out;
    ((out << unsigned(values) << ' '), ...);
    gLast = out.str();
    ++gCalls;
}
void statusCb(ZB_STATUS s) { record(s); }
void byteCb(ZB_STATUS s, uint8_t v) { record(s, v); }
void handleByteCb(ZB_STATUS s, uint16_t h, uint8_t v) { record(s, h, v); }
void profilingCb(ZB_STATUS s, uint16_t a, uint16_t b, uint16_t c, uint16_t d) { record(s, a, b, c, d); }
void paCb(ZB_STATUS s, uint32_t a, uint32_t b) { record(s, a, b); }
void wordCb(ZB_STATUS s, uint32_t v) { record(s, v); }
void handleWordCb(ZB_STATUS s, uint16_t h, uint32_t v) { record(s, h, v); }
void threeCb(ZB_STATUS s, uint8_t a, uint8_t b, uint8_t c) { record(s, a, b, c); }
void dataCb(ZB_STATUS s, const uint8_t* bytes, uint8_t count) {
    std::ostringstream out;
    out << s << " [";
    for (uint8_t i = 0; i < count; ++i) out << ' ' << unsigned(bytes[i]);
    out << " ]";
    gLast = out.str();
    ++gCalls;
}
ZB_VSC_ENHANCED_PROFILING_STATS gStats;
void enhancedCb(ZB_STATUS s, const ZB_VSC_ENHANCED_PROFILING_STATS* stats) {
    gStats = *stats;
    record(s, stats->words[0], stats->words[4], stats->words[5], stats->words[36]);
}

// Runs `parser` over return parameters as HCI hands them over: positioned
// after the status byte.
void parse(ZB_HCI_CmdCompleteDecoder parser, ZB_STATUS status, ZB_HCI_Callback cb, Bytes returned) {
    uint8_t buffer[300] = {0xFF};
    std::copy(returned.begin(), returned.end(), buffer + 1);
    ZB_ByteStream bs;
    ByteStream_Init(bs, buffer, static_cast<uint16_t>(1 + returned.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    ByteStream_SetPos(bs, 1);
    parser(status, cb, &bs);
}

constexpr ZB_STATUS kShort = ZB_HCI_BAD_EVENT_PARM_LEN;
constexpr ZB_STATUS kFail = 712;  // HCI error 0x0C

struct ParserCase {
    const char* name;
    ZB_HCI_CmdCompleteDecoder parser;
    ZB_HCI_Callback cb;
    ZB_STATUS status;
    Bytes returned;
    std::string expected;  // "" when the callback must not run
};

TEST(BcmCompletion, EachParserHandsTheControllersValuesToItsCallback) {
    const std::string s608 = std::to_string(kShort);
    const std::string sFail = std::to_string(kFail);
    const ParserCase cases[] = {
        {"status", ZB_VSC_BcmStatusComplete, ZB_HCI_CB(statusCb), ZB_OK, {}, "0 "},
        {"status failed", ZB_VSC_BcmStatusComplete, ZB_HCI_CB(statusCb), kFail, {}, sFail + " "},
        {"byte", ZB_VSC_BcmByteComplete, ZB_HCI_CB(byteCb), ZB_OK, {0x5A}, "0 90 "},
        {"byte short", ZB_VSC_BcmByteComplete, ZB_HCI_CB(byteCb), ZB_OK, {}, s608 + " 0 "},
        {"byte failed", ZB_VSC_BcmByteComplete, ZB_HCI_CB(byteCb), kFail, {0x5A}, sFail + " 0 "},
        {"handle byte", ZB_VSC_BcmHandleByteComplete, ZB_HCI_CB(handleByteCb), ZB_OK, {0x0B, 0x01, 0xC4},
         "0 267 196 "},
        {"handle byte short", ZB_VSC_BcmHandleByteComplete, ZB_HCI_CB(handleByteCb), ZB_OK, {0x0B, 0x01},
         s608 + " 0 0 "},
        {"profiling", ZB_VSC_BcmProfilingStatsComplete, ZB_HCI_CB(profilingCb), ZB_OK,
         {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x01}, "0 1 2 3 260 "},
        {"profiling short", ZB_VSC_BcmProfilingStatsComplete, ZB_HCI_CB(profilingCb), ZB_OK,
         {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}, s608 + " 0 0 0 0 "},
        {"pa counters", ZB_VSC_BcmPaCountersComplete, ZB_HCI_CB(paCb), ZB_OK,
         {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, "0 1 65536 "},
        {"pa counters failed", ZB_VSC_BcmPaCountersComplete, ZB_HCI_CB(paCb), kFail, {}, sFail + " 0 0 "},
        {"word", ZB_VSC_BcmWordComplete, ZB_HCI_CB(wordCb), ZB_OK, {0x78, 0x56, 0x34, 0x12}, "0 305419896 "},
        {"word short", ZB_VSC_BcmWordComplete, ZB_HCI_CB(wordCb), ZB_OK, {0x78, 0x56, 0x34}, s608 + " 0 "},
        {"handle word", ZB_VSC_BcmHandleWordComplete, ZB_HCI_CB(handleWordCb), ZB_OK,
         {0x03, 0x00, 0x01, 0x00, 0x00, 0x80}, "0 3 2147483649 "},
        {"handle word short", ZB_VSC_BcmHandleWordComplete, ZB_HCI_CB(handleWordCb), ZB_OK,
         {0x03, 0x00, 0x01, 0x00, 0x00}, s608 + " 0 0 "},
        {"three bytes", ZB_VSC_BcmThreeBytesComplete, ZB_HCI_CB(threeCb), ZB_OK, {0x01, 0x07, 0x00}, "0 1 7 0 "},
        {"three bytes short", ZB_VSC_BcmThreeBytesComplete, ZB_HCI_CB(threeCb), ZB_OK, {0x01}, s608 + " 0 0 0 "},
        {"data", ZB_VSC_BcmDataComplete, ZB_HCI_CB(dataCb), ZB_OK, {0x09, 0x08, 0x07}, "0 [ 9 8 7 ]"},
        {"data failed still hands the bytes", ZB_VSC_BcmDataComplete, ZB_HCI_CB(dataCb), kFail, {0x09, 0x08},
         sFail + " [ 9 8 ]"},
        {"data of one byte", ZB_VSC_BcmDataComplete, ZB_HCI_CB(dataCb), ZB_OK, {0x09}, ""},
        {"first byte on failure", ZB_VSC_BcmByteAlwaysComplete, ZB_HCI_CB(byteCb), kFail, {0x02}, sFail + " 2 "},
        {"first byte", ZB_VSC_BcmByteAlwaysComplete, ZB_HCI_CB(byteCb), ZB_OK, {0x01}, "0 1 "},
        {"first byte missing", ZB_VSC_BcmByteAlwaysComplete, ZB_HCI_CB(byteCb), ZB_OK, {}, s608 + " 0 "},
        {"first byte missing on failure", ZB_VSC_BcmByteAlwaysComplete, ZB_HCI_CB(byteCb), kFail, {},
         sFail + " 0 "},
    };
    for (const auto& c : cases) {
        gLast.clear();
        gCalls = 0;
        parse(c.parser, c.status, c.cb, c.returned);
        EXPECT_EQ(gLast, c.expected) << c.name;
        EXPECT_EQ(gCalls, c.expected.empty() ? 0 : 1) << c.name;
        // Without a callback a parser only logs.
        parse(c.parser, c.status, nullptr, c.returned);
        EXPECT_EQ(gCalls, c.expected.empty() ? 0 : 1) << c.name;
    }
    EXPECT_TRUE(logHas("Invalid data size 1"));
}

TEST(BcmCompletion, EnhancedProfilingFillsTheRecordInStreamOrder) {
    Bytes returned{0x01, 0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00, 0x28, 0x00};
    for (uint32_t i = 0; i < 32; ++i) {
        const uint32_t v = 0x01000000u + i;
        returned.insert(returned.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    ASSERT_EQ(returned.size(), 137u);
    parse(ZB_VSC_BcmEnhancedProfilingStatsComplete, ZB_OK, ZB_HCI_CB(enhancedCb), returned);
    EXPECT_EQ(gLast, "0 1 40 16777216 16777247 ");
    EXPECT_EQ(gStats.words[1], 10u);
    EXPECT_EQ(gStats.words[6], 0x01000001u);
    // Short, or failed: an all-zero record.
    returned.pop_back();
    parse(ZB_VSC_BcmEnhancedProfilingStatsComplete, ZB_OK, ZB_HCI_CB(enhancedCb), returned);
    EXPECT_EQ(gLast, std::to_string(kShort) + " 0 0 0 0 ");
    parse(ZB_VSC_BcmEnhancedProfilingStatsComplete, kFail, ZB_HCI_CB(enhancedCb), {});
    EXPECT_EQ(gLast, std::to_string(kFail) + " 0 0 0 0 ");
    for (uint32_t w : gStats.words) EXPECT_EQ(w, 0u);
    EXPECT_TRUE(logHas("EnhancedProfilingStats VSC failed with status"));
}

TEST(BcmCompletion, CommandStatusHookAcceptsSuccessOfOcfZeroOnly) {
    const struct {
        ZB_STATUS status;
        uint16_t opcode;
        uint8_t expected;
    } cases[] = {
        {ZB_OK, 0xFC00, 1},
        {ZB_OK, 0xFC4E, 0},
        {ZB_OK, 0xFCE9, 0},
        {kFail, 0xFC00, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZB_VSC_BcmCommandStatusHook(c.status, c.opcode, 0xFF), c.expected) << std::hex << c.opcode;
    EXPECT_TRUE(logHas("opcode 0x0000FC00, subOpcode 000000FF, myopcode 00000000"));
}

TEST(BcmCompletion, MatchHookReadsTheEchoedSubOperationOfLeMetaOnly) {
    uint8_t bytes[2] = {0x07, 0x00};
    ZB_ByteStream bs;
    ByteStream_Init(bs, bytes, sizeof bytes);
    ByteStream_Open(bs, BYTESTREAM_READ);
    EXPECT_TRUE(ZB_VSC_BcmCompleteMatchHook(&bs, 0xFCE9, 0x07));
    EXPECT_EQ(ByteStream_GetPos(bs), 1) << "the echoed byte is consumed";
    ByteStream_SetPos(bs, 0);
    EXPECT_FALSE(ZB_VSC_BcmCompleteMatchHook(&bs, 0xFCE9, 0x08));
    ByteStream_SetPos(bs, 0);
    EXPECT_TRUE(ZB_VSC_BcmCompleteMatchHook(&bs, 0xFC4E, 0x08));
    EXPECT_EQ(ByteStream_GetPos(bs), 0);
    ByteStream_SetSize(bs, 0);
    EXPECT_FALSE(ZB_VSC_BcmCompleteMatchHook(&bs, 0xFCE9, 0x07)) << "no return parameters";
    EXPECT_FALSE(ZB_VSC_BcmCompleteMatchHook(nullptr, 0xFCE9, 0x07));
}

// Through HCI: the hooks the family installs decide how pending commands end.
class BcmPairingTest : public vsc_test::VscFixture {
protected:
    void SetUp() override {
        vsc_test::VscFixture::SetUp();
        start(7);
        gLast.clear();
        gCalls = 0;
    }
};

TEST_F(BcmPairingTest, SuccessfulCommandStatusCompletesOnlyOcfZero) {
    ASSERT_EQ(ZB_VSC_SendCommand(0x00, nullptr, 0, ZB_HCI_CB(statusCb), ZB_VSC_BcmStatusComplete), ZB_OK);
    takeSent();
    commandStatus(0xFC00, 0x00);
    EXPECT_EQ(gLast, "0 ");
    ASSERT_EQ(ZB_VSC_SendCommand(0x4E, nullptr, 0, ZB_HCI_CB(statusCb), ZB_VSC_BcmStatusComplete), ZB_OK);
    takeSent();
    commandStatus(0xFC4E, 0x00);
    EXPECT_EQ(gLast, std::to_string(ZB_HCIERR_UNKNOWN_ERROR) + " ");
    // A failed Command Status ends it with its own status.
    ASSERT_EQ(ZB_VSC_SendCommand(0x4E, nullptr, 0, ZB_HCI_CB(statusCb), ZB_VSC_BcmStatusComplete), ZB_OK);
    takeSent();
    commandStatus(0xFC4E, 0x0C);
    EXPECT_EQ(gLast, std::to_string(kFail) + " ");
    EXPECT_EQ(gCalls, 3);
}

TEST_F(BcmPairingTest, LeMetaCompletionPairsBySubOperationAndItsParserStartsAfterIt) {
    // The controller takes two commands at a time: both LE meta commands,
    // sub-operations 3 and 5, are outstanding together.
    hci_event_test::deliverEvent({0x0E, 0x03, 0x02, 0x00, 0x00});
    const uint8_t three[] = {0x03};
    const uint8_t five[] = {0x05};
    ASSERT_EQ(ZB_VSC_SendCommand(0xE9, three, 1, ZB_HCI_CB(byteCb), ZB_VSC_BcmByteComplete), ZB_OK);
    ASSERT_EQ(ZB_VSC_SendCommand(0xE9, five, 1, ZB_HCI_CB(statusCb), ZB_VSC_BcmStatusComplete), ZB_OK);
    ASSERT_EQ(takeSent().size(), 2u);
    // The answer to 5 arrives first: it completes the second command only.
    complete(0xFCE9, 0x00, {0x05});
    EXPECT_EQ(gLast, "0 ");
    EXPECT_EQ(gCalls, 1);
    // An answer to a sub-operation nobody waits for completes nothing.
    complete(0xFCE9, 0x00, {0x09, 0x01});
    EXPECT_EQ(gCalls, 1);
    complete(0xFCE9, 0x00, {0x03, 0x2A});
    EXPECT_EQ(gLast, "0 42 ") << "the capability byte follows the echoed sub-operation";
    EXPECT_EQ(gCalls, 2);
}

// The power consumption answer comes as a vendor event.
std::vector<std::string> gPower;
void powerA(ZB_STATUS s, uint32_t v) { gPower.push_back("A " + std::to_string(s) + " " + std::to_string(v)); }
void powerB(ZB_STATUS s, uint32_t v) { gPower.push_back("B " + std::to_string(s) + " " + std::to_string(v)); }

TEST_F(BcmPairingTest, PowerConsumptionWaitsForItsEvent) {
    ZB_VSC_BcmResetForTesting();
    gPower.clear();
    parse(ZB_VSC_BcmPowerConsumptionComplete, ZB_OK, ZB_HCI_CB(powerA), {});
    EXPECT_TRUE(gPower.empty());
    vendorEvent({0xF0, 0x01, 0x03, 0x10, 0x00, 0x00, 0x00});
    EXPECT_TRUE(gPower.empty()) << "another code";
    vendorEvent({0xF0, 0x00, 0x03, 0x10, 0x27, 0x00, 0x00});
    EXPECT_EQ(gPower, (std::vector<std::string>{"A 0 10000"}));
    vendorEvent({0xF0, 0x00, 0x03, 0x10, 0x27, 0x00, 0x00});
    EXPECT_EQ(gPower.size(), 1u) << "called once";
    // A failed request releases the held callback of an earlier one, and
    // its own caller hears the failure too.
    parse(ZB_VSC_BcmPowerConsumptionComplete, ZB_OK, ZB_HCI_CB(powerA), {});
    parse(ZB_VSC_BcmPowerConsumptionComplete, kFail, ZB_HCI_CB(powerB), {});
    ASSERT_EQ(gPower.size(), 3u);
    EXPECT_EQ(gPower[1], "A " + std::to_string(kFail) + " 0");
    EXPECT_EQ(gPower[2], "B " + std::to_string(kFail) + " 0");
    vendorEvent({0xF0, 0x00, 0x03, 0x10, 0x27, 0x00, 0x00});
    EXPECT_EQ(gPower.size(), 3u) << "the failed request's callback is not kept";
    // A refused request with nothing held before it still hears its refusal.
    parse(ZB_VSC_BcmPowerConsumptionComplete, kFail, ZB_HCI_CB(powerB), {});
    EXPECT_EQ(gPower.back(), "B " + std::to_string(kFail) + " 0");
    EXPECT_EQ(gPower.size(), 4u);
}

} // namespace
