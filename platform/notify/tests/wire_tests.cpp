#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/notify/wire.h"

namespace tessel::notify::wire {
namespace {

std::vector<uint8_t> frameOf(const Message& m) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(encode(m, out));
    return out;
}

// A frame from raw body bytes, with a correct length prefix.
std::vector<uint8_t> rawFrame(std::vector<uint8_t> body) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(body.size() >> 24), static_cast<uint8_t>(body.size() >> 16),
                                static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

DecodeStatus decodeAll(const std::vector<uint8_t>& bytes, Message& m, size_t& used) {
    return decode(std::span(bytes), m, used);
}

std::vector<Message> everyType() {
    std::vector<Message> all;
    all.push_back({Type::Register, 7, 0x7fffffff, 0, 0, "com.example.changed"});
    all.push_back({Type::Register, 1, 2, 0, 0, std::string(kMaxNameBytes, 'n')});
    all.push_back({Type::Cancel, 0xfffffffe, 9, 0, 0, ""});
    all.push_back({Type::Post, 3, 0, 0, 0, std::string("with\0nul", 8)});
    all.push_back({Type::SetState, 4, 5, 0, 0xfedcba9876543210ull, ""});
    all.push_back({Type::GetState, 6, 7, 0, 0, ""});
    all.push_back({Type::Reply, 8, 0, 1000000, ~0ull, ""});
    all.push_back({Type::Notify, 0, 0x01020304, 0, 0, ""});
    return all;
}

TEST(NotifyWire, EveryTypeRoundTrips) {
    for (const Message& m : everyType()) {
        SCOPED_TRACE(static_cast<int>(m.type));
        auto bytes = frameOf(m);
        Message out;
        size_t used = 0;
        ASSERT_EQ(decodeAll(bytes, out, used), DecodeStatus::kOk);
        EXPECT_EQ(used, bytes.size());
        EXPECT_EQ(out, m);
    }
}

TEST(NotifyWire, LayoutIsBigEndianWithVersion) {
    EXPECT_EQ(frameOf({Type::Notify, 0, 0x01020304, 0, 0, ""}),
              (std::vector<uint8_t>{0, 0, 0, 6, kVersion, 65, 1, 2, 3, 4}));
    EXPECT_EQ(frameOf({Type::Post, 0x0a0b0c0d, 0, 0, 0, "ab"}),
              (std::vector<uint8_t>{0, 0, 0, 10, kVersion, 3, 0x0a, 0x0b, 0x0c, 0x0d, 0, 2, 'a', 'b'}));
}

TEST(NotifyWire, EveryProperPrefixNeedsMore) {
    for (const Message& m : everyType()) {
        auto bytes = frameOf(m);
        for (size_t len = 0; len < bytes.size(); ++len) {
            Message out;
            size_t used = 99;
            std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
            ASSERT_EQ(decodeAll(prefix, out, used), DecodeStatus::kNeedMore) << "type " << int(m.type) << " len " << len;
            EXPECT_EQ(used, 0u);
        }
    }
}

TEST(NotifyWire, BackToBackFramesDecodeOneAtATime) {
    auto bytes = frameOf({Type::Post, 1, 0, 0, 0, "first"});
    auto second = frameOf({Type::Notify, 0, 42, 0, 0, ""});
    bytes.insert(bytes.end(), second.begin(), second.end());
    Message m;
    size_t used = 0;
    ASSERT_EQ(decodeAll(bytes, m, used), DecodeStatus::kOk);
    EXPECT_EQ(m.name, "first");
    ASSERT_EQ(decode(std::span(bytes).subspan(used), m, used), DecodeStatus::kOk);
    EXPECT_EQ(m.type, Type::Notify);
    EXPECT_EQ(m.token, 42u);
}

TEST(NotifyWire, MalformedInputIsRejected) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A Post whose name claims (and has) 513 bytes, within the frame limit.
    std::vector<uint8_t> overlongName = {kVersion, 3, 0, 0, 0, 1, 0x02, 0x01};
    overlongName.resize(overlongName.size() + kMaxNameBytes + 1, 'x');
    const Case cases[] = {
        {"empty body", rawFrame({})},
        {"body without type", rawFrame({kVersion})},
        {"length over the maximum", {0, 0, 0x04, 0x01, kVersion, 3}},
        {"huge length", {0xff, 0xff, 0xff, 0xff, kVersion}},
        {"wrong version, complete", rawFrame({kVersion + 1, 65, 0, 0, 0, 1})},
        {"wrong version, incomplete", {0, 0, 0, 6, 0}},
        {"unknown type", rawFrame({kVersion, 99, 0, 0, 0, 1})},
        {"missing field", rawFrame({kVersion, 65, 0, 0, 1})},
        {"trailing byte", rawFrame({kVersion, 65, 0, 0, 0, 1, 0})},
        {"name longer than its frame", rawFrame({kVersion, 3, 0, 0, 0, 1, 0, 5, 'a', 'b'})},
        {"name over the limit", rawFrame(overlongName)},
    };
    for (const Case& c : cases) {
        Message m;
        size_t used = 0;
        EXPECT_EQ(decodeAll(c.bytes, m, used), DecodeStatus::kMalformed) << c.what;
    }
}

TEST(NotifyWire, EncodeRefusesOverlongNamesAndLeavesOutputAlone) {
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_FALSE(encode({Type::Post, 1, 0, 0, 0, std::string(kMaxNameBytes + 1, 'n')}, out));
    EXPECT_FALSE(encode({static_cast<Type>(99), 1, 0, 0, 0, ""}, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
} // namespace tessel::notify::wire
