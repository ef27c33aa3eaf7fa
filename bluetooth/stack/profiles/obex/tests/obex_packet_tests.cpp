// The OBEX packet layer: header lengths and encodings, packets and their
// body splits, reassembly, header-list parsing, the code mappings and the
// authentication digests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bluetooth/stack/profiles/obex/obex.h"
#include "bluetooth/stack/profiles/obex/tests/obex_test_link.h"
#include "bluetooth/stack/support/support.h"

namespace {

using obex_test::Bytes;
using obex_test::decode;

// A connection record of the packet layer alone, with its receive buffer.
struct Common {
    // maxSend bounds the packets built and sets where bodies split, while maxRecv bounds
    // reassembly. The receive buffer must be allocated with the same size as maxRecvPktLen, since
    // that field is what tells the layer how much room there is.
    explicit Common(uint16_t maxSend = 4000, uint16_t maxRecv = 4000) {
        c.maxSendLen = maxSend;
        c.maxRecvPktLen = maxRecv;
        c.rcvBuffer = static_cast<uint8_t*>(ZB_Malloc(maxRecv));
    }
    ~Common() { ZB_OBEXCOMMON_Release(&c); }
    // Builds `code` with the headers; the packet's bytes (empty on failure).
    Bytes build(uint8_t code, std::vector<ZB_OBEX_HEADER> headers, ZB_STATUS* status = nullptr) {
        // InitPacketHeader must come first: it starts the packet and sets up the stream that
        // MarshalPacket goes on writing to. A body that does not fit stays behind in
        // c.pendingBody, for MarshalBodySegment to send.
        ZB_ByteStream stream;
        ZB_OBEXCOMMON_InitPacketHeader(&c, code, &stream);
        const ZB_STATUS s = ZB_OBEXCOMMON_MarshalPacket(&c, &stream, headers.data(), uint8_t(headers.size()), nullptr);
        if (status != nullptr) *status = s;
        return s == ZB_OK ? takeTransit() : Bytes{};
    }
    // Takes the finished packet out of the record: copies its bytes, frees the buffer and clears
    // the pointer, so that neither the next segment nor the destructor's release meets a freed
    // buffer.
    Bytes takeTransit() {
        Bytes b = obex_test::flatten(c.packetInTransit);
        ZB_MBUF_Free(c.packetInTransit);
        c.packetInTransit = nullptr;
        return b;
    }
    ZB_OBEX_COMMON c{};
};

// Seven 16-bit units counting the terminating NUL, so 14 bytes of text on the wire and 17 with the
// header's id and length.
const uint16_t kName[] = {'p', 'b', '.', 'v', 'c', 'f', 0};

// The length counts the id and, for text and byte sequences, the two length bytes: 10 data bytes
// give 13. Text counts two bytes a character and no NUL is added, so two unterminated characters
// give 3 + 4 = 7. A length of 0 marks a header that cannot be sent, such as a count of 3 with no
// characters.
TEST(ObexHeaders, WireLengthsByEncoding) {
    static const uint8_t data[10] = {};
    const uint16_t unterminated[] = {'a', 'b'};
    struct Case {
        const char* what;
        ZB_OBEX_HEADER header;
        uint32_t length;
    } cases[] = {
        {"byte sequence", ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TYPE, data, 10), 13},
        {"empty byte sequence", ZB_OBEX_BytesHeader(ZB_OBEX_HDR_BODY, nullptr, 0), 3},
        {"one byte", ZB_OBEX_ByteHeader(0x93, 1), 2},
        {"four bytes", ZB_OBEX_FourHeader(ZB_OBEX_HDR_CONNECTION_ID, 7), 5},
        {"empty name", ZB_OBEX_TextHeader(ZB_OBEX_HDR_NAME, nullptr, 0), 3},
        {"name with its NUL", ZB_OBEX_TextHeader(ZB_OBEX_HDR_NAME, kName, 7), 17},
        {"name without a NUL is still sent", ZB_OBEX_TextHeader(ZB_OBEX_HDR_NAME, unterminated, 2), 7},
        {"text without characters", ZB_OBEX_TextHeader(ZB_OBEX_HDR_NAME, nullptr, 3), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ZB_OBEXCOMMON_HeaderLength(&c.header), c.length) << c.what;
}

// The expected bytes fix both length fields, each of which counts itself and the byte before it.
// For the name, the header says 0x11 (17) and the packet 0x14 (20), which is 17 plus the packet's
// own three bytes.
TEST(ObexPackets, HeadersAreWrittenInTheirEncodings) {
    static const uint8_t type[] = {'x', '-', 'b', 't', 0};
    struct Case {
        const char* what;
        uint8_t code;
        std::vector<ZB_OBEX_HEADER> headers;
        Bytes expected;
    } cases[] = {
        {"a Name of count 0 is id, 0x00, 0x03", 0x83, {ZB_OBEX_TextHeader(ZB_OBEX_HDR_NAME, nullptr, 0)},
         {0x83, 0x00, 0x06, 0x01, 0x00, 0x03}},
        {"text goes big-endian", 0x83, {ZB_OBEX_TextHeader(ZB_OBEX_HDR_NAME, kName, 7)},
         {0x83, 0x00, 0x14, 0x01, 0x00, 0x11, 0, 'p', 0, 'b', 0, '.', 0, 'v', 0, 'c', 0, 'f', 0, 0}},
        {"four-byte and one-byte values", 0xA0,
         {ZB_OBEX_FourHeader(ZB_OBEX_HDR_CONNECTION_ID, 0x01020304), ZB_OBEX_ByteHeader(0x97, 0x55)},
         {0xA0, 0x00, 0x0A, 0xCB, 0x01, 0x02, 0x03, 0x04, 0x97, 0x55}},
        {"a byte sequence", 0x02, {ZB_OBEX_BytesHeader(ZB_OBEX_HDR_TYPE, type, 5)},
         {0x02, 0x00, 0x0B, 0x42, 0x00, 0x08, 'x', '-', 'b', 't', 0}},
        {"no headers", 0xA0, {}, {0xA0, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        Common common;
        // Starts as a value other than ZB_OK, so that the check below passes only if build stored
        // the result.
        ZB_STATUS status = ZB_STATUS_NONE;
        EXPECT_EQ(common.build(c.code, c.headers, &status), c.expected) << c.what;
        EXPECT_EQ(status, ZB_OK) << c.what;
        // An id of 0 means that no part of a body waits for a further packet.
        EXPECT_EQ(common.c.pendingBody.id, 0) << c.what;
    }
}

// Only bodies may be split. This header needs 303 bytes and the packet's start 3 more, against a
// maximum of 255, so the build fails as a whole and must leave no half-built packet in the record.
TEST(ObexPackets, AHeaderOtherThanABodyThatDoesNotFitIsRefused) {
    std::vector<uint8_t> big(300, 0x41);
    Common common(255);
    ZB_STATUS status = ZB_OK;
    EXPECT_TRUE(common.build(0x83, {ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, big.data(), 300)}, &status).empty());
    EXPECT_EQ(status, ZB_OBEX_PACKET_OVERFLOW);
    EXPECT_EQ(common.c.packetInTransit, nullptr);
}

// A header fills the packet to the peer's maximum and not one byte beyond.
TEST(ObexPackets, AHeaderFitsUpToTheMaximumsLastByte) {
    // 249 value bytes with 3 for the header and 3 for the packet make exactly 255; one more makes
    // 256 and is refused.
    for (uint16_t size : {uint16_t(249), uint16_t(250)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> value(size, 0x41);
        Common common(255);
        ZB_STATUS status = ZB_STATUS_NONE;
        const Bytes packet =
            common.build(0x83, {ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, value.data(), size)}, &status);
        if (size == 249) {
            EXPECT_EQ(status, ZB_OK);
            EXPECT_EQ(packet.size(), 255u);
        } else {
            EXPECT_EQ(status, ZB_OBEX_PACKET_OVERFLOW);
            EXPECT_TRUE(packet.empty());
        }
    }
}

// A GET answer of 10 000 body bytes at the peer's 4000: 0x90 with the room
// left, 0x90 again, then 0xA0 with the rest; each packet at most 4000.
TEST(ObexPackets, ABodyOfTenThousandBytesGoesOutInThreePacketsAtFourThousand) {
    std::vector<uint8_t> body(10000);
    // Because 7 is odd, the pattern repeats only after 256 bytes, so a segment that starts at a
    // slightly wrong offset or is sent twice shows when the joined body is compared.
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7);
    static const uint8_t params[] = {0x08, 0x02, 0x00, 0x05};
    Common common(4000);
    ZB_STATUS status = ZB_STATUS_NONE;
    std::vector<Bytes> packets = {common.build(
        0xA0,
        {ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, params, 4), ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, body.data(), 10000)},
        &status)};
    ASSERT_EQ(status, ZB_OK);
    // The first packet came from build; each further one has to be asked for while pendingBody
    // names a body. On a live connection the peer's answer sets this pace.
    while (common.c.pendingBody.id != 0) {
        ASSERT_EQ(ZB_OBEXCOMMON_MarshalBodySegment(&common.c), ZB_OK);
        packets.push_back(common.takeTransit());
        // Stops the loop if the pending body is never used up, which would otherwise hang the
        // test.
        ASSERT_LE(packets.size(), 4u);
    }
    ASSERT_EQ(packets.size(), 3u);
    const uint8_t codes[] = {0x90, 0x90, 0xA0};
    // Only the last segment may be an end-of-body header. The earlier ones are sent as plain body
    // although the caller passed end-of-body.
    const uint8_t ids[] = {ZB_OBEX_HDR_BODY, ZB_OBEX_HDR_BODY, ZB_OBEX_HDR_END_OF_BODY};
    // What the packet's 3 bytes, the 7 of the parameters header and the body header's 3 leave of
    // 4000: 3987, then 3994 without the parameters. The third packet carries the remaining 2019;
    // its 0 here means that its size is not compared, and the joined body covers it.
    const size_t sizes[] = {4000 - 3 - 7 - 3, 4000 - 3 - 3, 0};
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
        const obex_test::Decoded d = decode(packets[i]);
        ASSERT_TRUE(d.ok) << i;
        EXPECT_EQ(d.code, codes[i]) << i;
        EXPECT_LE(packets[i].size(), 4000u) << i;
        const Bytes& last = d.headers.back().second;
        EXPECT_EQ(d.headers.back().first, ids[i]) << i;
        if (sizes[i] != 0) EXPECT_EQ(last.size(), sizes[i]) << i;
        joined.insert(joined.end(), last.begin(), last.end());
    }
    EXPECT_EQ(decode(packets[0]).headers.size(), 2u) << "the parameters lead the first packet";
    EXPECT_EQ(joined, Bytes(body.begin(), body.end()));
}

// With 3 or fewer bytes of room the body moves whole to the next packet and
// this one goes out with the continue code (a request loses its final bit).
TEST(ObexPackets, ABodyWithoutRoomForOneByteMovesWholeToTheNextPacket) {
    // 246 filler bytes with their header and the packet's start take 252 of 255. The 3 left would
    // hold a body header but no byte of the body.
    std::vector<uint8_t> filler(255 - 3 - 3 - 3);
    static const uint8_t body[] = {1, 2, 3};
    for (uint8_t code : {uint8_t(0xA0), uint8_t(0x82)}) {
        Common common(255);
        ZB_STATUS status = ZB_STATUS_NONE;
        const Bytes first = common.build(code,
                                         {ZB_OBEX_BytesHeader(ZB_OBEX_HDR_APP_PARAMS, filler.data(), uint16_t(filler.size())),
                                          ZB_OBEX_BytesHeader(ZB_OBEX_HDR_END_OF_BODY, body, 3)},
                                         &status);
        ASSERT_EQ(status, ZB_OK);
        const obex_test::Decoded d = decode(first);
        ASSERT_TRUE(d.ok);
        // The caller's code is held back because the operation is not finished: a success response
        // turns into continue, 0xA0 to 0x90, and a final PUT loses its top bit, 0x82 to 0x02. The
        // packet with the body's end then carries the original code.
        EXPECT_EQ(d.code, code == 0xA0 ? 0x90 : 0x02);
        EXPECT_EQ(d.headers.size(), 1u);
        ASSERT_EQ(common.c.pendingBody.id, ZB_OBEX_HDR_END_OF_BODY);
        ASSERT_EQ(ZB_OBEXCOMMON_MarshalBodySegment(&common.c), ZB_OK);
        const obex_test::Decoded next = decode(common.takeTransit());
        EXPECT_EQ(next.code, code);
        ASSERT_EQ(next.headers.size(), 1u);
        EXPECT_EQ(next.headers[0].first, ZB_OBEX_HDR_END_OF_BODY);
        EXPECT_EQ(next.headers[0].second, Bytes(body, body + 3));
    }
}

// ---- Reassembly ---------------------------------------------------------------------------------

TEST(ObexReassembly, ChunksMakeOnePacketAndBadLengthsAreRefused) {
    struct Case {
        const char* what;
        std::vector<Bytes> chunks;
        ZB_STATUS last;
        uint32_t state;
    } cases[] = {
        {"one whole packet", {{0xA0, 0x00, 0x03}}, ZB_OK, ZB_OBEX_REASSEMBLY_COMPLETE},
        {"the length arrives in two chunks", {{0x83}, {0x00, 0x05, 0xCB}, {0x07}}, ZB_OK, ZB_OBEX_REASSEMBLY_COMPLETE},
        {"a packet still short of its length", {{0x83, 0x00}, {0x06, 0xCB}}, ZB_OK, ZB_OBEX_REASSEMBLY_RECEIVING},
        {"a length of 4001 at a buffer of 4000", {{0x83, 0x0F, 0xA1}}, ZB_OBEX_BAD_PACKET, ZB_OBEX_REASSEMBLY_IDLE},
        {"a length shorter than the chunk", {{0x83, 0x00, 0x04, 0x01, 0x02}}, ZB_OBEX_BAD_PACKET, ZB_OBEX_REASSEMBLY_IDLE},
        {"a length below three", {{0x83, 0x00, 0x02}}, ZB_OBEX_BAD_PACKET, ZB_OBEX_REASSEMBLY_IDLE},
        {"a chunk after a complete packet", {{0xA0, 0x00, 0x03}, {0x01}}, ZB_OBEX_PACKET_OVERFLOW,
         ZB_OBEX_REASSEMBLY_COMPLETE},
    };
    for (const Case& c : cases) {
        Common common;
        ZB_STATUS status = ZB_STATUS_NONE;
        // Each chunk overwrites the status, so the table's value is that of the last chunk; the
        // earlier ones are not checked.
        for (const Bytes& chunk : c.chunks) status = ZB_OBEXCOMMON_ReassemblePacket(&common.c, chunk.data(), uint16_t(chunk.size()));
        EXPECT_EQ(status, c.last) << c.what;
        EXPECT_EQ(common.c.reassembly, c.state) << c.what;
    }
}

TEST(ObexReassembly, AChunkLargerThanTheRoomLeftIsDropped) {
    Common common(4000, 300);
    // Announces 0x012C, or 300 bytes, exactly the buffer's size and therefore accepted. With 3
    // bytes taken, 297 are left, and the next chunk of 300 must not be copied.
    Bytes head = {0x02, 0x01, 0x2C};
    ASSERT_EQ(ZB_OBEXCOMMON_ReassemblePacket(&common.c, head.data(), 3), ZB_OK);
    Bytes tooMuch(300, 0);
    EXPECT_EQ(ZB_OBEXCOMMON_ReassemblePacket(&common.c, tooMuch.data(), 300), ZB_OBEX_PACKET_OVERFLOW);
    EXPECT_EQ(common.c.reassembly, ZB_OBEX_REASSEMBLY_IDLE) << "the partial packet is dropped";
    // The next packet starts afresh.
    Bytes next = {0xA0, 0x00, 0x03};
    EXPECT_EQ(ZB_OBEXCOMMON_ReassemblePacket(&common.c, next.data(), 3), ZB_OK);
    EXPECT_EQ(common.c.reassembly, ZB_OBEX_REASSEMBLY_COMPLETE);
}

// ---- Header lists -----------------------------------------------------------------------------

struct Parsed {
    ZB_STATUS status = ZB_STATUS_NONE;
    ZB_OBEX_HEADER_LIST list{};
    Common common;
    // A destructor's body runs before the members are destroyed, so the list is freed while the
    // connection record and its receive buffer still exist.
    ~Parsed() { ZB_OBEXCOMMON_FreeHeaderList(&list); }
};

// Takes the result by reference because ASSERT macros need a function that returns void. Callers
// have to check for a fatal failure before they read p.
void parse(Parsed& p, const Bytes& packet) {
    ASSERT_EQ(ZB_OBEXCOMMON_ReassemblePacket(&p.common.c, packet.data(), uint16_t(packet.size())), ZB_OK);
    ASSERT_EQ(p.common.c.reassembly, ZB_OBEX_REASSEMBLY_COMPLETE);
    // The parser expects the stream at the first header, so the code and the two length bytes are
    // stepped over. Requests with fixed fields would need a longer skip.
    ByteStream_Skip(p.common.c.rcvPacket, 3);
    p.status = ZB_OBEXCOMMON_ParseHeaderList(&p.list, &p.common.c.rcvPacket);
}

// A header's length includes its own three bytes, so anything below 3 is impossible, and a text of
// length 6 has 3 bytes, which is not a whole number of characters. In the last case the one-byte
// header is good, but the next claims 16 bytes and has 3. Even then the list must stay empty, so a
// caller never sees part of a bad packet.
TEST(ObexHeaderLists, MalformedHeadersAreRefusedBeforeAnyIsStored) {
    struct Case {
        const char* what;
        Bytes headers;
    } cases[] = {
        {"a text of odd byte length", {0x01, 0x00, 0x06, 0x00, 'a', 0x00}},
        {"a byte sequence running past the packet", {0x42, 0x00, 0x09, 'a', 'b'}},
        {"a four-byte value cut short", {0xCB, 0x00, 0x01}},
        {"a one-byte value cut short", {0x97}},
        {"a length field cut short", {0x42, 0x00}},
        {"length 0", {0x42, 0x00, 0x00}},
        {"length 2", {0x01, 0x00, 0x02}},
        // Were its length taken, the bytes after it would read as a good text header.
        {"length 2 of a byte sequence", {0x42, 0x00, 0x02, 0x00, 0x05, 'a', 0x00}},
        {"a good header, then a bad one", {0x97, 0x01, 0x42, 0x00, 0x10}},
    };
    for (const Case& c : cases) {
        Parsed p;
        ASSERT_NO_FATAL_FAILURE(parse(p, obex_test::packet(0x83, c.headers)));
        EXPECT_EQ(p.status, ZB_OBEX_BAD_PACKET) << c.what;
        EXPECT_EQ(p.list.count, 0) << c.what;
        EXPECT_EQ(p.list.headers, nullptr) << c.what;
    }
}

TEST(ObexHeaderLists, EveryEncodingIsReadBack) {
    Parsed p;
    // The name starts at an odd offset, so its characters move one byte back.
    ASSERT_NO_FATAL_FAILURE(parse(p, obex_test::packet(0x83, {}, {obex_test::byteHeader(0x97, 9),
                                                               obex_test::textHeader(0x01, "telecom/pb.vcf"),
                                                               obex_test::fourHeader(0xCB, 0xDEADBEEF),
                                                               obex_test::bytesHeader(0x42, "x-bt/phonebook"),
                                                               obex_test::bytesHeader(0x4C, Bytes()),
                                                               obex_test::textHeader(0x05, "")})));
    ASSERT_EQ(p.status, ZB_OK);
    ASSERT_EQ(p.list.count, 6);
    EXPECT_EQ(p.list.headers[0].value.byte, 9);
    const ZB_OBEX_HEADER* name = ZB_OBEXCOMMON_FindHeader(&p.list, 0x01);
    ASSERT_NE(name, nullptr);
    // Fourteen characters and the NUL; the count includes the terminator, which is why the loop
    // below stops one short.
    ASSERT_EQ(name->value.text.count, 15);
    // The characters are read as 16-bit values in place, so they must lie at an even address
    // wherever the header fell in the packet.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(name->value.text.chars) % 2, 0u);
    std::string text;
    for (uint16_t i = 0; i + 1 < name->value.text.count; ++i) text.push_back(char(name->value.text.chars[i]));
    EXPECT_EQ(text, "telecom/pb.vcf");
    EXPECT_EQ(name->value.text.chars[14], 0);
    EXPECT_EQ(ZB_OBEXCOMMON_FindHeader(&p.list, 0xCB)->value.four, 0xDEADBEEFu);
    const ZB_OBEX_HEADER* type = ZB_OBEXCOMMON_FindHeader(&p.list, 0x42);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(type->value.bytes.data), type->value.bytes.len), "x-bt/phonebook");
    EXPECT_EQ(ZB_OBEXCOMMON_FindHeader(&p.list, 0x4C)->value.bytes.data, nullptr) << "length 3: no value";
    EXPECT_EQ(ZB_OBEXCOMMON_FindHeader(&p.list, 0x05)->value.text.count, 0);
    // An id that the packet did not carry gives null, so callers must test the result before they
    // use it.
    EXPECT_EQ(ZB_OBEXCOMMON_FindHeader(&p.list, 0x48), nullptr);
    // Whatever reads the stream after the parser must find nothing left over from the headers.
    EXPECT_EQ(ByteStream_NumReadBytesAvail(p.common.c.rcvPacket), 0) << "left at the packet's end";
}

// ---- Codes ------------------------------------------------------------------------------------

TEST(ObexCodes, StatusesBecomeResponseCodesAndBack) {
    struct Case {
        ZB_STATUS status;
        uint8_t code;
        ZB_STATUS back; // what the client makes of the code
    } cases[] = {
        {ZB_OK, 0xA0, ZB_OK},
        {ZB_OBEX_PARTIAL_CONTENT, 0xA6, ZB_OBEX_PARTIAL_CONTENT},
        {ZB_OBEX_INCOMPLETE_PACKET, 0xC0, ZB_OBEX_BAD_REQUEST},
        {ZB_OBEX_REQUIRED_HEADER_NOT_FOUND, 0xC0, ZB_OBEX_BAD_REQUEST},
        {ZB_OBEX_UNSUPPORTED_VERSION, 0xC0, ZB_OBEX_BAD_REQUEST},
        {ZB_OBEX_BAD_PACKET, 0xC0, ZB_OBEX_BAD_REQUEST},
        {ZB_OBEX_UNAUTHORIZED, 0xC1, ZB_OBEX_UNAUTHORIZED},
        {ZB_OBEX_OPERATION_IN_PROGRESS, 0xC3, ZB_OBEX_ACCESS_DENIED},
        {ZB_OBEX_ACCESS_DENIED, 0xC3, ZB_OBEX_ACCESS_DENIED},
        {ZB_OBEX_NOT_FOUND, 0xC4, ZB_OBEX_NOT_FOUND},
        {ZB_OBEX_NO_SUCH_FOLDER, 0xC4, ZB_OBEX_NOT_FOUND},
        {ZB_OBEX_METHOD_NOT_ALLOWED, 0xC5, ZB_OBEX_METHOD_NOT_ALLOWED},
        {ZB_OBEX_VALUE_NOT_ACCEPTABLE, 0xC6, ZB_OBEX_VALUE_NOT_ACCEPTABLE},
        {ZB_OBEX_LENGTH_REQUIRED, 0xCB, ZB_OBEX_LENGTH_REQUIRED},
        {ZB_OBEX_PRECONDITION_FAILED, 0xCC, ZB_OBEX_PRECONDITION_FAILED},
        {ZB_OBEX_UNSUPPORTED_MEDIA_TYPE, 0xCF, ZB_OBEX_UNSUPPORTED_MEDIA_TYPE},
        {ZB_OBEX_UNKNOWN_COMMAND, 0xD1, ZB_OBEX_UNKNOWN_COMMAND},
        {ZB_OBEX_NOT_IMPLEMENTED, 0xD1, ZB_OBEX_UNKNOWN_COMMAND},
        {ZB_OBEX_SERVICE_UNAVAILABLE, 0xD3, ZB_OBEX_SERVICE_UNAVAILABLE},
        {ZB_OBEX_DATABASE_FULL, 0xE0, ZB_OBEX_DATABASE_FULL},
        {ZB_OBEX_DATABASE_LOCKED, 0xE1, ZB_OBEX_DATABASE_LOCKED},
        {ZB_OBEX_PACKET_OVERFLOW, 0xD0, ZB_OBEX_INTERNAL_SERVER_ERROR},
        {ZB_STATUS_OUT_OF_MEMORY, 0xD0, ZB_OBEX_INTERNAL_SERVER_ERROR},
        {3451, 0xD0, ZB_OBEX_INTERNAL_SERVER_ERROR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZB_OBEXSRV_StatusToResponse(c.status), c.code) << c.status;
        // ZB_OBEX_ERROR is the default for unknown codes and is expected in none of the rows, so a
        // code missing from the client's mapping would show up here.
        EXPECT_EQ(ZB_OBEXCLI_ResponseToStatus(c.code, ZB_OBEX_ERROR), c.back) << c.status;
    }
    // Checked apart from the table, as no row there has continue as its response code.
    EXPECT_EQ(ZB_OBEXCLI_ResponseToStatus(0x90, ZB_OBEX_ERROR), ZB_OBEX_CONTINUE);
    for (ZB_STATUS failure : {ZB_OBEX_CONNECT_FAILED, ZB_OBEX_PUT_RESPONSE_ERROR, ZB_OBEX_GET_RESPONSE_ERROR})
        EXPECT_EQ(ZB_OBEXCLI_ResponseToStatus(0xC2, failure), failure) << "an unknown code gives the default";
}

// ---- Authentication ------------------------------------------------------------------------------

TEST(ObexAuthentication, CredentialLimits) {
    ZB_OBEX_AUTH auth{};
    const uint8_t user[] = {'u', 's', 'e', 'r'};
    ASSERT_EQ(ZB_OBEXAUTH_SetCredentials(&auth, user, 4, "1234"), ZB_OK);
    EXPECT_EQ(ZB_OBEXAUTH_SetCredentials(&auth, nullptr, 0, "12345678901234567"), ZB_OBEX_PASSWORD_TOO_LONG);
    EXPECT_EQ(auth.userIdLength, 4) << "the user id is left alone";
    EXPECT_EQ(std::memcmp(auth.password, "1234", 4), 0);
    const uint8_t longUser[21] = {};
    EXPECT_EQ(ZB_OBEXAUTH_SetCredentials(&auth, longUser, 21, "abcd"), ZB_OBEX_USERID_TOO_LONG);
    EXPECT_EQ(auth.passwordLength, 4) << "the password is stored before the user id is checked";
    EXPECT_EQ(std::memcmp(auth.password, "abcd", 4), 0);
    // A length of 0 clears the stored user id even though a pointer is given: the length decides,
    // not the pointer.
    EXPECT_EQ(ZB_OBEXAUTH_SetCredentials(&auth, user, 0, "0123456789abcdef"), ZB_OK);
    EXPECT_EQ(auth.userIdLength, 0);
}

// A challenge of one side answered by the other: the digest matches with
// the same password only; a second challenge has another nonce.
TEST(ObexAuthentication, AResponseVerifiesWithTheRightPasswordOnly) {
    for (const char* clientPassword : {"secret", "wrong"}) {
        Common server, client;
        ZB_OBEX_AUTH* serverAuth = ZB_OBEXAUTH_Get(&server.c);
        ASSERT_NE(serverAuth, nullptr);
        // Must be set before the challenge is built, because it becomes the options byte that asks
        // the client for its user id.
        serverAuth->userIdRequired = 1;
        ZB_OBEX_HEADER challenge{};
        ASSERT_EQ(ZB_OBEXAUTH_BuildChallenge("private text", &server.c, &challenge), ZB_OK);
        EXPECT_EQ(challenge.id, ZB_OBEX_HDR_AUTH_CHALLENGE);
        // Each field is a tag, a length and its value: 2 + 16 for the nonce and 2 + 1 for the
        // options, which puts the options value at index 20.
        ASSERT_EQ(challenge.value.bytes.len, 21) << "nonce and the options byte";
        EXPECT_EQ(challenge.value.bytes.data[20], 0x01) << "user id required";

        // The client never calls ZB_OBEXAUTH_Get, so parsing the challenge has to create its
        // authentication record, which the next lines use.
        ASSERT_EQ(ZB_OBEXAUTH_ParseChallenge(&client.c, &challenge), ZB_OK);
        EXPECT_EQ(client.c.auth->userIdRequested, 1);
        const uint8_t user[] = {'c', 'a', 'r'};
        ASSERT_EQ(ZB_OBEXAUTH_SetCredentials(client.c.auth, user, 3, clientPassword), ZB_OK);
        ZB_OBEX_HEADER response{};
        ASSERT_EQ(ZB_OBEXAUTH_BuildResponse(&client.c, &response), ZB_OK);
        // 18 bytes for the digest with its tag and length, then 2 + 3 for the user id "car".
        EXPECT_EQ(response.value.bytes.len, 18 + 2 + 3);

        ASSERT_EQ(ZB_OBEXAUTH_ParseResponse(&server.c, &response), ZB_OK);
        EXPECT_EQ(server.c.auth->receivedUserIdLength, 3);
        // The server's password may be set as late as this, after the response was parsed, because
        // the digest is checked only in VerifyResponse.
        ASSERT_EQ(ZB_OBEXAUTH_SetCredentials(server.c.auth, nullptr, 0, "secret"), ZB_OK);
        EXPECT_EQ(ZB_OBEXAUTH_VerifyResponse(&server.c),
                  std::strcmp(clientPassword, "secret") == 0 ? ZB_OK : ZB_OBEX_UNAUTHORIZED)
            << clientPassword;
    }
}

// The same tag means different things on each side: 0x00 is the nonce in a challenge but the
// digest in a response, and 0x01 the options or the user id. Each known tag has its own length
// rule, while unknown ones are skipped by their length without an error.
TEST(ObexAuthentication, BadTagLengthsAreRefused) {
    struct Case {
        const char* what;
        bool challenge;
        Bytes value;
        ZB_STATUS status;
    } cases[] = {
        {"a nonce of 15 bytes", true, Bytes{0x00, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, ZB_OBEX_INVALID_AUTH_DIGEST},
        {"options of 2 bytes", true, Bytes{0x01, 2, 1, 1}, ZB_OBEX_INVALID_AUTH_DIGEST},
        {"a tag running past the header", true, Bytes{0x00, 16, 1, 2}, ZB_OBEX_INVALID_AUTH_DIGEST},
        {"an unknown tag is skipped", true, Bytes{0x02, 2, 'r', 'e'}, ZB_OK},
        {"a user id of 21 bytes", false, [] { Bytes b = {0x01, 21}; b.resize(23, 'u'); return b; }(), ZB_OBEX_INVALID_AUTH_DIGEST},
        {"a digest of 17 bytes", false, [] { Bytes b = {0x00, 17}; b.resize(19, 1); return b; }(), ZB_OBEX_INVALID_AUTH_DIGEST},
        {"a nonce in a response is skipped", false, [] { Bytes b = {0x02, 16}; b.resize(18, 1); return b; }(), ZB_OK},
    };
    for (const Case& c : cases) {
        Common common;
        // The table's flag picks both the header id and the parser, so each value is read by the
        // side that would receive it. The oversized values are filled to their full length, for
        // example 2 + 21 = 23 bytes, so that they fail on the field's limit and not for running
        // past the header.
        const ZB_OBEX_HEADER h = ZB_OBEX_BytesHeader(c.challenge ? ZB_OBEX_HDR_AUTH_CHALLENGE : ZB_OBEX_HDR_AUTH_RESPONSE,
                                                     c.value.data(), uint16_t(c.value.size()));
        EXPECT_EQ(c.challenge ? ZB_OBEXAUTH_ParseChallenge(&common.c, &h) : ZB_OBEXAUTH_ParseResponse(&common.c, &h), c.status)
            << c.what;
    }
}

} // namespace
