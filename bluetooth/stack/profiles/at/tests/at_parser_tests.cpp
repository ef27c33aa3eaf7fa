// The AT line grammar: lines to commands, forms, parameters, quotes and
// parentheses, lines split across frames, and lines too long for the buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/stack/profiles/at/at.h"

namespace {

// What the command function saw: "NAME FORM [param|param...]".
std::vector<std::string> gSeen;

void record(ZB_AT_Command* c) {
    std::string line = std::string(c->name) + " " + std::to_string(c->form);
    std::string params;
    uint16_t length = 0;
    bool first = true;
    while (const char* p = ZB_AT_GetNextParam(c, &c->cursor, &length)) {
        EXPECT_EQ(std::string(p).size(), length);
        params += (first ? "" : "|") + std::string(p);
        first = false;
    }
    if (!first) line += " [" + params + "]";
    gSeen.push_back(line);
}

class AtParser : public ::testing::Test {
protected:
    void SetUp() override {
        gSeen.clear();
        ZB_AT_Init(&parser_, record, buffer_, kSize);
    }
    ZB_STATUS feed(const std::string& bytes) {
        return ZB_AT_Receive(&parser_, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    }
    static constexpr uint16_t kSize = 100;
    char buffer_[kSize + 1] = {};
    ZB_AT_Parser parser_{};
};

TEST_F(AtParser, LinesBecomeCommandsWithTheirFormsAndParameters) {
    struct Case {
        const char* line;
        std::vector<std::string> commands;
    } cases[] = {
        {"at+brsf=123\r", {"+BRSF 2 [123]"}},
        {"AT+CMER=3,0,0,1;+CLIP=1\r", {"+CMER 2 [3|0|0|1]", "+CLIP 2 [1]"}},
        {"ATD>5;\r", {"D 2 [>5;]"}},
        {"ATD0123456789;\r", {"D 2 [0123456789;]"}},
        {"AT+CIND=?\r", {"+CIND 0"}},
        {"AT+CIND?\r", {"+CIND 1"}},
        {"AT+CHLD=?\r", {"+CHLD 0"}},
        {"ATA\r", {"A 2"}},
        {"AT+CHUP\r", {"+CHUP 2"}},
        {"AT\r", {}},
        {"AT+BAC=1,2\r", {"+BAC 2 [1|2]"}},
        {"AT+BIA=,1,,0\r", {"+BIA 2 [|1||0]"}},
        // Spaces outside quotes go; inside they stay, with case and commas.
        {"AT + vts = 1\r", {"+VTS 2 [1]"}},
        {"AT+CPBW=1,\"Ann Lee, home\",129\r", {"+CPBW 2 [1|\"Ann Lee, home\"|129]"}},
        // Commas inside parentheses do not split.
        {"AT+X=(1,2),3\r", {"+X 2 [(1,2)|3]"}},
        // Basic commands: "&" with one character, "S" with its digits, digit parameters.
        {"AT&F;E0\r", {"&F 2", "E 2 [0]"}},
        {"ATS0?\r", {"S0 1"}},
        {"ATE1Q0\r", {"E 2 [1]", "Q 2 [0]"}},
        {"AT*VND=7;^X\r", {"*VND 2 [7]", "^X 2"}},
        // Unbalanced parentheses end the parameters.
        {"AT+X=(1,2;+Y\r", {"+X 2"}},
        // Bytes before "A" and an "A" not followed by "T" are dropped.
        {"xyz\r\nAT+CHUP\r", {"+CHUP 2"}},
        {"AQAT+CHUP\r", {"+CHUP 2"}},
        {"AAT+CHUP\r", {"+CHUP 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        gSeen.clear();
        EXPECT_EQ(feed(c.line), ZB_OK);
        EXPECT_EQ(gSeen, c.commands);
        EXPECT_EQ(parser_.state, ZB_AT_STATE_IDLE);
    }
}

TEST_F(AtParser, ALineSplitAcrossFramesIsAssembled) {
    EXPECT_EQ(feed("A"), ZB_OK);
    EXPECT_EQ(feed("T+BR"), ZB_OK);
    EXPECT_EQ(feed("SF=1"), ZB_OK);
    EXPECT_TRUE(gSeen.empty());
    EXPECT_EQ(feed("91\rAT+BAC=1\r"), ZB_OK);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"+BRSF 2 [191]", "+BAC 2 [1]"}));
}

TEST_F(AtParser, AQuotedCarriageReturnDoesNotEndTheLine) {
    EXPECT_EQ(feed("AT+X=\"a\rb\"\r"), ZB_OK);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"+X 2 [\"a\rb\"]"}));
    // A quote left open holds the line until the buffer is full.
    gSeen.clear();
    EXPECT_EQ(feed("AT+CPBW=\"abc\rAT+CHUP\r"), ZB_OK);
    EXPECT_TRUE(gSeen.empty());
    EXPECT_EQ(parser_.state, ZB_AT_STATE_LINE);
    EXPECT_EQ(feed(std::string(kSize, 'x') + "\r"), ZB_STATUS_NO_RESOURCES);
    EXPECT_EQ(feed("AT+CHUP\r"), ZB_OK);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"+CHUP 2"}));
}

// The buffer holds 100 characters after "AT": 100 are parsed, 101 give 104
// and the rest of that frame is dropped; the next frame starts afresh.
TEST_F(AtParser, ALineOverTheBufferGives104AndTheRestOfItsFrameIsDropped) {
    const std::string full = "+X=" + std::string(kSize - 3, '7');
    EXPECT_EQ(feed("AT" + full + "\r"), ZB_OK);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0], "+X 2 [" + std::string(kSize - 3, '7') + "]");

    gSeen.clear();
    EXPECT_EQ(feed("AT" + full + "8\rAT+CHUP\r"), ZB_STATUS_NO_RESOURCES);
    EXPECT_TRUE(gSeen.empty()) << "the rest of the frame goes with the long line";
    EXPECT_EQ(parser_.state, ZB_AT_STATE_IDLE);
    EXPECT_EQ(feed("AT+CHUP\r"), ZB_OK);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"+CHUP 2"}));
}

TEST_F(AtParser, NothingIsReadPastTheLine) {
    // A parameter at the very end of a full line is terminated in the spare byte.
    const std::string full = "+X=" + std::string(kSize - 3, '1');
    buffer_[kSize] = 'Z';
    EXPECT_EQ(feed("AT" + full + "\r"), ZB_OK);
    EXPECT_EQ(buffer_[kSize], '\0');
    // Commands with no parameters ask for none.
    gSeen.clear();
    EXPECT_EQ(feed("AT+CIND=?;+CIND?\r"), ZB_OK);
    EXPECT_EQ(gSeen, (std::vector<std::string>{"+CIND 0", "+CIND 1"}));
}

TEST(AtIsExtendedCommand, LooksAtTheFirstCharacterOnly) {
    EXPECT_EQ(ZB_AT_IsExtendedCommand("+BRSF", 5), 1);
    EXPECT_EQ(ZB_AT_IsExtendedCommand("*X", 2), 1);
    EXPECT_EQ(ZB_AT_IsExtendedCommand("^X", 2), 1);
    EXPECT_EQ(ZB_AT_IsExtendedCommand("D", 1), 0);
    EXPECT_EQ(ZB_AT_IsExtendedCommand("+", 0), 0);
}

} // namespace
