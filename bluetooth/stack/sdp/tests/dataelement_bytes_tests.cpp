// SDP data elements against their wire bytes. The Core Specification shows
// the descriptor layout (5-bit type, 3-bit size index) but no byte dumps of
// single elements, so the expected bytes are built by hand from that layout
// and from the Assigned Numbers of the attributes used (Serial Port 0x1101,
// L2CAP 0x0100, RFCOMM 0x0003, the Base UUID).
#include "bluetooth/stack/sdp/zb_dataelement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bluetooth/stack/runtime/runtime.h"
#include "bluetooth/stack/sdp/tests/sdp_test_support.h"
#include "bluetooth/stack/support/support.h"

using namespace sdp_test;

namespace {

// Every type and size index a peer may send, in the form our marshaller
// writes it too: the decoded node, then the same bytes back.
TEST(DataElementBytes, EveryWireFormDecodesAndReencodesToTheSameBytes) {
    struct Case {
        const char* name;
        Bytes wire;
        uint8_t type;
        uint16_t size;    // as the node holds it
        uint32_t inPlace; // value of 1-, 2- and 4-byte scalars
        Bytes payload;    // words/bytes of wide scalars, text and URL payloads
    } cases[] = {
        {"nil", {0x00}, ZB_DATAELEM_NULL, 0, 0, {}},
        {"uint8", {0x08, 0xA5}, ZB_DATAELEM_UINT, 1, 0xA5, {}},
        {"uint16", {0x09, 0x12, 0x34}, ZB_DATAELEM_UINT, 2, 0x1234, {}},
        {"uint32", {0x0A, 0x89, 0xAB, 0xCD, 0xEF}, ZB_DATAELEM_UINT, 4, 0x89ABCDEF, {}},
        {"uint64", {0x0B, 1, 2, 3, 4, 5, 6, 7, 8}, ZB_DATAELEM_UINT, 8, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"uint128",
         {0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F},
         ZB_DATAELEM_UINT, 16, 0,
         {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F}},
        {"sint8 -1", {0x10, 0xFF}, ZB_DATAELEM_SINT, 1, 0xFF, {}},
        {"sint16 -2", {0x11, 0xFF, 0xFE}, ZB_DATAELEM_SINT, 2, 0xFFFE, {}},
        {"sint32 min", {0x12, 0x80, 0x00, 0x00, 0x00}, ZB_DATAELEM_SINT, 4, 0x80000000u, {}},
        {"sint64", {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x85}, ZB_DATAELEM_SINT, 8, 0,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x85}},
        {"uuid16 serial port", {0x19, 0x11, 0x01}, ZB_DATAELEM_UUID, 2, 0x1101, {}},
        {"uuid32", {0x1A, 0x12, 0x34, 0x56, 0x78}, ZB_DATAELEM_UUID, 4, 0x12345678, {}},
        {"true", {0x28, 0x01}, ZB_DATAELEM_BOOL, 1, 1, {}},
        {"false", {0x28, 0x00}, ZB_DATAELEM_BOOL, 1, 0, {}},
        {"text 8-bit length", {0x25, 0x03, 'C', 'O', 'M'}, ZB_DATAELEM_TEXT, 3, 0, {'C', 'O', 'M'}},
        {"empty text", {0x25, 0x00}, ZB_DATAELEM_TEXT, 0, 0, {}},
        {"url", {0x45, 0x04, 'h', 't', 't', 'p'}, ZB_DATAELEM_URL, 4, 0, {'h', 't', 't', 'p'}},
        {"empty alternative", {0x3D, 0x00}, ZB_DATAELEM_ALT, 0, 0, {}},
        {"alternative of two", {0x3D, 0x04, 0x08, 0x01, 0x28, 0x00}, ZB_DATAELEM_ALT, 2, 0, {}},
        {"sequence of a sequence", {0x35, 0x04, 0x35, 0x02, 0x08, 0x09}, ZB_DATAELEM_SEQ, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZB_DataElement e{};
        ASSERT_EQ(Unmarshal(c.wire, &e), ZB_OK);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.size, c.size);
        const bool scalar = c.type == ZB_DATAELEM_UINT || c.type == ZB_DATAELEM_SINT ||
                            c.type == ZB_DATAELEM_UUID || c.type == ZB_DATAELEM_BOOL;
        if (scalar && c.size <= 4) {
            EXPECT_EQ(e.value.u32, c.inPlace);
        } else if (scalar) {
            // Wide integers are host-order words, most significant first.
            ASSERT_EQ(c.payload.size(), c.size);
            for (size_t w = 0; w < c.size / 4u; ++w) {
                const uint32_t expect = uint32_t(c.payload[4 * w] << 24 | c.payload[4 * w + 1] << 16 |
                                                 c.payload[4 * w + 2] << 8 | c.payload[4 * w + 3]);
                EXPECT_EQ(e.value.words[w], expect) << "word " << w;
            }
        } else if (c.type == ZB_DATAELEM_TEXT || c.type == ZB_DATAELEM_URL) {
            EXPECT_EQ(Bytes(e.value.bytes, e.value.bytes + e.size), c.payload);
        }
        EXPECT_EQ(ZB_DataElement_MarshalledSize(&e), c.wire.size());
        EXPECT_EQ(Marshal(e), c.wire);
        ZB_DataElement_Free(&e);
    }
}

// The 128-bit form of Serial Port (Base UUID 00000000-0000-1000-8000-
// 00805F9B34FB with 0x1101 in its first 32 bits) and its node layout.
TEST(DataElementBytes, Uuid128KeepsTransmissionOrder) {
    const Bytes wire = {0x1C, 0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                        0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    ZB_DataElement e{};
    ASSERT_EQ(Unmarshal(wire, &e), ZB_OK);
    ASSERT_EQ(e.type, ZB_DATAELEM_UUID);
    ASSERT_EQ(e.size, 16);
    uint32_t first = 0;
    std::memcpy(&first, e.value.bytes, 4);
    EXPECT_EQ(first, 0x00001101u);
    EXPECT_EQ(Bytes(e.value.bytes + 4, e.value.bytes + 16), Bytes(wire.begin() + 5, wire.end()));
    // Same service as the 16-bit form.
    const ZB_DataElement shortForm = Uuid16(0x1101);
    EXPECT_TRUE(ZB_DataElement_UuidEqual(&e, &shortForm));
    EXPECT_EQ(Marshal(e), wire);
    ZB_DataElement_Free(&e);
}

// Real attribute values: ServiceClassIDList of a serial port and the
// ProtocolDescriptorList of RFCOMM server channel 5 (L2CAP, then RFCOMM
// with its channel as uint8).
TEST(DataElementBytes, AttributeValuesBuiltAndParsed) {
    const Bytes classList = {0x35, 0x03, 0x19, 0x11, 0x01};
    const Bytes protocolList = {0x35, 0x0C, 0x35, 0x03, 0x19, 0x01, 0x00, 0x35,
                                0x05, 0x19, 0x00, 0x03, 0x08, 0x05};

    ZB_DataElement serial = Uuid16(0x1101);
    ZB_DataElement classSeq = Seq(&serial, 1);
    EXPECT_EQ(Marshal(classSeq), classList);

    ZB_DataElement l2cap[1] = {Uuid16(0x0100)};
    ZB_DataElement rfcomm[2] = {Uuid16(0x0003), Uint(1, 5)};
    ZB_DataElement layers[2] = {Seq(l2cap, 1), Seq(rfcomm, 2)};
    ZB_DataElement protocols = Seq(layers, 2);
    EXPECT_EQ(ZB_DataElement_MarshalledSize(&protocols), protocolList.size());
    EXPECT_EQ(Marshal(protocols), protocolList);

    ZB_DataElement back{};
    ASSERT_EQ(Unmarshal(protocolList, &back), ZB_OK);
    ASSERT_EQ(back.type, ZB_DATAELEM_SEQ);
    ASSERT_EQ(back.size, 2);
    const ZB_DataElement* kids = back.value.elements;
    EXPECT_EQ(kids[2].type, ZB_DATAELEM_LIST_END);
    EXPECT_EQ(kids[2].size, 12); // the list's payload bytes
    ASSERT_EQ(kids[0].size, 1);
    EXPECT_EQ(kids[0].value.elements[0].value.u32, 0x0100u);
    ASSERT_EQ(kids[1].size, 2);
    EXPECT_EQ(kids[1].value.elements[0].value.u32, 0x0003u);
    EXPECT_EQ(kids[1].value.elements[1].type, ZB_DATAELEM_UINT);
    EXPECT_EQ(kids[1].value.elements[1].value.u32, 5u);
    EXPECT_EQ(Marshal(back), protocolList);
    ZB_DataElement_Free(&back);
}

// Length fields: a payload up to 255 takes the 8-bit field, above it the
// 16-bit one; the 16- and 32-bit fields are read whatever their value.
TEST(DataElementBytes, LengthFieldWidths) {
    const std::string t300(300, 'x');
    ZB_DataElement text = Text(t300);
    Bytes wire = Marshal(text);
    ASSERT_EQ(wire.size(), 303u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 3), (Bytes{0x26, 0x01, 0x2C}));

    // 100 uint8 elements: 200 payload bytes, 8-bit field; 150: 300, 16-bit.
    struct Case {
        uint16_t count;
        Bytes header;
    } lists[] = {{100, {0x35, 200}}, {150, {0x36, 0x01, 0x2C}}};
    for (const Case& c : lists) {
        SCOPED_TRACE(c.count);
        std::vector<ZB_DataElement> kids(c.count, Uint(1, 0x7E));
        ZB_DataElement seq = Seq(kids.data(), c.count);
        Bytes out = Marshal(seq);
        ASSERT_EQ(out.size(), c.header.size() + 2u * c.count);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.header.size()), c.header);
        EXPECT_EQ(out[c.header.size()], 0x08);
    }

    // Wider fields than needed, as a peer may send them.
    struct Wide {
        const char* name;
        Bytes wire;
        uint8_t type;
        uint16_t size;
    } wide[] = {
        {"text, 16-bit field", {0x26, 0x00, 0x02, 'o', 'k'}, ZB_DATAELEM_TEXT, 2},
        {"text, 32-bit field", {0x27, 0x00, 0x00, 0x00, 0x02, 'o', 'k'}, ZB_DATAELEM_TEXT, 2},
        {"url, 16-bit field", {0x46, 0x00, 0x01, '/'}, ZB_DATAELEM_URL, 1},
        {"seq, 16-bit field", {0x36, 0x00, 0x03, 0x19, 0x11, 0x01}, ZB_DATAELEM_SEQ, 1},
        {"seq, 32-bit field", {0x37, 0x00, 0x00, 0x00, 0x02, 0x08, 0x01}, ZB_DATAELEM_SEQ, 1},
        {"alt, 16-bit field", {0x3E, 0x00, 0x02, 0x28, 0x01}, ZB_DATAELEM_ALT, 1},
        {"alt, 32-bit field", {0x3F, 0x00, 0x00, 0x00, 0x01, 0x00}, ZB_DATAELEM_ALT, 1},
    };
    for (const Wide& c : wide) {
        SCOPED_TRACE(c.name);
        ZB_DataElement e{};
        ASSERT_EQ(Unmarshal(c.wire, &e), ZB_OK);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.size, c.size);
        ZB_DataElement_Free(&e);
    }
}

// Descriptors whose size index does not fit their type.
TEST(DataElementBytes, SizeIndexNotAllowedForTheType) {
    struct Case {
        const char* name;
        Bytes wire;
    } cases[] = {
        {"uint with index 5", {0x0D, 0x00}},
        {"sint with index 7", {0x17, 0x00, 0x00, 0x00, 0x00}},
        {"uuid with index 0", {0x18, 0x00}},
        {"bool with index 5", {0x2D, 0x00}},
        {"text with index 0", {0x20, 0x41}},
        {"seq with index 2", {0x32, 0x00, 0x00, 0x00, 0x00}},
        {"alt with index 4", {0x3C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"url with index 1", {0x41, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZB_DataElement e{};
        EXPECT_EQ(Unmarshal(c.wire, &e), ZB_SDP_CORRUPT_DATA_ELEMENT);
        EXPECT_EQ(e.type, ZB_DATAELEM_NULL);
    }
}

// The three sizes of one UUID name the same service when the long forms
// are the short value on the Base UUID; any other 128-bit value does not.
TEST(DataElementBytes, UuidFormsCompareThroughTheBaseUuid) {
    const Bytes tail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    auto long128 = [&](std::initializer_list<uint8_t> first, uint8_t last) {
        Bytes b = {0x1C};
        b.insert(b.end(), first);
        b.insert(b.end(), tail.begin(), tail.end());
        b.back() = last;
        return b;
    };
    struct Form {
        const char* name;
        Bytes wire;
        uint32_t shortValue; // UuidToShort
    } forms[] = {
        {"16-bit 0x1101", {0x19, 0x11, 0x01}, 0x1101},
        {"32-bit 0x00001101", {0x1A, 0x00, 0x00, 0x11, 0x01}, 0x1101},
        {"128-bit 0x1101 on the base", long128({0x00, 0x00, 0x11, 0x01}, 0xFB), 0x1101},
        {"32-bit 0x00011101", {0x1A, 0x00, 0x01, 0x11, 0x01}, 0x00011101},
        {"128-bit 0x00011101 on the base", long128({0x00, 0x01, 0x11, 0x01}, 0xFB), 0x00011101},
        {"128-bit off the base", long128({0x00, 0x00, 0x11, 0x01}, 0xFC), 0},
    };
    const int group[] = {0, 0, 0, 1, 1, 2};
    std::vector<ZB_DataElement> e(6);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(Unmarshal(forms[i].wire, &e[i]), ZB_OK) << forms[i].name;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ZB_DataElement_UuidToShort(&e[i]), forms[i].shortValue) << forms[i].name;
        for (int j = 0; j < 6; ++j)
            EXPECT_EQ(ZB_DataElement_UuidEqual(&e[i], &e[j]), group[i] == group[j])
                << forms[i].name << " vs " << forms[j].name;
    }
    for (ZB_DataElement& x : e) ZB_DataElement_Free(&x);
}

} // namespace
