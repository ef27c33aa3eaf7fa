#include "bluetooth/stack/sdp/zb_dataelement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/devmgr/devmgr.h"
#include "bluetooth/stack/sdp/tests/sdp_test_support.h"
#include "bluetooth/stack/support/support.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

using namespace sdp_test;

namespace {

// A record-like tree that exercises every piece kind the marshaller cuts:
// lists, in-place scalars, a wide integer, a 128-bit UUID, text, TEXT16.
struct RichTree {
    ZB_UUID128 uuid{0x00001101, {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
    uint32_t wide[2] = {0x01020304, 0x05060708};
    uint16_t units[3] = {0x0041, 0x00E9, 0x4E2D};
    std::string name = "Serial Port over a long enough name";
    ZB_DataElement inner[3];
    ZB_DataElement outer[6];
    ZB_DataElement root;

    RichTree() {
        inner[0] = Uuid16(0x0100);
        inner[1] = Uint(1, 3);
        inner[2].type = ZB_DATAELEM_UUID;
        inner[2].size = 16;
        inner[2].value.bytes = reinterpret_cast<const uint8_t*>(&uuid);
        outer[0] = Seq(inner, 3);
        outer[1] = Text(name);
        outer[2].type = ZB_DATAELEM_UINT;
        outer[2].size = 8;
        outer[2].value.words = wide;
        outer[3].type = ZB_DATAELEM_TEXT16;
        outer[3].size = 3;
        outer[3].value.units = units;
        outer[4].type = ZB_DATAELEM_BOOL;
        outer[4].size = 1;
        outer[4].value.u32 = 1;
        outer[5] = ZB_DataElement{}; // NULL
        root = Seq(outer, 6);
    }
};

TEST(DataElementEncoding, SizesAndBytesOfScalarsAndHeaders) {
    std::string t255(255, 'a'), t256(256, 'b');
    ZB_DataElement empty = Seq(nullptr, 0);
    struct Case {
        const char* name;
        ZB_DataElement e;
        Bytes prefix; // leading bytes of the encoding
        uint16_t size;
    } cases[] = {
        {"uuid32 below 0x10000 goes short", Uuid32(0x1101), {0x19, 0x11, 0x01}, 3},
        {"uuid32 above keeps 4 bytes", Uuid32(0x11101), {0x1A, 0x00, 0x01, 0x11, 0x01}, 5},
        {"uint16", Uint(2, 0xBEEF), {0x09, 0xBE, 0xEF}, 3},
        {"text 255 has 2-byte header", Text(t255), {0x25, 0xFF, 'a'}, 257},
        {"text 256 has 3-byte header", Text(t256), {0x26, 0x01, 0x00, 'b'}, 259},
        {"empty seq", empty, {0x35, 0x00}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZB_DataElement_MarshalledSize(&c.e), c.size);
        Bytes out = Marshal(c.e);
        ASSERT_EQ(out.size(), c.size);
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), out.begin()));
    }
}

TEST(DataElementEncoding, RoundTripKeepsEveryValue) {
    RichTree t;
    Bytes wire = Marshal(t.root);
    ASSERT_EQ(wire.size(), ZB_DataElement_MarshalledSize(&t.root));
    // TEXT16 is an extension a peer may not send; drop it for the round trip.
    t.root.size = 3;
    wire = Marshal(t.root);
    ZB_DataElement back{};
    ASSERT_EQ(Unmarshal(wire, &back), ZB_OK);
    ASSERT_EQ(back.type, ZB_DATAELEM_SEQ);
    ASSERT_EQ(back.size, 3);
    const ZB_DataElement* kids = back.value.elements;
    EXPECT_EQ(kids[3].type, ZB_DATAELEM_LIST_END);
    EXPECT_EQ(kids[3].value.target, &back);
    ASSERT_EQ(kids[0].size, 3);
    EXPECT_TRUE(ZB_DataElement_UuidEqual(&kids[0].value.elements[0], &t.inner[0]));
    EXPECT_EQ(std::memcmp(kids[0].value.elements[2].value.bytes, &t.uuid, 16), 0);
    EXPECT_TRUE(ZB_DataElement_UuidEqual(&kids[0].value.elements[2], &t.inner[2]));
    EXPECT_EQ(std::string(kids[1].value.text, kids[1].size), t.name);
    EXPECT_EQ(kids[1].value.bytes[kids[1].size], 0); // two zero bytes after text
    EXPECT_EQ(kids[2].value.words[0], 0x01020304u);
    EXPECT_EQ(kids[2].value.words[1], 0x05060708u);
    EXPECT_EQ(Marshal(back), wire);
    ZB_DataElement_Free(&back);
    EXPECT_EQ(back.type, ZB_DATAELEM_NULL);
}

TEST(DataElementEncoding, EmptySequenceReadsAsSeqWithoutArray) {
    ZB_DataElement e{};
    ASSERT_EQ(Unmarshal({0x35, 0x00}, &e), ZB_OK);
    EXPECT_EQ(e.type, ZB_DATAELEM_SEQ);
    EXPECT_EQ(e.size, 0);
    EXPECT_EQ(e.value.elements, nullptr);
    ZB_DataElement_Free(&e);
}

TEST(DataElementEncoding, MalformedPeerBytesAreRefusedWholly) {
    struct Case {
        const char* name;
        Bytes wire;
    } cases[] = {
        {"seq length one longer than children", {0x35, 0x04, 0x09, 0x00, 0x01}},
        {"seq length shorter than a child", {0x35, 0x02, 0x09, 0x00, 0x01}},
        {"reserved extension code 17", {0x88, 0x00}},
        {"reserved code 9", {0x48, 0x00}},
        {"descriptor above 0xA7", {0xA8, 0x00}},
        {"uuid size index 3", {0x1B, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"bool size index 1", {0x29, 0x00, 0x01}},
        {"null with a size index", {0x01}},
        {"text running past the end", {0x25, 0x10, 'a', 'b'}},
        {"uint32 cut short", {0x0A, 0x00, 0x01}},
        {"nothing at all", {}},
        {"nested list error frees outer", {0x35, 0x07, 0x09, 0x00, 0x01, 0x35, 0x02, 0x88, 0x00}},
        {"4-byte length field beyond data", {0x37, 0x00, 0x00, 0x00, 0x09, 0x08, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZB_DataElement e{};
        EXPECT_EQ(Unmarshal(c.wire, &e), ZB_SDP_CORRUPT_DATA_ELEMENT);
        EXPECT_EQ(e.type, ZB_DATAELEM_NULL);
        EXPECT_EQ(e.value.ptr, nullptr);
    }
}

TEST(DataElementEncoding, FourByteLengthFieldIsReadWhole) {
    // A 4-byte length that fits 16 bits reads; 0x00010002 is refused, not
    // cut to a 2-byte payload.
    ZB_DataElement e{};
    ASSERT_EQ(Unmarshal({0x27, 0x00, 0x00, 0x00, 0x02, 'h', 'i'}, &e), ZB_OK);
    EXPECT_EQ(e.size, 2);
    ZB_DataElement_Free(&e);
    ZB_DataElement f{};
    EXPECT_EQ(Unmarshal({0x27, 0x00, 0x01, 0x00, 0x02, 'h', 'i'}, &f), ZB_SDP_CORRUPT_DATA_ELEMENT);
    ZB_DataElement_Free(&f);
}

// Resuming after every possible part size gives exactly the single-shot
// encoding, including cuts inside the 128-bit UUID's trailing bytes.
TEST(DataElementContinuation, PartsConcatenateToTheWholeEncoding) {
    RichTree t;
    Bytes whole = Marshal(t.root);
    for (uint16_t part = 5; part <= whole.size() + 1; ++part) {
        SCOPED_TRACE(part);
        EXPECT_EQ(MarshalInParts(t.root, part), whole);
    }
}

TEST(DataElementContinuation, StopsAtLastWholePieceAndReportsSkip) {
    RichTree t;
    Bytes buf(10);
    ZB_ByteStream bs{};
    ByteStream_Init(bs, buf.data(), 10);
    ByteStream_Open(bs, BYTESTREAM_WRITE);
    uint16_t skip = 0;
    EXPECT_FALSE(ZB_DataElement_MarshalContinue(&bs, &skip, &t.root));
    EXPECT_EQ(skip, 0);
    // seq hdr 2 + seq hdr 2 + uuid16 3 + uint8 2 = 9; the 128-bit UUID's
    // lone descriptor fits as the 10th byte.
    EXPECT_EQ(ByteStream_GetPos(bs), 10);
    // A skip that covers the whole element writes nothing and hands back
    // the rest of the skip.
    Bytes big(64);
    ZB_ByteStream bs2{};
    ByteStream_Init(bs2, big.data(), 64);
    ByteStream_Open(bs2, BYTESTREAM_WRITE);
    ZB_DataElement u = Uint(2, 7);
    skip = 5;
    EXPECT_TRUE(ZB_DataElement_MarshalContinue(&bs2, &skip, &u));
    EXPECT_EQ(skip, 2);
    EXPECT_EQ(ByteStream_GetPos(bs2), 0);
}

TEST(DataElementHeaders, PeekAndSequenceHeader) {
    Bytes seq = {0x36, 0x01, 0x00};
    seq.resize(3 + 256, 0x00);
    ZB_ByteStream bs{};
    ByteStream_Init(bs, seq.data(), static_cast<uint16_t>(seq.size()));
    ByteStream_Open(bs, BYTESTREAM_READ);
    uint8_t type = 0;
    uint16_t total = 0;
    ASSERT_EQ(ZB_DataElement_PeekHeader(&bs, &type, &total), ZB_OK);
    EXPECT_EQ(type, ZB_DATAELEM_SEQ);
    EXPECT_EQ(total, 259);
    EXPECT_EQ(ByteStream_GetPos(bs), 0);
    uint8_t headerLength = 0;
    uint32_t payload = 0;
    ASSERT_EQ(ZB_DataElement_ReadSequenceHeader(&bs, &headerLength, &payload), ZB_OK);
    EXPECT_EQ(headerLength, 3);
    EXPECT_EQ(payload, 256u);
    EXPECT_EQ(ByteStream_GetPos(bs), 3);

    struct Case {
        Bytes wire;
        ZB_STATUS peek;
        ZB_STATUS seqHeader;
    } cases[] = {
        {{0x36, 0x01}, ZB_SDP_DATA_ELEMENT_TRUNCATED, ZB_SDP_DATA_ELEMENT_TRUNCATED},
        {{0x37, 0x00, 0x01, 0x00, 0x00}, ZB_SDP_CORRUPT_DATA_ELEMENT, ZB_OK},
        {{0x09, 0x00, 0x01}, ZB_OK, ZB_SDP_CORRUPT_DATA_ELEMENT},
        {{0x30, 0x00}, ZB_OK, ZB_SDP_CORRUPT_DATA_ELEMENT},
        {{0x07}, ZB_OK, ZB_SDP_CORRUPT_DATA_ELEMENT}, // low descriptor: no length field to read
    };
    for (auto& c : cases) {
        ZB_ByteStream s{};
        ByteStream_Init(s, c.wire.data(), static_cast<uint16_t>(c.wire.size()));
        ByteStream_Open(s, BYTESTREAM_READ);
        EXPECT_EQ(ZB_DataElement_PeekHeader(&s, &type, &total), c.peek);
        EXPECT_EQ(ZB_DataElement_ReadSequenceHeader(&s, &headerLength, &payload), c.seqHeader);
    }
}

TEST(DataElementDump, XmlAndLines) {
    ZB_DataElement kids[3] = {Uuid16(0x0100), Uint(2, 0x1F), ZB_DataElement{}};
    kids[2].type = ZB_DATAELEM_BOOL;
    kids[2].size = 1;
    ZB_DataElement seq = Seq(kids, 3);
    std::string xml = DumpXml(seq);
    EXPECT_NE(xml.find("<seq>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("    <uint16>0x001F</uint16>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("    <false/>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find(">0x0100</uuid16>\n"), std::string::npos) << xml;
    EXPECT_EQ(xml.substr(xml.size() - 7), "</seq>\n");

    ZB_UUID128 u{0x12345678, {0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
    ZB_DataElement big{};
    big.type = ZB_DATAELEM_UUID;
    big.size = 16;
    big.value.bytes = reinterpret_cast<const uint8_t*>(&u);
    EXPECT_EQ(DumpXml(big), "<uuid128>0x12345678,9ABC,DEF0,1122,334455667788</uuid128>\n");

    ZB_DataElement bad{};
    bad.type = 12;
    EXPECT_EQ(DumpXml(bad), "!!!Corrupt Data Element!!!");

    std::string lines = DumpLines(seq, 1);
    EXPECT_EQ(lines.substr(0, 6), "| seq ");
    EXPECT_NE(lines.find("|     uint16   0x001F\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("|     false\n"), std::string::npos) << lines;
}

TEST(DataElementDump, LogCarriesARecordLargerThanOneStackMessage) {
    // About 6 KiB of lines: more than the stack's message buffer holds.
    std::vector<std::string> names;
    for (int i = 0; i < 160; ++i) names.push_back("attribute text number " + std::to_string(i));
    std::vector<ZB_DataElement> kids;
    for (const std::string& n : names) kids.push_back(Text(n));
    ZB_DataElement seq = Seq(kids.data(), uint16_t(kids.size()));
    ASSERT_GT(DumpLines(seq, 5).size(), ZB_DBG_MESSAGE_BUFFER_SIZE);
    ZB_DataElement_Log(&seq, "big record caption");
    const std::string log = tessel::testing::readFile(tessel::log::logFilePath());
    const size_t caption = log.find("big record caption");
    ASSERT_NE(caption, std::string::npos);
    EXPECT_NE(log.find("attribute text number 0\n", caption), std::string::npos);
    EXPECT_NE(log.find("attribute text number 159\n", caption), std::string::npos);
}

TEST(DataElementDump, FormatterCaretUsesXmlDump) {
    ZB_DataElement u = Uint(1, 0xAB);
    ZB_Dbg_PrintMessage("el=%^", &u);
    EXPECT_STREQ(ZB_Dbg_MessageBuffer(), "el=<uint8>0xAB</uint8>\n");
    ZB_Dbg_PrintMessage("el=%^", static_cast<const ZB_DataElement*>(nullptr));
    EXPECT_STREQ(ZB_Dbg_MessageBuffer(), "el=(null)");
}

TEST(DataElementDutMode, FlagFollowsSetter) {
    EXPECT_FALSE(ZB_DEVMGR_IsDutMode());
    ZB_DEVMGR_SetDutMode(true);
    EXPECT_TRUE(ZB_DEVMGR_IsDutMode());
    ZB_DEVMGR_SetDutMode(false);
    EXPECT_FALSE(ZB_DEVMGR_IsDutMode());
}

} // namespace
