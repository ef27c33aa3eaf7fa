// The settings client's requests and its checked readers of the daemon's
// answers: well-formed answers, and answers that are short, claim more
// than arrived, or carry counts past their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/shortlink/shortlink_wire.h"

namespace tessel::shortlink {
namespace {

using namespace tessel::mach;

// A simple answer: header, NDR, return code, then `out` bytes.
std::vector<uint8_t> simpleAnswer(int32_t code, const std::vector<uint8_t>& out = {}, MsgId id = 0xfa307 + 100) {
    // The bytes are 24 of header, 8 of NDR record and 4 of return code, which puts the code at
    // offset 32 and the first out-value at 36.
    std::vector<uint8_t> m(36, 0);
    std::memcpy(m.data() + 32, &code, 4);
    m.insert(m.end(), out.begin(), out.end());
    auto* h = reinterpret_cast<MessageHeader*>(m.data());
    // The size is taken after the out bytes are added, so header and buffer agree; cases that need
    // a lying header overwrite it afterwards.
    h->size = MsgSize(m.size());
    h->id = id;
    return m;
}
std::vector<uint8_t> le32(uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A complex list answer of `count` entries.
std::vector<uint8_t> listMessage(uint32_t count, uint32_t regionSize) {
    // Layout: header to 24, descriptor count at 24, region descriptor at 28 to 44, NDR record to
    // 52, then the entry count. `count` and `regionSize` are set independently, so a test can make
    // them contradict each other.
    std::vector<uint8_t> m(56, 0);
    auto* h = reinterpret_cast<MessageHeader*>(m.data());
    h->bits = kMsgBitsComplex;
    h->size = 56;
    uint32_t one = 1;
    std::memcpy(m.data() + 24, &one, 4);
    OOLDescriptor d{};
    d.type = kOOLDescriptor;
    d.size = regionSize;
    d.address = 0x1000;
    std::memcpy(m.data() + 28, &d, sizeof d);
    std::memcpy(m.data() + 52, &count, 4);
    return m;
}

TEST(ShortLinkWire, RequestsCarryTheirFieldsAfterTheNDRRecord) {
    auto simple = wire::Request(wire::kLocalDeviceGetModulePower).u64(0x1122).u32(1).build();
    // Header 24, NDR record 8, the 8-byte handle and the 4-byte number make 44 bytes. Without a
    // descriptor there is no descriptor count word, so the fields start at 32.
    ASSERT_EQ(simple.size(), 24u + 8 + 8 + 4);
    auto* h = reinterpret_cast<const MessageHeader*>(simple.data());
    EXPECT_EQ(h->id, MsgId(wire::kLocalDeviceGetModulePower));
    EXPECT_EQ(h->size, simple.size());
    EXPECT_FALSE(isComplex(h->bits));
    uint64_t handle = 0;
    std::memcpy(&handle, simple.data() + 32, 8);
    EXPECT_EQ(handle, 0x1122u);

    // A text: offset word, count with the zero, bytes padded to 4.
    auto attach = wire::Request(wire::kAttach).port(7, kMoveSend).text("abcd").u64(0).build();
    // The port adds a 4-byte descriptor count and a 12-byte descriptor before the NDR record.
    // "abcd" with its zero is 5 bytes, padded to 8 behind its two words, and the last 8 are the
    // number: 72 in all.
    ASSERT_EQ(attach.size(), 24u + 4 + 12 + 8 + 8 + 8 + 8);
    EXPECT_TRUE(isComplex(reinterpret_cast<const MessageHeader*>(attach.data())->bits));
    uint32_t count = 0;
    // The text starts at 48 with its offset word; the extra 4 skips that word to reach the count
    // at 52.
    std::memcpy(&count, attach.data() + 24 + 4 + 12 + 8 + 4, 4);
    EXPECT_EQ(count, 5u);
}

TEST(ShortLinkWire, AnswersAreReadOnlyWithinWhatArrived) {
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        std::optional<int32_t> code;
        std::optional<uint32_t> u32;
        std::optional<std::string> text;
    };
    // `count` is passed apart from the text so that a case can claim more bytes than it supplies.
    // The two leading words are 8 bytes long, so padding the whole buffer to 4 pads the text as
    // well: "Corvex" and its zero, 7 bytes, become 8.
    auto textOut = [](std::string_view s, uint32_t count) {
        std::vector<uint8_t> b = cat({le32(0), le32(count)});
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        while (b.size() % 4) b.push_back(0);
        return b;
    };
    // Both messages really hold 40 bytes. One claims 200 and must still give its 5; the other
    // claims 36, so its value lies outside the message although the bytes are there.
    auto claimsMore = simpleAnswer(0, le32(5));
    reinterpret_cast<MessageHeader*>(claimsMore.data())->size = 200;
    auto claimsLess = simpleAnswer(0, le32(5));
    reinterpret_cast<MessageHeader*>(claimsLess.data())->size = 36;
    // In the text cases the expected number 0 is the text's offset word, which sits where a simple
    // answer keeps its first value.
    const Case cases[] = {
        {"a value", simpleAnswer(0, le32(0xFFFFFFFF)), 0, 0xFFFFFFFF, std::nullopt},
        {"an error has no value", simpleAnswer(7, le32(1)), 7, std::nullopt, std::nullopt},
        {"no value bytes", simpleAnswer(0), 0, std::nullopt, std::nullopt},
        {"shorter than an answer", std::vector<uint8_t>(20, 0), std::nullopt, std::nullopt, std::nullopt},
        {"a header claiming more is cut to what arrived", claimsMore, 0, 5, std::nullopt},
        {"a header claiming less is read as itself", claimsLess, 0, std::nullopt, std::nullopt},
        {"a text", simpleAnswer(0, textOut("Corvex", 7)), 0, 0, "Corvex"},
        {"a text stops at its zero", simpleAnswer(0, textOut("ab", 4)), 0, 0, "ab"},
        {"a text count past the end", simpleAnswer(0, textOut("ab", 64)), 0, 0, std::nullopt},
        {"a text count past the limit", simpleAnswer(0, cat({le32(0), le32(0xFFFFFFF0)})), 0, 0, std::nullopt},
        {"a text longer than the limit, all of it there",
         simpleAnswer(0, textOut(std::string(wire::kMaxText, 'x'), wire::kMaxText + 1)), 0, 0, std::nullopt},
        {"the longest text", simpleAnswer(0, textOut(std::string(wire::kMaxText - 1, 'x'), wire::kMaxText)), 0, 0,
         std::string(wire::kMaxText - 1, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wire::returnCode(c.message), c.code);
        EXPECT_EQ(wire::textAnswer(c.message), c.text);
        // Rows that expect a text skip this check, so their number column is not compared.
        if (!c.text) EXPECT_EQ(wire::u32Answer(c.message), c.u32);
    }
}

TEST(ShortLinkWire, ListsTakeTheirCountOnlyWhenTheRegionHoldsIt) {
    std::vector<uint8_t> region(24, 0);
    uint64_t handles[3] = {11, 22, 33};
    std::memcpy(region.data(), handles, 24);
    EXPECT_EQ(wire::listAnswer(listMessage(3, 24), region), (std::vector<uint64_t>{11, 22, 33}));
    // An empty list is a valid answer: an engaged optional holding no handles, not a missing one.
    EXPECT_EQ(wire::listAnswer(listMessage(0, 0), {}), std::vector<uint64_t>{});
    // Four handles need 32 bytes and the region brings 24.
    EXPECT_FALSE(wire::listAnswer(listMessage(4, 24), region)) << "more entries than bytes";
    EXPECT_FALSE(wire::listAnswer(listMessage(wire::kMaxListCount + 1, 24), region));
    // Past the limit though the region would hold them.
    const std::vector<uint8_t> big((wire::kMaxListCount + 1) * 8, 0);
    // 257 handles need 2056 bytes and the region has exactly that many, so only the count limit
    // can refuse this one.
    EXPECT_FALSE(wire::listAnswer(listMessage(wire::kMaxListCount + 1, uint32_t(big.size())), big));
    // The limit itself is allowed, and the region may be longer than its entries: 256 handles use
    // 2048 of the 2056 bytes.
    EXPECT_EQ(wire::listAnswer(listMessage(wire::kMaxListCount, uint32_t(big.size())), big)->size(), wire::kMaxListCount);
    // Cutting to 50 bytes removes the count at 52 while the header goes on claiming 56, so a
    // reader that trusted the header would run past the buffer.
    auto shortList = listMessage(1, 8);
    shortList.resize(50);
    EXPECT_FALSE(wire::listAnswer(shortList, region));
    EXPECT_FALSE(wire::listAnswer(simpleAnswer(0, le32(1)), region)) << "not complex";
    // A complex answer has no return code: the region's address where a
    // simple answer keeps its code is no error.
    auto high = listMessage(3, 24);
    // Stored from offset 28, the address puts its upper half, 0x7f12, at offset 32. Read as a
    // simple answer's return code that would be a nonzero error.
    const uint64_t address = 0x7f1234561000;
    std::memcpy(high.data() + 28, &address, 8);
    EXPECT_EQ(wire::returnCode(high), 0);
    EXPECT_TRUE(wire::listAnswer(high, region));
    auto wrongDescriptor = listMessage(1, 8);
    // Both descriptor kinds keep their type in byte 11, so changing this one byte turns the region
    // into a port and leaves the rest of the message well formed.
    wrongDescriptor[28 + 11] = kPortDescriptor;
    EXPECT_FALSE(wire::listAnswer(wrongDescriptor, region));
}

// The attach answer: one port descriptor (the liveness port) and the
// session, in a complex message, which has no return code of its own.
TEST(ShortLinkWire, AnAttachAnswerGivesItsPortAndSessionOnlyWhenWellFormed) {
    // The port descriptor stands at 28 and the session at 56 to 64, so 64 bytes is the least that
    // holds a whole answer. The defaults give that size; 60 cuts the session in half.
    auto attach = [](uint32_t count, uint8_t type, uint64_t session, size_t size = 64) {
        std::vector<uint8_t> m(size, 0);
        auto* h = reinterpret_cast<MessageHeader*>(m.data());
        h->bits = kMsgBitsComplex;
        h->size = MsgSize(size);
        std::memcpy(m.data() + 24, &count, 4);
        PortDescriptor d{0x1234, 0, 0, uint8_t(kPortSend), type};
        std::memcpy(m.data() + 28, &d, sizeof d);
        // A shortened message has no room for the session, and copying it anyway would write past
        // the vector.
        if (size >= 64) std::memcpy(m.data() + 56, &session, 8);
        return m;
    };
    const auto good = attach(1, kPortDescriptor, 77);
    auto a = wire::attachAnswer(good);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->liveness, 0x1234u);
    EXPECT_EQ(a->session, 77u);
    EXPECT_EQ(wire::returnCode(good), 0);
    EXPECT_FALSE(wire::attachAnswer(attach(2, kPortDescriptor, 77))) << "two descriptors";
    EXPECT_FALSE(wire::attachAnswer(attach(1, kOOLDescriptor, 77))) << "a region where the port belongs";
    EXPECT_FALSE(wire::attachAnswer(attach(1, kPortDescriptor, 77, 60))) << "cut short";
}

TEST(ShortLinkWire, ClassOfDeviceSplitsIntoMajorAndMinor) {
    struct Case {
        uint32_t cod;
        uint32_t major;
        uint32_t minor;
    };
    // For 0x5a020c, shifting by 8 gives 0x5a02, whose low five bits are 2; shifting by 2 and
    // keeping six bits gives 3. The last row sets just the two lowest bits, which neither part may
    // pick up.
    const Case cases[] = {
        {0x240404, 0x04, 0x01}, // audio: wearable headset
        {0x5a020c, 0x02, 0x03}, // phone: smartphone
        {0x000000, 0, 0},
        {0xffffffff, 0x1f, 0x3f}, // service bits and the format bits stay out
        {0x000003, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wire::majorDeviceClass(c.cod), c.major) << std::hex << c.cod;
        EXPECT_EQ(wire::minorDeviceClass(c.cod), c.minor) << std::hex << c.cod;
    }
}

TEST(ShortLinkWire, OnlyStatusCallbacksGiveAnEvent) {
    // The event is a 4-byte number at offset 48, so a callback needs at least 52 bytes; the
    // 40-byte one has the right id but no event to read.
    auto callback = [](MsgId id, uint32_t event, size_t size) {
        std::vector<uint8_t> m(size, 0);
        auto* h = reinterpret_cast<MessageHeader*>(m.data());
        h->id = id;
        h->size = MsgSize(size);
        if (size >= 52) std::memcpy(m.data() + 48, &event, 4);
        return m;
    };
    EXPECT_EQ(wire::localDeviceEvent(callback(wire::kLocalDeviceStatusCallback, 3, 64)), 3u);
    EXPECT_EQ(wire::localDeviceEvent(callback(0xfa30e, 3, 64)), std::nullopt);
    EXPECT_EQ(wire::localDeviceEvent(callback(wire::kLocalDeviceStatusCallback, 3, 40)), std::nullopt);
    // The id is the attach request's plus 100, as in a reply, but the complex bit is clear, so
    // there is no descriptor from which to take a port.
    EXPECT_FALSE(wire::attachAnswer(callback(0xfa364, 0, 64))) << "not complex";
}

} // namespace
} // namespace tessel::shortlink
