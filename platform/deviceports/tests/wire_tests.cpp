// The user-client frame codec: what it accepts, and what it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/deviceports/wire.h"

namespace tessel::deviceports::wire {
namespace {

std::vector<Frame> sampleFrames() {
    Call bigCall;
    bigCall.selector = 0xffffffff;
    bigCall.scalars.assign(kMaxScalars, 0x0123456789abcdefull);
    bigCall.structure.assign(kMaxStructureSize, 0xa5);
    bigCall.scalarOutputMax = kMaxScalars;
    bigCall.structureOutputMax = kMaxStructureSize;
    return {
        {1, Open{0, "CorvexBTHci"}},
        {2, Open{0x57694669, std::string(kMaxNameLength, 'n')}},
        {3, OpenReply{0, 42}},
        {4, Call{3, {1, 2}, {9, 8, 7}, 1, 64}},
        {5, bigCall},
        {6, CallReply{0xe00002c2, {}, {}}},
        {7, CallReply{0, {5}, std::vector<uint8_t>(100, 1)}},
        {0, Notification{0x1234, {1, 2, 3}, {'h', 'i'}}},
        {8, MapMemory{1}},
        {9, MapMemoryReply{0, 4096}},
    };
}

TEST(WireTest, EveryKindRoundTrips) {
    for (const auto& f : sampleFrames()) {
        SCOPED_TRACE(f.body.index());
        auto bytes = encode(f);
        ASSERT_FALSE(bytes.empty());
        ASSERT_LE(bytes.size(), kMaxFrameSize);
        DecodeError err;
        auto back = decode(bytes, &err);
        ASSERT_TRUE(back) << decodeErrorName(err);
        EXPECT_EQ(*back, f);
    }
}

TEST(WireTest, EncodeRefusesWhatCouldNotBeDecoded) {
    Call tooManyScalars;
    tooManyScalars.scalars.assign(kMaxScalars + 1, 0);
    Call tooBig;
    tooBig.structure.assign(kMaxStructureSize + 1, 0);
    Call bigCapacity;
    bigCapacity.structureOutputMax = kMaxStructureSize + 1;
    Notification bigData;
    bigData.data.assign(kMaxStructureSize + 1, 0);
    for (const auto& f : std::vector<Frame>{{1, tooManyScalars}, {1, tooBig}, {1, bigCapacity},
                                            {1, Open{0, std::string(kMaxNameLength + 1, 'x')}}, {0, bigData}})
        EXPECT_TRUE(encode(f).empty());
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(WireTest, DecodeRefusesDamagedFrames) {
    const auto call = encode({4, Call{3, {1, 2}, {9, 8, 7}, 1, 64}});
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        DecodeError expected;
    };
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, DecodeError::Short},
        {"half a header", [](auto& b) { b.resize(8); }, DecodeError::Short},
        {"bad magic", [](auto& b) { b[0] ^= 0xff; }, DecodeError::BadMagic},
        {"version 2", [](auto& b) { b[4] = 2; }, DecodeError::BadVersion},
        {"cut short", [](auto& b) { b.pop_back(); }, DecodeError::Short},
        {"trailing byte", [](auto& b) { b.push_back(0); }, DecodeError::BadLength},
        {"length below header", [](auto& b) { put32(b, 8, 4); }, DecodeError::BadLength},
        {"length over limit", [](auto& b) { put32(b, 8, static_cast<uint32_t>(kMaxFrameSize + 1)); },
         DecodeError::BadLength},
        {"kind 0", [](auto& b) { b[6] = 0; }, DecodeError::UnknownKind},
        {"kind 8", [](auto& b) { b[6] = 8; }, DecodeError::UnknownKind},
        {"reserved bits", [](auto& b) { b[16 + 6] = 1; }, DecodeError::BadBody},
        {"scalar count past the end", [](auto& b) { b[16 + 4] = 3; }, DecodeError::BadBody},
        {"scalar count over limit", [](auto& b) { b[16 + 4] = kMaxScalars + 1; }, DecodeError::BadBody},
        {"structure size past the end", [](auto& b) { put32(b, 16 + 8, 4); }, DecodeError::BadBody},
        {"structure size over limit", [](auto& b) { put32(b, 16 + 8, 0xffffffff); }, DecodeError::BadBody},
        {"output capacity over limit", [](auto& b) { put32(b, 16 + 16, kMaxStructureSize + 1); }, DecodeError::BadBody},
        {"body too short for a call", [](auto& b) {
             b.resize(16 + 10);
             put32(b, 8, static_cast<uint32_t>(b.size()));
         }, DecodeError::BadBody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = call;
        c.damage(b);
        DecodeError err = DecodeError::None;
        EXPECT_FALSE(decode(b, &err));
        EXPECT_EQ(err, c.expected) << decodeErrorName(err);
    }

    // An open whose name length points past the frame.
    auto open = encode({1, Open{0, "abc"}});
    open[16 + 4] = 200;
    EXPECT_FALSE(decode(open));
    // A name length over the limit, however long the frame.
    Open longName{0, std::string(kMaxNameLength, 'n')};
    auto lb = encode({1, longName});
    lb.push_back('n');
    put32(lb, 8, static_cast<uint32_t>(lb.size()));
    lb[16 + 4] = static_cast<uint8_t>((kMaxNameLength + 1) & 0xff);
    lb[16 + 5] = static_cast<uint8_t>((kMaxNameLength + 1) >> 8);
    EXPECT_FALSE(decode(lb));
}

// Each body's reserved field must be zero, and a scalar count over the
// limit is refused even when the frame carries that many scalars.
TEST(WireTest, ReservedFieldsAndTheScalarLimitAreChecked) {
    struct Case {
        const char* what;
        Frame frame;
        size_t reserved; // offset of a reserved byte in the frame
    } cases[] = {
        {"open", {1, Open{0, "abc"}}, 16 + 6},
        {"open reply", {3, OpenReply{0, 42}}, 16 + 4},
        {"call reply", {7, CallReply{0, {5}, {1, 2}}}, 16 + 6},
        {"notification", {0, Notification{0x1234, {1}, {'h'}}}, 16 + 6},
        {"map memory reply", {9, MapMemoryReply{0, 4096}}, 16 + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = encode(c.frame);
        ASSERT_TRUE(decode(b));
        b[c.reserved] = 1;
        DecodeError err = DecodeError::None;
        EXPECT_FALSE(decode(b, &err));
        EXPECT_EQ(err, DecodeError::BadBody) << decodeErrorName(err);
    }
    // A reply at the limit, then given one scalar more, bytes and all.
    CallReply full{0, std::vector<uint64_t>(kMaxScalars, 7), {}};
    auto b = encode({2, full});
    ASSERT_TRUE(decode(b));
    b.insert(b.begin() + 16 + 12, 8, uint8_t(7));
    b[16 + 4] = static_cast<uint8_t>(kMaxScalars + 1);
    put32(b, 8, static_cast<uint32_t>(b.size()));
    DecodeError err = DecodeError::None;
    EXPECT_FALSE(decode(b, &err));
    EXPECT_EQ(err, DecodeError::BadBody) << decodeErrorName(err);
}

} // namespace
} // namespace tessel::deviceports::wire
