// The AV/C frame codec, the metadata command coding of the controller and
// the decoding of metadata responses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/profiles/avrcp/avrcp.h"

namespace {

// Checks the AV/C codec on plain byte arrays, with no peer and no channel. Frames are parsed and
// encoded back, metadata commands go through encode() and are compared byte for byte, and metadata
// responses are built by meta() and decoded into a caller's area. The fixture brings the AVRCP
// context up for the frame tests, since parsing is refused without it; the command and response
// tests run without that fixture. Limits are tested from both sides, with the largest input that
// fits and the first that does not.
const ZB_AVRCP_CALLBACKS kNoCallbacks = {};

class AvrcpCodec : public ::testing::Test {
protected:
    // The configuration table also holds AVRCP's record of limits, so it is initialised before
    // AVRCP. All callbacks are null, which is enough here because no connection is made.
    void SetUp() override {
        ZB_ConfigTable_Init();
        ASSERT_EQ(ZB_AVRCP_Init(&kNoCallbacks), ZB_OK);
    }
    void TearDown() override { ZB_AVRCP_Shutdown(); }
};

// Byte 1 packs two fields, the subunit type in the upper five bits and the id in the lower three:
// 0x48 gives type 9 and id 0, 0x4D gives type 9 and id 5. Three bytes are the shortest frame
// accepted, and such a frame has an operand count of 0.
TEST_F(AvrcpCodec, FramesParseAndEncodeTheSameBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        ZB_STATUS status;
        uint8_t ctype, subunitType, subunitId, opcode;
    } cases[] = {
        {{0x00, 0x48, 0x7C, 0x41, 0x00}, ZB_OK, 0, 9, 0, 0x7C},              // PASS THROUGH volume up
        {{0x01, 0xFF, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ZB_OK, 1, 0x1F, 7, 0x30}, // UNIT INFO
        {{0x0C, 0x48, 0x00}, ZB_OK, 12, 9, 0, 0x00},                          // no operands
        {{0x00, 0x48}, ZB_STATUS_INVALID_PACKET, 0, 0, 0, 0},                 // too short
        {{0x00, 0xF0, 0x7C}, ZB_STATUS_INVALID_PACKET, 0, 0, 0, 0},           // subunit type 0x1E
        {{0x00, 0x4D, 0x7C}, ZB_STATUS_INVALID_PACKET, 0, 0, 0, 0},           // subunit id 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame of " << c.bytes.size() << " bytes, byte 1 " << int(c.bytes[1]));
        ZB_AVRCP_FRAME f{};
        ASSERT_EQ(ZB_AVRCP_ParseFrame(&f, c.bytes.data(), uint16_t(c.bytes.size())), c.status);
        // The remaining expectations hold only for a parsed frame; the zeros in the refused rows
        // are never compared.
        if (c.status != ZB_OK) continue;
        EXPECT_EQ(f.ctype, c.ctype);
        EXPECT_EQ(f.subunitType, c.subunitType);
        EXPECT_EQ(f.subunitId, c.subunitId);
        EXPECT_EQ(f.opcode, c.opcode);
        EXPECT_EQ(f.operandCount, c.bytes.size() - 3);
        std::vector<uint8_t> out(c.bytes.size());
        EXPECT_EQ(ZB_AVRCP_EncodeFrame(&f, out.data(), uint16_t(out.size())), c.bytes.size());
        EXPECT_EQ(out, c.bytes);
        // One byte less than the frame needs must give a length of 0, not a shortened frame.
        EXPECT_EQ(ZB_AVRCP_EncodeFrame(&f, out.data(), uint16_t(out.size() - 1)), 0) << "no room";
    }
}

// Uses TEST and not the fixture, so that no context exists; it relies on earlier tests having shut
// AVRCP down. The array has only three bytes, so Connect must refuse before it reads a six-byte
// address from it.
TEST(AvrcpCodecUninitialised, ParseFrameNeedsTheContext) {
    const uint8_t bytes[] = {0x00, 0x48, 0x7C};
    ZB_AVRCP_FRAME f{};
    EXPECT_EQ(ZB_AVRCP_ParseFrame(&f, bytes, 3), ZB_STATUS_INVALID_STATE);
    EXPECT_EQ(ZB_AVRCP_Connect(bytes, nullptr, 0), ZB_STATUS_INVALID_STATE);
}

// The encoder is given no buffer size, so the buffer must hold the full 512 operand bytes. A
// refused command has length 0 and comes back as an empty vector, which the tests below take as
// the sign of refusal.
std::vector<uint8_t> encode(const ZB_AVRCP_META_COMMAND& c, ZB_STATUS* status) {
    uint8_t out[512];
    const uint16_t n = ZB_AVRCP_EncodeMetaCommand(&c, out, status);
    return std::vector<uint8_t>(out, out + n);
}

// Each expected row starts with seven bytes: the three-byte company id, the PDU, a packet type of
// 0 and the parameter length, high byte first. For GetElementAttributes the length is 17: eight
// identifier bytes, one count byte and two ids of four bytes. No identifier is set in that
// command, and it is coded as eight zeros.
TEST(AvrcpMetaCommand, CommandsAreCodedAsTheProfileSays) {
    static const uint32_t kAttributes[] = {1, 7};
    static const uint16_t kCharsets[] = {0x006A};
    static const uint8_t kPairs[] = {2, 1, 3, 2};
    struct Case {
        const char* name;
        ZB_AVRCP_META_COMMAND command;
        std::vector<uint8_t> expected;
    };
    ZB_AVRCP_META_COMMAND caps{};
    caps.pdu = 0x10;
    caps.byte = 3;
    ZB_AVRCP_META_COMMAND notify{};
    notify.pdu = 0x31;
    notify.byte = 13;
    notify.interval = 0x01020304;
    ZB_AVRCP_META_COMMAND elements{};
    elements.pdu = 0x20;
    elements.count = 2;
    elements.attributes = kAttributes;
    ZB_AVRCP_META_COMMAND charset{};
    charset.pdu = 0x17;
    charset.count = 1;
    charset.charsets = kCharsets;
    ZB_AVRCP_META_COMMAND set{};
    set.pdu = 0x14;
    set.count = 2;
    set.bytes = kPairs;
    ZB_AVRCP_META_COMMAND status{};
    status.pdu = 0x30;
    const Case cases[] = {
        {"GetCapabilities", caps, {0x00, 0x19, 0x58, 0x10, 0, 0, 1, 3}},
        {"RegisterNotification", notify, {0x00, 0x19, 0x58, 0x31, 0, 0, 5, 13, 1, 2, 3, 4}},
        {"GetElementAttributes",
         elements,
         {0x00, 0x19, 0x58, 0x20, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 7}},
        {"InformDisplayableCharacterSet", charset, {0x00, 0x19, 0x58, 0x17, 0, 0, 3, 1, 0x00, 0x6A}},
        {"SetPlayerApplicationSettingValue", set, {0x00, 0x19, 0x58, 0x14, 0, 0, 5, 2, 2, 1, 3, 2}},
        {"GetPlayStatus", status, {0x00, 0x19, 0x58, 0x30, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a failure so that ZB_OK can only come from the encoder.
        ZB_STATUS s = ZB_FAIL;
        EXPECT_EQ(encode(c.command, &s), c.expected);
        EXPECT_EQ(s, ZB_OK);
    }
}

TEST(AvrcpMetaCommand, UnknownPdusAndCommandsThatDoNotFitAreRefused) {
    ZB_STATUS s = ZB_OK;
    ZB_AVRCP_META_COMMAND unknown{};
    unknown.pdu = 0x77;
    EXPECT_TRUE(encode(unknown, &s).empty());
    EXPECT_EQ(s, ZB_STATUS_NOT_IMPLEMENTED);
    // 253 pairs would not fit 512 operand bytes; 252 are the limit.
    static uint8_t pairs[2 * 255];
    ZB_AVRCP_META_COMMAND set{};
    set.pdu = 0x14;
    set.bytes = pairs;
    set.count = 253;
    EXPECT_TRUE(encode(set, &s).empty());
    EXPECT_EQ(s, ZB_STATUS_INVALID_PARAMETERS);
    set.count = 252;
    // Seven header bytes, one count byte and 252 pairs of two bytes make exactly 512; one more
    // pair would make 514.
    EXPECT_EQ(encode(set, &s).size(), 7u + 1 + 504);
    // 125 attribute ids of 4 bytes do not fit after the identifier.
    static uint32_t ids[255];
    ZB_AVRCP_META_COMMAND elements{};
    elements.pdu = 0x20;
    elements.attributes = ids;
    elements.count = 125;
    EXPECT_TRUE(encode(elements, &s).empty());
    EXPECT_EQ(s, ZB_STATUS_INVALID_PARAMETERS);
    elements.count = 124;
    // Seven header bytes, eight for the identifier, one for the count and 124 * 4 for the ids make
    // exactly 512; 125 ids would need 516.
    EXPECT_EQ(encode(elements, &s).size(), 512u);
}

// A response frame of the given operands.
struct Response {
    std::vector<uint8_t> operands;
    // The frame points into this object's vector and owns nothing. The Response must outlive the
    // frame and its operands must not change meanwhile, which is why the tests keep each one in a
    // named variable.
    ZB_AVRCP_FRAME frame() const {
        return {ZB_AVRCP_RSP_STABLE, 9, 0, 0, operands.data(), uint16_t(operands.size())};
    }
};

// The length field is computed from params, so it is right for any list that fits 16 bits: 617
// bytes are written as 0x02, 0x69. A test of bad lengths has to falsify a count inside params
// instead.
Response meta(uint8_t pdu, uint8_t packetType, std::vector<uint8_t> params) {
    Response r{{0x00, 0x19, 0x58, pdu, packetType, uint8_t(params.size() >> 8), uint8_t(params.size())}};
    r.operands.insert(r.operands.end(), params.begin(), params.end());
    return r;
}

// One result and one area serve all the decodes, so each response is checked before the next is
// decoded. The area is aligned to 8 because records with pointers are laid in it; its last byte,
// index 512, is the flag for cut text.
TEST(AvrcpUnmarshal, ResponsesAreDecodedIntoTheArea) {
    alignas(8) uint8_t area[513];
    ZB_AVRCP_META_RESPONSE r{};
    uint8_t pdu = 0;

    const Response events = meta(0x10, 0, {3, 2, 1, 13});
    ZB_AVRCP_FRAME f = events.frame();
    ASSERT_EQ(ZB_AVRCP_UnmarshalMetaResponse(&f, &pdu, &r, area), ZB_OK);
    EXPECT_EQ(pdu, 0x10);
    EXPECT_EQ(r.u.capabilities.count, 2);
    // The element type of the list depends on the capability asked for: bytes for events (3),
    // 32-bit numbers for companies (2).
    EXPECT_EQ(static_cast<const uint8_t*>(r.u.capabilities.list)[1], 13);

    const Response companies = meta(0x10, 0, {2, 1, 0x00, 0x19, 0x58});
    f = companies.frame();
    ASSERT_EQ(ZB_AVRCP_UnmarshalMetaResponse(&f, &pdu, &r, area), ZB_OK);
    EXPECT_EQ(static_cast<const uint32_t*>(r.u.capabilities.list)[0], 0x001958u);

    const Response volume = meta(0x31, 0, {13, 0xC5});
    f = volume.frame();
    ASSERT_EQ(ZB_AVRCP_UnmarshalMetaResponse(&f, &pdu, &r, area), ZB_OK);
    EXPECT_EQ(r.u.event->id, 13);
    // 0xC5 has the top bit set; masking with 0x7F leaves 0x45.
    EXPECT_EQ(r.u.event->value.byte, 0x45) << "bits 6..0";

    const Response play = meta(0x30, 0, {0, 0, 0x27, 0x10, 0, 0, 0, 5, 1});
    f = play.frame();
    ASSERT_EQ(ZB_AVRCP_UnmarshalMetaResponse(&f, &pdu, &r, area), ZB_OK);
    EXPECT_EQ(r.u.playStatus.length, 10000u);
    EXPECT_EQ(r.u.playStatus.position, 5u);
    EXPECT_EQ(r.u.playStatus.status, 1);

    const Response title = meta(0x20, 0, {1, 0, 0, 0, 1, 0, 0x6A, 0, 3, 'a', 'b', 'c'});
    f = title.frame();
    ASSERT_EQ(ZB_AVRCP_UnmarshalMetaResponse(&f, &pdu, &r, area), ZB_OK);
    ASSERT_EQ(r.u.attributes.count, 1);
    EXPECT_EQ(r.u.attributes.entries[0].id, 1u);
    EXPECT_EQ(r.u.attributes.entries[0].charset, 0x6A);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.u.attributes.entries[0].value), 3), "abc");
    EXPECT_EQ(area[512], 0);
}

TEST(AvrcpUnmarshal, BadResponsesAreRefused) {
    alignas(8) uint8_t area[513];
    ZB_AVRCP_META_RESPONSE r{};
    uint8_t pdu = 0;
    // All rows but the first use meta(), so their outer length is correct and the refusal must
    // come from the contents. The first is written by hand because meta() cannot make fewer than
    // seven operands.
    struct Case {
        const char* name;
        Response response;
        ZB_STATUS status;
    } cases[] = {
        {"fewer than 5 operands", {{0x00, 0x19, 0x58, 0x10}}, ZB_STATUS_PARSE_ERROR},
        {"a start packet is not reassembled", meta(0x20, 1, {1}), ZB_STATUS_INVALID_PACKET},
        {"a list longer than the frame", meta(0x11, 0, {5, 1, 2}), ZB_STATUS_PARSE_ERROR},
        {"a text longer than the frame", meta(0x20, 0, {1, 0, 0, 0, 1, 0, 0x6A, 0, 9, 'a'}), ZB_STATUS_PARSE_ERROR},
        {"another capability", meta(0x10, 0, {4, 0}), ZB_STATUS_INVALID_PARAMETERS},
        {"an event the decoder does not know", meta(0x31, 0, {9}), ZB_STATUS_INVALID_PARAMETERS},
        {"a missing volume", meta(0x50, 0, {}), ZB_STATUS_PARSE_ERROR},
        {"another PDU", meta(0x77, 0, {}), ZB_STATUS_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZB_AVRCP_FRAME f = c.response.frame();
        EXPECT_EQ(ZB_AVRCP_UnmarshalMetaResponse(&f, &pdu, &r, area), c.status);
    }
}

TEST(AvrcpUnmarshal, TextsThatOverflowTheAreaAreCutAndFlagged) {
    // Two entries of 300 bytes: the second is cut to what is left.
    std::vector<uint8_t> params = {2};
    for (int e = 0; e < 2; ++e) {
        // Four bytes of id, two of charset and two of text length, where 0x012C is 300. The fill
        // is 'x' for the first entry and 'y' for the second, so that mixed-up texts would show.
        const std::vector<uint8_t> header = {0, 0, 0, uint8_t(e + 1), 0, 0x6A, 0x01, 0x2C};
        params.insert(params.end(), header.begin(), header.end());
        params.insert(params.end(), 300, uint8_t('x' + e));
    }
    const Response big = meta(0x20, 0, params);
    alignas(8) uint8_t area[513];
    ZB_AVRCP_META_RESPONSE r{};
    uint8_t pdu = 0;
    ZB_AVRCP_FRAME f = big.frame();
    ASSERT_EQ(ZB_AVRCP_UnmarshalMetaResponse(&f, &pdu, &r, area), ZB_OK);
    EXPECT_EQ(area[512], 1);
    ASSERT_EQ(r.u.attributes.count, 2);
    EXPECT_EQ(r.u.attributes.entries[0].length, 300);
    const uint16_t records = 2 * sizeof(ZB_AVRCP_ELEMENT_ATTRIBUTE);
    // The records lie at the start of the area and the first text keeps its full 300 bytes, so the
    // second gets the rest of the 512. With records of 24 bytes, for example, that would be 512 -
    // 300 - 48 = 164 bytes, starting right after the records.
    EXPECT_EQ(r.u.attributes.entries[1].length, 512 - 300 - records);
    EXPECT_EQ(r.u.attributes.entries[1].value, area + records);
    EXPECT_EQ(r.u.attributes.entries[0].value[0], 'x');
    EXPECT_EQ(r.u.attributes.entries[1].value[0], 'y');
}

} // namespace
