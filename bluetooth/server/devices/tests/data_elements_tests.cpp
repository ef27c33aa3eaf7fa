// The SDP data elements' stored form, copies, UUID comparison and release.
#include <gtest/gtest.h>

#include <functional>

#include "bluetooth/server/devices/data_elements.h"
#include "bluetooth/server/devices/tests/element_builders.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace kelp {
namespace {

using namespace kelp::testing;
using Bytes = std::vector<uint8_t>;

// Pairs an element built in memory with the bytes it must be stored as. The table built from these
// rows drives the round-trip, copy and release tests, so one new row is checked in all three. The
// other tests use hand-made bytes or elements for what a row cannot express: refused input, log
// lines, the layout in memory, UUID equality and the reuse of child arrays.
struct StoredCase {
    const char* name;
    // Runs the builder anew on each call, so a test can release its element without touching one
    // made for another test.
    std::function<ZB_DataElement()> make;
    Bytes stored;
};

// Every type's stored form, written by hand from the format: type, size
// (little-endian), value.
std::vector<StoredCase> storedCases() {
    // The size field does not always give the number of bytes that follow. Integers and UUIDs of
    // up to 4 bytes fill four value bytes whatever their size: uint8 5 has size 1 but is stored as
    // 05 00 00 00, seven bytes with the header. A boolean takes one byte. For a sequence or
    // alternative the size counts direct children, so the nested case says 2 although five
    // elements lie below it.
    return {
        {"nil", [] { return Nil(); }, {0x00, 0x00, 0x00}},
        {"uint8", [] { return UInt(5, 1); }, {0x01, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00}},
        {"uint16", [] { return UInt(0x1234, 2); }, {0x01, 0x02, 0x00, 0x34, 0x12, 0x00, 0x00}},
        {"uint32", [] { return UInt(0xA1B2C3D4, 4); }, {0x01, 0x04, 0x00, 0xD4, 0xC3, 0xB2, 0xA1}},
        {"uint64", [] { return Int64(ZB_DATAELEM_UINT, 0x0102030405060708ull); },
         {0x01, 0x08, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"uint128",
         [] { return Block(ZB_DATAELEM_UINT, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}); },
         {0x01, 0x10, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"sint8", [] { return Scalar(ZB_DATAELEM_SINT, 1, 0xFF); }, {0x02, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x00}},
        {"sint32", [] { return Scalar(ZB_DATAELEM_SINT, 4, 0xFFFFFFFE); }, {0x02, 0x04, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"sint64", [] { return Int64(ZB_DATAELEM_SINT, 0xFFFFFFFFFFFFFFFFull); },
         {0x02, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uuid16", [] { return Uuid(0x1101, 2); }, {0x03, 0x02, 0x00, 0x01, 0x11, 0x00, 0x00}},
        {"uuid32", [] { return Uuid(0x00011101, 4); }, {0x03, 0x04, 0x00, 0x01, 0x11, 0x01, 0x00}},
        {"uuid128", [] { return Uuid128(0x00001101, BaseUuidTail()); },
         {0x03, 0x10, 0x00, 0x01, 0x11, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34,
          0xFB}},
        {"text", [] { return Text("Hi!"); }, {0x04, 0x03, 0x00, 'H', 'i', '!'}},
        {"empty text", [] { return Text(""); }, {0x04, 0x00, 0x00}},
        {"bool true", [] { return Bool(1); }, {0x05, 0x01, 0x00, 0x01}},
        {"bool false", [] { return Bool(0); }, {0x05, 0x01, 0x00, 0x00}},
        {"url", [] { return Text("a.b", ZB_DATAELEM_URL); }, {0x08, 0x03, 0x00, 'a', '.', 'b'}},
        {"sequence", [] { return Seq({Uuid(0x1101)}); },
         {0x06, 0x01, 0x00, 0x03, 0x02, 0x00, 0x01, 0x11, 0x00, 0x00}},
        {"alternative", [] { return Alt({Bool(1), UInt(2, 1)}); },
         {0x07, 0x02, 0x00, 0x05, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00}},
        // A ProtocolDescriptorList: ((L2CAP), (RFCOMM, 5)), depth first.
        {"nested",
         [] { return Seq({Seq({Uuid(0x0100)}), Seq({Uuid(0x0003), UInt(5, 1)})}); },
         {0x06, 0x02, 0x00,                                 // outer sequence of two
          0x06, 0x01, 0x00, 0x03, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, // (L2CAP)
          0x06, 0x02, 0x00, 0x03, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, // (RFCOMM,
          0x01, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00}},                 //  5)
        {"three levels with text",
         [] { return Alt({Seq({Seq({Text("x")})}), Nil()}); },
         {0x07, 0x02, 0x00, 0x06, 0x01, 0x00, 0x06, 0x01, 0x00, 0x04, 0x01, 0x00, 'x', 0x00, 0x00, 0x00}},
    };
}

// Goes from element to bytes, from the same bytes back to an element, and to bytes again. Both
// directions are held against the handwritten bytes, so a mistake shared by the writer and the
// reader cannot cancel itself out.
TEST(DataElementStoredForm, EveryTypeWritesAndReadsBackItsHandBuiltBytes) {
    for (const StoredCase& c : storedCases()) {
        SCOPED_TRACE(c.name);
        Owned element(c.make());
        bool ok = false;
        EXPECT_EQ(Stored(element.e, &ok), c.stored);
        EXPECT_TRUE(ok);

        Owned back(Nil());
        uint16_t consumed = 0;
        ASSERT_TRUE(Extracted(c.stored, &back.e, &consumed));
        // The reader must use up the whole form, padding included: 7 bytes for a uint8. If it
        // stopped after the single significant byte, the next child of a sequence would be read
        // from the wrong place.
        EXPECT_EQ(consumed, c.stored.size());
        EXPECT_EQ(back.e.type, element.e.type);
        EXPECT_EQ(back.e.size, element.e.size);
        // Larger values are held through a pointer, which differs between two equal elements, so
        // the values are compared by writing the second one out.
        EXPECT_EQ(Stored(back.e), c.stored);
    }
}

TEST(DataElementStoredForm, ReadBackValuesAreTheHeldOnes) {
    Owned small(Nil());
    ASSERT_TRUE(Extracted({0x01, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00}, &small.e));
    EXPECT_EQ(small.e.size, 1);
    EXPECT_EQ(small.e.value.u32, 5u);

    // A stored boolean byte of 2 reads as 1.
    Owned flag(Nil());
    ASSERT_TRUE(Extracted({0x05, 0x01, 0x00, 0x02}, &flag.e));
    EXPECT_EQ(flag.e.value.u32, 1u);

    Owned wide(Nil());
    // In memory a 64-bit value is two 32-bit words with the high word first, while the stored
    // bytes run from the lowest byte up. 0x0102030405060708 is stored as 08 07 06 05 04 03 02 01
    // and held as 0x01020304, 0x05060708.
    ASSERT_TRUE(Extracted({0x01, 0x08, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, &wide.e));
    uint32_t words[2];
    std::memcpy(words, wide.e.value.ptr, 8);
    EXPECT_EQ(words[0], 0x01020304u);
    EXPECT_EQ(words[1], 0x05060708u);
}

// Writing and reading are not symmetrical here: an empty list yields its three header bytes with
// success, yet both the reader and the copy refuse it. A successful write therefore does not
// promise that the bytes can be read again.
TEST(DataElementStoredForm, AnEmptySequenceWritesItsHeaderButDoesNotReadBack) {
    for (uint8_t type : {ZB_DATAELEM_SEQ, ZB_DATAELEM_ALT}) {
        Owned empty(List({}, type));
        bool ok = false;
        EXPECT_EQ(Stored(empty.e, &ok), (Bytes{type, 0x00, 0x00}));
        EXPECT_TRUE(ok);
        Owned back(Nil());
        EXPECT_FALSE(Extracted({type, 0x00, 0x00}, &back.e));
        Owned copy(Nil());
        EXPECT_FALSE(BT_DataElement_Copy(&copy.e, &empty.e));
    }
}

TEST(DataElementStoredForm, ABadTypeInsideASequenceLogsOneLinePerLevel) {
    tessel::testing::FileMark log(tessel::log::logFilePath());
    // The logged position is the one after the bad child's header: 3 bytes of sequence header, 7
    // for the first integer and 3 for the type 9 header make 13.
    const Bytes bytes = {0x06, 0x03, 0x00,                                // sequence of three
                         0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,        // 1
                         0x09, 0x00, 0x00,                                // type 9
                         0x01, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00};       // 3
    Owned element(Nil());
    EXPECT_FALSE(Extracted(bytes, &element.e));
    EXPECT_EQ(element.e.type, ZB_DATAELEM_NULL) << "a failed read keeps nothing";
    const std::string text = log.text();
    EXPECT_NE(text.find("SDP data element extraction error with type 0x9, bytestream pos 13"), std::string::npos);
    const std::string seqLine = "SDP data element extraction error at SEQ";
    const size_t first = text.find(seqLine);
    ASSERT_NE(first, std::string::npos);
    // One sequence encloses the bad child, so a second search starting just past the first match
    // must find nothing.
    EXPECT_EQ(text.find(seqLine, first + 1), std::string::npos);
}

TEST(DataElementStoredForm, ShortOrDamagedBytesFailWithoutReadingPastThem) {
    const std::vector<Bytes> cases = {
        {},
        {0x03, 0x02},                                   // header cut
        {0x03, 0x02, 0x00, 0x01, 0x11},                 // value cut
        {0x04, 0x05, 0x00, 'a', 'b'},                   // text longer than the bytes
        {0x01, 0x10, 0x00, 1, 2, 3},                    // 128-bit integer cut
        {0x06, 0x02, 0x00, 0x05, 0x01, 0x00, 0x01},     // second child missing
        {0x06, 0xFF, 0xFF, 0x00, 0x00, 0x00},           // a count the bytes cannot hold
        {0x05, 0x01, 0x00},                             // boolean byte missing
    };
    for (const Bytes& bytes : cases) {
        Owned element(Nil());
        EXPECT_FALSE(Extracted(bytes, &element.e)) << ::testing::PrintToString(bytes);
    }
}

TEST(DataElementStoredForm, NestingDeeperThanTheLimitIsRefused) {
    // Wraps a nil in the given number of one-child sequences; a depth of 2 gives 06 01 00 06 01 00
    // 00 00 00. The limit counts the sequences and not the nil inside them, so exactly
    // kBtDataElementMaxDepth of them still read and one more is refused.
    auto nested = [](uint32_t depth) {
        Bytes bytes;
        for (uint32_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0x06, 0x01, 0x00});
        bytes.insert(bytes.end(), {0x00, 0x00, 0x00});
        return bytes;
    };
    Owned ok(Nil());
    EXPECT_TRUE(Extracted(nested(kBtDataElementMaxDepth), &ok.e));
    Owned deep(Nil());
    EXPECT_FALSE(Extracted(nested(kBtDataElementMaxDepth + 1), &deep.e));
}

TEST(DataElementStoredForm, WritingStopsAtTheEndOfTheStreamAndAtABadType) {
    Owned text(Text("0123456789"));
    // The text needs 3 header bytes and 10 characters. Eight bytes leave room for the header but
    // only five of the characters, so the write has to fail within the value.
    std::vector<uint8_t> buffer(8);
    ZB_ByteStream s;
    ByteStream_Init(s, buffer.data(), static_cast<uint16_t>(buffer.size()));
    ByteStream_Open(s, BYTESTREAM_WRITE);
    EXPECT_FALSE(BT_DataElement_Serialize(&s, &text.e));

    tessel::testing::FileMark log(tessel::log::logFilePath());
    Owned bad(Seq({UInt(1, 1), Scalar(9, 0, 0)}));
    bool written = true;
    const Bytes out = Stored(bad.e, &written);
    EXPECT_FALSE(written);
    // The bad element's header stays written.
    EXPECT_EQ(out, (Bytes{0x06, 0x02, 0x00, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00}));
    EXPECT_TRUE(log.has("Serialization: invalid SDP element type of 0x9, bytestream pos 13"));
    EXPECT_TRUE(log.has("Serialization: failed inside SEQ"));
}

TEST(DataElementCopy, CopiesAreDeepAndEqual) {
    for (const StoredCase& c : storedCases()) {
        if (c.stored == Bytes{0x06, 0x00, 0x00}) continue;
        SCOPED_TRACE(c.name);
        Owned source(c.make());
        Owned copy(Nil());
        ASSERT_TRUE(BT_DataElement_Copy(&copy.e, &source.e));
        EXPECT_EQ(Stored(copy.e), c.stored);
        // Only values wider than four bytes are compared by address. Smaller integers and UUIDs
        // sit in the value union itself, where ptr would just show the number's own bits, equal in
        // a correct copy.
        if (source.e.value.ptr != nullptr && source.e.type != ZB_DATAELEM_BOOL && source.e.size > 4)
            EXPECT_NE(copy.e.value.ptr, source.e.value.ptr);
    }
}

TEST(DataElementCopy, AChildThatCannotBeCopiedIsDroppedAndTheNextTakesItsSlot) {
    for (uint8_t type : {ZB_DATAELEM_SEQ, ZB_DATAELEM_ALT}) {
        Owned source(List({UInt(1, 1), Scalar(9, 0, 0), UInt(3, 1)}, type));
        Owned copy(Nil());
        ASSERT_TRUE(BT_DataElement_Copy(&copy.e, &source.e));
        // The copy's size is the number of children that were copied, not the source's 3. Values 1
        // and 3 end up in slots 0 and 1, so an index into the source does not always fit the copy.
        ASSERT_EQ(copy.e.size, 2);
        EXPECT_EQ(copy.e.value.elements[0].value.u32, 1u);
        EXPECT_EQ(copy.e.value.elements[1].value.u32, 3u);

        // With no child left the copy fails as a whole, the same result as for an empty list.
        Owned allBad(List({Scalar(9, 0, 0)}, type));
        Owned none(Nil());
        EXPECT_FALSE(BT_DataElement_Copy(&none.e, &allBad.e));
    }
    Owned invalid(Scalar(12, 3, 7));
    Owned copy(Nil());
    EXPECT_FALSE(BT_DataElement_Copy(&copy.e, &invalid.e));
    // A refused copy still carries the source's type and size, unlike a failed read, which leaves
    // a nil. Callers have to go by the return value and not by the type.
    EXPECT_EQ(copy.e.type, 12);
    EXPECT_EQ(copy.e.size, 3);
}

TEST(DataElementUuid, SixteenThirtyTwoAndBaseFormsOfOneUuidAreEqualInEveryPairing) {
    Owned forms[] = {Owned(Uuid(0x1101, 2)), Owned(Uuid(0x00001101, 4)), Owned(Uuid128(0x1101, BaseUuidTail()))};
    // The two loops cover nine pairs: each form with itself and every mixed pair in both orders,
    // so the result cannot depend on which operand is the wider one.
    for (auto& a : forms)
        for (auto& b : forms) EXPECT_TRUE(BT_DataElement_UuidEqual(&a.e, &b.e)) << a.e.size << " " << b.e.size;

    Owned other(Uuid(0x1102));
    // Differs from the base form in its last byte alone, FC in place of FB. A comparison that
    // looked only at the leading 0x1101 would wrongly accept it.
    Owned notBase(Uuid128(0x1101, {0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFC}));
    Owned number(UInt(0x1101, 2));
    Owned oddSize(Uuid(0x1101, 3));
    for (auto& form : forms) {
        EXPECT_FALSE(BT_DataElement_UuidEqual(&form.e, &other.e));
        EXPECT_FALSE(BT_DataElement_UuidEqual(&form.e, &notBase.e));
        EXPECT_FALSE(BT_DataElement_UuidEqual(&form.e, &number.e));
        // The integer holds the same number as the UUID, so only its type sets it apart. It is
        // tried on both sides because each operand's type has to be checked.
        EXPECT_FALSE(BT_DataElement_UuidEqual(&number.e, &form.e));
        EXPECT_FALSE(BT_DataElement_UuidEqual(&oddSize.e, &form.e));
    }
}

TEST(DataElementFree, EveryReleasedRecordReadsAsNilOfSizeZero) {
    for (const StoredCase& c : storedCases()) {
        SCOPED_TRACE(c.name);
        // Held as a plain record because the test releases it itself and then looks at what is
        // left.
        ZB_DataElement element = c.make();
        BT_DataElement_Free(&element);
        EXPECT_EQ(element.type, ZB_DATAELEM_NULL);
        EXPECT_EQ(element.size, 0);
        EXPECT_EQ(element.value.ptr, nullptr);
        BT_DataElement_Free(&element); // a released record owns nothing
    }
}

// Released child arrays come back for later sequences of their length: a
// sequence read into a reused array holds its own children whole, and one
// that fails to read is released without touching what the array held.
TEST(DataElementRelease, SequencesReadAfterReleaseHoldOnlyTheirOwnChildren) {
    for (uint16_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        for (int round = 0; round < 3; ++round) {
            ZB_DataElement old{};
            old.type = ZB_DATAELEM_SEQ;
            old.size = n;
            // The array has exactly as many slots as old.size says, since released arrays are
            // reused by length. The record owns the array and the texts in it, and the release
            // below gives up both.
            auto* children = static_cast<ZB_DataElement*>(ZB_Calloc(sizeof(ZB_DataElement) * n));
            for (uint16_t i = 0; i < n; ++i) children[i] = Text("old");
            old.value.ptr = children;
            BT_DataElement_Free(&old);
        }
        // An invalid first child: the children after it are never read.
        Bytes bad = {0x06, uint8_t(n), 0x00, 0x09, 0x00, 0x00};
        for (uint16_t i = 1; i < n; ++i) bad.insert(bad.end(), {0x04, 0x01, 0x00, 'x'});
        for (int round = 0; round < 3; ++round) {
            ZB_DataElement failed{};
            EXPECT_FALSE(Extracted(bad, &failed));
            // Only the first slot was reached. If the slots behind it still showed the earlier
            // "old" texts, this release would free those texts a second time.
            BT_DataElement_Free(&failed);
        }
        Bytes good = {0x06, uint8_t(n), 0x00};
        // Numbers the children from 1, so a slot that was skipped or left zeroed cannot pass for a
        // read one. For n = 2 the bytes are 06 02 00, then 01 01 00 01 00 00 00 and 01 01 00 02 00
        // 00 00.
        for (uint16_t i = 0; i < n; ++i) good.insert(good.end(), {0x01, 0x01, 0x00, uint8_t(i + 1), 0, 0, 0});
        ZB_DataElement read{};
        ASSERT_TRUE(Extracted(good, &read));
        ASSERT_EQ(read.size, n);
        for (uint16_t i = 0; i < n; ++i) {
            // The earlier occupants were texts, so the type alone exposes a slot that was not
            // overwritten.
            EXPECT_EQ(read.value.elements[i].type, ZB_DATAELEM_UINT);
            EXPECT_EQ(read.value.elements[i].value.u32, uint32_t(i + 1));
        }
        BT_DataElement_Free(&read);
    }
}

} // namespace
} // namespace kelp
