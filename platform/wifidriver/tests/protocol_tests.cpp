// The request socket's frames: what a frame of each side decodes to, and
// the inconsistencies that leave nothing decoded.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/wifidriver/protocol.h"

namespace tessel::wifidriver::proto {
namespace {

using Bytes = std::vector<uint8_t>;

Frame sample() {
    Frame f;
    f.opOrStatus = 7;
    f.command = 0xC0206978;
    std::memcpy(f.request.interfaceName, "en0", 4);
    f.request.type = 11;
    f.request.value = 3;
    f.request.length = 5;
    f.request.data = 0x1234; // an address of the sender's: never carried
    f.segments = {Bytes{1, 2, 3, 4, 5}, Bytes{}, Bytes(9, 0xAB)};
    return f;
}

// The body after the length word, which encode fills in.
Bytes bodyOf(const Bytes& frame) {
    EXPECT_GE(frame.size(), 4u);
    EXPECT_EQ(getU32(frame, 0), frame.size() - 4);
    return Bytes(frame.begin() + 4, frame.end());
}

TEST(WiFiDriverProtocol, FramesOfBothSidesDecodeToWhatWasSent) {
    for (bool client : {true, false}) {
        SCOPED_TRACE(client ? "client" : "driver");
        const Frame f = sample();
        Bytes body = bodyOf(client ? encodeClientFrame(f) : encodeDriverFrame(f));
        // An address a sender put in the record's data field is dropped all the same.
        const size_t dataField = (client ? 8 : 4) + offsetof(Request, data);
        std::memset(body.data() + dataField, 0xFF, 8);
        const auto back = client ? decodeClientFrame(body) : decodeDriverFrame(body);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->opOrStatus, f.opOrStatus);
        EXPECT_EQ(back->command, client ? f.command : 0u);
        EXPECT_STREQ(back->request.interfaceName, "en0");
        EXPECT_EQ(back->request.type, f.request.type);
        EXPECT_EQ(back->request.value, f.request.value);
        EXPECT_EQ(back->request.length, f.request.length);
        EXPECT_EQ(back->request.data, 0u) << "no address crosses the socket";
        EXPECT_EQ(back->segments, f.segments);
    }
}

TEST(WiFiDriverProtocol, InconsistentFramesDecodeToNothing) {
    // Client body: op 4, command 4, request 40, count 4, then each segment's length and bytes.
    constexpr size_t kCount = 4 + 4 + sizeof(Request);
    // The body's segments replaced by `count` of `length` zero bytes each.
    const auto withSegments = [](uint32_t count, uint32_t length) {
        return [count, length](Bytes& b) {
            b.resize(kCount + 4);
            putU32(b, kCount, count);
            Bytes segment(4 + length, 0);
            putU32(segment, 0, length);
            for (uint32_t i = 0; i < count; ++i) b.insert(b.end(), segment.begin(), segment.end());
        };
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool decodes;
    } cases[] = {
        {"as sent", [](Bytes&) {}, true},
        {"no bytes", [](Bytes& b) { b.clear(); }, false},
        {"cut inside the request", [](Bytes& b) { b.resize(8 + 20); }, false},
        {"cut before the count", [](Bytes& b) { b.resize(kCount); }, false},
        {"cut inside a segment", [](Bytes& b) { b.pop_back(); }, false},
        {"a byte left over", [](Bytes& b) { b.push_back(0); }, false},
        {"one segment more than counted", [](Bytes& b) { putU32(b, kCount, 2); }, false},
        {"a segment longer than the frame", [](Bytes& b) { putU32(b, kCount + 4, 6); }, false},
        {"more segments than allowed", withSegments(kMaxSegments + 1, 0), false},
        {"as many segments as allowed", withSegments(kMaxSegments, 0), true},
        {"a segment over the data limit", withSegments(1, kMaxRequestData + 1), false},
        {"a segment at the data limit", withSegments(1, kMaxRequestData), true},
    };
    Frame one = sample();
    one.segments = {Bytes{1, 2, 3, 4, 5}};
    const Bytes body = bodyOf(encodeClientFrame(one));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = body;
        c.damage(b);
        EXPECT_EQ(decodeClientFrame(b).has_value(), c.decodes);
    }
}

// Fields past a record's end read as zero and write nothing: a record a
// caller cut short never has its neighbours read or overwritten.
TEST(WiFiDriverProtocol, FieldsPastARecordsEndReadZeroAndWriteNothing) {
    const Bytes three = {1, 2, 3};
    EXPECT_EQ(getU16(three, 1), 0x0302);
    EXPECT_EQ(getU16(three, 2), 0);
    EXPECT_EQ(getU32(three, 0), 0u);
    EXPECT_EQ(getU64(Bytes(7, 1), 0), 0u);
    Bytes b(6, 0xEE);
    putU32(b, 3, 0);
    putU16(b, 5, 0);
    putBytes(b, 4, "xyz", 3);
    EXPECT_EQ(b, Bytes(6, 0xEE));
    putBytes(b, 3, "xyz", 3);
    EXPECT_EQ(b, (Bytes{0xEE, 0xEE, 0xEE, 'x', 'y', 'z'}));
}

// The sender's buffer address never goes into a frame, from either side.
TEST(WiFiDriverProtocol, NoAddressIsWrittenIntoAFrame) {
    const Frame f = sample();
    for (bool client : {true, false}) {
        SCOPED_TRACE(client ? "client" : "driver");
        const Bytes body = bodyOf(client ? encodeClientFrame(f) : encodeDriverFrame(f));
        const size_t dataField = (client ? 8 : 4) + offsetof(Request, data);
        EXPECT_EQ(Bytes(body.begin() + long(dataField), body.begin() + long(dataField) + 8), Bytes(8, 0));
    }
}

} // namespace
} // namespace tessel::wifidriver::proto
